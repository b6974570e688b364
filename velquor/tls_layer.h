// The transport under libldap: a liblber Sockbuf_IO on our own socket that
// speaks plain TCP until it is switched to an established OpenSSL session,
// so that libldap talks LDAP over our TLS client. Closing it first sends
// close-notify and shuts the socket, so no unbind request ever leaves.
#pragma once

#include <ldap.h>

#include <string>

#include "error.h"
#include "fd.h"
#include "ldap_conn.h"
#include "tls_client.h"

namespace velquor {

/// Puts a plain transport on fd under conn's socket buffer; it owns fd from now on.
Error InstallTransport(const LdapConn& conn, Fd fd);

/// The transport's socket.
int TransportFd(const LdapConn& conn);

/// From now on the transport reads and writes through ssl, whose handshake is done.
Error SwitchTransportToTls(const LdapConn& conn, SslPtr ssl);

/// Ends the transport under ld: close-notify when TLS is up, then the socket is
/// shut; whatever libldap writes afterwards (an unbind) goes nowhere.
void CloseTransport(LDAP* ld);

/// Why the connection was lost: the first time it is asked, the transport's
/// cause, or "Invalid packet format" when the transport did not fail;
/// "ldap: connection closed" afterwards.
std::string TransportErrorText(const LdapConn& conn);

}  // namespace velquor
