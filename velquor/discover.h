// The library's discovery side: finding the telemetry server by walking up
// the directory from this server's own object. The pieces it stands on (the
// directory configuration, the credentials, FDNs) are declared in their own
// headers and reach callers through this one under their public names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config_file.h"
#include "credentials.h"
#include "error.h"
#include "fdn.h"
#include "ldap_conn.h"

namespace velquor {

/// The error of a search that found no value of the asked-for attribute.
struct AttributeNotFoundError {
  std::string ctx;
  std::string attribute;
  /// "Attribute <attribute> not found, ctx <ctx>".
  std::string Error() const;
};

struct [[nodiscard]] AddressResult {
  std::string address;
  velquor::Error err;
};
struct [[nodiscard]] SearchResult {
  velquor::Error err;
  std::string value;
};

/// The address of the telemetry server: its LDAP host followed by ":19000".
AddressResult DiscoverTelemetry();
/// The first value of the attribute on a container at base (error first).
SearchResult SearchTelemetry(const LdapConn& conn, std::string_view base,
                             std::string_view attribute);
/// The host of the first LDAP URL among the server object's values (error first);
/// an error when that URL holds no usable host.
SearchResult SearchNwAddress(const LdapConn& conn, std::string_view server_dn,
                             std::string_view attribute);

}  // namespace velquor
