// Owners for OpenSSL's certificate objects, and parsing one DER certificate.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "error.h"

namespace velquor {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct ParsedCert {
  X509Ptr cert;
  Error err;
};

/// Starts OpenSSL for this process without the system's openssl.cnf (every
/// TLS setting is made in code) and without a teardown at exit. Called before
/// any other OpenSSL use; cheap after the first call.
void StartOpenSsl();

/// Parses exactly one DER-encoded X.509 certificate; trailing bytes fail.
ParsedCert ParseDerCertificate(std::string_view der);

/// The text of OpenSSL's most recent error on this thread, queue cleared.
std::string OpenSslErrorText(std::string_view fallback);

}  // namespace velquor
