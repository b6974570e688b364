// The transport of a directory connection: a liblber Sockbuf_IO on our own
// socket that speaks plain TCP until it is switched to an established OpenSSL
// session. Closing it sends close-notify and shuts the socket.
#pragma once

#include <lber.h>

#include <string>

#include "error.h"
#include "fd.h"
#include "ldap_conn.h"
#include "tls_client.h"

namespace velquor {

/// A connection whose socket buffer speaks plain TCP on fd; it owns fd from now on.
struct [[nodiscard]] NewConn {
  LdapConn conn;
  Error err;
};
NewConn NewConnOnSocket(Fd fd);

/// The transport's socket.
int TransportFd(const LdapConn& conn);

/// From now on the transport reads and writes through ssl, whose handshake is done.
Error SwitchTransportToTls(const LdapConn& conn, SslPtr ssl);

}  // namespace velquor
