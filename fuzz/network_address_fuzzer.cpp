// Fuzzes the host taken from a networkAddress value: NUL bytes do not count,
// only values that begin with "13#ldap:" give a host, and a host is either an
// IPv6 address in brackets or dot-joined non-empty labels of letters, digits,
// "-" and "_" (one dot may end them), which read back from a URL of its own
// gives the same host.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network_address.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

/// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> host = velquor::LdapHostOfNetworkAddress(value);

  std::string text(value);
  std::erase(text, '\0');
  constexpr std::string_view kPrefix = "13#ldap:";
  Check(host.has_value() == text.starts_with(kPrefix));
  if (!host || host->empty()) return 0;

  if (host->front() == '[') {
    Check(host->back() == ']');
  } else {
    const std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._";
    Check(host->find_first_not_of(allowed) == std::string::npos);
    Check(host->front() != '.');
    Check(host->find("..") == std::string::npos);
  }
  Check(velquor::LdapHostOfNetworkAddress("13#ldap://" + *host + ":389/o=org") == *host);
  // Without percent escapes the host is written out in the value.
  if (text.find('%') == std::string::npos) {
    std::string_view url = std::string_view(text).substr(kPrefix.size());
    if (url.starts_with("//")) url.remove_prefix(2);
    Check(url.starts_with(*host));
  }
  return 0;
}
