// The directory connection against scripted peers: what the TLS client
// offers, the secure attempt's deadline, and a refused StartTLS.
#include "ldap_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>

#include "cert_factory.h"
#include "log.h"
#include "scripted_peer.h"
#include "temp_dir.h"
#include "tls_client.h"
#include "tls_policy.h"

namespace velquor {
namespace {

using testing::CertSpec;
using testing::MakeCert;
using testing::ScriptedPeer;
using testing::TempDir;

struct ClientHello {
  std::vector<uint16_t> suites;
  std::string server_name;          // empty when no SNI was sent
  bool renegotiation_info = false;  // the extension (0xff01) was sent
};

uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) |
                               static_cast<uint8_t>(b[at + 1]));
}

ClientHello ParseClientHello(std::string_view record) {
  ClientHello hello;
  if (record.size() < 5 + 4 + 2 + 32 + 1) return hello;  // no hello came
  size_t at = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
  at += 1 + static_cast<uint8_t>(record[at]);  // session id
  const size_t suites_len = U16(record, at);
  for (size_t i = 0; i < suites_len; i += 2)
    hello.suites.push_back(U16(record, at + 2 + i));
  at += 2 + suites_len;
  at += 1 + static_cast<uint8_t>(record[at]);  // compression methods
  const size_t end = at + 2 + U16(record, at);
  for (at += 2; at + 4 <= end;) {
    const uint16_t type = U16(record, at);
    const uint16_t len = U16(record, at + 2);
    if (type == 0)
      hello.server_name = std::string(record.substr(at + 9, U16(record, at + 7)));
    if (type == 0xff01) hello.renegotiation_info = true;
    at += 4 + len;
  }
  return hello;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = MakeCert({{"Test CA"}, {}, true});
    dir_.Write("certs/ca.pem", ca_.cert_pem);
    settings_.ca_store_dir = dir_.File("certs/");
    settings_.server_cert = dir_.Write(
        "servercert.pem", MakeCert({{"ldap.velquor.test"}, {}}, &ca_).cert_pem);
    log_fd_ = open(dir_.File("tool.log").c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    SetLogOutput(log_fd_);
  }
  void TearDown() override {
    SetLogOutput(-1);
    close(log_fd_);
  }
  std::string LogText() const { return testing::ReadFile(dir_.File("tool.log")); }

  TempDir dir_;
  testing::KeyAndCert ca_;
  ConnectSettings settings_;
  int log_fd_ = -1;
};

// Captures each connection's ClientHello and hangs up.
struct HelloCatcher {
  std::mutex mu;
  std::vector<ClientHello> hellos;
  ScriptedPeer peer{[this](int fd, int) {
    const std::string record = testing::ReadTlsRecord(fd);
    std::lock_guard lock(mu);
    hellos.push_back(ParseClientHello(record));
  }};
};

TEST_F(ConnectionTest, ClientHelloOffersTheSuitesInOrderAndTheServerName) {
  const std::vector<uint16_t> tls13 = HasAesHardware()
                                          ? std::vector<uint16_t>{0x1301, 0x1302, 0x1303}
                                          : std::vector<uint16_t>{0x1303, 0x1301, 0x1302};
  std::vector<uint16_t> tls12 =
      HasAesHardware()
          ? std::vector<uint16_t>{0xC02B, 0xC02F, 0xC02C, 0xC030, 0xCCA9, 0xCCA8}
          : std::vector<uint16_t>{0xCCA9, 0xCCA8, 0xC02B, 0xC02F, 0xC02C, 0xC030};
  for (uint16_t s : {0xC009, 0xC013, 0xC00A, 0xC014}) tls12.push_back(s);
  const auto offered = [&](const std::vector<uint16_t>& tls12_list) {
    std::vector<uint16_t> all = tls13;
    all.insert(all.end(), tls12_list.begin(), tls12_list.end());
    return all;
  };
  // Secure renegotiation is signalled either by the SCSV 0x00FF after the
  // suites (OpenSSL before 3.4) or by the renegotiation_info extension.
  const auto suites_of = [](ClientHello hello) {
    const bool scsv = !hello.suites.empty() && hello.suites.back() == 0x00FF;
    if (scsv) hello.suites.pop_back();
    EXPECT_TRUE(scsv || hello.renegotiation_info) << "no renegotiation signal";
    return hello.suites;
  };

  HelloCatcher catcher;
  ASSERT_FALSE(RsaKeyExchangeEnabled());
  EXPECT_TRUE(SecureConnect(settings_, catcher.peer.Address()).err);
  ASSERT_FALSE(EnableRsaKeyExchange());
  EXPECT_TRUE(SecureConnect(settings_, catcher.peer.Address()).err);

  std::lock_guard lock(catcher.mu);
  ASSERT_EQ(catcher.hellos.size(), 2u);
  EXPECT_EQ(suites_of(catcher.hellos[0]), offered(tls12));
  std::vector<uint16_t> with_rsa = tls12;
  for (uint16_t s : {0x009C, 0x009D, 0x002F, 0x0035}) with_rsa.push_back(s);
  EXPECT_EQ(suites_of(catcher.hellos[1]), offered(with_rsa));
  // The name comes from this server's certificate, not from the dialled address.
  EXPECT_EQ(catcher.hellos[0].server_name, "ldap.velquor.test");
}

TEST_F(ConnectionTest, NoServerNameIndicationForAnIpAddress) {
  // Without a common name the host of the address is expected: an IP here.
  settings_.server_cert =
      dir_.Write("nocn.pem", MakeCert({{}, {"DNS:x.test"}}, &ca_).cert_pem);
  HelloCatcher catcher;
  EXPECT_TRUE(SecureConnect(settings_, catcher.peer.Address()).err);
  std::lock_guard lock(catcher.mu);
  ASSERT_EQ(catcher.hellos.size(), 1u);
  EXPECT_EQ(catcher.hellos[0].server_name, "");
}

TEST_F(ConnectionTest, AServerNameThatCannotBeCheckedIsRefusedBeforeDialling) {
  // A name OpenSSL cannot check (an embedded NUL) must not leave the host
  // check off, one with a leading dot must not widen it to every subdomain,
  // and a wildcard or a name in U-labels would only fail in the handshake:
  // neither attempt dials.
  using namespace std::string_literals;
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"ldap\0evil.test"s, R"("ldap\x00evil.test")"},
      {".velquor.test", R"(".velquor.test")"},
      {"*.velquor.test", R"("*.velquor.test")"},
      {"ldap.b\xc3\xbc"
       "cher.test",
       "\"ldap.b\xc3\xbc"
       "cher.test\""},
      {"ldap..velquor.test", R"("ldap..velquor.test")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    settings_.server_cert =
        dir_.Write("name.pem", MakeCert({{c.name}, {}}, &ca_).cert_pem);
    ScriptedPeer peer([](int, int) {});
    const size_t log_size = LogText().size();
    const ConnResult r =
        ConnectAndBind(settings_, peer.Address(), "cn=admin,o=org", "s3cret");
    const std::string refused = "tls: invalid server name " + c.shown;
    const std::string network_error = "LDAP Result Code 200 \"Network Error\": ";
    EXPECT_EQ(r.err.Text(), network_error + "TLS handshake failed (" + refused + ")");
    EXPECT_EQ(peer.Connections(), 0);
    const std::string log = LogText().substr(log_size);
    EXPECT_NE(log.find(" Failed to stablish connection over port: 636, err: " +
                       network_error + refused + "\n"),
              std::string::npos)
        << log;
  }
}

TEST_F(ConnectionTest, AnAbsoluteNameIsCheckedAndSentWithoutItsFinalDot) {
  settings_.server_cert =
      dir_.Write("absolute.pem", MakeCert({{"ldap.velquor.test."}, {}}, &ca_).cert_pem);
  HelloCatcher catcher;
  EXPECT_TRUE(SecureConnect(settings_, catcher.peer.Address()).err);
  std::lock_guard lock(catcher.mu);
  ASSERT_EQ(catcher.hellos.size(), 1u);
  EXPECT_EQ(catcher.hellos[0].server_name, "ldap.velquor.test");
}

TEST_F(ConnectionTest, SecureAttemptGivesUpAtTheDeadline) {
  ScriptedPeer silent([](int fd, int) { testing::ReadToEnd(fd); });
  settings_.timeout = std::chrono::milliseconds(300);
  const ConnResult r = SecureConnect(settings_, silent.Address());
  EXPECT_EQ(r.err.Code(), 200);
  EXPECT_EQ(r.err.Text(), "LDAP Result Code 200 \"Network Error\": i/o timeout");
}

TEST_F(ConnectionTest, RefusedStartTlsSendsNoBind) {
  // Handed over by the peer's thread once its reads are done: the second only
  // when the client has closed the connection.
  std::promise<std::string> start_tls_request;
  std::promise<std::string> after_refusal;
  ScriptedPeer peer([&](int fd, int n) {
    if (n == 0) return;  // the secure attempt: hang up at once
    start_tls_request.set_value(testing::ReadBerElement(fd));
    // ExtendedResponse, message 1: protocolError, diagnostic "no TLS here".
    const char response[] =
        "\x30\x17\x02\x01\x01\x78\x12\x0a\x01\x02\x04\x00\x04\x0bno TLS here";
    testing::WriteBytes(fd, std::string_view(response, sizeof response - 1));
    after_refusal.set_value(testing::ReadToEnd(fd));
  });
  const ConnResult r =
      ConnectAndBind(settings_, peer.Address(), "cn=admin,o=org", "s3cret");
  EXPECT_EQ(r.err.Text(), "LDAP Result Code 2 \"Protocol Error\": no TLS here");
  EXPECT_FALSE(r.conn);
  // Message 1 is an extended request naming the StartTLS OID, and nothing follows.
  const std::string request = start_tls_request.get_future().get();
  EXPECT_EQ(request.substr(2, 3), std::string("\x02\x01\x01", 3));
  EXPECT_NE(request.find("1.3.6.1.4.1.1466.20037"), std::string::npos);
  // The peer reads until the client closes the connection, which it must.
  std::future<std::string> rest = after_refusal.get_future();
  ASSERT_EQ(rest.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(rest.get(), "");
  const std::string log = LogText();
  EXPECT_NE(
      log.find(" Failed to stablish connection over port: 636, err: LDAP Result Code "
               "200 \"Network Error\": "),
      std::string::npos)
      << log;
  EXPECT_NE(
      log.find(" Failed to connect, err: LDAP Result Code 2 \"Protocol Error\": no TLS "
               "here\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(ConnectionTest, IncompleteCredentialsTouchNothing) {
  ScriptedPeer peer([](int, int) {});
  settings_.ca_store_dir = dir_.File("missing/");
  for (const auto& [user, password] : {std::pair{"", "pw"}, std::pair{"cn=a", ""}}) {
    const ConnResult r = ConnectAndBind(settings_, peer.Address(), user, password);
    EXPECT_EQ(r.err.Text(), "Incomplete ldap creds provided");
  }
  EXPECT_EQ(peer.Connections(), 0);
  EXPECT_EQ(LogText(), "");
}

TEST(Address, PortAddedOnlyWithoutColon) {
  EXPECT_EQ(AddressWithPort("srv1", 636), "srv1:636");
  EXPECT_EQ(AddressWithPort("srv1:1636", 389), "srv1:1636");
  EXPECT_EQ(AddressWithPort("", 389), ":389");
  EXPECT_EQ(AddressWithPort("fe80::1", 636), "fe80::1");
  EXPECT_EQ(HostOfAddress("srv1:636"), "srv1");
  EXPECT_EQ(HostOfAddress("[::1]:636"), "::1");
  EXPECT_EQ(HostOfAddress(":636"), "");
}

TEST(Address, DialErrorsNameTheAddress) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  EXPECT_EQ(DialTcp("fe80::1", deadline).err.Text(),
            "dial tcp fe80::1: address fe80::1: too many colons in address");
  // A port nobody listens on: the listener is closed again before dialling.
  std::string address;
  {
    ScriptedPeer gone([](int, int) {});
    address = gone.Address();
  }
  EXPECT_EQ(DialTcp(address, deadline).err.Text(),
            "dial tcp " + address + ": connect: connection refused");
}

// A NUL byte would cut the host name or port short on its way to the
// resolver, and the connection would go to another address than the one asked
// for; such an address is refused before any lookup.
TEST(Address, NulByteIsRefusedBeforeAnythingIsDialled) {
  using namespace std::string_literals;
  ScriptedPeer peer([](int, int) {});
  const std::string port = std::to_string(peer.Port());
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const struct {
    std::string address;
    std::string error;
  } cases[] = {
      {"127.0.0.1\0x:"s + port, R"(invalid host name "127.0.0.1\x00x")"},
      {"127.0.0.1\0:"s + port, R"(invalid host name "127.0.0.1\x00")"},
      {"\0:"s + port, R"(invalid host name "\x00")"},
      {"[::1\0]:"s + port, R"(invalid host name "::1\x00")"},
      {"127.0.0.1:"s + port + "\0"s + "1", R"(invalid port ")" + port + R"(\x001")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DialTcp(c.address, deadline).err.Text(),
              "dial tcp " + c.address + ": " + c.error + ": it holds a NUL byte");
  }
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
}  // namespace velquor
