// Measures the wall time of one GetLDAPConn over LDAPS: connects and binds N
// times, as the tool does, and prints the median. The directory must answer
// on 636 with a certificate that the CA store trusts; every bind must then
// be made over LDAPS, or the run fails rather than timing the fallback.
//
//   connect_bench [N [SERVER [USER]]]      password in ADMIN_PASSWD
//
// Defaults: N 200, SERVER ldap.velquor.test, USER cn=admin,o=org. Inside the
// test sandbox:
//   tests/sandbox/sandbox.sh bash -c 'sandbox-slapd start &&
//     ADMIN_PASSWD=$SANDBOX_ADMIN_PASSWORD build/bench/connect_bench'
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"
#include "log.h"
#include "tls_policy.h"
#include "velquor.h"

namespace {

constexpr long kMaxRuns = 10000;

// Everything written to fd from its start.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Lines of the log other than the one a bind over LDAPS writes.
long UnexpectedLines(std::string_view log) {
  long unexpected = 0;
  while (!log.empty()) {
    const std::string_view line = log.substr(0, log.find('\n'));
    log.remove_prefix(std::min(log.size(), line.size() + 1));
    if (!line.ends_with(" ldap admin bind succeeded")) {
      std::fprintf(stderr, "connect_bench: %.*s\n", static_cast<int>(line.size()),
                   line.data());
      ++unexpected;
    }
  }
  return unexpected;
}

double Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const std::string server = argc > 2 ? argv[2] : "ldap.velquor.test";
  const std::string user = argc > 3 ? argv[3] : "cn=admin,o=org";
  const char* password = std::getenv("ADMIN_PASSWD");
  if (runs < 1 || runs > kMaxRuns || password == nullptr || *password == '\0') {
    std::fprintf(stderr,
                 "usage: %s [N (1..%ld) [SERVER [USER]]], the password in ADMIN_PASSWD\n",
                 argv[0], kMaxRuns);
    return 2;
  }
  // The library's log lines tell how each connection was made.
  const velquor::Fd log(memfd_create("connect_bench-log", MFD_CLOEXEC));
  if (!log.valid()) {
    std::perror("connect_bench: memfd_create");
    return 1;
  }
  velquor::SetLogOutput(log.get());
  // The tool switches this policy on before it connects; so does the measurement.
  if (velquor::Error err = velquor::EnableRsaKeyExchange()) {
    std::fprintf(stderr, "connect_bench: %s\n", err.Text().c_str());
    return 1;
  }

  std::vector<double> millis;
  millis.reserve(static_cast<size_t>(runs));
  for (long i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const velquor::ConnResult connected = velquor::GetLDAPConn(server, user, password);
    millis.push_back(Millis(std::chrono::steady_clock::now() - start));
    if (connected.err) {
      std::fprintf(stderr, "connect_bench: run %ld: %s\n", i + 1,
                   connected.err.Text().c_str());
      return 1;
    }
  }
  velquor::SetLogOutput(-1);
  if (UnexpectedLines(ReadAll(log.get())) != 0) {
    std::fprintf(stderr, "connect_bench: not every connection was made over LDAPS\n");
    return 1;
  }

  std::sort(millis.begin(), millis.end());
  const size_t mid = millis.size() / 2;
  const double median =
      millis.size() % 2 == 1 ? millis[mid] : (millis[mid - 1] + millis[mid]) / 2;
  std::printf(
      "GetLDAPConn over LDAPS to %s as %s, %ld runs: median %.3f ms "
      "(min %.3f ms, max %.3f ms)\n",
      server.c_str(), user.c_str(), runs, median, millis.front(), millis.back());
  return 0;
}
