// Running a program by absolute path and waiting for it: given standard
// input, captured standard output, no descriptor of the tool inherited, the
// tool's environment less the administrator's password.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace velquor {

struct ProcessRun {
  /// Absolute path, executed directly: no shell, no search of PATH.
  std::string program;
  /// The arguments after argument zero (which is the program path).
  std::vector<std::string> args;
  /// Bytes fed to standard input, then end of input; nullopt: the null device.
  std::optional<std::string> input;
  /// true: standard error goes to the captured output; false: the null device.
  bool stderr_to_output = false;
  /// true: the output is read as it comes and dropped, never kept.
  bool discard_output = false;
};

struct [[nodiscard]] ProcessResult {
  /// Everything the program wrote to standard output, kept when it then failed;
  /// empty when the run discards it.
  std::string output;
  /// Could not start, exited with a non-zero status, or was killed by a signal.
  Error err;
};

/// Runs the program, feeding input and collecting output at the same time,
/// and waits with no time limit for its exit and the end of its output.
ProcessResult RunProcess(const ProcessRun& run);

}  // namespace velquor
