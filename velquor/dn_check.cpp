/*
 * Searches the DN's full length and quotes a refused one in the error.
 */
#include "dn_check.h"

#include <string>

#include "quote.h"

namespace velquor {

Error RefuseNulInDn(std::string_view dn) {
  if (dn.find('\0') == std::string_view::npos) return {};
  return Error::Failure("invalid DN " + Quote(dn) + ": it holds a NUL byte");
}

}  // namespace velquor
