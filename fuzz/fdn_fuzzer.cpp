// Fuzzes SplitFDN, GetFdnLdapFormat and the escaping of dots in names. Each
// component must lie between two separating dots of the input and hold none
// itself, the components must follow each other in the input, only the tree
// component may be missing, and the DN must be the components joined with
// commas, each escaped dot written plain. Any name, escaped, must stay one
// component and reach the DN with its backslashes doubled, in discovery's
// conversion and in register's alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discover.h"
#include "fdn.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A dot separates unless it is at position 0 or follows an odd number of
// backslashes.
bool IsSeparator(std::string_view fdn, size_t i) {
  if (i == 0 || fdn[i] != '.') return false;
  const size_t text_end = fdn.find_last_not_of('\\', i - 1);
  const size_t backslashes = text_end == std::string_view::npos ? i : i - 1 - text_end;
  return backslashes % 2 == 0;
}

}  // namespace

/// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view fdn(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> components = velquor::SplitFDN(fdn);

  size_t separators = 0;
  for (size_t i = 0; i < fdn.size(); ++i) separators += IsSeparator(fdn, i) ? 1 : 0;
  Check(components.size() == (separators >= 2 ? separators - 1 : separators));

  size_t at = 1;
  for (const std::string& component : components) {
    Check(fdn.substr(at, component.size()) == component);
    for (size_t j = 0; j < component.size(); ++j) Check(!IsSeparator(fdn, at + j));
    at += component.size();
    Check(IsSeparator(fdn, at));
    ++at;
  }

  const velquor::DnResult result = velquor::GetFdnLdapFormat(fdn);
  if (fdn.empty()) {
    Check(result.err && result.err.Text() == "FDN is empty" && result.dn.empty());
    return 0;
  }
  Check(result.err.ok());
  std::string joined;
  for (size_t i = 0; i < components.size(); ++i) {
    joined += i == 0 ? "" : ",";
    for (size_t j = 0; j < components[i].size(); ++j) {
      const bool escape = components[i][j] == '\\' && j + 1 < components[i].size() &&
                          components[i][j + 1] == '.';
      if (!escape) joined += components[i][j];
    }
  }
  Check(result.dn == joined);

  const std::string escaped = velquor::EscapeFdnName(fdn);
  const std::string named = ".CN=" + escaped + ".T=" + escaped + ".";
  Check(velquor::SplitFDN(named) == std::vector<std::string>{"CN=" + escaped});
  std::string doubled;
  for (const char c : fdn) doubled += c == '\\' ? "\\\\" : std::string(1, c);
  Check(velquor::GetFdnLdapFormat(named).dn == "CN=" + doubled);
  // Register's conversion gives the same DN, unless the name holds the
  // ",T=" that it cuts the DN at.
  if (fdn.find(",T=") == std::string_view::npos) {
    Check(velquor::RegisterDnFromFdn(named) == "CN=" + doubled);
  }
  return 0;
}
