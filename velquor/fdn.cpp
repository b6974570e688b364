// Turning a dotted typed name (.CN=srv1.OU=web.O=org.T=CORP.) into the
// comma-separated LDAP form without the tree component (CN=srv1,OU=web,O=org).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "discover.h"

namespace velquor {

std::vector<std::string> SplitFDN(std::string_view fdn) {
  std::vector<std::string> components;
  // Byte 0 is taken for the leading dot and never belongs to a component.
  size_t start = 1;
  for (size_t i = 1; i < fdn.size(); ++i) {
    if (fdn[i] != '.') continue;
    // A backslash escapes the dot unless it is itself escaped by the byte before.
    const bool escaped = fdn[i - 1] == '\\' && !(i >= 2 && fdn[i - 2] == '\\');
    if (escaped) continue;
    components.emplace_back(fdn.substr(start, i - start));
    start = i + 1;
  }
  // Bytes after the last separator form no component. The last one collected
  // is the tree component, unless it is the only one.
  if (components.size() >= 2) components.pop_back();
  return components;
}

DnResult GetFdnLdapFormat(std::string_view fdn) {
  if (fdn.empty()) return {"", Error::Failure("FDN is empty")};
  const std::vector<std::string> components = SplitFDN(fdn);
  std::string dn;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) dn += ',';
    dn += components[i];
  }
  return {dn, Error()};
}

}  // namespace velquor
