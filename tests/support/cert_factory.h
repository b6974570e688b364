// Certificates made at test time with OpenSSL: a key and a certificate with
// the subject and alternative names a test asks for, self-signed or signed
// by a test CA.
#pragma once

#include <string>
#include <vector>

namespace velquor::testing {

struct CertSpec {
  /// Subject common names, in order; none for a subject without CN.
  std::vector<std::string> common_names;
  /// Alternative names: "DNS:name" or "IP:address".
  std::vector<std::string> alt_names;
  bool is_ca = false;
};

struct KeyAndCert {
  std::string key_pem;
  std::string cert_pem;
};

/// A new EC key and a certificate for it; signed by issuer, or self-signed.
KeyAndCert MakeCert(const CertSpec& spec, const KeyAndCert* issuer = nullptr);

}  // namespace velquor::testing
