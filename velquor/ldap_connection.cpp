// Opening a directory connection: LDAP over TLS on port 636, else StartTLS on
// port 389, each verified against the CA store and this server's certificate
// name, then a simple bind.
#include <openldap.h>
#include <openssl/ssl.h>
#include <sasl/sasl.h>
#include <sys/time.h>

#include <cstdlib>

#include "cert_name.h"
#include "connect_settings.h"
#include "dn_check.h"
#include "ldap_error.h"
#include "ldap_exchange.h"
#include "log.h"
#include "tcp_connect.h"
#include "tls_client.h"
#include "tls_layer.h"
#include "trust_store.h"
#include "velquor.h"

namespace velquor {
namespace {

constexpr int kSecurePort = 636;
constexpr int kPlainPort = 389;

// The trust roots and the name the server's certificate must carry.
struct TrustMaterial {
  X509StorePtr roots;
  std::string common_name;
  Error err;
};

TrustMaterial LoadTrustMaterial(const ConnectSettings& settings) {
  TrustRoots roots = LoadTrustRoots(settings.ca_store_dir);
  if (roots.err) return {nullptr, "", roots.err};
  CertName name = ReadCertCommonName(settings.server_cert);
  if (name.err) return {nullptr, "", name.err};
  return {std::move(roots.store), std::move(name.common_name), {}};
}

std::string ExpectedServerName(const TrustMaterial& material, std::string_view address) {
  return material.common_name.empty() ? HostOfAddress(address) : material.common_name;
}

// Declines every plug-in file the SASL library finds.
int NoPlugin(void*, const char*, sasl_verify_type_t) { return SASL_CONTINUE; }

// The untyped form sasl_callback_t holds (void (*)() converts to any function type).
template <typename F>
int (*SaslProc(F* f))() {
  return reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(f));
}

// libldap's one-time start, made before the first handle. SASL declines every
// mechanism plug-in (only simple binds are made), so libldap's own start
// loads none; LDAPNOINIT, set only meanwhile so that children see the
// environment as it was, keeps ldap.conf, ldaprc files and LDAP* variables
// out: the tool's configuration is its options and fixed paths.
void StartLdapLibrary() {
  static const bool started = [] {
    static const sasl_callback_t callbacks[] = {
        {SASL_CB_VERIFYFILE, SaslProc(NoPlugin), nullptr},
        {SASL_CB_LIST_END, nullptr, nullptr}};
    sasl_client_init(callbacks);
    const bool was_set = std::getenv("LDAPNOINIT") != nullptr;
    if (!was_set) setenv("LDAPNOINIT", "1", 1);
    int version = 0;
    ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (!was_set) unsetenv("LDAPNOINIT");
    return true;
  }();
  (void)started;
}

// An LDAP handle over a plain transport on fd.
ConnResult NewLdapOnSocket(Fd fd) {
  StartLdapLibrary();
  LDAP* raw = nullptr;
  if (ldap_init_fd(fd.get(), LDAP_PROTO_EXT, nullptr, &raw) != LDAP_SUCCESS) {
    return {{}, NetworkError("ldap: cannot create a connection handle")};
  }
  LdapConn conn;
  conn.ld.reset(raw);
  if (Error err = InstallTransport(conn, std::move(fd)))
    return {{}, NetworkError(err.Text())};
  const int version = LDAP_VERSION3;
  const int zero = 0;
  const int never = LDAP_DEREF_NEVER;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(raw, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(raw, LDAP_OPT_DEREF, &never);
  ldap_set_option(raw, LDAP_OPT_SIZELIMIT, &zero);
  ldap_set_option(raw, LDAP_OPT_TIMELIMIT, &zero);
  // Exchanges wait as long as the server takes.
  const timeval forever{-1, 0};
  ldap_set_option(raw, LDAP_OPT_TIMEOUT, &forever);
  return {std::move(conn), {}};
}

// Verified TLS on the connection's socket; the transport speaks TLS afterwards.
Error UpgradeToTls(const LdapConn& conn, const TrustMaterial& material,
                   std::string_view address, const Clock::time_point* deadline) {
  const int fd = TransportFd(conn);
  TlsSession session =
      NewTlsSession(material.roots.get(), ExpectedServerName(material, address), fd);
  if (session.err) return session.err;
  if (Error err = RunHandshake(session.ssl.get(), fd, deadline)) return err;
  return SwitchTransportToTls(conn, std::move(session.ssl));
}

// Plain LDAP on port 389 upgraded with StartTLS, verified like port 636.
ConnResult StartTlsConnect(const ConnectSettings& settings, std::string_view server,
                           const TrustMaterial& material) {
  // Without usable trust material the handshake could never verify: no dial.
  if (material.err) return {{}, material.err};
  const std::string address = AddressWithPort(server, kPlainPort);
  Dialed dialed = DialTcp(address, Clock::now() + settings.timeout);
  if (dialed.err) return {{}, NetworkError(dialed.err.Text())};
  ConnResult plain = NewLdapOnSocket(std::move(dialed.fd));
  if (plain.err) return plain;

  char* oid = nullptr;
  berval* data = nullptr;
  const int rc = ldap_extended_operation_s(plain.conn.get(), LDAP_EXOP_START_TLS, nullptr,
                                           nullptr, nullptr, &oid, &data);
  ldap_memfree(oid);
  ber_bvfree(data);
  if (rc != LDAP_SUCCESS) return {{}, LdapCallError(plain.conn, rc)};

  const Error err = UpgradeToTls(plain.conn, material, address, nullptr);
  if (err) return {{}, NetworkError("TLS handshake failed (" + err.Text() + ")")};
  return plain;
}

Error SimpleBind(const LdapConn& conn, std::string_view user, std::string_view password) {
  const std::string dn(user);
  std::string secret(password);
  berval credentials{secret.size(), secret.data()};
  int msgid = 0;
  const int rc = ldap_sasl_bind(conn.get(), dn.c_str(), LDAP_SASL_SIMPLE, &credentials,
                                nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return LdapCallError(conn, rc);
  const Response response = AwaitResponse(conn, msgid);
  if (response.err) return response.err;
  return ResultOf(conn, response.msg.get());
}

// The secure attempt with trust material already loaded.
ConnResult SecureConnectWith(const ConnectSettings& settings, std::string_view server,
                             const TrustMaterial& material) {
  if (material.err) return {{}, material.err};
  const std::string address = AddressWithPort(server, kSecurePort);
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  Dialed dialed = DialTcp(address, deadline);
  if (dialed.err) return {{}, NetworkError(dialed.err.Text())};
  ConnResult result = NewLdapOnSocket(std::move(dialed.fd));
  if (result.err) return result;
  if (Error err = UpgradeToTls(result.conn, material, address, &deadline)) {
    return {{}, NetworkError(err.Text())};
  }
  return result;
}

}  // namespace

ConnResult SecureConnect(const ConnectSettings& settings, std::string_view server) {
  return SecureConnectWith(settings, server, LoadTrustMaterial(settings));
}

ConnResult ConnectAndBind(const ConnectSettings& settings, std::string_view server,
                          std::string_view user, std::string_view password) {
  if (user.empty() || password.empty()) {
    return {{}, Error::Failure("Incomplete ldap creds provided")};
  }
  if (Error err = RefuseNulInDn(user)) return {{}, err};
  // Both attempts trust exactly the same roots and expect the same name.
  const TrustMaterial material = LoadTrustMaterial(settings);
  ConnResult result = SecureConnectWith(settings, server, material);
  if (result.err) {
    Log("Failed to stablish connection over port: 636, err: " + result.err.Text());
    result = StartTlsConnect(settings, server, material);
    if (result.err) {
      Log("Failed to connect, err: " + result.err.Text());
      return result;
    }
  }
  if (const Error err = SimpleBind(result.conn, user, password)) {
    Log("Bind failed for user: " + std::string(user) + ", err: " + err.Text());
    return {{}, err};
  }
  Log("ldap admin bind succeeded");
  return result;
}

ConnResult GetSecureLdapConnection(std::string_view server) {
  return SecureConnect(ConnectSettings{}, server);
}

ConnResult GetLDAPConn(std::string_view server, std::string_view user,
                       std::string_view password) {
  return ConnectAndBind(ConnectSettings{}, server, user, password);
}

}  // namespace velquor
