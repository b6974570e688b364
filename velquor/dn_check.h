// A DN about to go to the directory. No valid DN string holds a NUL byte, and
// where a DN passes through a C string a NUL would silently cut it short, so
// such a DN is refused before anything is sent.
#pragma once

#include <string_view>

#include "error.h"

namespace velquor {

/// An error naming the DN when it holds a NUL byte; no error otherwise.
Error RefuseNulInDn(std::string_view dn);

}  // namespace velquor
