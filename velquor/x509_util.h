// OpenSSL for this process: starting it, parsing one DER certificate, and
// the text of its last error.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "openssl_owners.h"

namespace velquor {

struct [[nodiscard]] ParsedCert {
  X509Ptr cert;
  Error err;
};

/// Starts OpenSSL for this process without the system's openssl.cnf (every
/// TLS setting is made in code) and without a teardown at exit: the process's
/// end frees what OpenSSL holds, and the teardown would cost a search 6 % of
/// its instructions. Called before any other OpenSSL use; cheap after the
/// first call.
void StartOpenSsl();

/// Parses exactly one DER-encoded X.509 certificate; trailing bytes fail.
ParsedCert ParseDerCertificate(std::string_view der);

/// The text of OpenSSL's most recent error on this thread, queue cleared.
std::string OpenSslErrorText(std::string_view fallback);

}  // namespace velquor
