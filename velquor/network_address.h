// The host of a networkAddress value that carries an LDAP URL: NUL bytes
// removed, the exact prefix "13#ldap:", then the URL's host as RFC 4516
// defines it (the "//" may be missing; a port and a DN path are passed over).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquor {

/// The host, empty when the URL holds no usable one, or nullopt when the value
/// is not an LDAP URL. An IPv6 address keeps its brackets; a percent-encoded
/// letter, digit or "-._~" is decoded.
std::optional<std::string> LdapHostOfNetworkAddress(std::string_view value);

}  // namespace velquor
