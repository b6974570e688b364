// The tool against a second directory server: each case runs against slapd
// and against 389 Directory Server (tests/interop/sandbox-dirsrv) with the
// same tree, users, schema and certificate, and expects the same output,
// exit status, log lines, record and systemctl calls from both. Where the
// servers answer differently, the answers of each are pinned, so that a
// change in either server or in the tool shows here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

namespace velquor::e2e {
namespace {

using Messages = std::vector<std::string>;
using Values = std::vector<std::string>;

enum class Server { kSlapd, kDirsrv };

constexpr char kRecord[] = "telemetry-server-info";
constexpr char kWeb[] = "ou=web,o=org";
constexpr char kThisServerDn[] = "CN=srv1,OU=web,O=org";
constexpr char kAddress[] = "127.0.0.1:19000";
constexpr char kBound[] = "ldap admin bind succeeded";
constexpr char kRegistered[] = "Successfully added telemetry to velquor";
constexpr char kDeregistered[] = "Successfully deregistered ZEK telmetry server.";
constexpr char kDisableCall[] = "disable zek-telemetry.service";

void RunDirsrv(const std::vector<std::string>& args) {
  Command command{{SANDBOX_DIRSRV_PATH}, EnvironmentWith(std::nullopt), ""};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  const RunResult run = RunCommand(command);
  ASSERT_EQ(run.status, 0) << "sandbox-dirsrv failed: " << run.err << run.out;
}

struct ServerOptions {
  bool ldaps = true;
  bool telemetry_attr = true;
};

// Starts the server afresh with the default tree, the other one stopped.
void StartServer(Server server, const ServerOptions& options) {
  ASSERT_NO_FATAL_FAILURE(RunDirsrv({"stop"}));
  ASSERT_NO_FATAL_FAILURE(StopSlapd());
  if (server == Server::kSlapd) {
    SlapdOptions slapd;
    slapd.ldaps = options.ldaps;
    slapd.telemetry_attr = options.telemetry_attr;
    ASSERT_NO_FATAL_FAILURE(StartSlapd(slapd));
    return;
  }
  std::vector<std::string> args = {"start"};
  if (!options.ldaps) args.emplace_back("--no-ldaps");
  if (!options.telemetry_attr) args.emplace_back("--no-telemetry-attr");
  ASSERT_NO_FATAL_FAILURE(RunDirsrv(args));
}

Values RecordValues(std::string_view dn) {
  return ValuesIn(LdapGet(dn, {kRecord}), kRecord);
}

std::string NotFound(std::string_view ctx) {
  return "Attribute telemetry-server-info not found, ctx " + std::string(ctx);
}

// One run of the cycle and all that is expected of it.
struct Step {
  const char* what;
  std::vector<std::string> args;
  std::optional<std::string> admin_passwd;
  /// The address the connection dials: the certificate's name, qvd.conf's
  /// server name, or empty for the local host.
  std::string dialled;
  int status;
  std::string out;
  Messages log;
  Values record_after;
  Messages systemctl;
};

const std::vector<std::string> kRegisterArgs = {"-register", "-u", kAdminDn, "-c", kWeb};
const std::vector<std::string> kDeregisterArgs = {"-deregister", "-u", kAdminDn, "-c",
                                                  kWeb};

// Register, search, deregister, search again: the demo's cycle.
std::vector<Step> Cycle() {
  return {
      {"register",
       kRegisterArgs,
       kAdminPassword,
       kHost,
       0,
       "",
       {"ZEK server dn CN=srv1,OU=web,O=org", "velquor server  CN=srv1,OU=web,O=org",
        kBound, kRegistered},
       {kThisServerDn},
       {}},
      {"search",
       {"-search"},
       std::nullopt,
       "srv1",
       0,
       kAddress,
       {kBound, NotFound(kThisServerDn), std::string("Telemetry server ") + kThisServerDn,
        "Telemetry server 127.0.0.1", std::string("Telemetry server ") + kAddress,
        kAddress},
       {kThisServerDn},
       {}},
      {"deregister",
       kDeregisterArgs,
       kAdminPassword,
       "",
       0,
       "",
       {kBound, kDeregistered},
       {},
       {kDisableCall}},
      {"search again",
       {"-search"},
       std::nullopt,
       "srv1",
       1,
       "",
       {kBound, NotFound(kThisServerDn), NotFound("OU=web,O=org"), NotFound("O=org")},
       {},
       {}},
  };
}

// With 636 closed, each connection first logs the refused secure attempt.
Messages WithRefusedLdaps(Messages log, const std::string& dialled) {
  for (auto it = log.begin(); it != log.end(); ++it) {
    if (*it == kBound) {
      log.insert(it,
                 "Failed to stablish connection over port: 636, err: LDAP Result Code "
                 "200 \"Network Error\": dial tcp " +
                     dialled + ":636: connect: connection refused");
      break;
    }
  }
  return log;
}

void RunStep(const Step& step, bool ldaps) {
  SCOPED_TRACE(step.what);
  ASSERT_NO_FATAL_FAILURE(ResetLayout());
  const RunResult run = RunTool(step.args, step.admin_passwd);
  EXPECT_EQ(run.status, step.status);
  EXPECT_EQ(run.out, step.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(LogMessages(), ldaps ? step.log : WithRefusedLdaps(step.log, step.dialled));
  EXPECT_EQ(RecordValues(kWeb), step.record_after);
  EXPECT_EQ(SystemctlCalls(), step.systemctl);
  for (const char* secret : {kAdminPassword, kProxyPassword}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos);
    EXPECT_EQ(run.err.find(secret), std::string::npos);
    for (const std::string& m : LogMessages()) {
      EXPECT_EQ(m.find(secret), std::string::npos) << m;
    }
  }
}

std::string ServerName(const testing::TestParamInfo<Server>& info) {
  return info.param == Server::kSlapd ? "Slapd" : "Dirsrv";
}

class InteropTest : public SandboxTest, public testing::WithParamInterface<Server> {};

TEST_P(InteropTest, CycleOverLdaps) {
  ASSERT_NO_FATAL_FAILURE(StartServer(GetParam(), {}));
  for (const Step& step : Cycle()) ASSERT_NO_FATAL_FAILURE(RunStep(step, true));
}

TEST_P(InteropTest, CycleOverStartTlsWhenLdapsIsClosed) {
  ServerOptions options;
  options.ldaps = false;
  ASSERT_NO_FATAL_FAILURE(StartServer(GetParam(), options));
  for (const Step& step : Cycle()) ASSERT_NO_FATAL_FAILURE(RunStep(step, false));
}

// A modify of telemetry-server-info while the server does not define the
// type, sent by ldapmodify as the admin: slapd answers 17 (the answer the
// tool's retry waits for), 389 DS accepts it on an extensibleObject entry
// and refuses it with 65 elsewhere.
TEST_P(InteropTest, ModifyOfAnUndefinedTypeIsAnswered) {
  ServerOptions options;
  options.telemetry_attr = false;
  ASSERT_NO_FATAL_FAILURE(StartServer(GetParam(), options));
  const bool slapd = GetParam() == Server::kSlapd;
  const struct {
    const char* entry;
    int code;
  } cases[] = {
      {kWeb, slapd ? 17 : 0},                     // extensibleObject
      {"cn=srv1,ou=web,o=org", slapd ? 17 : 65},  // KSQServer only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Command command;
    command.argv = {"ldapmodify", "-x",           "-H", "ldaps://ldap.velquor.test/",
                    "-D",         kAdminDn,       "-w", kAdminPassword,
                    "-o",         "nettimeout=10"};
    command.env = EnvironmentWith(std::nullopt);
    command.env.push_back("LDAPTLS_CACERT=" + PkiFile("ca.pem"));
    command.input = "dn: " + std::string(c.entry) +
                    "\nchangetype: modify\nreplace: telemetry-server-info\n"
                    "telemetry-server-info: CN=srv1,OU=web,O=org\n";
    EXPECT_EQ(RunCommand(command).status, c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, InteropTest,
                         testing::Values(Server::kSlapd, Server::kDirsrv), ServerName);

// What the tool makes of 389 DS's answers where they differ from slapd's
// (slapd's are pinned by the e2e tests): without the type the register
// succeeds or fails at once, never retrying; deleting a record that is not
// there fails with code 16 and no diagnostic text.
using DirsrvAnswersTest = SandboxTest;

TEST_F(DirsrvAnswersTest, ToolRunsWhereTheAnswersDiffer) {
  const Messages start = {"ZEK server dn CN=srv1,OU=web,O=org",
                          "velquor server  CN=srv1,OU=web,O=org", kBound};
  const struct {
    const char* what;
    bool type_defined;
    std::vector<std::string> args;
    int status;
    Messages log;
    Values web_after;
  } cases[] = {
      {"register on an extensibleObject entry without the type",
       false,
       kRegisterArgs,
       0,
       {start[0], start[1], start[2], kRegistered},
       {kThisServerDn}},
      {"register on a KSQServer entry without the type",
       false,
       {"-register", "-u", kAdminDn, "-c", "cn=srv1,ou=web,o=org"},
       1,
       {start[0], start[1], start[2],
        "Failed to add telemetry to velquor LDAP Result Code 65 \"Object Class "
        "Violation\": attribute \"telemetry-server-info\" not allowed"},
       {}},
      {"deregister where there is no record",
       true,
       kDeregisterArgs,
       1,
       {kBound,
        "Failed to delete pym information to Velquor, entry:ou=web,o=org, err: LDAP "
        "Result Code 16 \"No Such Attribute\": ",
        "Failed to deregister telemetry server."},
       {}},
  };
  ServerOptions options;
  options.telemetry_attr = false;
  ASSERT_NO_FATAL_FAILURE(StartServer(Server::kDirsrv, options));
  bool type_defined = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    if (c.type_defined && !type_defined) {
      ASSERT_NO_FATAL_FAILURE(RunDirsrv({"define-telemetry-attr"}));
      type_defined = true;
    }
    const RunResult clear = LdapModify(
        "dn: ou=web,o=org\nchangetype: modify\nreplace: telemetry-server-info\n");
    ASSERT_EQ(clear.status, 0) << clear.err;
    const RunResult run = RunTool(c.args, kAdminPassword);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), c.log);
    EXPECT_EQ(RecordValues(kWeb), c.web_after);
    EXPECT_EQ(SystemctlCalls(), Messages{});
  }
  ASSERT_NO_FATAL_FAILURE(RunDirsrv({"stop"}));
}

}  // namespace
}  // namespace velquor::e2e
