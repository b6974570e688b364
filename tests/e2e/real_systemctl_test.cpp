// End-to-end tests of deregister against the real /usr/bin/systemctl instead
// of the sandbox's fake: zek-telemetry.service is a unit file in a private
// /etc/systemd/system (tests/sandbox/sandbox-real-systemctl), and systemctl,
// finding no running service manager, works on the unit files alone. The
// tool runs with the same view, so the systemctl it starts is the real one.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace velquor::e2e {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;
using Values = std::vector<std::string>;

constexpr char kWeb[] = "ou=web,o=org";
constexpr char kThisServerDn[] = "CN=srv1,OU=web,O=org";
constexpr char kBound[] = "ldap admin bind succeeded";
constexpr char kDeregistered[] = "Successfully deregistered ZEK telmetry server.";
constexpr char kDisableFailed[] = "Failed to disable telemetry server service. Retry.";
constexpr char kUnit[] = "zek-telemetry.service";
constexpr char kUnitFile[] =
    "[Unit]\n"
    "Description=ZEK telemetry server (test unit)\n"
    "\n"
    "[Service]\n"
    "ExecStart=/bin/true\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

enum class Units { kWritable, kReadOnly };

// Runs argv where /usr/bin/systemctl is the real one, in this process's
// environment with ADMIN_PASSWD set to the value or unset.
RunResult WithRealSystemctl(std::vector<std::string> argv,
                            const std::optional<std::string>& admin_passwd = std::nullopt,
                            Units units = Units::kWritable) {
  std::vector<std::string> helper = {"sandbox-real-systemctl"};
  if (units == Units::kReadOnly) helper.emplace_back("--read-only");
  argv.insert(argv.begin(), helper.begin(), helper.end());
  return RunCommand({argv, EnvironmentWith(admin_passwd), ""});
}

class RealSystemctlTest : public SandboxTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SandboxTest::SetUp());
    const RunResult version = WithRealSystemctl({"/usr/bin/systemctl", "--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    // No unit from an earlier test.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(UnitDir(), ec)) {
      fs::remove_all(entry.path());
    }
    ASSERT_FALSE(ec) << UnitDir() << ": " << ec.message();
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn}));
  }

  // What /etc/systemd/system is where the real systemctl runs.
  static std::string UnitDir() { return SandboxFile("systemd-system"); }
  // The link that enabling the unit makes.
  static std::string WantsLink() {
    return UnitDir() + "/multi-user.target.wants/" + kUnit;
  }

  // The unit file, enabled by the real systemctl.
  static void InstallEnabledUnit() {
    ASSERT_NO_FATAL_FAILURE(WriteFile(UnitDir() + "/" + kUnit, kUnitFile));
    const RunResult enable = WithRealSystemctl({"/usr/bin/systemctl", "enable", kUnit});
    ASSERT_EQ(enable.status, 0) << enable.err;
    ASSERT_TRUE(fs::is_symlink(WantsLink())) << WantsLink();
    ASSERT_EQ(IsEnabled(), "enabled");
  }

  // What `systemctl is-enabled` says of the unit.
  static std::string IsEnabled() {
    const RunResult run = WithRealSystemctl({"/usr/bin/systemctl", "is-enabled", kUnit});
    std::string said = run.out;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
  }

  static RunResult Deregister(Units units = Units::kWritable) {
    return WithRealSystemctl({ToolPath(), "-deregister", "-u", kAdminDn, "-c", kWeb},
                             kAdminPassword, units);
  }

  // What every deregister here must do whatever systemctl did: remove the
  // record, print nothing, end with status 0, and never meet the fake.
  static void ExpectDeregistered(const RunResult& run, const Messages& log) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), log);
    EXPECT_EQ(RecordValues(kWeb), Values{});
    EXPECT_EQ(SystemctlCalls(), Messages{});
  }
};

TEST_F(RealSystemctlTest, DeregisterDisablesTheEnabledUnit) {
  ASSERT_NO_FATAL_FAILURE(InstallEnabledUnit());

  const RunResult run = Deregister();
  ExpectDeregistered(run, {kBound, kDeregistered});
  EXPECT_EQ(IsEnabled(), "disabled");
  EXPECT_FALSE(fs::exists(fs::symlink_status(WantsLink()))) << WantsLink();
  EXPECT_TRUE(fs::exists(UnitDir() + "/" + kUnit));
}

// systemctl reports a unit that does not exist; with no service manager
// running, systemd 252 (Debian 12) and 257 (Debian 13) still exit 0, so the
// tool logs no failure there. Its log follows the status, whichever it is.
TEST_F(RealSystemctlTest, MissingUnitLogsAFailureOnlyWhenSystemctlFails) {
  const RunResult direct = WithRealSystemctl({"/usr/bin/systemctl", "disable", kUnit});
  ASSERT_NE(direct.status, -1);
  EXPECT_NE(direct.err.find("does not exist"), std::string::npos) << direct.err;

  const RunResult run = Deregister();
  if (direct.status != 0) {
    ExpectDeregistered(run, {kBound, kDisableFailed, kDeregistered});
  } else {
    ExpectDeregistered(run, {kBound, kDeregistered});
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(WantsLink()))) << WantsLink();
}

// A unit directory that cannot be changed makes the real systemctl fail
// whatever its version: the failure is logged, the run still succeeds, and
// the unit stays enabled.
TEST_F(RealSystemctlTest, RefusedDisableIsLoggedAndTheRunSucceeds) {
  ASSERT_NO_FATAL_FAILURE(InstallEnabledUnit());
  const RunResult direct = WithRealSystemctl({"/usr/bin/systemctl", "disable", kUnit},
                                             std::nullopt, Units::kReadOnly);
  ASSERT_NE(direct.status, 0) << "systemctl disabled the unit in a read-only directory";

  const RunResult run = Deregister(Units::kReadOnly);
  ExpectDeregistered(run, {kBound, kDisableFailed, kDeregistered});
  EXPECT_EQ(IsEnabled(), "enabled");
  EXPECT_TRUE(fs::is_symlink(WantsLink())) << WantsLink();
}

}  // namespace
}  // namespace velquor::e2e
