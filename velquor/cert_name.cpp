/*
 * Takes a certificate from PEM text or a file through decoding, DER parsing and a subject lookup.
 * Each step that fails returns its own failure kind with an empty name and a null certificate.
 */
#include "cert_name.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include "file_read.h"
#include "pem.h"
#include "x509_util.h"

namespace velquor {
namespace {

// The last common-name attribute of the subject, as UTF-8 text.
std::string LastCommonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int last = -1;
  // Each search resumes after index i, starting from -1, and a negative result ends the loop,
  // leaving last at the final match or at -1.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
    last = i;
  }
  if (last < 0) return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  // If the conversion fails, the attribute's raw bytes are used instead.
  if (length < 0) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<size_t>(ASN1_STRING_length(value)));
  }
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  // OpenSSL allocated this buffer, so it is released only after the copy.
  OPENSSL_free(utf8);
  return name;
}

}  // namespace

CertName CertCommonNameFromPem(std::string_view pem) {
  const std::optional<PemBlock> block = DecodeFirstPemBlock(pem);
  if (!block) {
    return {"", CertNameFailure::kNoPemBlock, Error::Failure("no PEM block found"),
            nullptr};
  }
  ParsedCert parsed = ParseDerCertificate(block->bytes);
  if (parsed.err) return {"", CertNameFailure::kParse, parsed.err, nullptr};
  std::string name = LastCommonName(parsed.cert.get());
  return {std::move(name), CertNameFailure::kNone, {}, std::move(parsed.cert)};
}

CertName ReadCertCommonName(const std::string& path) {
  const FileContent file = ReadWholeFile(path);
  if (file.err) return {"", CertNameFailure::kRead, file.err, nullptr};
  CertName name = CertCommonNameFromPem(file.content);
  // Replaces the generic message with one that names the file.
  if (name.failure == CertNameFailure::kNoPemBlock) {
    name.err = Error::Failure("no PEM block found in " + path);
  }
  return name;
}

}  // namespace velquor
