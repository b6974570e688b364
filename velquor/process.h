// Running a program by absolute path and waiting for it: given standard
// input, captured standard output, no descriptor of the tool inherited, the
// tool's environment less the administrator's password. A caller with work
// of its own can start the program, do the work while it runs, and finish it
// afterwards.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "fd.h"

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

/// The owner of a started child: unless Wait has reaped it, the child is
/// killed and reaped when the owner goes, so no path leaves it behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  /// Waits for the child to end; false with errno set if waitpid fails.
  bool Wait(int& status);
  /// Kills and reaps the child, if there is one.
  void Kill();

 private:
  pid_t pid_ = -1;
};

/// A program that StartProcess started: its input fed as far as the pipe took
/// it without waiting, its output not read yet.
struct [[nodiscard]] StartedProcess {
  ChildProcess child;
  /// The write end of the child's standard input while input is left.
  Fd input;
  std::string input_left;
  /// The read end of its standard output.
  Fd output;
  bool discard_output = false;
  /// Why it could not be started; FinishProcess then returns it.
  Error err;
};

/// Starts the program and feeds it what of the input fits in the pipe. A
/// program whose input fits runs on by itself until its output fills the pipe.
StartedProcess StartProcess(const ProcessRun& run);

/// Feeds the rest of the input and collects the output at the same time, and
/// waits with no time limit for the program's exit and the end of its output.
ProcessResult FinishProcess(StartedProcess started);

/// StartProcess, then FinishProcess.
ProcessResult RunProcess(const ProcessRun& run);

}  // namespace velquor
