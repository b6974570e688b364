// The library's discovery side: finding the telemetry server by walking up
// the directory from this server's own object, and the pieces it stands on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "velquor.h"

namespace velquor {

/// The error of a search that found no value of the asked-for attribute.
struct AttributeNotFoundError {
  std::string ctx;
  std::string attribute;
  /// "Attribute <attribute> not found, ctx <ctx>".
  std::string Error() const;
};

struct ServerCxtResult {
  std::string server_name;
  std::string fdn;
  velquor::Error err;
};
struct UserPwdResult {
  std::string user;
  std::string password;
  velquor::Error err;
};
struct AddressResult {
  std::string address;
  velquor::Error err;
};
struct SearchResult {
  velquor::Error err;
  std::string value;
};

/// The address of the telemetry server: its LDAP host followed by ":19000".
AddressResult DiscoverTelemetry();
/// The server name and FDN of this server from the directory configuration file.
ServerCxtResult GetServerCxt();
/// The proxy user's name and password from the credential program.
UserPwdResult GetUserNamePwd();
/// The FDN as an LDAP DN without the tree component.
DnResult GetFdnLdapFormat(std::string_view fdn);
/// The FDN's components, the tree component dropped.
std::vector<std::string> SplitFDN(std::string_view fdn);
/// The first value of the attribute on a container at base (error first).
SearchResult SearchTelemetry(const LdapConn& conn, std::string_view base,
                             std::string_view attribute);
/// The host of the first LDAP URL among the server object's values (error first);
/// an error when that URL holds no usable host.
SearchResult SearchNwAddress(const LdapConn& conn, std::string_view server_dn,
                             std::string_view attribute);

}  // namespace velquor
