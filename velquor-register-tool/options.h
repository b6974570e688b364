// The command-line options and their parser. The syntax is that of the
// tool's callers: -name, --name, -name=value, a text option taking the next
// argument, "--" or the first non-option ending the options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velquor::cli {

struct Options {
  std::string admin_dn;  // -u: administrator DN
  std::string password;  // -p: administrator password (deregister only)
  std::string context;   // -c: context that holds the registration record
  std::string server;    // -s: accepted, never read
  bool register_mode = false;
  bool deregister_mode = false;
  bool search_mode = false;
};

enum class ParseOutcome { kRun, kHelp, kError };

struct [[nodiscard]] ParseResult {
  ParseOutcome outcome = ParseOutcome::kRun;
  Options options;
  /// For kError: the message line, without its newline.
  std::string error;
  /// Every value given to -p, as it stands in the arguments (any outcome).
  std::vector<std::string_view> secrets;
};

/// Parses the arguments after the program name.
ParseResult ParseOptions(const std::vector<std::string_view>& args);

/// The usage text for the program name as invoked.
std::string UsageText(std::string_view program_name);

}  // namespace velquor::cli
