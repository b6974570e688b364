// Quote: a text between double quotes with backslash escapes, the %q form of
// the tool's messages. Printable characters stay; control bytes, invalid UTF-8
// and non-printing characters are escaped.
#pragma once

#include <string>
#include <string_view>

namespace velquor {

std::string Quote(std::string_view text);

/// The escape of an ASCII control byte (below 0x20, or 0x7F) as Quote and
/// the log write it: \a \b \f \n \r \t \v, else \xNN.
std::string ControlByteEscape(unsigned char c);

}  // namespace velquor
