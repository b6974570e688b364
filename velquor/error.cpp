#include "error.h"

#include <cctype>
#include <cstring>

namespace velquor {

Error Error::Failure(std::string message) {
  Error e;
  e.failed_ = true;
  e.text_ = std::move(message);
  return e;
}

Error Error::Ldap(int code, std::string text) {
  Error e = Failure(std::move(text));
  e.code_ = code;
  return e;
}

Error Error::System(std::string_view context, int errnum) {
  return Failure(std::string(context) + ": " + SystemErrorText(errnum));
}

std::string SystemErrorText(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return LowerCaseMessage(strerror_r(errnum, buffer, sizeof buffer));
}

std::string LowerCaseMessage(std::string text) {
  // Only the leading capital of a word: acronyms such as "I/O" stay.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace velquor
