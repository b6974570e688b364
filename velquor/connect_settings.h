// Where a directory connection takes its trust material from and how long
// it may take to connect. The tool always uses the installed defaults;
// tests point them elsewhere.
#pragma once

#include <chrono>
#include <string>

#include "paths.h"
#include "velquor.h"

namespace velquor {

class TlsMaterialLoad;

struct ConnectSettings {
  std::string ca_store_dir = paths::kCaStoreDir;
  std::string server_cert = paths::kServerCert;
  /// For the TCP connection plus, on port 636, the TLS handshake.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

/// GetSecureLdapConnection with the given settings.
ConnResult SecureConnect(const ConnectSettings& settings, std::string_view server);
/// GetLDAPConn with the given settings.
ConnResult ConnectAndBind(const ConnectSettings& settings, std::string_view server,
                          std::string_view user, std::string_view password);
/// The same with the TLS material of a load already started, taken only
/// once the credentials have passed their checks.
ConnResult ConnectAndBind(const ConnectSettings& settings, std::string_view server,
                          std::string_view user, std::string_view password,
                          TlsMaterialLoad& load);

}  // namespace velquor
