/*
 * Builds the OpenSSL client context, makes a session from it for one server name and socket, and
 * drives the handshake. NewClientContext fixes versions, suites and trust roots once; its error
 * travels inside the ClientContext until NewTlsSession returns it. NewTlsSession binds the
 * expected name to the session, so RunHandshake fails by itself when the certificate does not
 * match. RunHandshake alternates between SSL_connect and waiting on the socket.
 */
#include "tls_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>

#include "network_address.h"
#include "quote.h"
#include "sigpipe_blocked.h"
#include "tls_policy.h"
#include "x509_util.h"

namespace velquor {
namespace {

// The buffer is sized for the longer IPv6 form and its content is not used. An address in
// brackets, such as [::1], does not count as one here.
bool IsIpAddress(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// What went wrong in a handshake, in the words of the TLS layer.
std::string HandshakeFailureText(SSL* ssl, int ssl_error, int saved_errno) {
  // The verify result is looked at first because it names the exact reason, such as an expired
  // certificate. The error queue is then emptied so that its entries do not show up in a later
  // call.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return std::string("tls: failed to verify certificate: ") +
           X509_verify_cert_error_string(verify);
  }
  // With nothing queued the failure came from the transport. An errno still at the 0 set by
  // RunHandshake means the peer closed the connection.
  if (ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    return saved_errno != 0 ? SystemErrorText(saved_errno) : "EOF";
  }
  return "tls: " + OpenSslErrorText("handshake failure");
}

Error ContextError() {
  return Error::Failure("tls: " + OpenSslErrorText("configuration"));
}

}  // namespace

ClientContext NewClientContext(X509_STORE* roots) {
  StartOpenSsl();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return {nullptr, ContextError()};
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  // Level 2: keys below 112 bits of security (RSA below 2048 bits) are
  // refused; the SHA-1 CBC and RSA key-exchange suites of the list stay usable.
  SSL_CTX_set_security_level(ctx.get(), 2);
  // Affects only the order in which suites are offered, not which ones.
  const bool aes = HasAesHardware();
  if (SSL_CTX_set_ciphersuites(ctx.get(), Tls13CipherSuites(aes).c_str()) != 1 ||
      SSL_CTX_set_cipher_list(
          ctx.get(), Tls12CipherList(RsaKeyExchangeEnabled(), aes).c_str()) != 1) {
    return {nullptr, ContextError()};
  }
  SSL_CTX_set_options(ctx.get(),
                      SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // SSL_CTX_set_cert_store takes over one reference. The extra one taken here leaves the caller's
  // own reference to roots intact.
  X509_STORE_up_ref(roots);
  SSL_CTX_set_cert_store(ctx.get(), roots);
  return {std::move(ctx), {}};
}

bool HasAesHardware() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#else
  return true;
#endif
}

std::string Tls13CipherSuites(bool aes_hardware) {
  return aes_hardware ? "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                        "TLS_CHACHA20_POLY1305_SHA256"
                      : "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:"
                        "TLS_AES_256_GCM_SHA384";
}

// The AEAD suites come first, then the ECDHE CBC ones, and the RSA key-exchange suites, which lack
// forward secrecy, come last if enabled.
std::string Tls12CipherList(bool rsa_key_exchange, bool aes_hardware) {
  const std::string gcm =
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
  const std::string chacha = "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
  std::string list = aes_hardware ? gcm + ":" + chacha : chacha + ":" + gcm;
  list +=
      ":ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:"
      "ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";
  if (rsa_key_exchange)
    list += ":AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";
  return list;
}

Error CheckServerName(std::string_view server_name) {
  if (server_name.empty()) {
    return Error::Failure("tls: no server name to verify the certificate against");
  }
  const std::string name(server_name);
  // A wildcard, a name in U-labels or one with a leading dot can never be
  // checked as a host name; OpenSSL would refuse it only in the handshake, or
  // take ".name" for any subdomain of it.
  if (IsIpAddress(name) || IsDnsHostName(name)) return {};
  return Error::Failure("tls: invalid server name " + Quote(name));
}

TlsSession NewTlsSession(const ClientContext& context, std::string_view server_name,
                         int fd) {
  // Checked before context.err, so a bad name is reported even when the context could not be made.
  if (Error err = CheckServerName(server_name)) return {nullptr, err};
  if (context.err) return {nullptr, context.err};
  SslPtr ssl(SSL_new(context.ctx.get()));
  if (!ssl) return {nullptr, Error::Failure("tls: " + OpenSslErrorText("out of memory"))};
  const std::string name(server_name);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // Lets any certificate in the roots end the chain, so an intermediate CA placed there is enough
  // without its self-signed root.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // The name check must be in place: without it any certificate of a trusted
  // CA would pass.
  const bool ip = IsIpAddress(name);
  // Certificates and SNI carry a host name without the final dot of an
  // absolute name.
  const std::string host =
      !ip && name.ends_with('.') ? name.substr(0, name.size() - 1) : name;
  // An address is matched against the certificate's IP entries, a name against its DNS entries.
  // For "ldap.example.com." the name set is "ldap.example.com".
  const int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                     : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (set != 1) {
    ERR_clear_error();
    return {nullptr, Error::Failure("tls: invalid server name " + Quote(name))};
  }
  // SNI is defined for host names only, so none is sent for an IP address.
  if (!ip) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  // The session does not take ownership of fd; the caller still closes it, and must keep it open
  // while the session uses it.
  SSL_set_fd(ssl.get(), fd);
  return {std::move(ssl), {}};
}

Error RunHandshake(SSL* ssl, int fd, std::optional<Clock::time_point> deadline) {
  // SSL_connect has to return instead of blocking, or the deadline could not be applied in
  // WaitForFd.
  const NonBlockingScope non_blocking(fd);
  if (non_blocking.error()) return non_blocking.error();
  const SigpipeBlocked sigpipe_blocked;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a stale entry could turn a plain
    // "want read" into a failure.
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(ssl);
    if (rc == 1) break;
    // Saved at once, before later calls can change errno.
    const int saved_errno = errno;
    const int err = SSL_get_error(ssl, rc);
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) events = POLLIN;
    if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return Error::Failure(HandshakeFailureText(ssl, err, saved_errno));
    // The deadline is a fixed point in time, so all rounds together share it rather than each
    // getting a fresh wait.
    if (!WaitForFd(fd, events, deadline)) return Error::Failure("i/o timeout");
  }
  return {};
}

}  // namespace velquor
