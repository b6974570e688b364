// Running a child program with posix_spawn: its standard input fed from a
// string and its standard output collected through pipes, both served by one
// poll loop so that neither side can stall the other.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_environment.h"
#include "fd.h"
#include "file_read.h"
#include "sigpipe_blocked.h"

namespace velquor {
namespace {

// Moves a descriptor above 0, 1 and 2 so that the child's dup2 actions cannot
// overwrite one of their own sources. Only matters when the tool itself was
// started with a standard stream closed.
Error AboveStdio(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return Error::System("fcntl", errno);
  fd.Reset(moved);
  return {};
}

struct Pipe {
  Fd read;
  Fd write;
};

Error MakePipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error::System("pipe", errno);
  p.read.Reset(fds[0]);
  p.write.Reset(fds[1]);
  if (Error err = AboveStdio(p.read)) return err;
  return AboveStdio(p.write);
}

Error OpenNull(int flags, Fd& fd) {
  fd.Reset(open("/dev/null", flags | O_CLOEXEC));
  if (!fd.valid()) return Error::System("open /dev/null", errno);
  return AboveStdio(fd);
}

// Owner of the spawn file actions and attributes.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// One write of what is left of the input, without waiting (the pipe is
// non-blocking); the pipe is closed once all is written or the child has
// closed its end. A full pipe leaves the rest for the next try.
Error FeedSome(Fd& pipe, std::string_view& left) {
  const ssize_t put = write(pipe.get(), left.data(), left.size());
  if (put >= 0) {
    left.remove_prefix(static_cast<size_t>(put));
    if (left.empty()) pipe.Reset();
  } else if (errno == EPIPE) {
    pipe.Reset();  // the child will not read the rest
  } else if (errno != EINTR && errno != EAGAIN) {
    return Error::System("write input", errno);
  }
  return {};
}

// Feeds input to `in` and appends everything read from `out` to output until
// end of file; without output, what is read is dropped.
Error PumpPipes(Fd& in, std::string_view input, Fd& out, std::string* output) {
  const SigpipeBlocked sigpipe_blocked;
  // Dropped output is read into a buffer of a whole chunk, never zeroed.
  std::unique_ptr<char[]> dropped;
  if (output == nullptr) dropped = std::make_unique_for_overwrite<char[]>(kReadChunk);
  while (in.valid() || out.valid()) {
    pollfd fds[2];
    nfds_t n = 0;
    pollfd* out_poll = out.valid() ? &(fds[n++] = {out.get(), POLLIN, 0}) : nullptr;
    pollfd* in_poll = in.valid() ? &(fds[n++] = {in.get(), POLLOUT, 0}) : nullptr;
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::System("poll", errno);
    }
    if (out_poll != nullptr && out_poll->revents != 0) {
      const ssize_t got = output != nullptr
                              ? AppendRead(out.get(), *output)
                              : ReadSome(out.get(), dropped.get(), kReadChunk);
      if (got == 0) {
        out.Reset();
      } else if (got < 0 && errno != EAGAIN) {
        return Error::System("read output", errno);
      }
    }
    if (in_poll != nullptr && in_poll->revents != 0) {
      if (Error err = FeedSome(in, input)) return err;
    }
  }
  return {};
}

// "signal: killed (9)"
std::string SignalText(int sig) {
  const char* description = sigdescr_np(sig);
  return "signal: " +
         LowerCaseMessage(description != nullptr ? description : "unknown signal") +
         " (" + std::to_string(sig) + ")";
}

StartedProcess NotStarted(Error err) {
  StartedProcess started;
  started.err = std::move(err);
  return started;
}

StartedProcess StartChild(const ProcessRun& run) {
  // Every descriptor is made close-on-exec; the child gets only the copies
  // that the dup2 actions place on 0, 1 and 2.
  Fd child_in;
  Fd parent_in;
  if (run.input) {
    Pipe in;
    if (Error err = MakePipe(in)) return NotStarted(err);
    child_in = std::move(in.read);
    parent_in = std::move(in.write);
  } else if (Error err = OpenNull(O_RDONLY, child_in)) {
    return NotStarted(err);
  }
  Pipe out;
  if (Error err = MakePipe(out)) return NotStarted(err);
  Fd null_err;
  if (!run.stderr_to_output) {
    if (Error err = OpenNull(O_WRONLY, null_err)) return NotStarted(err);
  }
  const int child_err = run.stderr_to_output ? out.write.get() : null_err.get();

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_in.get(), 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, child_err, 2);
  // Also drops anything the tool itself inherited without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The child starts with every signal at its default action and none blocked.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&setup.attr,
                                  POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (rc != 0) return NotStarted(Error::System("posix_spawn setup", rc));

  std::vector<std::string> strings;
  strings.reserve(run.args.size() + 1);
  strings.push_back(run.program);
  strings.insert(strings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<char*> env = ChildEnvironment();
  pid_t pid;
  rc = posix_spawn(&pid, run.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                   env.data());
  if (rc != 0) return NotStarted(Error::System("fork/exec " + run.program, rc));
  StartedProcess started{.child = ChildProcess(pid),
                         .input = std::move(parent_in),
                         .input_left = run.input.value_or(""),
                         .output = std::move(out.read),
                         .discard_output = run.discard_output,
                         .err = {}};
  // Only the child holds these now; our output pipe reaches end of file once
  // the child and everything it started have closed standard output.
  child_in.Reset();
  out.write.Reset();
  null_err.Reset();
  // What fits in the pipe goes now, so that the child can run on by itself.
  if (started.input.valid()) {
    if (Error err = SetNonBlocking(started.input.get(), true)) {
      return NotStarted(err);  // the child is killed and reaped on the way out
    }
    std::string_view left = started.input_left;
    if (!left.empty()) {
      const SigpipeBlocked sigpipe_blocked;
      if (Error err = FeedSome(started.input, left)) return NotStarted(err);
    } else {
      started.input.Reset();
    }
    started.input_left.erase(0, started.input_left.size() - left.size());
  }
  return started;
}

ProcessResult FinishChild(StartedProcess& started) {
  ProcessResult result;
  std::string* const output = started.discard_output ? nullptr : &result.output;
  if (Error err = PumpPipes(started.input, started.input_left, started.output, output)) {
    return {"", err};  // the child is killed and reaped on the way out
  }
  int status;
  if (!started.child.Wait(status)) return {"", Error::System("wait", errno)};
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.err = Error::Failure("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    result.err = Error::Failure(SignalText(WTERMSIG(status)));
  }
  return result;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool ChildProcess::Wait(int& status) {
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  return r >= 0;
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  Wait(status);
}

// A child whose output does not fit in the memory the run may use fails like
// one that cannot be run; it is killed and reaped on the way out.
StartedProcess StartProcess(const ProcessRun& run) {
  try {
    return StartChild(run);
  } catch (const std::bad_alloc&) {
    return NotStarted(Error::Failure("out of memory"));
  }
}

ProcessResult FinishProcess(StartedProcess started) {
  if (started.err) return {"", std::move(started.err)};
  try {
    return FinishChild(started);
  } catch (const std::bad_alloc&) {
    return {"", Error::Failure("out of memory")};
  }
}

ProcessResult RunProcess(const ProcessRun& run) {
  return FinishProcess(StartProcess(run));
}

}  // namespace velquor
