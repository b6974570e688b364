// The host of a networkAddress value that carries an LDAP URL.
#include "network_address.h"

#include <arpa/inet.h>

#include <utility>

namespace velquor {
namespace {

constexpr std::string_view kPrefix = "13#ldap:";

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with every "%XX" decoded; nullopt when an escape is malformed.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
      if (low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    decoded += c;
  }
  return decoded;
}

// Four decimal numbers of 0 to 255 without leading zeros, joined by dots.
bool IsIpv4Address(const std::string& text) {
  if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// A label that an IPv4 parser reads as a number: decimal (octal with a
// leading 0) or hexadecimal after "0x".
bool IsNumber(std::string_view label) {
  if (label.starts_with("0x") || label.starts_with("0X")) {
    return label.substr(2).find_first_not_of("0123456789abcdefABCDEF") ==
           std::string_view::npos;
  }
  return label.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsHostNameLabel(std::string_view label) {
  if (label.empty()) return false;
  // No "-" at either end, as host names go (RFC 1123); a leading one would
  // also read as an option to a program given the address.
  if (label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!IsAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

// Labels joined by single dots, with no dot before the first; one dot after
// the last makes the name absolute. A name whose last label is a number is
// none: resolvers would take it for an IPv4 address written another way
// (127.1, 0x7f000001, 010.1.2.3).
bool IsDnsHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::string_view label;
  for (size_t start = 0;;) {
    const size_t dot = name.find('.', start);
    label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!IsHostNameLabel(label)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !IsNumber(label);
}

namespace {

// An IPv4 address or a DNS host name, percent-encoding decoded first; empty
// when it is neither.
std::string HostName(std::string_view text) {
  std::optional<std::string> host = PercentDecoded(text);
  if (!host || !(IsIpv4Address(*host) || IsDnsHostName(*host))) return "";
  return std::move(*host);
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
  return HostName(host);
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
