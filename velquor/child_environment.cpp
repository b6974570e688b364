/*
 * Filters the process environment into a null-terminated pointer list.
 */
#include "child_environment.h"

#include <unistd.h>

#include <string_view>

namespace velquor {

std::vector<char*> ChildEnvironment() {
  // The "=" limits the match to the whole name; longer names starting alike stay.
  constexpr std::string_view kDropped = "ADMIN_PASSWD=";
  static_assert(kDropped.substr(0, kDropped.size() - 1) == kAdminPasswordVariable);
  std::vector<char*> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kDropped)) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace velquor
