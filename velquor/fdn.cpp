// Turning a dotted typed name (.CN=srv1.OU=web.O=org.T=CORP.) into the
// comma-separated LDAP form without the tree component (CN=srv1,OU=web,O=org).
#include "fdn.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

bool IsEscapedDot(std::string_view fdn, size_t i) {
  size_t backslashes = 0;
  while (backslashes < i && fdn[i - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

std::string EscapeFdnName(std::string_view name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (const char c : name) {
    if (c == '\\' || c == '.') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string UnescapeFdnDots(std::string_view component) {
  // Inside a component every dot is escaped, and the backslash right before
  // it is the one that escapes it.
  std::string plain;
  plain.reserve(component.size());
  for (size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '\\' && i + 1 < component.size() && component[i + 1] == '.') {
      continue;
    }
    plain += component[i];
  }
  return plain;
}

std::vector<std::string> SplitFDN(std::string_view fdn) {
  std::vector<std::string> components;
  // Byte 0 is taken for the leading dot and never belongs to a component.
  size_t start = 1;
  for (size_t i = 1; i < fdn.size(); ++i) {
    if (fdn[i] != '.') continue;
    if (IsEscapedDot(fdn, i)) continue;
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
    dn += UnescapeFdnDots(components[i]);
  }
  return {dn, Error()};
}

std::string RegisterDnFromFdn(std::string_view fdn) {
  // Positions are judged in the whole FDN so that the separator rule is the
  // one SplitFDN applies: a dot separates unless an odd number of backslashes
  // stands before it.
  size_t begin = 0;
  size_t end = fdn.size();
  if (begin < end && fdn[begin] == '.') ++begin;
  if (begin < end && fdn[end - 1] == '.') --end;
  std::string dn;
  dn.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    // The backslash of an escaped dot goes: a DN needs no escape for a dot.
    if (fdn[i] == '\\' && i + 1 < end && fdn[i + 1] == '.' && IsEscapedDot(fdn, i + 1)) {
      continue;
    }
    dn.push_back(fdn[i] == '.' && i >= 1 && !IsEscapedDot(fdn, i) ? ',' : fdn[i]);
  }
  if (const size_t tree = dn.find(",T="); tree != std::string::npos) dn.resize(tree);
  return dn;
}

}  // namespace velquor
