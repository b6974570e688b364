// The sandbox itself, as the other end-to-end tests rely on it: slapd over
// verified LDAPS and StartTLS, its access rules and schema options, and the
// recording fake systemctl.
#include "sandbox.h"

#include <string>
#include <vector>

#include "paths.h"

namespace velquor::e2e {
namespace {

// ldapsearch as a simple-bind user, verifying the server against a CA file.
RunResult UserSearch(const std::string& uri, const std::string& ca_file,
                     bool start_tls = false) {
  Command command;
  command.argv = {"ldapsearch", "-LLL",   "-x",   "-H",           uri,
                  "-D",         kProxyDn, "-w",   kProxyPassword, "-b",
                  "o=org",      "-s",     "base", "-o",           "nettimeout=5"};
  command.env = EnvironmentWith(std::nullopt);
  if (start_tls) command.argv.emplace_back("-ZZ");
  command.env.push_back("LDAPTLS_CACERT=" + ca_file);
  command.env.push_back("LDAPTLS_REQCERT=demand");
  return RunCommand(command);
}

// A modify of telemetry-server-info on ou=web,o=org bound as the user.
RunResult ModifyAs(const std::string& dn, const std::string& password) {
  Command command;
  command.argv = {"ldapmodify", "-x", "-H", "ldap://127.0.0.1/",
                  "-D",         dn,   "-w", password};
  command.env = EnvironmentWith(std::nullopt);
  command.input =
      "dn: ou=web,o=org\nchangetype: modify\nreplace: telemetry-server-info\n"
      "telemetry-server-info: cn=telemetry1,ou=db,o=org\n";
  return RunCommand(command);
}

using SandboxSelfTest = SandboxTest;

TEST_F(SandboxSelfTest, SlapdAnswersVerifiedLdapsAndStopReallyStops) {
  ASSERT_NO_FATAL_FAILURE(RestartSlapd());
  ASSERT_TRUE(SlapdRunning());
  const RunResult ok = UserSearch("ldaps://ldap.velquor.test/", PkiFile("ca.pem"));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("dn: o=org\n"), std::string::npos) << ok.out;
  // The verification is real: another CA, or a name the certificate lacks, fails.
  EXPECT_NE(UserSearch("ldaps://ldap.velquor.test/", PkiFile("other-ca.pem")).status, 0);
  EXPECT_NE(UserSearch("ldaps://other.velquor.test/", PkiFile("ca.pem")).status, 0);

  ASSERT_NO_FATAL_FAILURE(StopSlapd());
  EXPECT_FALSE(SlapdRunning());
  EXPECT_NE(UserSearch("ldaps://ldap.velquor.test/", PkiFile("ca.pem")).status, 0);
  EXPECT_NE(LdapGet("o=org").status, 0);
}

TEST_F(SandboxSelfTest, WithoutLdapsOnlyStartTlsOn389Works) {
  SlapdOptions options;
  options.ldaps = false;
  ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));
  EXPECT_NE(UserSearch("ldaps://ldap.velquor.test/", PkiFile("ca.pem")).status, 0);
  const RunResult run = UserSearch("ldap://ldap.velquor.test/", PkiFile("ca.pem"), true);
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(SandboxSelfTest, ServerCertificateCanBeReplaced) {
  ServerCertRequest request;
  request.name = "unknown";
  request.common_names = {kHost};
  request.alt_names = "DNS:ldap.velquor.test";
  request.unknown_ca = true;
  const CertFiles cert = MakeServerCert(request);
  ASSERT_FALSE(cert.cert.empty());
  SlapdOptions options;
  options.cert = cert.cert;
  options.key = cert.key;
  ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));
  EXPECT_NE(UserSearch("ldaps://ldap.velquor.test/", PkiFile("ca.pem")).status, 0);
  EXPECT_EQ(UserSearch("ldaps://ldap.velquor.test/", PkiFile("other-ca.pem")).status, 0);
}

// The answers the registration code meets: the administrator may write the
// record, the read-only user may not (50), and until the type is defined
// the server does not know it (17).
TEST_F(SandboxSelfTest, RecordWritesAnswerAsTheDirectoryWould) {
  SlapdOptions options;
  options.telemetry_attr = false;
  ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));
  EXPECT_EQ(ModifyAs(kAdminDn, kAdminPassword).status, 17);
  ASSERT_NO_FATAL_FAILURE(DefineTelemetryAttr());
  EXPECT_EQ(ModifyAs(kReaderDn, kReaderPassword).status, 50);
  EXPECT_EQ(ModifyAs(kAdminDn, kAdminPassword).status, 0);
  const RunResult get = LdapGet("ou=web,o=org", {"telemetry-server-info"});
  EXPECT_NE(get.out.find("telemetry-server-info: cn=telemetry1,ou=db,o=org\n"),
            std::string::npos)
      << get.out;
}

TEST_F(SandboxSelfTest, FakeSystemctlRecordsCallsAndAnswersTheSetStatus) {
  const auto systemctl = [](const std::vector<std::string>& args) {
    Command command;
    command.argv = {paths::kSystemctl};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = EnvironmentWith(std::nullopt);
    return RunCommand(command).status;
  };
  EXPECT_EQ(systemctl({"disable", "zek-telemetry.service"}), 0);
  ASSERT_NO_FATAL_FAILURE(SetSystemctlStatus(3));
  EXPECT_EQ(systemctl({"is-enabled", "a b"}), 3);
  EXPECT_EQ(SystemctlCalls(), (std::vector<std::string>{"disable zek-telemetry.service",
                                                        "is-enabled a b"}));
  ASSERT_NO_FATAL_FAILURE(ResetLayout());
  EXPECT_EQ(SystemctlCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velquor::e2e
