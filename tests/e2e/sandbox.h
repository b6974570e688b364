// Support for the end-to-end tests. The test binary runs inside
// tests/sandbox/sandbox.sh, where the system's fixed paths, the host names,
// slapd and systemctl belong to the test; these functions reach them.
// Functions returning void stop the calling test on failure (wrap them in
// ASSERT_NO_FATAL_FAILURE where later steps depend on them); the others
// record a test failure and return what they have.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"

namespace velquor::e2e {

/// The test directory's users, suffix and this server's object; the same as
/// in tests/sandbox/sandbox-lib.sh and sandbox-slapd.
inline constexpr char kAdminDn[] = "cn=admin,o=org";
inline constexpr char kAdminPassword[] = "admin-secret";
inline constexpr char kProxyDn[] = "cn=proxy,o=org";
inline constexpr char kProxyPassword[] = "proxy-secret";
inline constexpr char kReaderDn[] = "cn=reader,o=org";
inline constexpr char kReaderPassword[] = "reader-secret";
inline constexpr char kHost[] = "ldap.velquor.test";
inline constexpr char kServerObjectDn[] = "cn=srv1,ou=web,o=org";
inline constexpr char kTelemetryObjectDn[] = "cn=telemetry1,ou=db,o=org";

/// Why this process is not inside a sandbox made by sandbox.sh; empty when it is.
std::string NotInSandboxReason();

/// $SANDBOX_DIR/name.
std::string SandboxFile(std::string_view name);

/// The tool binary under test: $VELQUOR_TOOL, else the one built beside the tests.
std::string ToolPath();

/// Runs the tool with the arguments after the program name, in this
/// process's environment with ADMIN_PASSWD set to the value or unset.
RunResult RunTool(const std::vector<std::string>& args,
                  const std::optional<std::string>& admin_passwd = std::nullopt,
                  mode_t umask = 022);

/// The messages of the tool's log file in order: each line without its
/// "YYYY/MM/DD HH:MM:SS " prefix and newline. A line without a well-formed
/// prefix, a missing last newline or a missing file is a test failure.
std::vector<std::string> LogMessages();

/// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

/// Writes the file whole, creating or truncating it, with the given mode.
void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644);

/// Puts the fixed paths back into the default state and clears the record
/// of the fake systemctl. slapd is not touched.
void ResetLayout();

/// Replaces the directory configuration file's content.
void WriteQvdConf(std::string_view content);

/// Replaces the credential program by a script with this content (mode 0755).
void WriteCredentialProgram(std::string_view script);

/// Copies a PEM file to the server certificate path.
void InstallServerCert(const std::string& pem_file);

/// Makes the CA store hold exactly copies of these PEM files.
void SetCaStore(const std::vector<std::string>& pem_files);

/// A file of the test PKI: ca.pem, ca.key, other-ca.pem, server.pem, server.key...
std::string PkiFile(std::string_view name);

struct ServerCertRequest {
  /// Base name of the files in the PKI directory.
  std::string name;
  /// Subject common names in order; none gives the subject O=Velquor Test.
  std::vector<std::string> common_names;
  /// subjectAltName in openssl's form ("DNS:a.test,IP:127.0.0.1"); empty: none.
  std::string alt_names;
  /// Signed by the CA that nobody trusts instead of the test CA.
  bool unknown_ca = false;
  /// A fresh RSA key instead of server.key.
  bool new_key = false;
  /// The fresh key's size in bits; 0: the helper's default (2048).
  int key_bits = 0;
};

struct CertFiles {
  std::string cert;
  std::string key;
};

/// A further server certificate signed by one of the test CAs.
CertFiles MakeServerCert(const ServerCertRequest& request);

struct SlapdOptions {
  /// Listen on 636 with LDAPS; false leaves only 389 (StartTLS) and ldapi.
  bool ldaps = true;
  /// Define telemetry-server-info; false makes modifies of it answer code 17.
  bool telemetry_attr = true;
  /// The server's certificate and key; empty: the PKI's server.pem and server.key.
  std::string cert;
  std::string key;
  /// TLSCipherSuite in slapd's TLS library's terms (SlapdTls()): a GnuTLS
  /// priority string or an OpenSSL cipher list; empty: slapd's default.
  std::string tls_ciphers;
  /// TLSProtocolMin ("3.3" is TLS 1.2); empty: slapd's default.
  std::string tls_protocol_min;
  /// The highest version slapd on OpenSSL speaks ("TLSv1.2"); empty: its default.
  std::string openssl_max_protocol;
  /// Files of further entries loaded at start.
  std::vector<std::string> ldif;
};

/// The TLS library slapd is built with: GnuTLS on Debian 12, OpenSSL on 13.
enum class TlsLibrary { kGnuTls, kOpenSsl };
TlsLibrary SlapdTls();

/// Starts slapd with fresh configuration and data; it must not be running.
void StartSlapd(const SlapdOptions& options = {});
/// Stops slapd if it runs, and waits until it has ended.
void StopSlapd();
/// Stops slapd if it runs and starts it afresh.
void RestartSlapd(const SlapdOptions& options = {});
/// Starts slapd unless it already runs with these options; then its data is
/// kept as earlier tests left it.
void EnsureSlapd(const SlapdOptions& options = {});
/// Whether slapd runs.
bool SlapdRunning();
/// Adds the type telemetry-server-info to the running server over cn=config.
void DefineTelemetryAttr();
/// The providers of the replica pair (sandbox-slapd pair): a on
/// ldap-a.velquor.test (127.0.0.2), b on ldap-b.velquor.test (127.0.0.3) and on
/// the local host. Fleet server srv-a has a as its directory, srv-b has b.
enum class Provider { kA, kB };

/// A point in the stats log of the single slapd (no provider) or of a
/// provider of the replica pair: the connections slapd accepts after it are
/// numbered above `connection`, the connection of a local search made to
/// mark it, and none of their lines comes before `log_size`. slapd logs from
/// several threads, a line after the answer it belongs to, so a byte offset
/// taken after a run is no such point.
struct SlapdMark {
  std::optional<Provider> provider;
  long connection = 0;
  size_t log_size = 0;
};

/// Marks the log now; take it before the run whose connections are read.
SlapdMark MarkSlapdLog(std::optional<Provider> provider = std::nullopt);

/// What SlapdLinesSince waits for of each connection since the mark: its
/// closing line, or, for a run that still holds its connection open, its
/// ACCEPT alone; slapd logs a request before it answers, so every request
/// answered is there, though not every result.
enum class SlapdWait { kClosed, kAccepted };

/// The lines, in log order, of the connections slapd accepted since the
/// mark (each line with its newline). First makes a local search of its own
/// and waits, up to a few seconds, until the log holds that search and, for
/// every connection numbered between the mark and it, its ACCEPT and (with
/// kClosed) its closing line; a connection still open or a line still
/// missing then is a test failure naming them. The waiting search is not
/// among the lines.
std::string SlapdLinesSince(const SlapdMark& mark, SlapdWait wait = SlapdWait::kClosed);

/// The TCP connections slapd accepted since the mark (see SlapdLinesSince).
int SlapdConnectionsSince(const SlapdMark& mark);

/// Adds the LDIF's entries as the local root (ldapi, SASL EXTERNAL).
RunResult LdapAdd(std::string_view ldif);
/// Applies the LDIF's changes as the local root.
RunResult LdapModify(std::string_view ldif);
/// The entry (base search) as LDIF, read as the local root.
RunResult LdapGet(std::string_view dn, const std::vector<std::string>& attributes = {});
/// The text values of one attribute in the LDIF of a read that must have
/// succeeded, in order; a base64-encoded value counts as a test failure.
std::vector<std::string> ValuesIn(const RunResult& get, std::string_view attribute);
/// LDIF setting telemetry-server-info on the entry to exactly these values;
/// none removes it.
std::string RecordChange(std::string_view dn, const std::vector<std::string>& values);
/// Applies RecordChange as the local root.
void SetRecord(std::string_view dn, const std::vector<std::string>& values);
/// telemetry-server-info's values on the entry, read back as the local root.
std::vector<std::string> RecordValues(std::string_view dn);

/// How many times what occurs in text.
size_t Count(std::string_view text, std::string_view what);

/// The fake systemctl's calls so far, each its arguments joined by a space.
std::vector<std::string> SystemctlCalls();
/// The command line of the fake systemctl's callers, as /proc/PID/cmdline
/// showed it during each call (NUL after each argument), one after another.
std::string SystemctlCallerCommandLines();
/// The exit status of the fake systemctl's next calls.
void SetSystemctlStatus(int status);

struct PairOptions {
  /// Define telemetry-server-info on both; false makes modifies answer 17.
  bool telemetry_attr = true;
};

/// Stops the single slapd and starts the pair afresh; returns once a change
/// has been replicated each way.
void StartSlapdPair(const PairOptions& options = {});
/// Stops both providers and waits until they have ended.
void StopSlapdPair();
/// "a" or "b".
std::string ProviderName(Provider provider);
/// The entry as LDIF, read on one provider as the local root.
RunResult LdapGetOn(Provider provider, std::string_view dn,
                    const std::vector<std::string>& attributes = {});
/// Applies the LDIF's changes on one provider as the local root.
RunResult LdapModifyOn(Provider provider, std::string_view ldif);
/// Adds the type telemetry-server-info on one provider over cn=config.
void DefineTelemetryAttrOn(Provider provider);
/// Makes this machine fleet server srv-a or srv-b: its qvd.conf names it and
/// its server certificate is the provider's, so that register, search and
/// deregister all reach that provider.
void BecomeFleetServerOf(Provider provider);

/// Base fixture: every test starts from the default layout.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace velquor::e2e
