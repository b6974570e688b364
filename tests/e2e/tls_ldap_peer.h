// A TLS peer for the failure drills: a listener on 127.0.0.1 that presents a
// certificate the tool trusts and then runs a test's script over the TLS
// session, reading the tool's LDAP requests and writing hand-made LDAP
// messages, for the faults a real slapd cannot be made to show. The listener
// itself is the shared ScriptedPeer.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ldap_ber.h"
#include "scripted_peer.h"

namespace velquor::e2e {

using velquor::testing::BerNumber;
using velquor::testing::BindResponse;
using velquor::testing::ElementHeader;
using velquor::testing::LdapMessage;
using velquor::testing::LdapResult;
using velquor::testing::MessageId;
using velquor::testing::OctetString;
using velquor::testing::OperationTag;
using velquor::testing::ReadElement;
using velquor::testing::ReadMessage;
using velquor::testing::SearchDone;
using velquor::testing::SearchEntry;
using velquor::testing::Tlv;
using velquor::testing::WriteMessage;

// ---- Reading and writing whole messages over TLS

inline std::string ReadMessage(SSL* ssl) {
  return ReadElement(
      [ssl](char* b, size_t n) -> long { return SSL_read(ssl, b, static_cast<int>(n)); });
}

inline bool WriteMessage(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(),
                            static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

/// Ends the TCP connection under ssl, with a close-notify first when
/// polite, then waits until the tool has closed its end: nothing it sent
/// is left unread, so the connection ends with a FIN and never a reset.
inline void HangUp(SSL* ssl, bool polite = true) {
  if (polite) SSL_shutdown(ssl);
  const int fd = SSL_get_fd(ssl);
  shutdown(fd, SHUT_WR);
  char buffer[65536];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// ---- The listener

class TlsLdapPeer {
 public:
  /// script(ssl, n) runs for the n-th connection (from 0) once its handshake is done.
  using Script = std::function<void(SSL* ssl, int n)>;

  /// Presents the certificate chain and key in these PEM files; listens on
  /// the port given, else on one the kernel picks.
  TlsLdapPeer(const std::string& cert_file, const std::string& key_file, Script script,
              int port = 0)
      : ctx_(NewContext(cert_file, key_file)),
        script_(std::move(script)),
        peer_([this](int fd, int n) { Serve(fd, n); }, port) {}
  TlsLdapPeer(const TlsLdapPeer&) = delete;
  TlsLdapPeer& operator=(const TlsLdapPeer&) = delete;

  int Port() const { return peer_.Port(); }
  /// Connections accepted so far, handshake done or not.
  int Connections() const { return peer_.Connections(); }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };

  static std::unique_ptr<SSL_CTX, CtxFree> NewContext(const std::string& cert_file,
                                                      const std::string& key_file) {
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("tls peer: cannot load " + cert_file);
    }
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    return ctx;
  }

  void Serve(int fd, int n) {
    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
      script_(ssl.get(), n);
    }
  }

  // Declared in this order so that the listener stops before the rest goes.
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  Script script_;
  velquor::testing::ScriptedPeer peer_;
};

}  // namespace velquor::e2e
