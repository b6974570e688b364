// Dots inside the values of a dotted typed name (FDN). A dot separates two
// components unless an odd number of backslashes stands right before it:
// each pair is an escaped backslash ("\\"), and a lone one left over escapes
// the dot ("\.").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace velquor {

struct [[nodiscard]] DnResult {
  std::string dn;
  Error err;
};

/// Whether the dot at position i (at least 1) is escaped rather than separating.
bool IsEscapedDot(std::string_view fdn, size_t i);

/// A name as the value of one FDN component: each backslash is written "\\"
/// and each dot "\.", so that the name stays one component whatever it holds.
std::string EscapeFdnName(std::string_view name);

/// An FDN component as it stands in an LDAP DN, which needs no escape for a
/// dot: each escaped dot "\." becomes a plain ".", all else stays (an escaped
/// backslash "\\" is one in a DN too).
std::string UnescapeFdnDots(std::string_view component);

/// The FDN's components, the tree component dropped.
std::vector<std::string> SplitFDN(std::string_view fdn);

// Two conversions of an FDN into a DN, one for each caller; both turn
// separating dots into commas and escaped ones into plain dots. They are not
// interchangeable: discovery's takes byte 0 for the leading dot and drops the
// last component collected whatever its type (nothing is collected after the
// last dot), while register's drops one dot at each end and cuts the DN
// before its first component of type T.

/// Discovery's conversion: the FDN as an LDAP DN without the tree component.
DnResult GetFdnLdapFormat(std::string_view fdn);

/// Register's conversion: the FDN as this server's DN, the value register
/// records: outer dots dropped, cut before the first ",T=".
std::string RegisterDnFromFdn(std::string_view fdn);

}  // namespace velquor
