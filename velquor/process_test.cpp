// Running real child programs: arguments, streams, exit statuses, signals,
// large transfers both ways and the descriptors the child gets.
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fd.h"
#include "temp_dir.h"

namespace velquor {
namespace {

using namespace std::string_literals;

// The test process has no child left once a run is over.
void ExpectNoChildLeft() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

ProcessRun Shell(const std::string& script, std::optional<std::string> input = {},
                 bool stderr_to_output = false) {
  return {"/bin/sh", {"-c", script}, std::move(input), stderr_to_output};
}

struct RunCase {
  std::string name;
  ProcessRun run;
  std::string output;
  std::string error;  // empty: no error
};

TEST(ProcessTest, OutputsAndOutcomes) {
  const RunCase cases[] = {
      {"argument zero is the program path",
       {"/bin/cat", {"/proc/self/cmdline"}, std::nullopt, false},
       "/bin/cat\0/proc/self/cmdline\0"s,
       ""},
      {"arguments are passed unchanged, no shell",
       {"/bin/sh",
        {"-c", R"(printf '%s|' "$@")", "zero", "a b", "", "$HOME *"},
        {},
        false},
       "a b||$HOME *|",
       ""},
      {"input then end of input", Shell("cat", "dummy reader"), "dummy reader", ""},
      {"empty input is end of input at once", Shell("cat", ""), "", ""},
      {"no input is the null device", Shell("readlink /proc/self/fd/0; cat"),
       "/dev/null\n", ""},
      {"standard error discarded", Shell("echo out; echo err >&2; echo more"),
       "out\nmore\n", ""},
      {"standard error into the output", Shell("echo out; echo err >&2", {}, true),
       "out\nerr\n", ""},
      {"exit status kept with the output", Shell("printf partial; exit 3"), "partial",
       "exit status 3"},
      {"terminated", Shell("kill -TERM $$"), "", "signal: terminated (15)"},
      {"killed", Shell("printf x; kill -KILL $$"), "x", "signal: killed (9)"},
      {"missing program",
       {"/nonexistent/program", {}, "input", false},
       "",
       "fork/exec /nonexistent/program: no such file or directory"},
      {"not executable",
       {"/etc/passwd", {}, {}, false},
       "",
       "fork/exec /etc/passwd: permission denied"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = RunProcess(c.run);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.err.Text(), c.error);
    EXPECT_EQ(result.err.ok(), c.error.empty());
    ExpectNoChildLeft();
  }
}

TEST(ProcessTest, KeepsEnvironmentAndWorkingDirectory) {
  std::string environment;
  for (char** e = environ; *e != nullptr; ++e) environment += std::string(*e) + "\n";
  const ProcessResult env = RunProcess({"/usr/bin/env", {}, {}, false});
  ASSERT_TRUE(env.err.ok()) << env.err.Text();
  EXPECT_EQ(env.output, environment);

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const ProcessResult pwd = RunProcess({"/bin/pwd", {"-P"}, {}, false});
  ASSERT_TRUE(pwd.err.ok()) << pwd.err.Text();
  EXPECT_EQ(pwd.output, std::string(cwd) + "\n");
}

TEST(ProcessTest, ChildWritingMegabytesBeforeReadingDoesNotStall) {
  // Both amounts are far beyond a pipe's buffer: writing all input before
  // reading, or reading all output before writing, would deadlock.
  std::string input(3'000'000, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  const ProcessResult result =
      RunProcess(Shell("head -c 8000000 /dev/zero; cat; head -c 10 /dev/zero", input));
  ASSERT_TRUE(result.err.ok()) << result.err.Text();
  ASSERT_EQ(result.output.size(), 8'000'000 + input.size() + 10);
  EXPECT_EQ(std::count(result.output.begin(), result.output.begin() + 8'000'000, '\0'),
            8'000'000);
  EXPECT_TRUE(result.output.compare(8'000'000, input.size(), input) == 0);
}

TEST(ProcessTest, DiscardedOutputIsReadToItsEndAndNotKept) {
  // Both streams, one of them failing the run: the status still counts.
  ProcessRun run = Shell("head -c 8000000 /dev/zero; head -c 10 /dev/zero >&2; exit 3",
                         std::nullopt, true);
  run.discard_output = true;
  const ProcessResult result = RunProcess(run);
  EXPECT_EQ(result.err.Text(), "exit status 3");
  EXPECT_EQ(result.output, "");
  ExpectNoChildLeft();
}

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool SigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

TEST(ProcessTest, ChildNeverReadingInputLeavesCallerSignalStateAlone) {
  // The child exits without reading, so writing the input meets a closed pipe.
  const std::string input(4'000'000, 'x');
  enum class Caller { kDefault, kIgnored, kBlocked };
  for (const Caller caller : {Caller::kDefault, Caller::kIgnored, Caller::kBlocked}) {
    SCOPED_TRACE(static_cast<int>(caller));
    struct sigaction old_action {};
    sigset_t old_mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &old_mask);
    if (caller == Caller::kIgnored) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ignore, &old_action);
    }
    if (caller == Caller::kBlocked) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    }

    const ProcessResult result = RunProcess(Shell("echo done", input));
    EXPECT_TRUE(result.err.ok()) << result.err.Text();
    EXPECT_EQ(result.output, "done\n");
    EXPECT_FALSE(SigpipePending());
    EXPECT_EQ(SigpipeBlocked(), caller == Caller::kBlocked);

    if (caller == Caller::kIgnored) sigaction(SIGPIPE, &old_action, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
}

// The signals named in a /proc/<pid>/status line such as "SigIgn:\t...".
// The C library's own reserved signals between 31 and SIGRTMIN are left out:
// posix_spawn sets them to ignored in every child, out of the caller's reach.
uint64_t NameableSignals(const std::string& status, const std::string& field) {
  const size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return ~uint64_t{0};
  uint64_t set = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  for (int sig = 32; sig < SIGRTMIN; ++sig) set &= ~(uint64_t{1} << (sig - 1));
  return set;
}

TEST(ProcessTest, ChildStartsWithDefaultSignalsAndEmptyMask) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  sigaction(SIGUSR2, &ignore, &old_action);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  const ProcessResult result = RunProcess({"/bin/cat", {"/proc/self/status"}, {}, false});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR2, &old_action, nullptr);
  ASSERT_TRUE(result.err.ok()) << result.err.Text();
  EXPECT_EQ(NameableSignals(result.output, "SigIgn"), 0u);
  EXPECT_EQ(NameableSignals(result.output, "SigBlk"), 0u);
}

TEST(ProcessTest, WaitsUntilBackgroundChildClosesOutput) {
  const ProcessResult result = RunProcess(Shell("(sleep 0.3; echo late) & echo early"));
  ASSERT_TRUE(result.err.ok()) << result.err.Text();
  EXPECT_EQ(result.output, "early\nlate\n");
}

// Started, a program gets what of its input fits in a pipe at once and runs
// on by itself while the caller does other work; its output waits for the
// finish. One the caller drops unfinished is killed and reaped.
TEST(ProcessTest, StartedProgramRunsByItselfUntilFinished) {
  const testing::TempDir dir;
  const std::string fed = dir.File("fed");
  StartedProcess started =
      StartProcess(Shell("cat; : > " + fed + "; echo out", "dummy reader"));
  ASSERT_TRUE(started.err.ok()) << started.err.Text();
  EXPECT_TRUE(testing::AppearsWithin(fed, std::chrono::seconds(30)));
  const ProcessResult result = FinishProcess(std::move(started));
  EXPECT_TRUE(result.err.ok()) << result.err.Text();
  EXPECT_EQ(result.output, "dummy readerout\n");
  ExpectNoChildLeft();

  {
    StartedProcess dropped = StartProcess(Shell("sleep 100"));
    ASSERT_TRUE(dropped.err.ok()) << dropped.err.Text();
  }
  ExpectNoChildLeft();
  const ProcessResult missing =
      FinishProcess(StartProcess({"/nonexistent", {}, {}, false}));
  EXPECT_EQ(missing.err.Text(), "fork/exec /nonexistent: no such file or directory");
}

TEST(ProcessTest, ChildGetsOnlyStandardDescriptors) {
  const Fd held(open("/etc/passwd", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  // The shell's built-in test looks at its own descriptors without opening any.
  const std::string list = "i=0; while [ $i -lt " + std::to_string(held.get() + 64) +
                           " ]; do [ -e /proc/self/fd/$i ] && printf '%s ' $i;"
                           " i=$((i + 1)); done; true";
  for (const bool with_input : {false, true}) {
    SCOPED_TRACE(with_input);
    const ProcessResult result = RunProcess(Shell(
        list, with_input ? std::optional<std::string>("x") : std::nullopt, with_input));
    ASSERT_TRUE(result.err.ok()) << result.err.Text();
    EXPECT_EQ(result.output, "0 1 2 ");
  }
}

}  // namespace
}  // namespace velquor
