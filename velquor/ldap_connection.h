// Opening a directory connection: LDAP over TLS on port 636, else StartTLS on
// port 389, both verified against the CA store and the name in this server's
// certificate, then a simple bind. The tool always uses the installed trust
// material and time limit; tests point the settings elsewhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error.h"
#include "ldap_conn.h"
#include "paths.h"
#include "tls_material.h"

namespace velquor {

struct [[nodiscard]] ConnResult {
  LdapConn conn;
  Error err;
};

/// Where a connection takes its trust material from and how long it may take
/// to connect.
struct ConnectSettings {
  std::string ca_store_dir = paths::kCaStoreDir;
  std::string server_cert = paths::kServerCert;
  /// For the TCP connection plus, on port 636, the TLS handshake.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

/// LDAP over TLS on port 636, verified; no LDAP message sent yet.
ConnResult GetSecureLdapConnection(std::string_view server);
/// A connection bound as the user: LDAPS first, else StartTLS on port 389.
ConnResult GetLDAPConn(std::string_view server, std::string_view user,
                       std::string_view password);

/// GetSecureLdapConnection with the given settings.
ConnResult SecureConnect(const ConnectSettings& settings, std::string_view server);
/// GetLDAPConn with the given settings: the TLS material is loaded once the
/// credentials have passed their checks.
ConnResult ConnectAndBind(const ConnectSettings& settings, std::string_view server,
                          std::string_view user, std::string_view password);
/// The same with TLS material the caller loaded already; its error, if any, is
/// reported only once the credentials have passed their checks.
ConnResult ConnectAndBind(const ConnectSettings& settings, std::string_view server,
                          std::string_view user, std::string_view password,
                          const TlsMaterial& material);

}  // namespace velquor
