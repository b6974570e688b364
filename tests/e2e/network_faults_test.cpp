// Network faults between the tool and slapd, made inside the sandbox's
// network namespace: a name with two addresses whose first stays silent,
// refuses or is unreachable; a directory that vanishes from the network after
// the bind; and one that is stopped but alive. nftables drops or rejects
// packets at the input hook, where on the loopback a drop looks like silent
// loss to both ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fd.h"
#include "paths.h"
#include "sandbox.h"
#include "tls_ldap_peer.h"

namespace velquor::e2e {
namespace {

using Messages = std::vector<std::string>;
using Values = std::vector<std::string>;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr char kWeb[] = "ou=web,o=org";
constexpr char kOrg[] = "o=org";
constexpr char kEarlierValue[] = "cn=telemetry1,ou=db,o=org";
constexpr char kThisServerDn[] = "CN=srv1,OU=web,O=org";
constexpr char kBound[] = "ldap admin bind succeeded";
constexpr char kRegistered[] = "Successfully added telemetry to velquor";
constexpr char kSecureFailed[] = "Failed to stablish connection over port: 636, err: ";
const std::string kNetworkError = "LDAP Result Code 200 \"Network Error\": ";
const std::string kTimedOut = kNetworkError + "connection timed out";
const std::string kConnectionClosed = kNetworkError + "ldap: connection closed";
const Messages kRegisterStart = {"ZEK server dn CN=srv1,OU=web,O=org",
                                 "velquor server  CN=srv1,OU=web,O=org", kBound};

// The name with two addresses: kFirst, which each case makes fail, then
// 127.0.0.1, where slapd listens. kFirst is a local address of its own, so
// both sort alike and the hosts file's order holds.
constexpr char kTwin[] = "twin";
constexpr char kFirst[] = "127.0.0.8";
// The table the drills put their rules in; gone after each test.
constexpr char kTable[] = "velquor_drill";

// A run of the tool, when it ended and how long it took.
struct TimedRun {
  RunResult run;
  SteadyClock::time_point ended;
  Seconds took;
};

// Runs the tool with ADMIN_PASSWD set or unset; a run still going after
// three minutes is killed and then shows as ended by a signal.
TimedRun RunWithin3Minutes(const std::vector<std::string>& args,
                           const std::optional<std::string>& admin_passwd) {
  Command command{
      {"timeout", "--signal=KILL", "180", ToolPath()}, EnvironmentWith(admin_passwd), ""};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  const SteadyClock::time_point start = SteadyClock::now();
  TimedRun timed{RunCommand(command), SteadyClock::now(), {}};
  timed.took = timed.ended - start;
  EXPECT_LT(timed.run.status, 128) << "the tool was killed after 3 minutes or crashed; "
                                   << "stderr: " << timed.run.err;
  return timed;
}

void RunOrFail(const std::vector<std::string>& argv) {
  const RunResult run = RunCommand({argv, EnvironmentWith(std::nullopt), ""});
  std::string line;
  for (const std::string& word : argv) line += word + " ";
  ASSERT_EQ(run.status, 0) << line << "failed: " << run.err << run.out;
}

// Adds a rule to the drills' input chain, e.g. {"tcp", "dport", "636", "drop"}.
void AddRule(const std::vector<std::string>& rule) {
  std::vector<std::string> argv = {"nft", "add", "rule", "inet", kTable, "input"};
  argv.insert(argv.end(), rule.begin(), rule.end());
  RunOrFail(argv);
}

// The packets the named counter has counted.
long CounterPackets(const std::string& counter) {
  const RunResult run = RunCommand({{"nft", "list", "counter", "inet", kTable, counter},
                                    EnvironmentWith(std::nullopt),
                                    ""});
  const size_t at = run.out.find("packets ");
  EXPECT_NE(at, std::string::npos) << run.err << run.out;
  return at == std::string::npos ? -1 : std::atol(run.out.c_str() + at + 8);
}

void Report(const std::string& what, Seconds took) {
  std::cout << "[ measured ] " << what << ": " << took.count() << " s" << std::endl;
}

class NetworkFaultTest : public SandboxTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SandboxTest::SetUp());
    hosts_ = ReadFile("/etc/hosts");
    ASSERT_TRUE(hosts_.has_value());
    ASSERT_NO_FATAL_FAILURE(RunOrFail({"nft", "add", "table", "inet", kTable}));
    ASSERT_NO_FATAL_FAILURE(RunOrFail({"nft", "add", "chain", "inet", kTable, "input",
                                       "{ type filter hook input priority 0; }"}));
  }

  void TearDown() override {
    RunOrFail({"nft", "delete", "table", "inet", kTable});
    if (hosts_) WriteFile("/etc/hosts", *hosts_);
    if (twin_) RunOrFail({"ip", "addr", "del", std::string(kFirst) + "/32", "dev", "lo"});
  }

  // Makes the name twin resolve to kFirst, then 127.0.0.1, and gives slapd
  // and this server a certificate for that name, so that register (which
  // dials the certificate's name) and search (the configured server name)
  // both dial twin.
  void UseTwinAddresses() {
    ASSERT_NO_FATAL_FAILURE(
        RunOrFail({"ip", "addr", "add", std::string(kFirst) + "/32", "dev", "lo"}));
    twin_ = true;
    WriteFile("/etc/hosts",
              *hosts_ + kFirst + "\t" + kTwin + "\n127.0.0.1\t" + kTwin + "\n");
    const RunResult order =
        RunCommand({{"getent", "ahostsv4", kTwin}, EnvironmentWith(std::nullopt), ""});
    ASSERT_EQ(order.out.rfind(std::string(kFirst) + " ", 0), 0u)
        << "the resolver does not put " << kFirst << " first:\n"
        << order.out;
    ServerCertRequest request;
    request.name = kTwin;
    request.common_names = {kTwin};
    request.alt_names = std::string("DNS:") + kTwin;
    twin_cert_ = MakeServerCert(request);
    ASSERT_FALSE(twin_cert_.cert.empty());
    SlapdOptions options;
    options.cert = twin_cert_.cert;
    options.key = twin_cert_.key;
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd(options));
  }

  // Registers, then searches in a second run, both through twin; each must
  // succeed over LDAPS on the second address after passing the first, and
  // take at most at_most and, when given, at least at_least, start-up and the
  // exchanges included.
  void RegisterAndSearchThroughTwin(const std::string& what,
                                    std::optional<Seconds> at_least, Seconds at_most) {
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {}));
    ASSERT_NO_FATAL_FAILURE(InstallServerCert(twin_cert_.cert));
    const long before = CounterPackets("first");
    SlapdMark slapd_log = MarkSlapdLog();
    const TimedRun registered =
        RunWithin3Minutes({"-register", "-u", kAdminDn, "-c", kWeb}, kAdminPassword);
    Report(what + ", register", registered.took);
    EXPECT_EQ(registered.run.status, 0) << registered.run.err;
    if (at_least) {
      EXPECT_GE(registered.took.count(), at_least->count());
    }
    EXPECT_LE(registered.took.count(), at_most.count());
    Messages expected = kRegisterStart;
    expected.push_back(kRegistered);
    EXPECT_EQ(LogMessages(), expected);
    EXPECT_EQ(RecordValues(kWeb), Values{kThisServerDn});
    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
    const long first_tried = CounterPackets("first");
    EXPECT_GT(first_tried, before) << "the first address was never tried";

    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(InstallServerCert(twin_cert_.cert));
    WriteQvdConf(std::string("qvd.server-name=") + kTwin +
                 "\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\n");
    slapd_log = MarkSlapdLog();
    const TimedRun searched = RunWithin3Minutes({"-search"}, std::nullopt);
    Report(what + ", search", searched.took);
    EXPECT_EQ(searched.run.status, 0) << searched.run.err;
    if (at_least) {
      EXPECT_GE(searched.took.count(), at_least->count());
    }
    EXPECT_LE(searched.took.count(), at_most.count());
    EXPECT_EQ(searched.run.out, "127.0.0.1:19000");
    const Messages log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), kBound), 1)
        << ::testing::PrintToString(log);
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& m) {
      return m.starts_with(kSecureFailed);
    })) << ::testing::PrintToString(log);
    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
    EXPECT_GT(CounterPackets("first"), first_tried)
        << "the first address was never tried";
  }

  CertFiles twin_cert_;

 private:
  std::optional<std::string> hosts_;
  bool twin_ = false;
};

// ---- Every address of the name

// A first address that refuses, or that the network reports unreachable, is
// passed over at once: each run, which takes a few tens of milliseconds
// without the fault, ends within 4 s, under the 5 s pause of a retry and far
// under the 30 s share of a silent address (a sanitized build on a busy
// machine has taken 2.3 s).
TEST_F(NetworkFaultTest, RefusingOrUnreachableFirstAddressIsPassedAtOnce) {
  const struct {
    const char* what;
    const char* reject_with;
  } cases[] = {
      {"first address refuses", "tcp reset"},
      {"first address unreachable", "icmp type host-unreachable"},
  };
  ASSERT_NO_FATAL_FAILURE(UseTwinAddresses());
  ASSERT_NO_FATAL_FAILURE(RunOrFail({"nft", "add", "counter", "inet", kTable, "first"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(
        RunOrFail({"nft", "flush", "chain", "inet", kTable, "input"}));
    AddRule({"ip", "daddr", kFirst, "tcp", "flags", "&", "(syn|ack)", "==", "syn",
             "counter", "name", "first", "reject", "with", c.reject_with});
    ASSERT_NO_FATAL_FAILURE(
        RegisterAndSearchThroughTwin(c.what, std::nullopt, Seconds(4)));
  }
}

// A first address that drops every packet takes its share of the attempt's
// 60 seconds, half of it with two addresses, and no more: each run ends after
// those 30 seconds and well before the whole 60. Takes a minute by design.
TEST_F(NetworkFaultTest, SilentFirstAddressTakesOnlyItsShareOfTheAttempt) {
  ASSERT_NO_FATAL_FAILURE(UseTwinAddresses());
  ASSERT_NO_FATAL_FAILURE(RunOrFail({"nft", "add", "counter", "inet", kTable, "first"}));
  AddRule({"ip", "daddr", kFirst, "counter", "name", "first", "drop"});
  ASSERT_NO_FATAL_FAILURE(
      RegisterAndSearchThroughTwin("first address silent", Seconds(29), Seconds(45)));
}

// ---- A directory that vanishes after the bind

// Relays the tool's LDAP, TLS on 636 on its side, to slapd's plain 389, one
// exchange at a time, and makes the network between the tool and the relay
// vanish: every packet on port 636 is dropped both ways from then on.
class VanishingRelay {
 public:
  enum class Cut {
    /// After the request numbered `at` (0 is the bind) has gone to slapd,
    /// before its answer comes back: the tool waits with nothing to send.
    kWhileWaitingForAnswer,
    /// Once the bind is answered, before the tool's next request arrives:
    /// that request is never acknowledged.
    kBeforeNextRequest,
  };

  VanishingRelay(Cut cut, int at)
      : peer_(
            PkiFile("server.pem"), PkiFile("server.key"),
            [this, cut, at](SSL* ssl, int) { Relay(ssl, cut, at); }, 636) {}

  /// When the network vanished; nullopt while it has not.
  std::optional<SteadyClock::time_point> CutAt() const {
    return cut_ ? std::optional(cut_at_) : std::nullopt;
  }
  int Connections() const { return peer_.Connections(); }

 private:
  void Vanish(const char* direction) { AddRule({"tcp", direction, "636", "drop"}); }

  void Relay(SSL* ssl, Cut cut, int at) {
    const Fd slapd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(389);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(slapd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "relay: cannot reach slapd";
      return;
    }
    for (int k = 0;; ++k) {
      const std::string request = ReadMessage(ssl);
      if (request.empty() || !WriteMessage(slapd.get(), request)) return;
      std::vector<std::string> answer;
      // Entries and references come before the one message that ends the answer.
      for (unsigned char op = 0x64; op == 0x64 || op == 0x73;) {
        answer.push_back(ReadMessage(slapd.get()));
        if (answer.back().empty()) return;
        op = OperationTag(answer.back());
      }
      if (cut == Cut::kWhileWaitingForAnswer && k == at) {
        Vanish("dport");
        Vanish("sport");
        MarkCut();
        return;
      }
      if (cut == Cut::kBeforeNextRequest && k == at) {
        // Nothing from the tool arrives any more, but the answer still
        // reaches it; once the tool has it, nothing reaches the tool either.
        Vanish("dport");
        for (const std::string& message : answer) WriteMessage(ssl, message);
        MarkCut();
        AwaitToolLogLine(kBound);
        Vanish("sport");
        return;
      }
      for (const std::string& message : answer) WriteMessage(ssl, message);
    }
  }

  void MarkCut() {
    cut_at_ = SteadyClock::now();
    cut_ = true;
  }

  static void AwaitToolLogLine(std::string_view line) {
    const auto give_up = SteadyClock::now() + std::chrono::seconds(10);
    while (ReadFile(paths::kLogFile).value_or("").find(line) == std::string::npos &&
           SteadyClock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  SteadyClock::time_point cut_at_;
  std::atomic<bool> cut_{false};
  TlsLdapPeer peer_;
};

class VanishedDirectoryTest : public NetworkFaultTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(NetworkFaultTest::SetUp());
    // 636 is the relay's.
    SlapdOptions options;
    options.ldaps = false;
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd(options));
  }

  // How long after the cut the run ended.
  static Seconds Noticed(const VanishingRelay& relay, const TimedRun& timed) {
    const std::optional<SteadyClock::time_point> cut = relay.CutAt();
    EXPECT_TRUE(cut.has_value()) << "the network never vanished";
    return cut ? Seconds(timed.ended - *cut) : Seconds(0);
  }
};

// The walk has three levels, with the record on the topmost; the network
// vanishes while the tool waits for the second level's answer. Keepalive
// notices; the rest of the walk fails as on any lost connection. Takes a
// minute by design.
TEST_F(VanishedDirectoryTest, SearchWaitingForAnAnswerEndsWithCode200) {
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {}));
  ASSERT_NO_FATAL_FAILURE(SetRecord(kOrg, {kEarlierValue}));
  VanishingRelay relay(VanishingRelay::Cut::kWhileWaitingForAnswer, 2);
  const TimedRun timed = RunWithin3Minutes({"-search"}, std::nullopt);
  Report("vanished directory noticed by search", Noticed(relay, timed));
  EXPECT_EQ(timed.run.status, 1);
  EXPECT_EQ(timed.run.out, "");
  EXPECT_EQ(timed.run.err, "");
  EXPECT_EQ(LogMessages(), (Messages{kBound,
                                     "Attribute telemetry-server-info not found, ctx " +
                                         std::string(kThisServerDn),
                                     kTimedOut, kConnectionClosed}));
  EXPECT_EQ(relay.Connections(), 1);
  EXPECT_EQ(RecordValues(kOrg), Values{kEarlierValue});
}

// The network vanishes as the bind's answer reaches the tool: its modify is
// never acknowledged and never reaches slapd. The user timeout notices, and
// the record is left as it was. Takes a minute by design.
TEST_F(VanishedDirectoryTest, RegisterWhoseModifyNeverArrivesEndsWithCode200) {
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kEarlierValue}));
  const SlapdMark slapd_log = MarkSlapdLog();
  {
    VanishingRelay relay(VanishingRelay::Cut::kBeforeNextRequest, 0);
    const TimedRun timed =
        RunWithin3Minutes({"-register", "-u", kAdminDn, "-c", kWeb}, kAdminPassword);
    Report("vanished directory noticed by register", Noticed(relay, timed));
    EXPECT_EQ(timed.run.status, 1);
    EXPECT_EQ(timed.run.out, "");
    EXPECT_EQ(timed.run.err, "");
    Messages expected = kRegisterStart;
    expected.push_back("Failed to add telemetry to velquor " + kTimedOut);
    EXPECT_EQ(LogMessages(), expected);
    EXPECT_EQ(relay.Connections(), 1);
  }
  // The relay has closed its connection to slapd: all of it is in the log.
  EXPECT_EQ(RecordValues(kWeb), Values{kEarlierValue});
  EXPECT_EQ(Count(SlapdLinesSince(slapd_log), " MOD dn="), 0u);
}

// ---- A directory that is alive but stopped

// slapd without the record's type, stopped (SIGSTOP) during register's
// retry pause and stopped afterwards, so that no later test meets the type.
class StoppedDirectoryTest : public SandboxTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SandboxTest::SetUp());
    SlapdOptions options;
    options.telemetry_attr = false;
    ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));
    const std::optional<std::string> pid = ReadFile(SandboxFile("run/slapd.pid"));
    ASSERT_TRUE(pid.has_value()) << "no pid file of slapd";
    slapd_pid_ = std::atoi(pid->c_str());
    ASSERT_GT(slapd_pid_, 0);
  }

  void TearDown() override {
    kill(slapd_pid_, SIGCONT);
    StopSlapd();
  }

  static size_t RetryLinesLogged() {
    return Count(ReadFile(paths::kLogFile).value_or(""), ", retry after 5 sec, err:");
  }

  // Waits until the count of retry lines reaches n or the run has ended.
  static void AwaitRetryLines(size_t n, std::future<TimedRun>& running) {
    while (RetryLinesLogged() < n &&
           running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
  }

  pid_t slapd_pid_ = 0;
};

// A slapd that is stopped still has a kernel that acknowledges the modify
// and answers keepalive probes: the tool waits for it well past the time in
// which a vanished directory is noticed, and the run succeeds once slapd
// goes on. Takes a minute and a half by design.
TEST_F(StoppedDirectoryTest, StoppedSlapdIsWaitedForWithoutLimit) {
  std::future<TimedRun> running = std::async(std::launch::async, [] {
    return RunWithin3Minutes({"-register", "-u", kAdminDn, "-c", kWeb}, kAdminPassword);
  });
  // The retry line is written just before a pause of five seconds; the next
  // modify goes to the stopped slapd.
  AwaitRetryLines(1, running);
  ASSERT_EQ(kill(slapd_pid_, SIGSTOP), 0);
  EXPECT_EQ(running.wait_for(std::chrono::seconds(90)), std::future_status::timeout)
      << "the tool gave up on a stopped slapd";
  ASSERT_EQ(kill(slapd_pid_, SIGCONT), 0);
  // slapd answers the waiting modify with 17; the type is added during the
  // pause that follows, and the third modify succeeds.
  AwaitRetryLines(2, running);
  ASSERT_NO_FATAL_FAILURE(DefineTelemetryAttr());
  const TimedRun timed = running.get();

  EXPECT_EQ(timed.run.status, 0) << timed.run.err;
  EXPECT_EQ(timed.run.out, "");
  EXPECT_EQ(timed.run.err, "");
  const std::string retry =
      "Failed to update entry:ou=web,o=org, retry after 5 sec, err:LDAP Result Code 17 "
      "\"Undefined Attribute Type\": telemetry-server-info: attribute type undefined";
  Messages expected = kRegisterStart;
  expected.insert(expected.end(), {retry, retry, kRegistered});
  EXPECT_EQ(LogMessages(), expected);
  EXPECT_EQ(RecordValues(kWeb), Values{kThisServerDn});
}

}  // namespace
}  // namespace velquor::e2e
