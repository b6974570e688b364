// The host of a networkAddress value that carries an LDAP URL.
#include "network_address.h"

namespace velquor {

std::optional<std::string> LdapHostOfNetworkAddress(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (c != '\0') text.push_back(c);
  }
  if (!text.starts_with("13#ldap:")) return std::nullopt;
  const size_t first = text.find(':');
  const size_t second = text.find(':', first + 1);
  const std::string_view piece = std::string_view(text).substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  const size_t slash = piece.rfind('/');
  return std::string(slash == std::string_view::npos ? piece : piece.substr(slash + 1));
}

}  // namespace velquor
