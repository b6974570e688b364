// End-to-end tests against a replicated directory: two slapd providers that
// replicate the tree and the schema from each other (sandbox-slapd pair).
// Fleet server srv-a registers, searches and deregisters through provider a,
// srv-b through provider b; what one writes, the other finds.
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "paths.h"
#include "sandbox.h"

namespace velquor::e2e {
namespace {

using Messages = std::vector<std::string>;
using Values = std::vector<std::string>;

constexpr char kRecord[] = "telemetry-server-info";
constexpr char kWeb[] = "ou=web,o=org";
constexpr char kBound[] = "ldap admin bind succeeded";
constexpr char kRegistered[] = "Successfully added telemetry to velquor";
constexpr char kDeregistered[] = "Successfully deregistered ZEK telmetry server.";
constexpr char kUndefinedType[] =
    "LDAP Result Code 17 \"Undefined Attribute Type\": "
    "telemetry-server-info: attribute type undefined";

// The DN each fleet server registers, and the address its object holds.
std::string FleetDn(Provider p) { return "CN=srv-" + ProviderName(p) + ",OU=web,O=org"; }
std::string FleetAddress(Provider p) {
  return p == Provider::kA ? "127.0.0.2" : "127.0.0.3";
}

Messages RegisterLines(Provider p, int retries) {
  Messages lines = {"ZEK server dn " + FleetDn(p), "velquor server  " + FleetDn(p),
                    kBound};
  for (int i = 0; i < retries; ++i) {
    lines.push_back(std::string("Failed to update entry:") + kWeb +
                    ", retry after 5 sec, err:" + kUndefinedType);
  }
  lines.emplace_back(kRegistered);
  return lines;
}

std::string NotFound(std::string_view ctx) {
  return "Attribute telemetry-server-info not found, ctx " + std::string(ctx);
}

// The record's values on the entry as one provider holds them.
Values RecordValues(Provider p, std::string_view dn) {
  return ValuesIn(LdapGetOn(p, dn, {kRecord}), kRecord);
}

// Polls the condition until it holds or 30 s have passed; replication is
// asynchronous, and these tests are about where data ends up, not when.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the provider comes to hold exactly these values.
bool AwaitRecord(Provider p, std::string_view dn, const Values& values) {
  return Eventually([&] { return RecordValues(p, dn) == values; });
}

// Whether the provider's schema defines the record's type.
bool SchemaHasType(Provider p) {
  Command command;
  command.argv = {"sandbox-ldap",     "--on", ProviderName(p),
                  "search",           "-b",   "cn=schema,cn=config",
                  "olcAttributeTypes"};
  command.env = EnvironmentWith(std::nullopt);
  return RunCommand(command).out.find("NAME 'telemetry-server-info'") !=
         std::string::npos;
}

// A TCP connection of the tool as one provider's stats log tells it.
struct Session {
  std::string listener;  // the address slapd accepted it on, without the port
  std::string bind_dn;
  Values modified;  // the DN of each modify, in order
};

std::string Field(std::string_view line, std::string_view marker, char end) {
  const size_t at = line.find(marker);
  if (at == std::string_view::npos) return "";
  const std::string_view rest = line.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find(end)));
}

// The TCP connections the provider accepted since the mark, but for the
// other provider's replication.
std::vector<Session> SessionsSince(const SlapdMark& mark) {
  const std::string log = SlapdLinesSince(mark);
  std::string_view text = log;
  std::map<long, Session> by_conn;
  std::map<long, bool> tcp;
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const std::string conn = Field(line, " conn=", ' ');
    if (conn.empty()) continue;
    Session& s = by_conn[std::stol(conn)];
    if (line.find(" ACCEPT from IP=") != std::string_view::npos) {
      const std::string listener = Field(line, " (IP=", ')');
      s.listener = listener.substr(0, listener.rfind(':'));
      tcp[std::stol(conn)] = true;
    } else if (line.find(" BIND dn=\"") != std::string_view::npos &&
               line.find(" method=128") != std::string_view::npos) {
      s.bind_dn = Field(line, " BIND dn=\"", '"');
    } else if (line.find(" MOD dn=\"") != std::string_view::npos) {
      s.modified.push_back(Field(line, " MOD dn=\"", '"'));
    }
  }
  std::vector<Session> sessions;
  for (const auto& [id, s] : by_conn) {
    if (tcp.contains(id) && s.bind_dn != "cn=replicator,o=org") sessions.push_back(s);
  }
  return sessions;
}

// What one run of the tool did: its result, its log, and the connections
// each provider saw from it.
struct Observed {
  RunResult run;
  Messages log;
  std::map<Provider, std::vector<Session>> sessions;
};

Observed RunObserved(const std::vector<std::string>& args,
                     const std::optional<std::string>& admin_passwd) {
  const SlapdMark a_log = MarkSlapdLog(Provider::kA);
  const SlapdMark b_log = MarkSlapdLog(Provider::kB);
  Observed seen;
  seen.run = RunTool(args, admin_passwd);
  seen.log = LogMessages();
  for (const char* secret : {kAdminPassword, kProxyPassword}) {
    EXPECT_EQ(seen.run.out.find(secret), std::string::npos) << secret << " on stdout";
    EXPECT_EQ(seen.run.err.find(secret), std::string::npos) << secret << " on stderr";
    for (const std::string& m : seen.log) {
      EXPECT_EQ(m.find(secret), std::string::npos) << secret << " in the log: " << m;
    }
  }
  seen.sessions[Provider::kA] = SessionsSince(a_log);
  seen.sessions[Provider::kB] = SessionsSince(b_log);
  return seen;
}

// The one connection a run made, on the provider it belongs to; none on the other.
void ExpectOneSessionOn(const Observed& seen, Provider p, const std::string& bind_dn,
                        const Values& modified) {
  const Provider other = p == Provider::kA ? Provider::kB : Provider::kA;
  EXPECT_EQ(seen.sessions.at(other).size(), 0u) << "the tool reached the other provider";
  ASSERT_EQ(seen.sessions.at(p).size(), 1u);
  EXPECT_EQ(seen.sessions.at(p)[0].bind_dn, bind_dn);
  EXPECT_EQ(seen.sessions.at(p)[0].modified, modified);
}

const std::vector<std::string> kRegister = {"-register", "-u", kAdminDn, "-c", kWeb};
const std::vector<std::string> kDeregister = {"-deregister", "-u", kAdminDn, "-c", kWeb};
const std::vector<std::string> kSearch = {"-search"};

class ReplicaTest : public SandboxTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SandboxTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartSlapdPair());
  }
  // The single slapd of the other tests takes the same ports.
  void TearDown() override { StopSlapdPair(); }

  // A fresh layout (and so an empty log) for the next run, as the fleet server.
  static void Become(Provider p) {
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(BecomeFleetServerOf(p));
  }
};

TEST_F(ReplicaTest, RegisteredThroughOneProviderIsFoundThroughTheOther) {
  ASSERT_NO_FATAL_FAILURE(Become(Provider::kA));
  const Observed registered = RunObserved(kRegister, kAdminPassword);
  EXPECT_EQ(registered.run.status, 0);
  EXPECT_EQ(registered.run.out, "");
  EXPECT_EQ(registered.run.err, "");
  EXPECT_EQ(registered.log, RegisterLines(Provider::kA, 0));
  ASSERT_NO_FATAL_FAILURE(
      ExpectOneSessionOn(registered, Provider::kA, kAdminDn, Values{kWeb}));
  EXPECT_EQ(registered.sessions.at(Provider::kA)[0].listener, "127.0.0.2");
  ASSERT_TRUE(AwaitRecord(Provider::kB, kWeb, {FleetDn(Provider::kA)}))
      << "the record never reached provider b";

  ASSERT_NO_FATAL_FAILURE(Become(Provider::kB));
  const Observed found = RunObserved(kSearch, std::nullopt);
  const std::string address = FleetAddress(Provider::kA) + ":19000";
  EXPECT_EQ(found.run.status, 0);
  EXPECT_EQ(found.run.out, address);
  EXPECT_EQ(found.run.err, "");
  EXPECT_EQ(found.log, (Messages{kBound, NotFound(FleetDn(Provider::kB)),
                                 "Telemetry server " + FleetDn(Provider::kA),
                                 "Telemetry server " + FleetAddress(Provider::kA),
                                 "Telemetry server " + address, address}));
  ASSERT_NO_FATAL_FAILURE(ExpectOneSessionOn(found, Provider::kB, kProxyDn, {}));
  EXPECT_EQ(found.sessions.at(Provider::kB)[0].listener, "127.0.0.3");
}

// Deregister dials the local host, where provider b also listens.
TEST_F(ReplicaTest, DeregisteredThroughOneProviderIsGoneThroughTheOther) {
  const std::string record = FleetDn(Provider::kA);
  const RunResult put = LdapModifyOn(Provider::kA,
                                     "dn: ou=web,o=org\nchangetype: modify\n"
                                     "replace: telemetry-server-info\n"
                                     "telemetry-server-info: " +
                                         record + "\n");
  ASSERT_EQ(put.status, 0) << put.err;
  ASSERT_TRUE(AwaitRecord(Provider::kB, kWeb, {record}));

  ASSERT_NO_FATAL_FAILURE(Become(Provider::kB));
  const Observed deregistered = RunObserved(kDeregister, kAdminPassword);
  EXPECT_EQ(deregistered.run.status, 0);
  EXPECT_EQ(deregistered.run.out, "");
  EXPECT_EQ(deregistered.run.err, "");
  EXPECT_EQ(deregistered.log, (Messages{kBound, kDeregistered}));
  EXPECT_EQ(SystemctlCalls(), Messages{"disable zek-telemetry.service"});
  ASSERT_NO_FATAL_FAILURE(
      ExpectOneSessionOn(deregistered, Provider::kB, kAdminDn, Values{kWeb}));
  const std::string listener = deregistered.sessions.at(Provider::kB)[0].listener;
  EXPECT_TRUE(listener == "127.0.0.1" || listener == "[::1]") << listener;
  ASSERT_TRUE(AwaitRecord(Provider::kA, kWeb, {}))
      << "the removal never reached provider a";

  ASSERT_NO_FATAL_FAILURE(Become(Provider::kA));
  const Observed searched = RunObserved(kSearch, std::nullopt);
  EXPECT_EQ(searched.run.status, 1);
  EXPECT_EQ(searched.run.out, "");
  EXPECT_EQ(searched.run.err, "");
  EXPECT_EQ(searched.log, (Messages{kBound, NotFound(record), NotFound("OU=web,O=org"),
                                    NotFound("O=org")}));
  ASSERT_NO_FATAL_FAILURE(ExpectOneSessionOn(searched, Provider::kA, kProxyDn, {}));
}

// Neither provider knows the type at first. Register against b is answered
// 17 and pauses; the type is added on a only, replicates to b during the
// pause, and the retry on the same connection succeeds.
TEST_F(ReplicaTest, SchemaAddedOnOneProviderLetsTheRetryOnTheOtherSucceed) {
  ASSERT_NO_FATAL_FAILURE(StopSlapdPair());
  PairOptions options;
  options.telemetry_attr = false;
  ASSERT_NO_FATAL_FAILURE(StartSlapdPair(options));
  ASSERT_FALSE(SchemaHasType(Provider::kA));
  ASSERT_FALSE(SchemaHasType(Provider::kB));
  ASSERT_NO_FATAL_FAILURE(Become(Provider::kB));

  const auto retries_logged = [] {
    const std::string log = ReadFile(paths::kLogFile).value_or("");
    int count = 0;
    for (size_t at = 0; (at = log.find(", retry after 5 sec", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  };
  std::future<Observed> running = std::async(
      std::launch::async, [] { return RunObserved(kRegister, kAdminPassword); });
  // The retry line is written just before a pause of five seconds.
  while (retries_logged() < 1 &&
         running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
  }
  ASSERT_NO_FATAL_FAILURE(DefineTelemetryAttrOn(Provider::kA));
  ASSERT_TRUE(Eventually([] { return SchemaHasType(Provider::kB); }))
      << "the type added on a never reached b";
  EXPECT_EQ(retries_logged(), 1) << "the type reached b only after the first pause";
  const Observed seen = running.get();

  EXPECT_EQ(seen.run.status, 0);
  EXPECT_EQ(seen.run.out, "");
  EXPECT_EQ(seen.run.err, "");
  EXPECT_EQ(seen.log, RegisterLines(Provider::kB, 1));
  ASSERT_NO_FATAL_FAILURE(
      ExpectOneSessionOn(seen, Provider::kB, kAdminDn, Values{kWeb, kWeb}));
  EXPECT_EQ(RecordValues(Provider::kB, kWeb), Values{FleetDn(Provider::kB)});
  EXPECT_TRUE(AwaitRecord(Provider::kA, kWeb, {FleetDn(Provider::kB)}))
      << "the record never reached provider a";
}

}  // namespace
}  // namespace velquor::e2e
