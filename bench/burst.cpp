// Starts N copies of a command at the same instant, as a fleet's servers do
// when they boot together, and reports how the burst went. The N children are
// forked first and wait on a pipe; closing it releases them all, and each
// then execs the command (standard input and output on /dev/null, standard
// error kept). Each run's latency is from the release to its exit.
//
//   burst -n N [--server-pid PID] [--limit SECONDS] -- PROGRAM ARGS...
//
// No run lasts longer than the limit (default 600 s): each child sets an
// alarm before it execs, which ends a run still going then (a failure).
// Output, one line: "N<TAB>successes<TAB>p50 ms<TAB>p99 ms<TAB>max ms<TAB>
// wall ms<TAB>client CPU ms per run<TAB>server CPU ms per run", a success
// being exit status 0. The server's CPU (user + system of PID, all its
// threads) is read from /proc before the release and after the last exit;
// without --server-pid that field is "-". A benchmark: it asserts nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxN = 100000;

double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMillis(const rusage& usage) {
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return NAN;
  const size_t rank =
      static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s -n N (1..%ld) [--server-pid PID] [--limit SECONDS] -- PROGRAM "
               "ARGS...\n",
               program, kMaxN);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long n = 0, server_pid = 0, limit = 600;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      n = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--server-pid") == 0 && i + 1 < argc) {
      server_pid = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
      limit = std::strtol(argv[++i], nullptr, 10);
    } else {
      return Usage(argv[0]);
    }
  }
  if (n < 1 || n > kMaxN || limit < 1 || i + 1 >= argc) return Usage(argv[0]);
  char** command = argv + i + 1;

  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) {
    std::perror("burst: pipe");
    return 1;
  }
  std::map<pid_t, bool> children;
  for (long k = 0; k < n; ++k) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::fprintf(stderr, "burst: fork %ld of %ld: %s\n", k + 1, n,
                   std::strerror(errno));
      close(gate[1]);
      while (wait(nullptr) > 0) {
      }
      return 1;
    }
    if (pid == 0) {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      alarm(static_cast<unsigned>(limit));  // survives the exec
      execvp(command[0], command);
      _exit(127);
    }
    children[pid] = true;
  }
  close(gate[0]);

  const double server_before = server_pid > 0 ? ProcessCpuMillis(server_pid) : NAN;
  const Clock::time_point release = Clock::now();
  close(gate[1]);

  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(n));
  long successes = 0;
  double client_cpu = 0;
  for (long left = n; left > 0;) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) {
      if (errno == EINTR) continue;
      std::perror("burst: wait4");
      return 1;
    }
    if (!children.contains(pid)) continue;
    latencies.push_back(Millis(Clock::now() - release));
    client_cpu += CpuMillis(usage);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++successes;
    --left;
  }
  const double wall = Millis(Clock::now() - release);
  const double server_after = server_pid > 0 ? ProcessCpuMillis(server_pid) : NAN;

  std::sort(latencies.begin(), latencies.end());
  std::printf("%ld\t%ld\t%.1f\t%.1f\t%.1f\t%.1f\t%.2f\t", n, successes,
              Percentile(latencies, 0.5), Percentile(latencies, 0.99), latencies.back(),
              wall, client_cpu / static_cast<double>(n));
  if (server_pid > 0) {
    std::printf("%.2f\n", (server_after - server_before) / static_cast<double>(n));
  } else {
    std::printf("-\n");
  }
  return 0;
}
