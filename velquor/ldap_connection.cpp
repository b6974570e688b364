#include "ldap_connection.h"

#include <openssl/ssl.h>

#include "dn_check.h"
#include "ldap_error.h"
#include "ldap_exchange.h"
#include "ldap_request.h"
#include "log.h"
#include "tcp_connect.h"
#include "tls_client.h"
#include "tls_layer.h"

namespace velquor {
namespace {

constexpr int kSecurePort = 636;
constexpr int kPlainPort = 389;

std::string ExpectedServerName(const TlsMaterial& material, std::string_view address) {
  return material.common_name.empty() ? HostOfAddress(address) : material.common_name;
}

// A connection over a plain transport on fd.
ConnResult NewConnection(Fd fd) {
  NewConn created = NewConnOnSocket(std::move(fd));
  if (created.err) return {{}, NetworkError(created.err.Text())};
  return {std::move(created.conn), {}};
}

// Verified TLS on the connection's socket; the transport speaks TLS afterwards.
Error UpgradeToTls(const LdapConn& conn, const TlsMaterial& material,
                   std::string_view address, std::optional<Clock::time_point> deadline) {
  const int fd = TransportFd(conn);
  TlsSession session =
      NewTlsSession(material.client, ExpectedServerName(material, address), fd);
  if (session.err) return session.err;
  if (Error err = RunHandshake(session.ssl.get(), fd, deadline)) return err;
  return SwitchTransportToTls(conn, std::move(session.ssl));
}

// Plain LDAP on port 389 upgraded with StartTLS, verified like port 636.
ConnResult StartTlsConnect(const ConnectSettings& settings, std::string_view server,
                           const TlsMaterial& material) {
  const std::string address = AddressWithPort(server, kPlainPort);
  // Without usable trust material or a name to check the certificate against,
  // the handshake could never verify: the attempt fails as it would after
  // StartTLS, but without dialling.
  const Error unusable = material.err
                             ? material.err
                             : CheckServerName(ExpectedServerName(material, address));
  if (unusable) {
    return {{}, NetworkError("TLS handshake failed (" + unusable.Text() + ")")};
  }
  Dialed dialed = DialTcp(address, Clock::now() + settings.timeout);
  if (dialed.err) return {{}, NetworkError(dialed.err.Text())};
  ConnResult plain = NewConnection(std::move(dialed.fd));
  if (plain.err) return plain;

  const Reply started = Exchange(plain.conn, kStartTlsRequest, EncodeStartTls);
  if (started.err) return {{}, started.err};

  // After StartTLS the directory has answered and is known to be alive: like
  // every later exchange, the handshake waits as long as it takes.
  const Error err = UpgradeToTls(plain.conn, material, address, std::nullopt);
  if (err) return {{}, NetworkError("TLS handshake failed (" + err.Text() + ")")};
  return plain;
}

Error SimpleBind(const LdapConn& conn, std::string_view user, std::string_view password) {
  return Exchange(conn, kBindRequest,
                  [&](int id) { return EncodeSimpleBind(id, user, password); })
      .err;
}

// The secure attempt with trust material already loaded.
ConnResult SecureConnectWith(const ConnectSettings& settings, std::string_view server,
                             const TlsMaterial& material) {
  if (material.err) return {{}, material.err};
  const std::string address = AddressWithPort(server, kSecurePort);
  // Nothing is dialled for a name no certificate could be checked against.
  if (Error err = CheckServerName(ExpectedServerName(material, address))) {
    return {{}, NetworkError(err.Text())};
  }
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  Dialed dialed = DialTcp(address, deadline);
  if (dialed.err) return {{}, NetworkError(dialed.err.Text())};
  ConnResult result = NewConnection(std::move(dialed.fd));
  if (result.err) return result;
  if (Error err = UpgradeToTls(result.conn, material, address, deadline)) {
    return {{}, NetworkError(err.Text())};
  }
  return result;
}

// Nothing is read or dialled for credentials that cannot bind.
Error CheckCredentials(std::string_view user, std::string_view password) {
  if (user.empty() || password.empty()) {
    return Error::Failure("Incomplete ldap creds provided");
  }
  return RefuseNulInDn(user);
}

// Both attempts trust exactly the same roots and expect the same name.
ConnResult ConnectAndBindWith(const ConnectSettings& settings, std::string_view server,
                              std::string_view user, std::string_view password,
                              const TlsMaterial& material) {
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

}  // namespace

ConnResult SecureConnect(const ConnectSettings& settings, std::string_view server) {
  return SecureConnectWith(settings, server,
                           LoadTlsMaterial(settings.ca_store_dir, settings.server_cert));
}

ConnResult ConnectAndBind(const ConnectSettings& settings, std::string_view server,
                          std::string_view user, std::string_view password) {
  if (Error err = CheckCredentials(user, password)) return {{}, err};
  return ConnectAndBindWith(settings, server, user, password,
                            LoadTlsMaterial(settings.ca_store_dir, settings.server_cert));
}

ConnResult ConnectAndBind(const ConnectSettings& settings, std::string_view server,
                          std::string_view user, std::string_view password,
                          const TlsMaterial& material) {
  if (Error err = CheckCredentials(user, password)) return {{}, err};
  return ConnectAndBindWith(settings, server, user, password, material);
}

ConnResult GetSecureLdapConnection(std::string_view server) {
  return SecureConnect(ConnectSettings{}, server);
}

ConnResult GetLDAPConn(std::string_view server, std::string_view user,
                       std::string_view password) {
  return ConnectAndBind(ConnectSettings{}, server, user, password);
}

}  // namespace velquor
