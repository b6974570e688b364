// Fuzzes the host taken from a networkAddress value: NUL bytes do not count,
// only values that begin with "13#ldap:" give a host, and the host is the
// tail after the last "/" of the text between the first and second colon.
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
  if (!host) return 0;

  Check(host->find_first_of(std::string_view("/:\0", 3)) == std::string::npos);
  const std::string_view after_prefix = std::string_view(text).substr(kPrefix.size());
  const std::string_view piece = after_prefix.substr(0, after_prefix.find(':'));
  Check(piece.ends_with(*host));
  Check(piece.size() == host->size() || piece[piece.size() - host->size() - 1] == '/');
  return 0;
}
