// The TLS client of directory connections: TLS 1.2 and 1.3 only, a fixed
// suite list, the caller's trust roots, the server name checked against the
// certificate's alternative names only, no resumption, no renegotiation.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include "error.h"
#include "tcp_connect.h"
#include "trust_store.h"

namespace velquor {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

/// The TLS 1.2 suites offered, in order of preference (OpenSSL names).
std::string Tls12CipherList(bool rsa_key_exchange, bool aes_hardware);
/// The TLS 1.3 suites offered, in order of preference.
std::string Tls13CipherSuites(bool aes_hardware);
/// Whether this processor has AES-GCM in hardware.
bool HasAesHardware();

struct ClientContext {
  SslCtxPtr ctx;
  /// Why the context could not be made; reported by NewTlsSession.
  Error err;
};

/// The client context of directory connections, trusting exactly roots:
/// made once and shared by every session of a run.
ClientContext NewClientContext(X509_STORE* roots);

struct TlsSession {
  SslPtr ssl;
  Error err;
};

/// A client session on fd made from context that expects server_name.
TlsSession NewTlsSession(const ClientContext& context, std::string_view server_name,
                         int fd);

/// Runs the handshake; with a deadline the wait is bounded. The error text is
/// the TLS layer's description of the failure.
Error RunHandshake(SSL* ssl, int fd, const Clock::time_point* deadline);

}  // namespace velquor
