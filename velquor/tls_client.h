// The TLS client of directory connections: TLS 1.2 and 1.3 only, a fixed
// suite list, the caller's trust roots, the server name checked against the
// certificate's alternative names only, no resumption, no renegotiation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "openssl_owners.h"
#include "tcp_connect.h"

namespace velquor {

/// The TLS 1.2 suites offered, in order of preference (OpenSSL names).
std::string Tls12CipherList(bool rsa_key_exchange, bool aes_hardware);
/// The TLS 1.3 suites offered, in order of preference.
std::string Tls13CipherSuites(bool aes_hardware);
/// Whether this processor has AES-GCM in hardware.
bool HasAesHardware();

struct [[nodiscard]] ClientContext {
  SslCtxPtr ctx;
  /// Why the context could not be made; reported by NewTlsSession.
  Error err;
};

/// The client context of directory connections, trusting exactly roots:
/// made once and shared by every session of a run.
ClientContext NewClientContext(X509_STORE* roots);

struct [[nodiscard]] TlsSession {
  SslPtr ssl;
  Error err;
};

/// Empty when server_name is one a certificate can be checked against: an IP
/// address, or a DNS host name (one final dot allowed, dropped for the check);
/// else "tls: invalid server name "<name>"", or for an empty name the error
/// that there is none.
Error CheckServerName(std::string_view server_name);

/// A client session on fd made from context that expects server_name, which
/// must pass CheckServerName.
TlsSession NewTlsSession(const ClientContext& context, std::string_view server_name,
                         int fd);

/// Runs the handshake; with a deadline the wait is bounded. The error text is
/// the TLS layer's description of the failure.
Error RunHandshake(SSL* ssl, int fd, std::optional<Clock::time_point> deadline);

}  // namespace velquor
