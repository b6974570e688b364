// LdapConn: the owner of one open directory connection, a liblber socket
// buffer over the transport (tls_layer.h), and the state the transport and
// the exchange share about it. Destroying it closes the connection without an
// unbind request: freeing the buffer runs the transport's close, which sends
// close-notify when TLS is up and shuts the socket.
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

/// Why the connection was lost: the first time it is asked, the transport's
/// cause, or "Invalid packet format" when the transport did not fail but the
/// bytes were no LDAP message; "ldap: connection closed" afterwards.
std::string TransportErrorText(ConnState& state);

struct SockbufFree {
  void operator()(Sockbuf* sb) const { ber_sockbuf_free(sb); }
};

struct LdapConn {
  std::unique_ptr<Sockbuf, SockbufFree> sb;
  /// Shared with the transport, which records its failures here.
  std::shared_ptr<ConnState> state = std::make_shared<ConnState>();

  explicit operator bool() const { return sb != nullptr; }
};

}  // namespace velquor
