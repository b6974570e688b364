// Breaks one `-search` into its phases by calling the library's own functions
// in the order the tool calls them, each run a fresh process (this program
// started again), and prints the median of every phase over the runs. Two
// kinds of run alternate:
//   alone    every phase after the other; the TLS material (CA store,
//            servercert.pem, client context) after the credential runs, each
//            part timed by itself;
//   as run   the material loaded while the credential program runs, as
//            -search does it: its files (CA store, servercert.pem, the roots
//            named as its issuer) once the username run has started, its
//            client context once the password run has; the time each part
//            took is shown beside the runs it shares;
//   in first run  the whole material loaded once the username run has
//            started, the other way of doing it, for comparison.
// The last line is the median over the rounds of "as run" over "in first
// run", each round's runs made one right after the other.
// Process start is timed from the spawn to the first line of main, the exit
// from the last phase to the process being reaped, on one monotonic clock.
// "TCP connect alone" dials the address the name gave once more, beside the
// timeline: the name lookup is the phase before it less this.
//
//   phase_bench [-n RUNS] [-w WARMUP]        defaults: 30 runs of each, 3 warm-up
//
// Inside the test sandbox with slapd answering, the installed credential
// program and the record on o=org (bench/sandbox-phase-bench.sh). Writes the
// tool's log lines to the tool's log. Stops at the first failure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cert_name.h"
#include "credentials.h"
#include "discover.h"
#include "fd.h"
#include "ldap_exchange.h"
#include "ldap_request.h"
#include "log.h"
#include "options.h"
#include "paths.h"
#include "process.h"
#include "tcp_connect.h"
#include "tls_client.h"
#include "tls_layer.h"
#include "tls_material.h"
#include "tls_policy.h"
#include "trust_store.h"

extern char** environ;

namespace {

using namespace velquor;

constexpr int kMarksFd = 3;
constexpr char kAlone[] = "alone";
constexpr char kAsRun[] = "as run";
constexpr char kInFirstRun[] = "in first run";

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "phase_bench: %.*s: %.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(why.size()), why.data());
  std::exit(1);
}

void Check(std::string_view what, const Error& err) {
  if (err) Fail(what, err.Text());
}

// The phases of one run as "name<TAB>nanoseconds<TAB>counted" lines: counted
// phases follow each other; one not counted was timed beside the timeline.
class Timeline {
 public:
  explicit Timeline(long long main_ns) : last_(main_ns) {
    lines_ = "main\t" + std::to_string(main_ns) + "\n";
  }
  void Mark(std::string_view phase) {
    const long long now = NowNs();
    Add(phase, now - last_, true);
    last_ = now;
  }
  template <typename F>
  void Beside(std::string_view phase, F&& work) {
    const long long start = NowNs();
    work();
    const long long end = NowNs();
    Add(phase, end - start, false);
    last_ += end - start;
  }
  // Work inside the current phase, timed by itself and not counted again.
  template <typename F>
  void Within(std::string_view phase, F&& work) {
    const long long start = NowNs();
    work();
    Add(phase, NowNs() - start, false);
  }
  // The lines, the end of the last phase last; the exit is timed from there.
  void Send() {
    lines_ += "end\t" + std::to_string(last_) + "\n";
    if (write(kMarksFd, lines_.data(), lines_.size()) !=
        static_cast<ssize_t>(lines_.size()))
      Fail("write", "marks");
  }

 private:
  void Add(std::string_view phase, long long ns, bool counted) {
    lines_ += std::string(phase) + "\t" + std::to_string(ns) + "\t" +
              (counted ? "1" : "0") + "\n";
  }
  long long last_;
  std::string lines_;
};

std::string RunCredentialProgram(const char* what) {
  ProcessResult run = RunProcess({.program = paths::kCredentialProgram,
                                  .args = {what},
                                  .input = "dummy reader",
                                  .stderr_to_output = false});
  Check(std::string("credential program ") + what, run.err);
  return CleanCredential(run.output);
}

// "ip:port" of the socket's peer.
std::string PeerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  char ip[INET6_ADDRSTRLEN] = "";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
    Fail("getpeername", "");
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
  inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
  return "[" + std::string(ip) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

// The TLS connection on port 636, verified and bound, as the tool makes it.
LdapConn ConnectAndBindPhases(Timeline& timeline, const std::string& server,
                              const TlsMaterial& material, const std::string& user,
                              const std::string& password) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  Dialed dialed = DialTcp(AddressWithPort(server, 636), deadline);
  Check("dial", dialed.err);
  timeline.Mark("name lookup and TCP connect");
  timeline.Beside("TCP connect alone", [&] {
    Check("dial again", DialTcp(PeerAddress(dialed.fd.get()), deadline).err);
  });
  NewConn created = NewConnOnSocket(std::move(dialed.fd));
  Check("connection", created.err);
  const int fd = TransportFd(created.conn);
  TlsSession session = NewTlsSession(material.client, material.common_name, fd);
  Check("TLS session", session.err);
  Check("handshake", RunHandshake(session.ssl.get(), fd, deadline));
  Check("TLS transport", SwitchTransportToTls(created.conn, std::move(session.ssl)));
  timeline.Mark("TLS handshake");
  Check("bind", Exchange(created.conn, kBindRequest, [&](int id) {
                  return EncodeSimpleBind(id, user, password);
                }).err);
  Log("ldap admin bind succeeded");
  timeline.Mark("bind");
  return std::move(created.conn);
}

// The walk of DiscoverTelemetry, one phase per search.
std::string WalkPhases(Timeline& timeline, const LdapConn& conn, const std::string& fdn) {
  const DnResult dn = GetFdnLdapFormat(fdn);
  Check("DN", dn.err);
  int searches = 0;
  for (size_t at = 0;;) {
    const std::string base = dn.dn.substr(at);
    const SearchResult record = SearchTelemetry(conn, base, "telemetry-server-info");
    timeline.Mark("search " + std::to_string(++searches) + ", telemetry-server-info");
    if (!record.err) {
      Log("Telemetry server " + record.value);
      const SearchResult host = SearchNwAddress(conn, record.value, "networkAddress");
      Check("networkAddress", host.err);
      Log("Telemetry server " + host.value);
      std::string address = host.value + ":19000";
      Log("Telemetry server " + address);
      timeline.Mark("search " + std::to_string(++searches) + ", networkAddress");
      return address;
    }
    Log(record.err.Text());
    at = dn.dn.find(',', at);
    if (at == std::string::npos) Fail("walk", "no record found");
    ++at;
  }
}

int RunOnce(const std::string_view mode, long long main_ns) {
  Timeline timeline(main_ns);
  const Fd log(
      ::open(paths::kLogFile, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
  if (!log.valid()) Fail("open", paths::kLogFile);
  SetLogOutput(log.get());
  const cli::ParseResult parsed = cli::ParseOptions({"-search"});
  if (!parsed.options.search_mode) Fail("options", "no search");
  Check("TLS policy", EnableRsaKeyExchange());
  timeline.Mark("log file and options");

  const ServerCxtResult context = GetServerCxt();
  Check("qvd.conf", context.err);
  timeline.Mark("qvd.conf");

  TlsMaterial material;
  std::string user;
  std::string password;
  if (mode == kAlone) {
    user = RunCredentialProgram("username");
    timeline.Mark("credential run, username");
    password = RunCredentialProgram("password");
    timeline.Mark("credential run, password");
    TrustRoots roots = LoadTrustRoots(paths::kCaStoreDir);
    Check("CA store", roots.err);
    timeline.Mark("CA store (trust roots)");
    CertName name = ReadCertCommonName(paths::kServerCert);
    Check("servercert.pem", name.err);
    timeline.Mark("servercert.pem");
    ParseRootsNamed(roots.store.get(), X509_get_issuer_name(name.cert.get()));
    timeline.Mark("roots named as its issuer");
    material = {std::move(name.common_name), NewClientContext(roots.store.get()), {}};
    Check("client context", material.client.err);
    timeline.Mark("TLS client context");
  } else {
    TlsFiles files;
    const bool split = mode == kAsRun;
    const UserPwdResult credentials =
        GetUserNamePwdBeside(paths::kCredentialProgram, [&](CredentialRun run) {
          if (!split) {
            if (run == CredentialRun::kUserName) {
              timeline.Within("TLS material, in the username run", [&] {
                material = LoadTlsMaterial(paths::kCaStoreDir, paths::kServerCert);
              });
            }
          } else if (run == CredentialRun::kUserName) {
            timeline.Within("TLS files, in the username run", [&] {
              files = ReadTlsFiles(paths::kCaStoreDir, paths::kServerCert);
            });
          } else {
            timeline.Within("TLS client context, in the password run",
                            [&] { material = MakeTlsMaterial(std::move(files)); });
          }
        });
    Check("credentials", credentials.err);
    Check("TLS material", material.err);
    user = credentials.user;
    password = credentials.password;
    timeline.Mark("both credential runs, the material loading beside");
  }

  std::string address;
  {
    const LdapConn conn =
        ConnectAndBindPhases(timeline, context.server_name, material, user, password);
    address = WalkPhases(timeline, conn, context.fdn);
  }
  timeline.Mark("close (close-notify)");
  if (write(STDOUT_FILENO, address.data(), address.size()) < 0) Fail("write", "stdout");
  Log(address);
  timeline.Mark("output and its log line");
  timeline.Send();
  return 0;
}

// ---- the parent: spawning runs and summing up ----

struct Phase {
  std::string name;
  bool counted = true;
};

struct RunMarks {
  std::vector<std::pair<Phase, double>> phases;  // in order, ms
};

double Ms(long long ns) { return static_cast<double>(ns) / 1e6; }

RunMarks SpawnRun(const char* self, const char* mode) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe", std::strerror(errno));
  Fd read_end(fds[0]);
  Fd write_end(fcntl(fds[1], F_DUPFD_CLOEXEC, 10));
  close(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), kMarksFd);
  const char* argv[] = {self, "--run", mode, nullptr};
  pid_t pid;
  const long long spawn_ns = NowNs();
  const int rc =
      posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("spawn", std::strerror(rc));
  write_end.Reset();
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(read_end.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno != EINTR) Fail("read", std::strerror(errno));
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid", std::strerror(errno));
  }
  const long long reaped_ns = NowNs();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(mode, "run failed");

  RunMarks marks;
  long long main_ns = 0;
  long long end_ns = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t eol = text.find('\n', at);
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    const size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    const long long value = std::stoll(line.substr(tab + 1));
    if (name == "main") {
      main_ns = value;
      marks.phases.push_back({{"process start to main"}, Ms(main_ns - spawn_ns)});
    } else if (name == "end") {
      end_ns = value;
    } else {
      const bool counted = line.back() == '1';
      marks.phases.push_back({{name, counted}, Ms(value)});
    }
  }
  if (main_ns == 0 || end_ns == 0) Fail(mode, "no marks");
  marks.phases.push_back({{"exit"}, Ms(reaped_ns - end_ns)});
  return marks;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int Usage() {
  std::fprintf(stderr, "usage: phase_bench [-n RUNS] [-w WARMUP]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const long long main_ns = NowNs();
  if (argc == 3 && std::string_view(argv[1]) == "--run") return RunOnce(argv[2], main_ns);
  long runs = 30;
  long warmup = 3;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string_view option = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (option == "-n") {
      runs = value;
    } else if (option == "-w") {
      warmup = value;
    } else {
      return Usage();
    }
  }
  if (runs < 1 || runs > 10000 || warmup < 0 || warmup > 1000) return Usage();

  constexpr int kKinds = 3;
  const char* const modes[kKinds] = {kAlone, kAsRun, kInFirstRun};
  // Per mode: the phases in order of appearance, and each one's samples.
  std::vector<Phase> order[kKinds];
  std::map<std::string, std::vector<double>> samples[kKinds];
  std::vector<double> sums[kKinds];
  for (long r = 0; r < warmup + runs; ++r) {
    for (int k = 0; k < kKinds; ++k) {
      const int m = static_cast<int>((r + k) % kKinds);  // rotate which goes first
      const RunMarks marks = SpawnRun("/proc/self/exe", modes[m]);
      if (r < warmup) continue;
      double sum = 0;
      for (const auto& [phase, ms] : marks.phases) {
        if (!samples[m].contains(phase.name)) order[m].push_back(phase);
        samples[m][phase.name].push_back(ms);
        if (phase.counted) sum += ms;
      }
      sums[m].push_back(sum);
    }
  }

  std::printf("| phase | %s, ms | %s, ms | %s, ms |\n|---|---:|---:|---:|\n", kAlone,
              kAsRun, kInFirstRun);
  std::vector<Phase> rows = order[0];
  for (int m = 1; m < kKinds; ++m) {
    for (const Phase& p : order[m]) {
      const bool known = std::any_of(rows.begin(), rows.end(),
                                     [&](const Phase& q) { return q.name == p.name; });
      if (known) continue;
      // Beside the credential runs: placed before the first phase all share after them.
      const auto at = std::find_if(rows.begin(), rows.end(), [](const Phase& q) {
        return q.name == "name lookup and TCP connect";
      });
      rows.insert(at, p);
    }
  }
  for (const Phase& p : rows) {
    std::string cells[kKinds];
    for (int m = 0; m < kKinds; ++m) {
      if (!samples[m].contains(p.name)) continue;
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.2f", Median(samples[m][p.name]));
      cells[m] = cell;
    }
    std::printf("| %s%s | %s | %s | %s |\n", p.counted ? "" : "(beside) ", p.name.c_str(),
                cells[0].c_str(), cells[1].c_str(), cells[2].c_str());
  }
  // The phases tile the run from the spawn to the reaping.
  std::printf("| whole run | %.2f | %.2f | %.2f |\n", Median(sums[0]), Median(sums[1]),
              Median(sums[2]));
  std::vector<double> ratios;
  for (size_t i = 0; i < sums[1].size(); ++i) ratios.push_back(sums[1][i] / sums[2][i]);
  std::printf("\n%s / %s, whole run, paired: %.3f\n", kAsRun, kInFirstRun,
              Median(ratios));
  return 0;
}
