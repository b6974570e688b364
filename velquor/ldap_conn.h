// LdapConn: the owner of one open directory connection, a liblber socket
// buffer over our own transport. Destroying it closes the connection without
// an unbind request: close-notify when TLS is up, then the socket is shut.
#pragma once

#include <lber.h>

#include <memory>
#include <string>

namespace velquor {

/// What the transport and the exchange keep between messages.
struct ConnState {
  /// What the transport last reported, such as "EOF" or a TLS alert.
  std::string last_error;
  /// Whether the loss of the connection has been reported once already.
  bool reported = false;
  /// Set once the connection can carry no further message.
  bool lost = false;
  /// The message ID of the last request sent; the first request is 1.
  int last_message_id = 0;
};

/// Sends close-notify (when TLS is up), shuts the socket and frees the buffer.
void CloseSockbuf(Sockbuf* sb);

struct SockbufClose {
  void operator()(Sockbuf* sb) const { CloseSockbuf(sb); }
};

struct LdapConn {
  std::unique_ptr<Sockbuf, SockbufClose> sb;
  /// Shared with the transport, which records its failures here.
  std::shared_ptr<ConnState> state = std::make_shared<ConnState>();

  explicit operator bool() const { return sb != nullptr; }
};

/// The largest message taken from the directory: far above any record or
/// address a directory holds, small enough that no peer can make the tool
/// reserve gigabytes.
inline constexpr ber_len_t kMaxMessageSize = ber_len_t{128} << 20;

struct BerFree {
  void operator()(BerElement* ber) const { ber_free(ber, 1); }
};
using BerPtr = std::unique_ptr<BerElement, BerFree>;

}  // namespace velquor
