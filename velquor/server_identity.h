// This server's identity as the directory knows it: the DN recorded when
// registering, computed from the FDN in the directory configuration.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace velquor {

/// Why the last Init left serverDN empty: the error of its own read of the
/// directory configuration; no error when it found the DN.
const Error& ServerDnError();

/// The FDN as this server's DN: outer dots dropped, separating dots made
/// commas, each escaped "\." a plain dot, cut before the first ",T=".
std::string ServerDnFromFdn(std::string_view fdn);

}  // namespace velquor
