// RunCommand: posix_spawnp with three pipes served by one poll loop, so a
// child that writes much before reading cannot stall the test.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "fd.h"

// Runs child programs for the tests in two ways. One feeds the child's input and collects both
// outputs through pipes: create the pipes, spawn, drop the child's ends, exchange data until every
// pipe closes, then reap. The other sends output to files and reports peak memory from the usage
// that wait4 returns. Both turn a wait status into one number in the same way.
extern char** environ;

namespace velquor::e2e {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 lack the
// flag and survive. Otherwise the child would hold a write end of its own stdin and never see end
// of input. On failure both ends are invalid.
Pipe MakePipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {Fd(fds[0]), Fd(fds[1])};
}

// The pointers borrow from the strings, which must outlive their use; the closing null ends the
// array as exec requires.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Owner of the spawn file actions.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

pid_t Spawn(const Command& command, const Pipe& in, const Pipe& out, const Pipe& err) {
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err.write.get(), STDERR_FILENO);
  std::vector<char*> argv = CStrings(command.argv);
  std::vector<char*> envp = CStrings(command.env);
  // posix_spawn has no umask attribute: the child inherits ours of the moment.
  const mode_t saved = ::umask(command.umask);
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, argv[0], &fa.actions, nullptr, argv.data(), envp.data());
  ::umask(saved);
  return rc == 0 ? pid : -1;
}

// Feeds the input and drains both outputs until all three pipes are done.
void Exchange(std::string_view input, Fd in, Fd out, Fd err, RunResult& run) {
  signal(SIGPIPE, SIG_IGN);  // a child that does not read its input is fine
  if (input.empty()) in.Reset();
  // POLLOUT promises room for only part of the input, so a blocking write could hang while the
  // child waits for its own output to be drained.
  if (in.valid()) fcntl(in.get(), F_SETFL, O_NONBLOCK);
  while (in.valid() || out.valid() || err.valid()) {
    // poll skips negative descriptors and zeroes their revents, so finished pipes can keep their
    // slots.
    pollfd fds[3] = {
        {in.get(), POLLOUT, 0}, {out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = write(in.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // A partial write keeps the rest for a later round: of 100000 bytes, if 65536 go, 34464
      // remain. Closing after the last byte gives the child end of input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in.Reset();
    }
    Fd* sources[2] = {&out, &err};
    std::string* sinks[2] = {&run.out, &run.err};
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN, because a hangup without data must still lead to the
      // read that returns 0.
      if (fds[i + 1].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(sources[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->Reset();
      }
    }
  }
}

}  // namespace

RunResult RunCommand(const Command& command) {
  RunResult run;
  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  if (!in.read.valid() || !out.read.valid() || !err.read.valid()) return run;
  const pid_t pid = Spawn(command, in, out, err);
  if (pid < 0) return run;
  // The parent must drop its copies first: while it held a write end, the output pipes would never
  // reach end of file and the exchange would not finish.
  in.read.Reset();
  out.write.Reset();
  err.write.Reset();
  Exchange(command.input, std::move(in.write), std::move(out.read), std::move(err.read),
           run);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 stays 3; death by signal 9 gives 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

std::vector<std::string> EnvironmentWith(const std::optional<std::string>& admin_passwd) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The 13 characters include the equals sign, so a longer name such as ADMIN_PASSWD_X is kept.
    // Without a value the variable ends up unset, which differs from set but empty.
    if (std::strncmp(*entry, "ADMIN_PASSWD=", 13) != 0) env.emplace_back(*entry);
  }
  if (admin_passwd) env.push_back("ADMIN_PASSWD=" + *admin_passwd);
  return env;
}

PeakRun RunWithPeak(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, const std::string& out_file,
                    const std::string& err_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto pointers = [](const std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
  };
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr,
                              pointers(argv).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  PeakRun run;
  if (rc != 0) {
    // posix_spawnp returns the error number itself, so errno is not consulted.
    run.error = "posix_spawnp " + argv[0] + ": " + std::strerror(rc);
    return run;
  }
  int status = 0;
  rusage usage{};
  // The usage of a waited-for child includes its own waited-for children.
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) {
    run.error = std::string("wait4: ") + std::strerror(errno);
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Linux reports ru_maxrss in KiB: 2048 becomes 2097152 bytes.
  run.peak_rss_bytes = usage.ru_maxrss * 1024L;
  return run;
}

}  // namespace velquor::e2e
