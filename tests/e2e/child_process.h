// Running a program from an end-to-end test: its whole environment, standard
// input and umask chosen by the test, standard output and error captured.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velquor::e2e {

struct Command {
  /// argv[0] is an absolute path or a name looked up on PATH.
  std::vector<std::string> argv;
  /// The child's whole environment, as NAME=value entries.
  std::vector<std::string> env;
  /// Bytes fed to standard input, then end of input.
  std::string input;
  /// The child's umask.
  mode_t umask = 022;
};

struct RunResult {
  /// Exit status; 128 + the signal number for a child killed by a signal;
  /// -1 when the program could not be started.
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the command and waits for its end and the end of both outputs.
RunResult RunCommand(const Command& command);

struct PeakRun {
  /// As RunResult's; also -1 when the program could not be waited for.
  int status = -1;
  /// Why the program could not be started or waited for; empty when it ran.
  std::string error;
  /// The largest resident set of the program or of one of its waited-for
  /// children.
  long peak_rss_bytes = 0;
};

/// Runs argv (looked up on PATH) with the environment env, standard input
/// from /dev/null and standard output and error into the files given, and
/// waits for its end.
PeakRun RunWithPeak(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, const std::string& out_file,
                    const std::string& err_file);

/// This process's environment with ADMIN_PASSWD removed, then set to the
/// given value when there is one (an empty value stays set and empty).
std::vector<std::string> EnvironmentWith(const std::optional<std::string>& admin_passwd);

}  // namespace velquor::e2e
