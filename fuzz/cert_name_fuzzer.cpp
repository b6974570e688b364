// Fuzzes the certificate common-name reader and the PEM decoder under it.
// The input is read as PEM text, and also wrapped as the DER contents of a
// CERTIFICATE block, which must decode back to exactly the input bytes and
// reach the certificate parser.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cert_name.h"
#include "pem.h"

namespace {

using velquor::CertName;
using velquor::CertNameFailure;
using velquor::PemBlock;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

CertName CommonNameNeverThrows(std::string_view pem) {
  try {
    return velquor::CertCommonNameFromPem(pem);
  } catch (...) {
    __builtin_trap();
  }
}

void CheckConsistent(const CertName& name) {
  Check((name.failure == CertNameFailure::kNone) == name.err.ok());
  Check(name.failure != CertNameFailure::kRead);
  if (name.failure != CertNameFailure::kNone) Check(name.common_name.empty());
}

// The bytes as a PEM block, base64 in lines of 64 characters.
std::string AsPemBlock(std::string_view der) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (size_t at = 0; at < der.size(); at += 48) {
    const std::string_view chunk = der.substr(at, 48);
    unsigned char line[65];
    const int n =
        EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(chunk.data()),
                        static_cast<int>(chunk.size()));
    pem.append(reinterpret_cast<const char*>(line), static_cast<size_t>(n));
    pem += '\n';
  }
  return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace

/// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as PEM text.
  std::string_view rest;
  const std::optional<PemBlock> first = velquor::DecodeFirstPemBlock(input, &rest);
  const CertName name = CommonNameNeverThrows(input);
  CheckConsistent(name);
  Check((name.failure == CertNameFailure::kNoPemBlock) == !first.has_value());
  if (first) {
    // What follows a block is a strictly shorter tail of the input.
    Check(rest.data() >= input.data() && rest.size() < input.size());
    Check(rest.data() + rest.size() == input.data() + input.size());
  }
  const std::vector<PemBlock> all = velquor::DecodeAllPemBlocks(input);
  Check(all.empty() == !first.has_value());
  if (first)
    Check(all.front().label == first->label && all.front().bytes == first->bytes);

  // The input as a certificate's DER bytes.
  const std::string wrapped = AsPemBlock(input);
  const std::optional<PemBlock> block = velquor::DecodeFirstPemBlock(wrapped);
  Check(block.has_value() && block->label == "CERTIFICATE" && !block->has_headers);
  Check(block->bytes == input);
  const CertName der_name = CommonNameNeverThrows(wrapped);
  CheckConsistent(der_name);
  Check(der_name.failure != CertNameFailure::kNoPemBlock);
  return 0;
}
