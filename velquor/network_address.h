// The host of a networkAddress value that carries an LDAP URL: NUL bytes
// removed, the exact prefix "13#ldap:", then the URL's host as RFC 4516
// defines it (the "//" may be missing; a port and a DN path are passed over).
// The host is printed for a program to connect to, so only an address or a
// DNS host name counts as one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquor {

/// The host, empty when the URL holds no usable one, or nullopt when the value
/// is not an LDAP URL. A usable host, after percent-decoding, is an IPv4
/// address in dotted decimal, an IPv6 address in brackets (kept), or a DNS
/// host name: labels of letters, digits, "-" and "_" joined by single dots,
/// none beginning or ending with "-", the last not a number (127.1 and
/// 0x7f000001 are no names), with no dot before the first label and at most
/// one, kept, after the last.
std::optional<std::string> LdapHostOfNetworkAddress(std::string_view value);

/// Whether name is a DNS host name as above, one final dot allowed.
bool IsDnsHostName(std::string_view name);

}  // namespace velquor
