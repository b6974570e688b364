// A closed-loop load of searches against one directory server, for its
// capacity: CLIENTS worker processes each repeat, until SECONDS have passed,
// what one `velquor-register-tool -search` asks of the directory: a verified
// TLS connection bound as the user (the tool's own GetLDAPConn), a base
// search of each level from DN up to the top, then of the record's DN for
// its address, and the close. It costs the client far less than a tool run
// (no process start, no credential program), so one client core can keep a
// server core busy.
//
//   search_load -c CLIENTS -t SECONDS [--server-pid PID] SERVER USER DN
//
// The password comes from SEARCH_PASSWD. Output, one line: "walks<TAB>
// failures<TAB>seconds<TAB>walks per second<TAB>client cores busy<TAB>server
// CPU ms per walk<TAB>server cores busy" (the last two "-" without
// --server-pid). A benchmark: it asserts nothing, but each worker stops at
// its first failing walk.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "discover.h"
#include "log.h"
#include "process_cpu.h"
#include "tls_policy.h"
#include "velquor.h"

namespace {

using Clock = std::chrono::steady_clock;

// The DN and each of its parents, the DN first.
std::vector<std::string> Levels(const std::string& dn) {
  std::vector<std::string> levels;
  for (size_t at = 0; at != std::string::npos;) {
    levels.push_back(dn.substr(at));
    at = dn.find(',', at);
    if (at != std::string::npos) ++at;
  }
  return levels;
}

// One walk as the tool makes it; false when any step failed.
bool Walk(const std::string& server, const std::string& user, const std::string& password,
          const std::vector<std::string>& levels) {
  const velquor::ConnResult connected = velquor::GetLDAPConn(server, user, password);
  if (connected.err) return false;
  for (const std::string& base : levels) {
    const velquor::SearchResult record =
        velquor::SearchTelemetry(connected.conn, base, "telemetry-server-info");
    if (record.err) continue;
    const velquor::SearchResult host =
        velquor::SearchNwAddress(connected.conn, record.value, "networkAddress");
    return !host.err && !host.value.empty();
  }
  return false;
}

// Repeats walks until the deadline; writes "walks failures" to fd.
[[noreturn]] void Worker(int fd, Clock::time_point deadline, const std::string& server,
                         const std::string& user, const std::string& password,
                         const std::vector<std::string>& levels) {
  long walks = 0, failures = 0;
  while (Clock::now() < deadline && failures == 0) {
    if (Walk(server, user, password, levels)) {
      ++walks;
    } else {
      ++failures;
    }
  }
  const std::string counts =
      std::to_string(walks) + " " + std::to_string(failures) + "\n";
  (void)!write(fd, counts.data(), counts.size());
  _exit(0);
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: SEARCH_PASSWD=... %s -c CLIENTS -t SECONDS [--server-pid PID] "
               "SERVER USER DN\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long clients = 0, seconds = 0, server_pid = 0;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-c") == 0) {
      clients = std::strtol(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "-t") == 0) {
      seconds = std::strtol(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--server-pid") == 0) {
      server_pid = std::strtol(argv[i + 1], nullptr, 10);
    } else {
      return Usage(argv[0]);
    }
  }
  const char* password = std::getenv("SEARCH_PASSWD");
  if (clients < 1 || clients > 1000 || seconds < 1 || seconds > 3600 || argc - i != 3 ||
      password == nullptr) {
    return Usage(argv[0]);
  }
  const std::string server = argv[i], user = argv[i + 1];
  const std::vector<std::string> levels = Levels(argv[i + 2]);
  velquor::SetLogOutput(-1);
  if (velquor::Error err = velquor::EnableRsaKeyExchange()) {
    std::fprintf(stderr, "search_load: %s\n", err.Text().c_str());
    return 1;
  }

  int counts[2];
  if (pipe(counts) != 0) {
    std::perror("search_load: pipe");
    return 1;
  }
  const double server_before = server_pid > 0 ? ProcessCpuMillis(server_pid) : NAN;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(seconds);
  for (long k = 0; k < clients; ++k) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("search_load: fork");
      return 1;
    }
    if (pid == 0) {
      close(counts[0]);
      Worker(counts[1], deadline, server, user, password, levels);
    }
  }
  close(counts[1]);
  while (wait(nullptr) > 0) {
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double server_after = server_pid > 0 ? ProcessCpuMillis(server_pid) : NAN;

  long walks = 0, failures = 0;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(counts[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  std::istringstream lines(text);
  long w, f;
  while (lines >> w >> f) {
    walks += w;
    failures += f;
  }
  rusage workers{};
  getrusage(RUSAGE_CHILDREN, &workers);
  const double client_seconds =
      static_cast<double>(workers.ru_utime.tv_sec) +
      static_cast<double>(workers.ru_stime.tv_sec) +
      (workers.ru_utime.tv_usec + workers.ru_stime.tv_usec) / 1e6;
  std::printf("%ld\t%ld\t%.2f\t%.1f\t%.2f\t", walks, failures, elapsed, walks / elapsed,
              client_seconds / elapsed);
  if (server_pid > 0 && walks > 0) {
    const double cpu = server_after - server_before;
    std::printf("%.3f\t%.2f\n", cpu / static_cast<double>(walks), cpu / 1000.0 / elapsed);
  } else {
    std::printf("-\t-\n");
  }
  return 0;
}
