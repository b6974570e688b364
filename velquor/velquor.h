// The library's registration side: this server's identity (Init and the two
// module-level values), the directory connection, and the registration record.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "ldap_conn.h"

namespace velquor {

/// Host name from the server certificate; the directory address for register
/// and deregister. Empty stands for the local host. Set only by Init.
extern std::string serverDNS;
/// This server's LDAP DN from the directory configuration. Set only by Init.
extern std::string serverDN;

struct HostResult {
  std::string host;
  Error err;
};
struct DnResult {
  std::string dn;
  Error err;
};
struct ConnResult {
  LdapConn conn;
  Error err;
};

/// Fills serverDNS (certificate first) and serverDN (configuration second).
void Init();
/// The subject common name of the server certificate file.
HostResult getServerDNS();
/// This server's LDAP DN, built from the directory configuration file.
DnResult getServerDN();

/// LDAP over TLS on port 636, verified; no LDAP message sent yet.
ConnResult GetSecureLdapConnection(std::string_view server);
/// A connection bound as the user: LDAPS first, else StartTLS on port 389.
ConnResult GetLDAPConn(std::string_view server, std::string_view user,
                       std::string_view password);

/// Sets telemetry-server-info on the context to exactly the one value.
Error ReplaceVelquorContext(std::string_view user, std::string_view password,
                            std::string_view context, std::string_view value);
/// Removes telemetry-server-info with all its values from the context.
Error DeleteVelquorContext(std::string_view user, std::string_view password,
                           std::string_view context);

}  // namespace velquor
