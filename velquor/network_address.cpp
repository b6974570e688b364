// The host of a networkAddress value that carries an LDAP URL.
#include "network_address.h"

#include <arpa/inet.h>

namespace velquor {
namespace {

constexpr std::string_view kPrefix = "13#ldap:";

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsUnreserved(char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A reg-name or IPv4 address (RFC 3986), percent-encoded unreserved
// characters decoded; empty when it is none.
std::string RegName(std::string_view text) {
  std::string host;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
      if (low < 0) return "";
      c = static_cast<char>(high * 16 + low);
      // Anything but an unreserved character encoded is no usable host.
      if (!IsUnreserved(c)) return "";
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c)) {
      return "";
    }
    host += c;
  }
  return host;
}

// An IPv6 address in brackets, brackets included.
bool IsIpv6Literal(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string address(text.substr(1, text.size() - 2));
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool IsPort(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// host [":" port]; empty when the host is missing or either part is malformed.
std::string HostOfHostPort(std::string_view hostport) {
  const size_t host_end =
      hostport.starts_with('[') ? hostport.find(']') + 1 : hostport.find(':');
  if (host_end == 0) return "";  // no host, or "[" without "]"
  const std::string_view host = hostport.substr(0, host_end);
  const std::string_view tail = hostport.substr(host.size());
  if (!tail.empty() && (tail.front() != ':' || !IsPort(tail.substr(1)))) return "";
  if (host.starts_with('[')) return IsIpv6Literal(host) ? std::string(host) : "";
  return RegName(host);
}

}  // namespace

std::optional<std::string> LdapHostOfNetworkAddress(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (c != '\0') text.push_back(c);
  }
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::string_view url = std::string_view(text).substr(kPrefix.size());
  if (url.starts_with("//")) url.remove_prefix(2);
  // The authority ends where the DN path begins.
  return HostOfHostPort(url.substr(0, url.find('/')));
}

}  // namespace velquor
