// Keeping a -p value off the visible command line (ps, /proc/PID/cmdline).
#pragma once

#include <string_view>
#include <vector>

namespace velquor::cli {

/// Every part of the arguments that may be a password, as views into them:
/// the argument after each "-p" or "--p" and what follows "-p=" or "--p=",
/// wherever they stand, whatever the parser makes of them (a value after the
/// end of the options, or one that another option took, is a password all
/// the same).
std::vector<std::string_view> PasswordValues(const std::vector<std::string_view>& args);

/// Overwrites those parts of the arguments after the program name with NUL
/// bytes, in place.
void ScrubPasswords(int argc, char** argv);

}  // namespace velquor::cli
