// One LDAP exchange on an open connection: waiting for the complete response
// to a request, and turning its result message into an error value.
#pragma once

#include "error.h"
#include "ldap_conn.h"

namespace velquor {

struct Response {
  LdapMessagePtr msg;
  Error err;
};

/// Waits, with no time limit, for the complete response to msgid.
Response AwaitResponse(const LdapConn& conn, int msgid);

/// The outcome carried by the result message of a response: no error for
/// success, otherwise the result code with the server's diagnostic message.
/// Controls are decoded and ignored.
Error ResultOf(const LdapConn& conn, LDAPMessage* response);

}  // namespace velquor
