/*
 * Finds password values by a plain scan of the arguments, independent of the option parser, and
 * zeroes them through the views.
 */
#include "password_args.h"

#include <algorithm>
#include <cstring>

namespace velquor::cli {

std::vector<std::string_view> PasswordValues(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-p" || arg == "--p") {
      if (i + 1 < args.size()) values.push_back(args[i + 1]);
      // The next argument is still scanned itself: "-p -p s" yields "-p" and "s".
      continue;
    }
    for (const std::string_view prefix : {"-p=", "--p="}) {
      if (arg.starts_with(prefix)) values.push_back(arg.substr(prefix.size()));
    }
  }
  return values;
}

void ScrubPasswords(int argc, char** argv) {
  // Skips the program name; the minimum keeps the range valid when argc is 0.
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  for (const std::string_view value : PasswordValues(args)) {
    std::memset(const_cast<char*>(value.data()), 0, value.size());
  }
}

}  // namespace velquor::cli
