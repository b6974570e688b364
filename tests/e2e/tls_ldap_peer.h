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

#include "scripted_peer.h"

namespace velquor::e2e {

// ---- BER, as far as the drills need it

/// One BER element: the tag, the length (short or long form) and the contents.
inline std::string Tlv(unsigned char tag, std::string_view contents) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else {
    std::string length;
    for (size_t v = n; v != 0; v >>= 8) length.insert(0, 1, static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(0x80 | length.size()));
    out += length;
  }
  return out.append(contents);
}

/// A non-negative INTEGER (tag 0x02) or ENUMERATED (tag 0x0A).
inline std::string BerNumber(int value, unsigned char tag = 0x02) {
  std::string bytes;
  for (unsigned v = static_cast<unsigned>(value); v != 0; v >>= 8) {
    bytes.insert(0, 1, static_cast<char>(v & 0xFF));
  }
  if (bytes.empty() || (bytes[0] & 0x80) != 0) bytes.insert(0, 1, '\0');
  return Tlv(tag, bytes);
}

inline std::string OctetString(std::string_view s) { return Tlv(0x04, s); }

/// An LDAPMessage: the message ID and the protocol operation.
inline std::string LdapMessage(int id, std::string_view op) {
  return Tlv(0x30, BerNumber(id) + std::string(op));
}

/// A result of the given application tag: code, empty matched DN, diagnostic.
inline std::string LdapResult(int id, unsigned char tag, int code,
                              std::string_view diagnostic = "") {
  return LdapMessage(
      id, Tlv(tag, BerNumber(code, 0x0A) + OctetString("") + OctetString(diagnostic)));
}

inline std::string BindResponse(int id, int code) { return LdapResult(id, 0x61, code); }
inline std::string SearchDone(int id, int code) { return LdapResult(id, 0x65, code); }

/// A search result entry with one attribute and its values in order.
inline std::string SearchEntry(int id, std::string_view dn, std::string_view attribute,
                               const std::vector<std::string>& values) {
  std::string set;
  for (const std::string& v : values) set += OctetString(v);
  const std::string attributes =
      Tlv(0x30, Tlv(0x30, OctetString(attribute) + Tlv(0x31, set)));
  return LdapMessage(id, Tlv(0x64, OctetString(dn) + attributes));
}

/// Where an element's contents start, and their length; false if malformed.
inline bool ElementHeader(std::string_view ber, size_t& start, size_t& length) {
  if (ber.size() < 2) return false;
  const auto first = static_cast<unsigned char>(ber[1]);
  if ((first & 0x80) == 0) {
    start = 2;
    length = first;
    return true;
  }
  const size_t count = first & 0x7F;
  if (count == 0 || count > 4 || ber.size() < 2 + count) return false;
  length = 0;
  for (size_t i = 0; i < count; ++i) {
    length = (length << 8) | static_cast<unsigned char>(ber[2 + i]);
  }
  start = 2 + count;
  return true;
}

/// The message ID of an LDAPMessage; -1 when it has none.
inline int MessageId(std::string_view message) {
  size_t start = 0, length = 0;
  if (!ElementHeader(message, start, length) || start >= message.size()) return -1;
  const std::string_view inner = message.substr(start);
  if (!ElementHeader(inner, start, length) || inner[0] != 0x02) return -1;
  int id = 0;
  for (size_t i = 0; i < length && start + i < inner.size(); ++i) {
    id = (id << 8) | static_cast<unsigned char>(inner[start + i]);
  }
  return id;
}

/// The application tag of an LDAPMessage's operation (0x63 search, 0x65
/// search done...); 0 when it has none.
inline unsigned char OperationTag(std::string_view message) {
  size_t start = 0, length = 0;
  if (!ElementHeader(message, start, length)) return 0;
  const std::string_view inner = message.substr(start);
  if (!ElementHeader(inner, start, length) || start + length >= inner.size()) return 0;
  return static_cast<unsigned char>(inner[start + length]);
}

// ---- Reading and writing whole messages

/// Reads one BER element whole through read(buffer, size) (a read(2)-like
/// call); empty at end of input or on an error.
inline std::string ReadElement(const std::function<long(char*, size_t)>& read) {
  std::string element;
  const auto take = [&](size_t n) {
    while (n > 0) {
      char buffer[65536];
      const long got = read(buffer, std::min(n, sizeof buffer));
      if (got <= 0) return false;
      element.append(buffer, static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  if (!take(2)) return "";
  const auto first = static_cast<unsigned char>(element[1]);
  if ((first & 0x80) != 0 && !take(first & 0x7F)) return "";
  size_t start = 0, length = 0;
  if (!ElementHeader(element, start, length) || !take(length)) return "";
  return element;
}

inline std::string ReadMessage(SSL* ssl) {
  return ReadElement(
      [ssl](char* b, size_t n) -> long { return SSL_read(ssl, b, static_cast<int>(n)); });
}

inline std::string ReadMessage(int fd) {
  return ReadElement([fd](char* b, size_t n) -> long { return ::read(fd, b, n); });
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

inline bool WriteMessage(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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

  /// Presents the certificate chain and key in these PEM files.
  TlsLdapPeer(const std::string& cert_file, const std::string& key_file, Script script)
      : ctx_(NewContext(cert_file, key_file)),
        script_(std::move(script)),
        peer_([this](int fd, int n) { Serve(fd, n); }) {}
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
