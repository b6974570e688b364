// The host of a networkAddress value that carries an LDAP URL: NUL bytes
// removed, the exact prefix "13#ldap:", the second colon-separated piece, the
// part after its last "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquor {

/// The host, possibly empty, or nullopt when the value is not an LDAP URL.
std::optional<std::string> LdapHostOfNetworkAddress(std::string_view value);

}  // namespace velquor
