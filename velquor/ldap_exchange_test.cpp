// The LDAP exchange against hand-made answers on a socket pair: what the
// reader collects, passes over and refuses, and how a lost connection
// reports itself afterwards.
#include "ldap_exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "ldap_ber.h"
#include "ldap_request.h"
#include "tls_layer.h"

namespace velquor {
namespace {

using testing::BerNumber;
using testing::BindResponse;
using testing::LdapMessage;
using testing::LdapResult;
using testing::MessageId;
using testing::OctetString;
using testing::OperationTag;
using testing::ReadMessage;
using testing::SearchDone;
using testing::SearchEntry;
using testing::Tlv;

const std::string kNetworkError = "LDAP Result Code 200 \"Network Error\": ";

// A connection whose other end is the test's: it reads the requests and
// writes the answers.
struct Pair {
  LdapConn conn;
  Fd peer;
};

Pair Connect() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  NewConn created = NewConnOnSocket(Fd(fds[0]));
  EXPECT_FALSE(created.err) << created.err.Text();
  return {std::move(created.conn), Fd(fds[1])};
}

void Send(const Pair& pair, const std::string& bytes) {
  ASSERT_TRUE(testing::WriteMessage(pair.peer.get(), bytes));
}

Reply Search(const LdapConn& conn) {
  const Filter filter{{{"objectClass", "KSQServer"}}};
  return Exchange(conn, [&](int id) {
    return EncodeBaseSearch(id, "o=org", filter, "networkAddress");
  });
}

TEST(LdapExchangeTest, AnswersToTheFirstSearch) {
  const std::string control =
      Tlv(0xA0, Tlv(0x30, OctetString("1.2.3") + Tlv(0x01, "\xFF") + OctetString("v")));
  const std::string reference = LdapMessage(1, Tlv(0x73, OctetString("ldap://x/")));
  const std::string intermediate = LdapMessage(1, Tlv(0x79, ""));
  const std::string entry =
      SearchEntry(1, "cn=a", "networkAddress", {"v1", std::string("v\0 2", 4)});
  const struct {
    const char* what;
    std::string answer;
    std::vector<Entry> entries;
    std::string error;  // empty for success
    bool lost;
  } cases[] = {
      {"entries among references, intermediates and other IDs, with controls",
       SearchDone(5, 0) + reference + entry + intermediate +
           SearchEntry(9, "cn=b", "networkAddress", {"other"}) +
           SearchEntry(1, "cn=c", "networkAddress", {}) +
           Tlv(0x30,
               BerNumber(1) +
                   Tlv(0x65, BerNumber(0, 0x0A) + OctetString("") + OctetString("")) +
                   control),
       {{{"v1", std::string("v\0 2", 4)}}, {{}}},
       "",
       false},
      {"another unsolicited notification, then a message ending in a NUL",
       LdapMessage(0, Tlv(0x78, BerNumber(0, 0x0A) + OctetString("") + OctetString("") +
                                    Tlv(0x8A, "1.2.3"))) +
           LdapResult(1, 0x65, 32, std::string("gone\0", 5)),
       {},
       "LDAP Result Code 32 \"No Such Object\": gone",
       false},
      {"a result code with its message",
       LdapResult(1, 0x65, 32, "no such entry"),
       {},
       "LDAP Result Code 32 \"No Such Object\": no such entry",
       false},
      {"an entry that cannot be read",
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, Tlv(0x30, "")))) +
           SearchDone(1, 0),
       {},
       kNetworkError + "Invalid packet format",
       false},
      {"a result without its texts",
       LdapMessage(1, Tlv(0x65, BerNumber(0, 0x0A))),
       {},
       kNetworkError + "Invalid packet format",
       false},
      {"an answer of another kind",
       LdapMessage(1, Tlv(0x42, "")),
       {},
       kNetworkError + "Invalid packet format",
       false},
      {"a control that cannot be decoded",
       Tlv(0x30, BerNumber(1) +
                     Tlv(0x65, BerNumber(0, 0x0A) + OctetString("") + OctetString("")) +
                     Tlv(0xA0, Tlv(0x30, ""))),
       {},
       "failed to decode child control: Decoding error",
       false},
      {"a message without an operation",
       Tlv(0x30, BerNumber(1)),
       {},
       kNetworkError + "Invalid packet format",
       true},
      {"no LDAP message at all",
       OctetString("hello"),
       {},
       kNetworkError + "Invalid packet format",
       true},
      {"a notice of disconnection",
       LdapMessage(0,
                   Tlv(0x78, BerNumber(2, 0x0A) + OctetString("") + OctetString("bye") +
                                 Tlv(0x8A, "1.3.6.1.4.1.1466.20036"))),
       {},
       kNetworkError + "ldap: the server ended the connection (LDAP Result Code 2 "
                       "\"Protocol Error\": "
                       "bye)",
       true},
      {"a message longer than the bound",
       std::string("\x30\x84\x08\x00\x00\x01", 6),
       {},
       kNetworkError + "ldap: a message from the server is larger than 134217728 bytes "
                       "or has no usable length",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pair pair = Connect();
    Send(pair, c.answer);
    const Reply reply = Search(pair.conn);
    EXPECT_EQ(reply.err.Text(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(reply.entries, c.entries);
    }
    EXPECT_EQ(pair.conn.state->lost, c.lost);
  }
}

TEST(LdapExchangeTest, MessageIdsCountFromOneAndALostConnectionSendsNothingMore) {
  const Pair pair = Connect();
  Send(pair, BindResponse(1, 0) + SearchDone(2, 0));
  EXPECT_FALSE(Exchange(pair.conn, [](int id) {
                 return EncodeSimpleBind(id, "cn=proxy,o=org", "secret");
               }).err);
  EXPECT_FALSE(Search(pair.conn).err);
  const std::string bind = ReadMessage(pair.peer.get());
  const std::string search = ReadMessage(pair.peer.get());
  EXPECT_EQ(MessageId(bind), 1);
  EXPECT_EQ(OperationTag(bind), 0x60);
  EXPECT_EQ(MessageId(search), 2);
  EXPECT_EQ(OperationTag(search), 0x63);

  // The peer hangs up: the loss is told once with its cause, then as closed.
  shutdown(pair.peer.get(), SHUT_WR);
  EXPECT_EQ(Search(pair.conn).err.Text(), kNetworkError + "EOF");
  EXPECT_EQ(Search(pair.conn).err.Text(), kNetworkError + "ldap: connection closed");
  shutdown(TransportFd(pair.conn), SHUT_WR);
  EXPECT_EQ(MessageId(ReadMessage(pair.peer.get())), 3);
  EXPECT_EQ(ReadMessage(pair.peer.get()), "") << "a request went out after the loss";
}

}  // namespace
}  // namespace velquor
