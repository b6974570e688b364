// End-to-end tests of the directory connection with the sandbox's slapd:
// LDAPS on 636 first, else StartTLS on 389, both verified against the CA
// store and the name in this server's certificate, then the bind. Each run is
// seen from both ends: the tool's connection log lines, and the tool's TCP
// connections as slapd's stats log tells them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"
#include "paths.h"
#include "sandbox.h"

namespace velquor::e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr char kContext[] = "ou=web,o=org";
constexpr char kWrongPassword[] = "Wrong-Passw0rd";
constexpr char kNetworkError[] = "LDAP Result Code 200 \"Network Error\": ";
constexpr char kSecureFailed[] = "Failed to stablish connection over port: 636, err: ";
constexpr char kConnectFailed[] = "Failed to connect, err: ";
constexpr char kBindFailed[] = "Bind failed for user: ";
constexpr char kBindSucceeded[] = "ldap admin bind succeeded";
constexpr char kVerifyFailed[] = "tls: failed to verify certificate: ";
const char* const kSecrets[] = {kAdminPassword, kProxyPassword, kReaderPassword,
                                kWrongPassword};

// A way of making the tool connect.
struct Mode {
  const char* what;
  std::vector<std::string> args;
  std::optional<std::string> admin_passwd;
  /// The DN that binds.
  std::string user;
  /// The server text handed to the connection: serverDNS (the certificate's
  /// CN), the qvd.conf server name, or empty.
  std::string server;
};

const Mode kRegister{"register",
                     {"-register", "-u", kAdminDn, "-c", kContext},
                     kAdminPassword,
                     kAdminDn,
                     kHost};
const Mode kSearch{"search", {"-search"}, std::nullopt, kProxyDn, "srv1"};
const Mode kDeregister{"deregister without register",
                       {"-deregister", "-u", kAdminDn, "-c", kContext},
                       kAdminPassword,
                       kAdminDn,
                       ""};
const Mode* const kModes[] = {&kRegister, &kSearch, &kDeregister};

// The field after the marker, up to `end` or the end of the line.
std::string Field(std::string_view line, std::string_view marker, char end = ' ') {
  const size_t at = line.find(marker);
  if (at == std::string_view::npos) return "";
  const std::string_view rest = line.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find(end)));
}

// slapd's name of a TLS version in one form, "TLS1.3": slapd on GnuTLS logs
// it so, on OpenSSL as "TLSv1.3".
std::string TlsVersion(std::string name) {
  if (name.starts_with("TLSv")) name.erase(3, 1);
  return name;
}

// slapd's TLS narrowed in its own library's terms: a GnuTLS priority string,
// or an OpenSSL cipher list with the lowest and highest version. Empty:
// slapd's default.
struct SlapdTlsSettings {
  std::string gnutls;
  std::string openssl;
  std::string openssl_min = {};
  std::string openssl_max = {};
};

void ApplyTls(const SlapdTlsSettings& tls, SlapdOptions& options) {
  if (SlapdTls() == TlsLibrary::kGnuTls) {
    options.tls_ciphers = tls.gnutls;
  } else {
    options.tls_ciphers = tls.openssl;
    options.tls_protocol_min = tls.openssl_min;
    options.openssl_max_protocol = tls.openssl_max;
  }
}

// The tool's TCP connections as slapd saw them, one trace each: the
// listener's port, then in order "STARTTLS", the TLS protocol once the
// handshake completed ("TLS1.3", see TlsVersion), "BIND(dn)=code" per bind
// answered, and "UNBIND". Plus the diagnostic message of every bind answer.
struct SlapdView {
  Lines traces;
  Lines bind_diagnostics;
};

// Reads the lines of the connections slapd accepted since the mark, which
// must be the tool's alone. slapd numbers connections in the order it
// accepts them, but may log an ACCEPT after the connection's first
// operations, so lines are grouped by connection number.
SlapdView SlapdViewSince(const SlapdMark& mark) {
  const std::string log = SlapdLinesSince(mark);
  std::string_view text = log;
  std::map<long, std::string> port_of;                   // TCP connections
  std::map<long, std::vector<std::string_view>> events;  // per connection, in order
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const std::string conn = Field(line, " conn=");
    if (conn.empty()) continue;
    const long id = std::stol(conn);
    if (line.find(" ACCEPT from IP=") != std::string_view::npos) {
      const size_t close = line.rfind(')');
      const size_t colon = line.rfind(':', close);
      port_of[id] = std::string(line.substr(colon + 1, close - colon - 1));
    } else {
      events[id].push_back(line);
    }
  }
  SlapdView view;
  for (const auto& [id, port] : port_of) {
    std::string trace = port;
    std::map<std::string, std::string> bind_dn;  // by operation number
    for (const std::string_view line : events[id]) {
      const std::string op = Field(line, " op=");
      if (line.ends_with(" STARTTLS")) {
        trace += " STARTTLS";
      } else if (line.find(" TLS established ") != std::string_view::npos) {
        // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict, falsely)
        // about " " + std::string.
        trace.append(" ").append(TlsVersion(Field(line, " tls_proto=")));
      } else if (line.find(" BIND dn=\"") != std::string_view::npos &&
                 line.find(" method=") != std::string_view::npos) {
        bind_dn[op] = Field(line, " BIND dn=\"", '"');
      } else if (line.find(" do_bind: invalid dn (") != std::string_view::npos) {
        bind_dn[op] = Field(line, " do_bind: invalid dn (", ')');
      } else if (line.find(" RESULT tag=97 ") != std::string_view::npos) {
        trace += " BIND(" + bind_dn[op] + ")=" + Field(line, " err=");
        view.bind_diagnostics.push_back(Field(line, " text=", '\n'));
      } else if (line.ends_with(" UNBIND")) {
        trace += " UNBIND";
      }
    }
    view.traces.push_back(std::move(trace));
  }
  return view;
}

bool IsConnectionLine(std::string_view message) {
  return message.starts_with(kSecureFailed) || message.starts_with(kConnectFailed) ||
         message.starts_with(kBindFailed) || message == kBindSucceeded;
}

// What one run of the tool showed at both ends.
struct Observed {
  RunResult run;
  /// The connection's own log lines, in order.
  Lines connection;
  SlapdView slapd;
};

// Runs the tool with the registration record in place (so that search and
// deregister can succeed), and checks that no password got out.
Observed RunAndObserve(const std::vector<std::string>& args,
                       const std::optional<std::string>& admin_passwd) {
  const RunResult put = LdapModify(
      "dn: ou=web,o=org\nchangetype: modify\nreplace: telemetry-server-info\n"
      "telemetry-server-info: cn=telemetry1,ou=db,o=org\n");
  EXPECT_EQ(put.status, 0) << "cannot put the record in place: " << put.err;
  const SlapdMark before = MarkSlapdLog();
  Observed seen;
  seen.run = RunTool(args, admin_passwd);
  const std::string log = ReadFile(paths::kLogFile).value_or("");
  for (const char* secret : kSecrets) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
    EXPECT_EQ(seen.run.out.find(secret), std::string::npos) << secret << " on stdout";
    EXPECT_EQ(seen.run.err.find(secret), std::string::npos) << secret << " on stderr";
  }
  for (const std::string& message : LogMessages()) {
    if (IsConnectionLine(message)) seen.connection.push_back(message);
  }
  seen.slapd = SlapdViewSince(before);
  return seen;
}

Observed RunMode(const Mode& mode) { return RunAndObserve(mode.args, mode.admin_passwd); }

std::string Refused(std::string_view address) {
  return std::string(kNetworkError) + "dial tcp " + std::string(address) +
         ": connect: connection refused";
}

std::string WithPort(const std::string& server, int port) {
  return server + ":" + std::to_string(port);
}

// The lines of a secure attempt that failed with `cause` (a failure below
// LDAP when `network`), then a fallback that failed in its TLS handshake.
Lines BothAttemptsFailed(const std::string& cause, bool network) {
  return {kSecureFailed + (network ? kNetworkError + cause : cause),
          kConnectFailed + std::string(kNetworkError) + "TLS handshake failed (" + cause +
              ")"};
}

void WriteServerName(std::string_view name) {
  WriteQvdConf("qvd.server-name=" + std::string(name) +
               "\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\n");
}

using ConnectionTest = SandboxTest;

TEST_F(ConnectionTest, EveryModeBindsOnceOverLdaps) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  for (const Mode* mode : kModes) {
    SCOPED_TRACE(mode->what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const Observed seen = RunMode(*mode);
    EXPECT_EQ(seen.run.status, 0) << seen.run.err;
    EXPECT_EQ(seen.connection, Lines{kBindSucceeded});
    EXPECT_EQ(seen.slapd.traces, Lines{"636 TLS1.3 BIND(" + mode->user + ")=0"});
  }
}

TEST_F(ConnectionTest, ClosedSecurePortFallsBackToStartTlsOn389) {
  SlapdOptions options;
  options.ldaps = false;
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd(options));
  for (const Mode* mode : kModes) {
    SCOPED_TRACE(mode->what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const Observed seen = RunMode(*mode);
    EXPECT_EQ(seen.run.status, 0) << seen.run.err;
    EXPECT_EQ(
        seen.connection,
        (Lines{kSecureFailed + Refused(WithPort(mode->server, 636)), kBindSucceeded}));
    EXPECT_EQ(seen.slapd.traces, Lines{"389 STARTTLS TLS1.3 BIND(" + mode->user + ")=0"});
  }
}

// slapd's certificate against the name expected from servercert.pem. Both
// attempts must reach the same verdict, and no bind may reach a server that
// did not verify. A certificate refused over LDAPS is offered again on 389,
// so one run shows both refusals; one that verifies is also tried with 636
// closed, so that StartTLS alone must accept it.
TEST_F(ConnectionTest, ServerCertificateIsVerifiedAlikeOnBothAttempts) {
  const struct {
    const char* what;
    const Mode* mode;
    ServerCertRequest slapd_cert;
    /// Subject CNs of servercert.pem; nullopt keeps the default (kHost).
    std::optional<std::vector<std::string>> local_cns;
    /// The TLS layer's complaint; empty when the certificate verifies.
    std::string failure;
    /// Also run a refused certificate with 636 closed.
    bool with_636_closed = false;
    /// slapd's TLS, when the certificate needs more than the default.
    SlapdTlsSettings slapd_tls = {};
    /// The failure is the expected name's: neither attempt dials.
    bool before_dialling = false;
  } cases[] = {
      {"SAN for the name, CN for another",
       &kRegister,
       {"san-ok", {"other.velquor.test"}, "DNS:ldap.velquor.test"},
       std::nullopt,
       ""},
      {"wildcard SAN",
       &kRegister,
       {"wildcard", {}, "DNS:*.velquor.test"},
       std::nullopt,
       ""},
      {"SAN in other letter case",
       &kRegister,
       {"upper", {}, "DNS:LDAP.Velquor.TEST"},
       std::nullopt,
       ""},
      {"IP-address SAN with an IP address dialled",
       &kRegister,
       {"ip-san", {}, "IP:127.0.0.1"},
       std::vector<std::string>{"127.0.0.1"},
       ""},
      {"a CN with a final dot, which the certificate's names lack",
       &kRegister,
       {"absolute", {kHost}, "DNS:ldap.velquor.test"},
       std::vector<std::string>{"ldap.velquor.test."},
       ""},
      {"no CN here: the dialled host is the name",
       &kSearch,
       {"srv1-san", {}, "DNS:srv1"},
       std::vector<std::string>{},
       ""},
      {"unknown CA",
       &kRegister,
       {"unknown-ca", {kHost}, "DNS:ldap.velquor.test", true},
       std::nullopt,
       std::string(kVerifyFailed) + "unable to get local issuer certificate",
       true},
      {"name only in the CN",
       &kRegister,
       {"cn-only", {kHost}, ""},
       std::nullopt,
       std::string(kVerifyFailed) + "hostname mismatch"},
      {"SAN for another name",
       &kRegister,
       {"other-name", {kHost}, "DNS:other.velquor.test"},
       std::nullopt,
       std::string(kVerifyFailed) + "hostname mismatch"},
      {"wildcard inside a label",
       &kRegister,
       {"partial-wildcard", {}, "DNS:ld*.velquor.test"},
       std::nullopt,
       std::string(kVerifyFailed) + "hostname mismatch"},
      {"wildcard over two labels",
       &kRegister,
       {"broad-wildcard", {}, "DNS:*.test"},
       std::nullopt,
       std::string(kVerifyFailed) + "hostname mismatch"},
      {"IP address only as a DNS SAN",
       &kRegister,
       {"ip-as-dns", {}, "DNS:127.0.0.1"},
       std::vector<std::string>{"127.0.0.1"},
       std::string(kVerifyFailed) + "IP address mismatch"},
      {"CN set: the dialled host is not the name",
       &kSearch,
       {"srv1-only", {}, "DNS:srv1"},
       std::nullopt,
       std::string(kVerifyFailed) + "hostname mismatch"},
      {"RSA key of 1024 bits",
       &kRegister,
       {"rsa-1024", {kHost}, "DNS:ldap.velquor.test", false, true, 1024},
       std::nullopt,
       std::string(kVerifyFailed) + "EE certificate key too weak",
       true,
       // slapd on OpenSSL loads so small a key only at security level 0; the
       // TLS 1.3 suites are named to keep TLS 1.3.
       {"",
        "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:"
        "DEFAULT:@SECLEVEL=0"}},
      {"no CN and no host: no name at all",
       &kRegister,
       {"no-name", {}, "DNS:ldap.velquor.test"},
       std::vector<std::string>{},
       "tls: no server name to verify the certificate against",
       false,
       {},
       true},
  };
  for (const auto& c : cases) {
    const CertFiles slapd_cert = MakeServerCert(c.slapd_cert);
    ASSERT_FALSE(slapd_cert.cert.empty());
    std::string local_cert;
    if (c.local_cns) {
      local_cert = MakeServerCert({"local-" + c.slapd_cert.name, *c.local_cns, ""}).cert;
      ASSERT_FALSE(local_cert.empty());
    }
    // Register dials the local CN (empty without one), search dials srv1.
    const std::string server = c.mode == &kSearch ? "srv1"
                               : c.local_cns
                                   ? (c.local_cns->empty() ? "" : c.local_cns->back())
                                   : kHost;
    const std::string bound = "TLS1.3 BIND(" + c.mode->user + ")=0";
    for (const bool ldaps : {true, false}) {
      if (!ldaps && !c.failure.empty() && !c.with_636_closed) continue;
      SCOPED_TRACE(testing::Message() << c.what << (ldaps ? ", LDAPS" : ", 636 closed"));
      ASSERT_NO_FATAL_FAILURE(ResetLayout());
      if (!local_cert.empty()) {
        ASSERT_NO_FATAL_FAILURE(InstallServerCert(local_cert));
      }
      SlapdOptions options;
      options.ldaps = ldaps;
      options.cert = slapd_cert.cert;
      options.key = slapd_cert.key;
      ApplyTls(c.slapd_tls, options);
      ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));

      const Observed seen = RunMode(*c.mode);
      Lines expected;
      if (!ldaps) expected.push_back(kSecureFailed + Refused(WithPort(server, 636)));
      if (c.failure.empty()) {
        EXPECT_EQ(seen.run.status, 0) << seen.run.err;
        expected.emplace_back(kBindSucceeded);
        EXPECT_EQ(seen.connection, expected);
        EXPECT_EQ(seen.slapd.traces,
                  Lines{ldaps ? "636 " + bound : "389 STARTTLS " + bound});
      } else {
        EXPECT_EQ(seen.run.status, 1);
        const Lines failed = BothAttemptsFailed(c.failure, true);
        expected.insert(expected.end(), failed.begin() + (ldaps ? 0 : 1), failed.end());
        EXPECT_EQ(seen.connection, expected);
        const Lines dialled = c.before_dialling ? Lines{}
                              : ldaps           ? Lines{"636", "389 STARTTLS"}
                                                : Lines{"389 STARTTLS"};
        EXPECT_EQ(seen.slapd.traces, dialled);
      }
    }
  }
}

// A certificate for server.key, subject O=Velquor Test, SAN
// ldap.velquor.test and the given extensions, signed by the PKI's `issuer`
// (its .pem and .key); the file holds the certificates of `chain` after it.
std::string SignServerCert(const std::string& name, const std::string& extensions,
                           const std::string& issuer, const Lines& chain = {}) {
  const std::string csr = PkiFile(name + ".csr");
  const std::string ext = PkiFile(name + ".ext");
  const std::string cert = PkiFile(name + ".pem");
  WriteFile(ext, extensions + "subjectAltName=DNS:ldap.velquor.test\n");
  const std::vector<std::string> commands[] = {
      {"openssl", "req", "-new", "-key", PkiFile("server.key"), "-subj",
       "/O=Velquor Test", "-out", csr},
      {"openssl", "x509", "-req", "-in", csr, "-CA", PkiFile(issuer + ".pem"), "-CAkey",
       PkiFile(issuer + ".key"), "-set_serial", "0x5e1f", "-days", "30", "-extfile", ext,
       "-out", cert},
  };
  for (const auto& argv : commands) {
    Command command;
    command.argv = argv;
    command.env = EnvironmentWith(std::nullopt);
    const RunResult run = RunCommand(command);
    EXPECT_EQ(run.status, 0) << argv[1] << " failed: " << run.err;
  }
  std::string pem = ReadFile(cert).value_or("");
  for (const std::string& file : chain) pem += ReadFile(PkiFile(file)).value_or("");
  WriteFile(cert, pem);
  return cert;
}

// A chain that leads to a trusted root is not enough: the certificate must
// serve for server authentication and every issuer must be a CA.
TEST_F(ConnectionTest, ServerCertificateMustBeFitForAServer) {
  const struct {
    const char* what;
    std::string extensions;
    std::string issuer;
    Lines chain;
    std::string failure;
  } cases[] = {
      {"for client authentication only",
       "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=clientAuth\n",
       "ca",
       {},
       "unsuitable certificate purpose"},
      {"issued by a certificate that is no CA",
       "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n",
       "server",
       {"server.pem"},
       "invalid CA certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    SlapdOptions options;
    options.cert = SignServerCert("unfit", c.extensions, c.issuer, c.chain);
    options.key = PkiFile("server.key");
    ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));
    const Observed seen = RunMode(kRegister);
    EXPECT_EQ(seen.run.status, 1);
    EXPECT_EQ(seen.connection, BothAttemptsFailed(kVerifyFailed + c.failure, true));
    EXPECT_EQ(seen.slapd.traces, (Lines{"636", "389 STARTTLS"}));
  }
}

// The CA store and servercert.pem are read before anything is sent; a
// failure there fails the secure attempt without a connection, and the
// fallback, which could not verify either, fails with the same cause
// before dialling.
TEST_F(ConnectionTest, LocalTrustMaterialDecidesBeforeAnyConnection) {
  const std::string store = paths::kCaStoreDir;
  const struct {
    const char* what;
    std::function<void()> setup;
    /// The failure's text; empty when the search succeeds.
    std::string cause;
    /// The failure comes from the handshake rather than from the files.
    bool network = false;
  } cases[] = {
      {"CA store missing", [&] { fs::remove_all(store); },
       "open /etc/opt/halvex/certs/: no such file or directory"},
      {"subdirectory in the CA store", [&] { fs::create_directory(store + "sub"); },
       "read /etc/opt/halvex/certs/sub: is a directory"},
      {"subdirectory sorted after the CA", [&] { fs::create_directory(store + "zz"); },
       "read /etc/opt/halvex/certs/zz: is a directory"},
      {"dangling link in the CA store",
       [&] { fs::create_symlink("/nonexistent/ca.pem", store + "gone.pem"); },
       "open /etc/opt/halvex/certs/gone.pem: no such file or directory"},
      {"text file without PEM blocks beside the CA",
       [&] { WriteFile(store + "README", "The CA of the test directory.\n"); }, ""},
      {"the CA through a symbolic link",
       [&] {
         SetCaStore({});
         fs::create_symlink(PkiFile("ca.pem"), store + "ca-link.pem");
       },
       ""},
      {"slapd's own certificate as the only root",
       [&] { SetCaStore({PkiFile("server.pem")}); }, ""},
      {"the CA under a dot name",
       [&] {
         SetCaStore({});
         fs::copy_file(PkiFile("ca.pem"), store + ".ca.pem");
       },
       ""},
      // slapd sends the test CA along with its certificate.
      {"empty CA store", [&] { SetCaStore({}); },
       std::string(kVerifyFailed) + "self-signed certificate in certificate chain", true},
      {"only another CA", [&] { SetCaStore({PkiFile("other-ca.pem")}); },
       std::string(kVerifyFailed) + "self-signed certificate in certificate chain", true},
      {"server certificate missing", [] { fs::remove(paths::kServerCert); },
       "open /etc/ssl/servercerts/servercert.pem: no such file or directory"},
      {"server certificate without PEM",
       [] { WriteFile(paths::kServerCert, "ldap.velquor.test\n"); },
       "no PEM block found in /etc/ssl/servercerts/servercert.pem"},
      {"server certificate with a private key first",
       [] {
         WriteFile(paths::kServerCert, ReadFile(PkiFile("server.key")).value_or("") +
                                           ReadFile(PkiFile("server.pem")).value_or(""));
       },
       "x509: malformed certificate (nested asn1 error)"},
      {"server certificate with its key after it",
       [] {
         WriteFile(paths::kServerCert, ReadFile(PkiFile("server.pem")).value_or("") +
                                           ReadFile(PkiFile("server.key")).value_or(""));
       },
       ""},
  };
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(c.setup());
    const Observed seen = RunMode(kSearch);
    if (c.cause.empty()) {
      EXPECT_EQ(seen.run.status, 0) << seen.run.err;
      EXPECT_EQ(seen.connection, Lines{kBindSucceeded});
      EXPECT_EQ(seen.slapd.traces, Lines{"636 TLS1.3 BIND(cn=proxy,o=org)=0"});
    } else if (c.network) {
      EXPECT_EQ(seen.run.status, 1);
      EXPECT_EQ(seen.connection, BothAttemptsFailed(c.cause, true));
      EXPECT_EQ(seen.slapd.traces, (Lines{"636", "389 STARTTLS"}));
    } else {
      EXPECT_EQ(seen.run.status, 1);
      EXPECT_EQ(seen.connection, BothAttemptsFailed(c.cause, false));
      EXPECT_EQ(seen.slapd.traces, Lines{});
    }
  }
}

// slapd's answer to a bind it refuses reaches the log whole: the code, its
// name in double quotes and slapd's own diagnostic message.
TEST_F(ConnectionTest, RefusedBindLogsSlapdsAnswerOnEitherPath) {
  const struct {
    const char* what;
    std::string user;
    std::string password;
    std::string code;
    std::string error;  // without slapd's diagnostic message
    std::string diagnostic;
  } cases[] = {
      {"wrong password", kAdminDn, kWrongPassword, "49",
       "LDAP Result Code 49 \"Invalid Credentials\": ", ""},
      {"unknown user", "cn=nobody,o=org", kAdminPassword, "49",
       "LDAP Result Code 49 \"Invalid Credentials\": ", ""},
      {"malformed user DN", "cn=admin,o=org,bad=", kAdminPassword, "34",
       "LDAP Result Code 34 \"Invalid DN Syntax\": ", "invalid DN"},
  };
  for (const bool ldaps : {true, false}) {
    SlapdOptions options;
    options.ldaps = ldaps;
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd(options));
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (ldaps ? ", LDAPS" : ", 636 closed"));
      ASSERT_NO_FATAL_FAILURE(ResetLayout());
      const Observed seen =
          RunAndObserve({"-register", "-u", c.user, "-c", kContext}, c.password);
      EXPECT_EQ(seen.run.status, 1);
      EXPECT_EQ(seen.slapd.bind_diagnostics, Lines{c.diagnostic});
      const std::string diagnostic =
          seen.slapd.bind_diagnostics.empty() ? "?" : seen.slapd.bind_diagnostics[0];
      Lines expected;
      if (!ldaps) expected.push_back(kSecureFailed + Refused(WithPort(kHost, 636)));
      expected.push_back(kBindFailed + c.user + ", err: " + c.error + diagnostic);
      EXPECT_EQ(seen.connection, expected);
      const std::string bind = "TLS1.3 BIND(" + c.user + ")=" + c.code;
      EXPECT_EQ(seen.slapd.traces, Lines{ldaps ? "636 " + bind : "389 STARTTLS " + bind});
    }
  }
}

// A server text holding a ":" is dialled unchanged by both attempts, and the
// log still names port 636.
TEST_F(ConnectionTest, AddressWithAPortIsDialledUnchangedByBothAttempts) {
  const std::string proxy_bound = "TLS1.3 BIND(cn=proxy,o=org)=0";
  const struct {
    std::string server_name;
    bool ldaps;
    Lines connection;
    Lines traces;
    /// connection[0] is only the start of the line: what a TLS client hears
    /// from a plain LDAP port varies (an end of file or a reset).
    bool first_is_prefix = false;
  } cases[] = {
      {"srv1:636", true, {kBindSucceeded}, {"636 " + proxy_bound}},
      {"[::1]:636", true, {kBindSucceeded}, {"636 " + proxy_bound}},
      {"srv1:389",
       true,
       {kSecureFailed + std::string(kNetworkError), kBindSucceeded},
       {"389", "389 STARTTLS " + proxy_bound},
       true},
      {"srv1:636",
       false,
       {kSecureFailed + Refused("srv1:636"), kConnectFailed + Refused("srv1:636")},
       {}},
      {"::1",
       true,
       {kSecureFailed + std::string(kNetworkError) +
            "dial tcp ::1: address ::1: too many colons in address",
        kConnectFailed + std::string(kNetworkError) +
            "dial tcp ::1: address ::1: too many colons in address"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_name + (c.ldaps ? ", LDAPS" : ", 636 closed"));
    SlapdOptions options;
    options.ldaps = c.ldaps;
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd(options));
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(WriteServerName(c.server_name));
    const Observed seen = RunMode(kSearch);
    Lines connection = seen.connection;
    if (c.first_is_prefix && !connection.empty() &&
        connection[0].starts_with(c.connection[0])) {
      connection[0] = c.connection[0];
    }
    EXPECT_EQ(connection, c.connection);
    EXPECT_EQ(seen.slapd.traces, c.traces);
  }
}

// TLS 1.2 servers are reached with the suites the tool offers, the RSA key
// exchange included; suites it never offers fail both attempts.
TEST_F(ConnectionTest, Tls12ServersAreReachedWithTheOfferedSuites) {
  const struct {
    const char* what;
    SlapdTlsSettings tls;
    bool reached;
  } cases[] = {
      {"TLS 1.2, RSA key exchange only",
       {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA", "kRSA", "3.3", "TLSv1.2"},
       true},
      {"TLS 1.2, RSA key exchange with AES-256-CBC-SHA only",
       {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA:-CIPHER-ALL:+AES-256-CBC:-MAC-ALL:+"
        "SHA1",
        "AES256-SHA", "3.3", "TLSv1.2"},
       true},
      {"TLS 1.2, ECDHE with AES-256-CBC-SHA",
       {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-256-CBC:"
        "-MAC-ALL:+SHA1",
        "ECDHE-RSA-AES256-SHA", "3.3", "TLSv1.2"},
       true},
      // 3DES where slapd has it; OpenSSL 3.5 has none, so a suite of ECDHE with
      // AES-256-CBC-SHA384 there.
      {"TLS 1.2, only suites the tool never offers",
       {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+3DES-CBC", "ECDHE-RSA-AES256-SHA384",
        "3.3", "TLSv1.2"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    SlapdOptions options;
    ApplyTls(c.tls, options);
    ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));
    const Observed seen = RunMode(kRegister);
    if (c.reached) {
      EXPECT_EQ(seen.run.status, 0) << seen.run.err;
      EXPECT_EQ(seen.connection, Lines{kBindSucceeded});
      EXPECT_EQ(seen.slapd.traces, Lines{"636 TLS1.2 BIND(cn=admin,o=org)=0"});
    } else {
      EXPECT_EQ(seen.run.status, 1);
      ASSERT_EQ(seen.connection.size(), 2u);
      EXPECT_TRUE(
          seen.connection[0].starts_with(kSecureFailed + std::string(kNetworkError)))
          << seen.connection[0];
      EXPECT_TRUE(seen.connection[1].starts_with(
          kConnectFailed + std::string(kNetworkError) + "TLS handshake failed ("))
          << seen.connection[1];
      EXPECT_EQ(seen.slapd.traces, (Lines{"636", "389 STARTTLS"}));
    }
  }
}

// The sandbox's name server address with a socket that takes every query
// and never answers.
class SilentNameServer {
 public:
  SilentNameServer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd_.valid() || bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address),
                             sizeof address) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1:53: " << std::strerror(errno);
    }
  }
  /// The queries received so far, each as it came.
  Lines Queries() const {
    Lines queries;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      queries.emplace_back(buffer, static_cast<size_t>(n));
    }
    return queries;
  }

 private:
  Fd fd_;
};

// Resolving the name counts against each attempt's 60 seconds. The resolver
// is set to wait 5 x 30 seconds for an answer, far beyond them: both
// attempts must end as i/o timeouts of their lookup instead. Takes two
// minutes by design.
TEST_F(ConnectionTest, StalledNameLookupEndsEachAttemptWithinItsTime) {
  const std::string host = "stalled.velquor.test";
  ASSERT_NO_FATAL_FAILURE(WriteServerName(host));
  const SilentNameServer name_server;
  Command command{{ToolPath(), "-search"}, EnvironmentWith(std::nullopt), "", 022};
  command.env.emplace_back("RES_OPTIONS=timeout:30 attempts:5");
  const RunResult run = RunCommand(command);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const auto timed_out = [&host](int port) {
    return std::string(kNetworkError) + "dial tcp " + host + ":" + std::to_string(port) +
           ": lookup " + host + ": i/o timeout";
  };
  EXPECT_EQ(LogMessages(),
            (Lines{kSecureFailed + timed_out(636), kConnectFailed + timed_out(389),
                   "Error getting ldap connection  " + timed_out(389)}));
  // The lookups did reach the name server.
  const std::string name("\x07stalled\x07velquor\x04test\x00", 22);
  const Lines queries = name_server.Queries();
  EXPECT_TRUE(std::any_of(
      queries.begin(), queries.end(),
      [&name](const std::string& q) { return q.find(name) != std::string::npos; }))
      << queries.size() << " queries";
}

}  // namespace
}  // namespace velquor::e2e
