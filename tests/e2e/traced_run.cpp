/*
 * Runs a program under ptrace up to the entry of a chosen write, so that a test can examine it
 * standing still. The child asks to be traced and execs; the parent moves it from stop to stop and
 * puts each write's descriptor to the predicate. The process is returned stopped, so the calling
 * thread, its tracer, must resume or detach it before waiting for its end.
 */
#include "traced_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velquor::e2e {

pid_t StartStoppedAtAWrite(
    const std::vector<std::string>& argv, const std::vector<std::string>& env,
    const std::function<bool(pid_t pid, unsigned long long fd)>& stop_at) {
  // Built before the fork, since allocating is not async-signal-safe; the pointers borrow from
  // argv and env.
  std::vector<char*> argp;
  for (const std::string& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) dup2(null, fd);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // A successful execve stops the child with SIGTRAP; a failed one ends it with 127, which is no
  // stop.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "cannot start " << argv[0] << " traced: " << std::strerror(errno);
    return -1;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  for (int pass_on = 0;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on);
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
      ADD_FAILURE() << argv[0] << " ended before the write looked for: " << status;
      return -1;
    }
    // A system call stop reads SIGTRAP | 0x80 (133) and passes on 0; another stop, say SIGTERM
    // (15), has its signal delivered on resuming.
    pass_on = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
    __ptrace_syscall_info call{};
    // Calls stop at entry and exit; only the entry carries number and arguments.
    if (pass_on == 0 && ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 &&
        call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_write &&
        stop_at(pid, call.entry.args[0])) {
      return pid;
    }
  }
}

std::string DescriptorPath(pid_t pid, unsigned long long fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

int WaitAMinute(pid_t pid, const std::string& what) {
  int status = 0;
  for (int waited_ms = 0; waited_ms < 60'000; waited_ms += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10'000);
  }
  ADD_FAILURE() << what << " did not end within a minute";
  kill(pid, SIGKILL);
  // Reaps the killed process, so the status returned is its real end.
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace velquor::e2e
