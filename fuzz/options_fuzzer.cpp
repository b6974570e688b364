// Fuzzes the option parser and the usage text. The input is the command line
// with NUL between words: the program name first, then the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace {

using velquor::cli::Options;
using velquor::cli::ParseOptions;
using velquor::cli::ParseOutcome;
using velquor::cli::ParseResult;
using velquor::cli::UsageText;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameOptions(const Options& a, const Options& b) {
  return a.admin_dn == b.admin_dn && a.password == b.password && a.context == b.context &&
         a.server == b.server && a.register_mode == b.register_mode &&
         a.deregister_mode == b.deregister_mode && a.search_mode == b.search_mode;
}

bool Same(const ParseResult& a, const ParseResult& b) {
  return a.outcome == b.outcome && a.error == b.error &&
         SameOptions(a.options, b.options);
}

std::vector<std::string_view> SplitAtNul(std::string_view data) {
  std::vector<std::string_view> words;
  for (size_t start = 0;;) {
    const size_t nul = data.find('\0', start);
    words.push_back(data.substr(start, nul - start));
    if (nul == std::string_view::npos) return words;
    start = nul + 1;
  }
}

std::string_view Bool(bool on) { return on ? "true" : "false"; }

// The options written back as arguments, in the "=" form and in the
// next-argument form with two dashes.
std::vector<std::vector<std::string>> Rewritten(const Options& o) {
  return {
      {"-u=" + o.admin_dn, "-p=" + o.password, "-c=" + o.context, "-s=" + o.server,
       "-register=" + std::string(Bool(o.register_mode)),
       "-deregister=" + std::string(Bool(o.deregister_mode)),
       "-search=" + std::string(Bool(o.search_mode))},
      {"--u", o.admin_dn, "--p", o.password, "--c", o.context, "--s", o.server,
       "--register=" + std::string(Bool(o.register_mode)),
       "--deregister=" + std::string(Bool(o.deregister_mode)),
       "--search=" + std::string(Bool(o.search_mode))},
  };
}

}  // namespace

/// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> words =
      SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view program = words.front();
  const std::vector<std::string_view> args(words.begin() + 1, words.end());

  // The usage text is the program name followed by a fixed table.
  static const std::string kTable =
      UsageText("").substr(std::string("Usage of :\n").size());
  Check(UsageText(program) == "Usage of " + std::string(program) + ":\n" + kTable);

  const ParseResult result = ParseOptions(args);
  Check(Same(result, ParseOptions(args)));
  if (result.outcome != ParseOutcome::kRun) {
    Check(SameOptions(result.options, Options{}));
    Check(result.error.empty() == (result.outcome == ParseOutcome::kHelp));
  }
  if (result.outcome == ParseOutcome::kError) {
    const std::string_view e = result.error;
    Check(e.starts_with("bad flag syntax: -") ||
          e.starts_with("flag provided but not defined: -") ||
          e.starts_with("invalid boolean value \"") ||
          e.starts_with("flag needs an argument: -"));
    return 0;
  }
  if (result.outcome == ParseOutcome::kHelp) return 0;

  // Whatever follows the end of the options changes nothing.
  std::vector<std::string_view> extended = args;
  extended.insert(extended.end(), {"--", "-bogus", "-register"});
  Check(Same(result, ParseOptions(extended)));

  // The values parsed, written back as options, parse to the same values.
  for (const std::vector<std::string>& rewritten : Rewritten(result.options)) {
    const std::vector<std::string_view> views(rewritten.begin(), rewritten.end());
    Check(Same(result, ParseOptions(views)));
  }
  return 0;
}
