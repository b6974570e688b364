// The LDAP exchange against hand-made answers on a socket pair: what the
// reader collects, passes over and refuses, and how a lost connection
// reports itself afterwards.
#include "ldap_exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "ldap_ber.h"
#include "ldap_request.h"
#include "tls_layer.h"

namespace velquor {
namespace {

using namespace std::string_literals;

using testing::BerNumber;
using testing::BindResponse;
using testing::Controls;
using testing::kFiveOctetLength;
using testing::kIndefiniteLength;
using testing::kTenOctetTag;
using testing::LdapMessage;
using testing::LdapResult;
using testing::MessageId;
using testing::OctetString;
using testing::OperationTag;
using testing::ReadMessage;
using testing::ResultOf;
using testing::SearchDone;
using testing::SearchEntry;
using testing::Tlv;

// The cases expect this in front of the error for an unreadable message, an oversized one, a
// notice of disconnection and a connection that has ended. It also begins with "LDAP Result Code",
// so the check on Code() in the table's loop expects a code for these failures just as for a
// result the server sent.
const std::string kNetworkError = "LDAP Result Code 200 \"Network Error\": ";

// A connection whose other end is the test's: it reads the requests and
// writes the answers.
struct Pair {
  LdapConn conn;
  Fd peer;
};

// Makes a connected pair of local stream sockets, so the exchange runs over real descriptors
// without a network or a server. The first descriptor goes to the connection under test, the
// second stays with the test. The checks are EXPECT and not ASSERT because a fatal assertion
// returns without a value, which a function returning a Pair cannot do.
Pair Connect() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  NewConn created = NewConnOnSocket(Fd(fds[0]));
  EXPECT_FALSE(created.err) << created.err.Text();
  return {std::move(created.conn), Fd(fds[1])};
}

// The tests call this before the request goes out, so one thread can play both ends: the bytes
// wait in the socket's buffer until the exchange reads them. An answer therefore has to be small
// enough for that buffer, or the write would block with nobody reading. A failed ASSERT leaves
// only this function; the test that called it carries on.
void Send(const Pair& pair, const std::string& bytes) {
  ASSERT_TRUE(testing::WriteMessage(pair.peer.get(), bytes));
}

// Sends a request of this kind, as the tool does, and waits for its result.
Reply Ask(const LdapConn& conn, const RequestKind& kind) {
  // With a single match the filter is encoded as that match alone, not inside an OR. The filter
  // and the change are built whatever the kind, although a call encodes one of them at most. The
  // lambda holds them by reference, so they have to live until Exchange returns.
  const Filter filter{{{"objectClass", "KSQServer"}}};
  const Modification change{ModifyOp::kReplace, "telemetry-server-info", {"cn=a"}};
  // The message ID is not chosen here: Exchange passes it in, and the encoders put it into the
  // request. Hand-made answers have to foresee it. The first request on a fresh connection gets 1,
  // which is why nearly all answers in the table carry ID 1.
  return Exchange(conn, kind, [&](int id) {
    switch (kind.result_tag) {
      // The labels are allowed because the RequestKind constants are constexpr. The four kinds
      // have four different result tags, so the tag is enough to choose the encoder.
      case kBindRequest.result_tag:
        return EncodeSimpleBind(id, "cn=proxy,o=org", "secret");
      case kModifyRequest.result_tag:
        return EncodeModify(id, "o=org", change);
      case kStartTlsRequest.result_tag:
        return EncodeStartTls(id);
      // Searches arrive here, and so would a new kind of request until it gets a case of its own.
      default:
        return EncodeBaseSearch(id, "o=org", filter, "networkAddress");
    }
  });
}

Reply Search(const LdapConn& conn) { return Ask(conn, kSearchRequest); }

// An entry of one attribute whose SET of values is given whole, followed
// inside the attribute by `after`.
std::string EntryWithSet(const std::string& set, const std::string& after = "") {
  // 0x64 is the tag of a search result entry, the outer 0x30 the list of attributes and the inner
  // 0x30 the one attribute. The lengths of all three count `after`, so only the SET's own length
  // tells where the values stop. Example: the SET holds 04 05 "abc", a value of five bytes with
  // three present, and `after` is "de". A reader bounded by the attribute would accept "abcde";
  // one bounded by the SET has to refuse it.
  return LdapMessage(
      1,
      Tlv(0x64, OctetString("cn=a") +
                    Tlv(0x30, Tlv(0x30, OctetString("networkAddress") + set + after))));
}

TEST(LdapExchangeTest, AnswersToEachKindOfRequest) {
  // A well-formed control in its 0xA0 container: a type, a criticality of TRUE (0xFF) and a value.
  // It follows the operation inside the message, and a result carrying it must still count as a
  // success.
  const std::string control =
      Tlv(0xA0, Tlv(0x30, OctetString("1.2.3") + Tlv(0x01, "\xFF") + OctetString("v")));
  // 0x73 is application tag 19, a search reference. A search passes over it, while a modify must
  // report it as an unexpected response.
  const std::string reference = LdapMessage(1, Tlv(0x73, OctetString("ldap://x/")));
  const std::string intermediate = LdapMessage(1, Tlv(0x79, ""));
  // The second value has a NUL inside, so its length of 4 is given by hand: 'v', NUL, space, '2'.
  // Built from the bare literal it would end after the 'v', and the test could not tell whether
  // the reader keeps the bytes after a NUL.
  const std::string entry =
      SearchEntry(1, "cn=a", "networkAddress", {"v1", std::string("v\0 2", 4)});
  const std::string invalid = kNetworkError + "Invalid packet format";
  // This text has no result code in front, so the loop expects Code() to be empty for it, unlike
  // for `invalid`.
  const std::string decoding = "failed to decode child control: Decoding error";
  // Each case is one request and the complete bytes the server sends back. In the first case the
  // done with ID 5 and the entry with ID 9 belong to other requests, so neither may end the search
  // or add to it. What remains is the entry with two values, the entry with none, and the done
  // with ID 1 that ends the search.
  const struct {
    const char* what;
    // A reference is enough, since the constants it is bound to live as long as the program.
    const RequestKind& asked;
    // One or more messages back to back. Broken ones announce more than they hold: the control 30
    // 07 is followed by the five bytes of OctetString("1.2"), two short of its seven. Where a
    // length byte precedes "abc" the literal is split, because \x05abc would be read as a single
    // hex escape. The s suffix on "\x00" keeps the zero byte, which a plain C string would drop.
    std::string answer;
    // Compared only when no error is expected, so the empty lists in the failing cases say nothing
    // about what the reply then holds. An entry without values still counts: it is expected as an
    // empty entry and not left out.
    std::vector<Entry> entries;
    // For an unexpected response the number in the text is the low five bits of the tag byte: 0x61
    // gives 1, 0x67 gives 7, 0x73 gives 19, 0x78 gives 24 and 0x42 gives 2.
    std::string error;  // empty for success
    // False while the fault stays inside a message whose length and ID could be read, since the
    // next message can still be found. True when the framing, the ID or the operation is missing
    // or unreadable, when the server announces the end, or when a message is too long. The last
    // case announces 0x08000001 bytes, one more than the bound of 134217728, and sends the header
    // alone, so the refusal has to come from the length and not from the contents.
    bool lost;
  } cases[] = {
      {"entries among references, intermediates and other IDs, with controls",
       kSearchRequest,
       SearchDone(5, 0) + reference + entry + intermediate +
           SearchEntry(9, "cn=b", "networkAddress", {"other"}) +
           SearchEntry(1, "cn=c", "networkAddress", {}) +
           LdapMessage(1, Tlv(0x65, ResultOf(0)) + control),
       {{{"v1", std::string("v\0 2", 4)}}, {{}}},
       "",
       false},
      {"answers of other kinds inside a search are passed over",
       kSearchRequest,
       LdapResult(1, 0x67, 0) + LdapResult(1, 0x61, 0) + LdapMessage(1, Tlv(0x42, "")) +
           entry + SearchDone(1, 0),
       {{{"v1", std::string("v\0 2", 4)}}},
       "",
       false},
      {"a modify answered by a bind response",
       kModifyRequest,
       BindResponse(1, 0),
       {},
       "ldap: unexpected response (application 1) to a modify request",
       false},
      {"a modify answered by an extended response with code 17",
       kModifyRequest,
       LdapResult(1, 0x78, 17),
       {},
       "ldap: unexpected response (application 24) to a modify request",
       false},
      {"a modify answered by a message of an unknown tag",
       kModifyRequest,
       LdapMessage(1, Tlv(0x42, "")),
       {},
       "ldap: unexpected response (application 2) to a modify request",
       false},
      {"a modify answered by a search reference",
       kModifyRequest,
       reference,
       {},
       "ldap: unexpected response (application 19) to a modify request",
       false},
      {"a modify after an intermediate response and other IDs",
       kModifyRequest,
       BindResponse(4, 0) + intermediate + LdapResult(1, 0x67, 0),
       {},
       "",
       false},
      {"a bind answered by a modify response",
       kBindRequest,
       LdapResult(1, 0x67, 0),
       {},
       "ldap: unexpected response (application 7) to a bind request",
       false},
      {"StartTLS answered by a bind response",
       kStartTlsRequest,
       BindResponse(1, 0),
       {},
       "ldap: unexpected response (application 1) to a StartTLS request",
       false},
      {"StartTLS answered with a response name and value",
       kStartTlsRequest,
       LdapMessage(1, Tlv(0x78, ResultOf(0) + Tlv(0x8A, "1.3.6.1.4.1.1466.20037") +
                                    Tlv(0x8B, "v"))),
       {},
       "",
       false},
      {"a bind answered with SASL credentials",
       kBindRequest,
       LdapMessage(1, Tlv(0x61, ResultOf(0) + Tlv(0x87, ""))),
       {},
       "",
       false},
      {"a referral with its URLs",
       kSearchRequest,
       LdapMessage(1,
                   Tlv(0x65, BerNumber(10, 0x0A) + OctetString("") + OctetString("see") +
                                 Tlv(0xA3, OctetString("ldap://x/")))),
       {},
       "LDAP Result Code 10 \"Referral\": see",
       false},
      {"another unsolicited notification, then a message with a NUL inside",
       kSearchRequest,
       LdapMessage(0, Tlv(0x78, ResultOf(0) + Tlv(0x8A, "1.2.3"))) +
           LdapResult(1, 0x65, 32, std::string("before\0after", 12)),
       {},
       "LDAP Result Code 32 \"No Such Object\": " + std::string("before\0after", 12),
       false},
      {"a result code with its message",
       kSearchRequest,
       LdapResult(1, 0x65, 32, "no such entry"),
       {},
       "LDAP Result Code 32 \"No Such Object\": no such entry",
       false},
      {"an entry that cannot be read",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, Tlv(0x30, "")))) +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"a value that runs past its SET",
       kSearchRequest,
       EntryWithSet(Tlv(0x31,
                        "\x04\x05"
                        "abc")) +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"a value that runs into the bytes after its SET",
       kSearchRequest,
       EntryWithSet(Tlv(0x31,
                        "\x04\x05"
                        "abc"),
                    "de") +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"a second value that runs past its SET",
       kSearchRequest,
       EntryWithSet(Tlv(0x31, OctetString("13#ldap:a") + "\x04\x05"
                                                         "abc"),
                    "de") +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"a SET with a byte left over",
       kSearchRequest,
       EntryWithSet(Tlv(0x31, OctetString("v") + "\x04")) + SearchDone(1, 0),
       {},
       invalid,
       false},
      {"an attribute with bytes after its SET",
       kSearchRequest,
       EntryWithSet(Tlv(0x31, OctetString("v")), OctetString("w")) + SearchDone(1, 0),
       {},
       invalid,
       false},
      {"an attribute that runs past the entry's attributes",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") +
                                    Tlv(0x30, std::string("\x30\x09", 2) +
                                                  OctetString("t") + Tlv(0x31, "")))) +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"an entry with bytes after its attributes",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, "") + OctetString("x"))) +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"a result without its texts",
       kSearchRequest,
       LdapMessage(1, Tlv(0x65, BerNumber(0, 0x0A))),
       {},
       invalid,
       false},
      {"a result with bytes left over",
       kBindRequest,
       LdapMessage(1, Tlv(0x61, ResultOf(0) + BerNumber(1))),
       {},
       invalid,
       false},
      {"a message with bytes after its result",
       kModifyRequest,
       LdapMessage(1, Tlv(0x67, ResultOf(0)) + BerNumber(1)),
       {},
       invalid,
       false},
      {"a message with bytes after its controls",
       kBindRequest,
       LdapMessage(1, Tlv(0x61, ResultOf(0)) + control + BerNumber(1)),
       {},
       invalid,
       false},
      {"a control that cannot be decoded",
       kSearchRequest,
       LdapMessage(1, Tlv(0x65, ResultOf(0)) + Tlv(0xA0, Tlv(0x30, ""))),
       {},
       decoding,
       false},
      {"a control that runs past its container",
       kBindRequest,
       LdapMessage(1,
                   Tlv(0x61, ResultOf(0)) + Tlv(0xA0, "\x30\x07" + OctetString("1.2"))),
       {},
       decoding,
       false},
      {"a control with a byte left over",
       kBindRequest,
       LdapMessage(1, Tlv(0x61, ResultOf(0)) + Controls(OctetString("1.2") + "\x04")),
       {},
       decoding,
       false},
      {"an INTEGER where the criticality stands",
       kBindRequest,
       LdapMessage(1,
                   Tlv(0x61, ResultOf(0)) + Controls(OctetString("1.2") + BerNumber(1))),
       {},
       decoding,
       false},
      {"an entry whose control holds an INTEGER where the criticality stands",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, "")) +
                          Controls(OctetString("1.2") + BerNumber(1))) +
           SearchDone(1, 0),
       {},
       decoding,
       false},
      {"an entry whose control runs past its container",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, "")) +
                          Tlv(0xA0, "\x30\x07" + OctetString("1.2"))) +
           SearchDone(1, 0),
       {},
       decoding,
       false},
      {"a criticality after the value",
       kBindRequest,
       LdapMessage(
           1, Tlv(0x61, ResultOf(0)) +
                  Controls(OctetString("1.2") + OctetString("v") + Tlv(0x01, "\xFF"))),
       {},
       decoding,
       false},
      // Over a search's messages the worst fault is told: an unreadable entry
      // or result, then a control, then bytes left after a message.
      {"an entry with bytes after it, then a done whose control cannot be decoded",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, "")) + OctetString("x")) +
           LdapMessage(1, Tlv(0x65, ResultOf(0)) + Tlv(0xA0, Tlv(0x30, ""))),
       {},
       decoding,
       false},
      {"an entry whose control cannot be decoded, then a done that cannot be read",
       kSearchRequest,
       LdapMessage(
           1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, "")) + Tlv(0xA0, Tlv(0x30, ""))) +
           LdapMessage(1, Tlv(0x65, BerNumber(0, 0x0A))),
       {},
       invalid,
       false},
      // Each element must carry the tag the protocol gives it.
      {"a control whose criticality is FALSE in one byte",
       kBindRequest,
       LdapMessage(
           1, Tlv(0x61, ResultOf(0)) + Controls(OctetString("1.2") + Tlv(0x01, "\x00"s))),
       {},
       "",
       false},
      {"a result code tagged INTEGER",
       kBindRequest,
       LdapMessage(1, Tlv(0x61, BerNumber(0) + OctetString("") + OctetString(""))),
       {},
       invalid,
       false},
      {"a matched DN that is an INTEGER",
       kModifyRequest,
       LdapMessage(1, Tlv(0x67, BerNumber(0, 0x0A) + BerNumber(1) + OctetString(""))),
       {},
       invalid,
       false},
      {"a diagnostic message that is a UTF8String",
       kSearchRequest,
       LdapMessage(1, Tlv(0x65, BerNumber(32, 0x0A) + OctetString("") + Tlv(0x0C, "x"))),
       {},
       invalid,
       false},
      {"an entry DN that is an INTEGER",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, BerNumber(1) + Tlv(0x30, ""))) + SearchDone(1, 0),
       {},
       invalid,
       false},
      {"attributes in a SET",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x31, ""))) + SearchDone(1, 0),
       {},
       invalid,
       false},
      {"an attribute that is a SET",
       kSearchRequest,
       LdapMessage(
           1, Tlv(0x64, OctetString("cn=a") +
                            Tlv(0x30, Tlv(0x31, OctetString("t") + Tlv(0x31, ""))))) +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"an attribute type that is an INTEGER",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") +
                                    Tlv(0x30, Tlv(0x30, BerNumber(1) + Tlv(0x31, ""))))) +
           SearchDone(1, 0),
       {},
       invalid,
       false},
      {"values in a SEQUENCE",
       kSearchRequest,
       EntryWithSet(Tlv(0x30, OctetString("v"))) + SearchDone(1, 0),
       {},
       invalid,
       false},
      {"an INTEGER where a value stands",
       kSearchRequest,
       EntryWithSet(Tlv(0x31, OctetString("v") + BerNumber(7))) + SearchDone(1, 0),
       {},
       invalid,
       false},
      {"a criticality of two bytes",
       kBindRequest,
       LdapMessage(1, Tlv(0x61, ResultOf(0)) +
                          Controls(OctetString("1.2") + Tlv(0x01, "\x00\xFF"s))),
       {},
       decoding,
       false},
      {"a criticality of no byte",
       kBindRequest,
       LdapMessage(1,
                   Tlv(0x61, ResultOf(0)) + Controls(OctetString("1.2") + Tlv(0x01, ""))),
       {},
       decoding,
       false},
      {"a control type that is an INTEGER",
       kModifyRequest,
       LdapMessage(1, Tlv(0x67, ResultOf(0)) + Controls(BerNumber(1))),
       {},
       decoding,
       false},
      {"a control that is a SET",
       kBindRequest,
       LdapMessage(1, Tlv(0x61, ResultOf(0)) + Tlv(0xA0, Tlv(0x31, OctetString("1.2")))),
       {},
       decoding,
       false},
      {"an entry whose control's criticality has two bytes",
       kSearchRequest,
       LdapMessage(1, Tlv(0x64, OctetString("cn=a") + Tlv(0x30, "")) +
                          Controls(OctetString("1.2") + Tlv(0x01, "\x00\xFF"s))) +
           SearchDone(1, 0),
       {},
       decoding,
       false},
      {"a message ID tagged ENUMERATED",
       kBindRequest,
       Tlv(0x30, BerNumber(1, 0x0A) + Tlv(0x61, ResultOf(0))),
       {},
       invalid,
       true},
      {"a message ID that is an OCTET STRING",
       kBindRequest,
       Tlv(0x30, OctetString("\x01") + Tlv(0x61, ResultOf(0))),
       {},
       invalid,
       true},
      {"a message without an operation",
       kSearchRequest,
       Tlv(0x30, BerNumber(1)),
       {},
       invalid,
       true},
      {"no LDAP message at all", kSearchRequest, OctetString("hello"), {}, invalid, true},
      {"an indefinite length", kSearchRequest, kIndefiniteLength, {}, invalid, true},
      {"a length of five octets", kSearchRequest, kFiveOctetLength, {}, invalid, true},
      {"a tag of ten octets", kSearchRequest, kTenOctetTag, {}, invalid, true},
      {"a notice of disconnection",
       kSearchRequest,
       LdapMessage(0,
                   Tlv(0x78, BerNumber(2, 0x0A) + OctetString("") + OctetString("bye") +
                                 Tlv(0x8A, "1.3.6.1.4.1.1466.20036"))),
       {},
       kNetworkError + "ldap: the server ended the connection (LDAP Result Code 2 "
                       "\"Protocol Error\": "
                       "bye)",
       true},
      {"a message longer than the bound",
       kSearchRequest,
       std::string("\x30\x84\x08\x00\x00\x01", 6),
       {},
       kNetworkError + "ldap: a message from the server is larger than 134217728 bytes",
       true},
  };
  // A new connection for each case keeps them independent: the message ID starts at 1 again, and a
  // connection marked lost cannot spoil the next case.
  for (const auto& c : cases) {
    // Puts the case's description into any failure below, as the line numbers are the same for all
    // cases.
    SCOPED_TRACE(c.what);
    const Pair pair = Connect();
    Send(pair, c.answer);
    // Nothing follows: a reader that waits for more meets the end instead.
    shutdown(pair.peer.get(), SHUT_WR);
    // Only the peer's sending direction was shut down, so the request can still be written.
    // Closing the peer altogether would make that write fail, and the case would test the wrong
    // error.
    const Reply reply = Ask(pair.conn, c.asked);
    EXPECT_EQ(reply.err.Text(), c.error);
    // Only results and failures below LDAP carry a code.
    EXPECT_EQ(reply.err.Code().has_value(), c.error.rfind("LDAP Result Code", 0) == 0);
    // On an error the text, the code and the lost flag are the whole expectation.
    if (c.error.empty()) {
      EXPECT_EQ(reply.entries, c.entries);
    }
    // Checked for successes too: a request that went well must leave the connection usable.
    EXPECT_EQ(pair.conn.state->lost, c.lost);
  }
}

TEST(LdapExchangeTest, MessageIdsCountFromOneAndALostConnectionSendsNothingMore) {
  const Pair pair = Connect();
  // Both answers are queued before either request is sent. The bind must stop reading after the
  // message with ID 1 and leave the one with ID 2 for the search; were it lost with the first, the
  // search would wait for an answer that never comes.
  Send(pair, BindResponse(1, 0) + SearchDone(2, 0));
  EXPECT_FALSE(Ask(pair.conn, kBindRequest).err);
  EXPECT_FALSE(Search(pair.conn).err);
  // The two requests have been waiting in the peer's buffer, in the order they were sent, so they
  // can be read after both exchanges are over.
  const std::string bind = ReadMessage(pair.peer.get());
  const std::string search = ReadMessage(pair.peer.get());
  EXPECT_EQ(MessageId(bind), 1);
  // 0x60 is the tag of a bind request, application 0 in constructed form; 0x63 below is
  // application 3, a search request.
  EXPECT_EQ(OperationTag(bind), 0x60);
  EXPECT_EQ(MessageId(search), 2);
  EXPECT_EQ(OperationTag(search), 0x63);

  // The peer hangs up: the loss is told once with its cause, then as closed.
  shutdown(pair.peer.get(), SHUT_WR);
  // This search is still written, as nothing has shown the loss yet; it meets the end of the
  // stream when it reads for its answer. The next one finds the connection already marked and
  // fails with the other text.
  EXPECT_EQ(Search(pair.conn).err.Text(), kNetworkError + "EOF");
  EXPECT_EQ(Search(pair.conn).err.Text(), kNetworkError + "ldap: connection closed");
  // Ends the tool's sending direction, so that the peer's reads below come to an end. Without it
  // the last ReadMessage would block, because the connection is still open and no further request
  // is due.
  shutdown(TransportFd(pair.conn), SHUT_WR);
  // ID 3 is the search that ran into the end of the stream. An empty read after it shows that the
  // fourth request never reached the socket.
  EXPECT_EQ(MessageId(ReadMessage(pair.peer.get())), 3);
  EXPECT_EQ(ReadMessage(pair.peer.get()), "") << "a request went out after the loss";
}

}  // namespace
}  // namespace velquor
