/*
 * Wraps the OpenSSL steps of starting the library, parsing one DER certificate and turning the
 * thread's error queue into text; a failed parse takes its message from that queue, which is
 * emptied so that no old entry is mistaken for a later failure.
 */
#include "x509_util.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace velquor {

std::string OpenSslErrorText(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string text(fallback);
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (const char* reason = ERR_reason_error_string(code)) {
      text = reason;
    } else {
      text = buffer;
    }
  }
  ERR_clear_error();
  return text;
}

void StartOpenSsl() {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
}

ParsedCert ParseDerCertificate(std::string_view der) {
  StartOpenSsl();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = p + der.size();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    return {nullptr, Error::Failure("x509: malformed certificate (" +
                                    OpenSslErrorText("parse error") + ")")};
  }
  // d2i_X509 moves p past what it read, so p short of end means bytes follow the certificate.
  if (p != end) return {nullptr, Error::Failure("x509: trailing data")};
  return {std::move(cert), {}};
}

}  // namespace velquor
