// Quote: a text between double quotes with backslash escapes, the %q form of
// the tool's messages. Printable characters stay; control bytes, invalid UTF-8
// and non-printing characters are escaped.
#pragma once

#include <string>
#include <string_view>

namespace velquor {

std::string Quote(std::string_view text);

}  // namespace velquor
