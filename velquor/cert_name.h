// The host name carried by a certificate file: the subject common name of
// its first PEM block, whatever that block's label.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "x509_util.h"

namespace velquor {

enum class CertNameFailure { kNone, kRead, kNoPemBlock, kParse };

struct [[nodiscard]] CertName {
  /// The last common name of the subject; empty when it has none.
  std::string common_name;
  CertNameFailure failure = CertNameFailure::kNone;
  Error err;
  /// The certificate the name was taken from; null when it did not parse.
  X509Ptr cert;
};

/// Reads the file at path and takes the common name of its first PEM block.
CertName ReadCertCommonName(const std::string& path);

/// The same for PEM text already in memory.
CertName CertCommonNameFromPem(std::string_view pem);

}  // namespace velquor
