// Dots inside the values of a dotted typed name (FDN). A dot separates two
// components unless a lone backslash escapes it ("\."); two backslashes
// before a dot stand for an escaped backslash, and that dot separates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velquor {

/// Whether the dot at position i (at least 1) is escaped rather than separating.
bool IsEscapedDot(std::string_view fdn, size_t i);

/// A name as the value of one FDN component: each dot that would separate is
/// written "\."; a dot already escaped stays as it is. (A dot right after two
/// backslashes separates whatever precedes it, so no name keeps it whole.)
std::string EscapeFdnDots(std::string_view name);

/// An FDN component as it stands in an LDAP DN, which needs no escape for a
/// dot: each escaped dot "\." becomes a plain ".", all else stays.
std::string UnescapeFdnDots(std::string_view component);

}  // namespace velquor
