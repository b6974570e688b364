// LDAP result errors and their text: "LDAP Result Code <n> "<name>": <message>".
// Failures below LDAP (network, TLS) carry code 200, "Network Error".
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace velquor {

inline constexpr int kNetworkErrorCode = 200;

/// The name of an LDAP result code; empty for a code without one.
std::string_view LdapResultName(int code);

/// An error carrying the result code, with the message after the code's name.
Error LdapResultError(int code, std::string_view message);

/// A code-200 error for a failure below LDAP.
Error NetworkError(std::string_view message);

}  // namespace velquor
