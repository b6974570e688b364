// Failure drills: the real binary against a directory server that goes away,
// peers that answer badly, a full log file system, a flood of credential
// output and a log file shared by two runs. Whatever happens, the run ends
// with its status and its log lines, and nothing it wrote is lost or torn.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fd.h"
#include "paths.h"
#include "sandbox.h"
#include "tls_ldap_peer.h"

namespace velquor::e2e {
namespace {

using Messages = std::vector<std::string>;
using Values = std::vector<std::string>;
using velquor::testing::Controls;
using velquor::testing::kFiveOctetLength;
using velquor::testing::kIndefiniteLength;
using velquor::testing::kTenOctetTag;
using velquor::testing::ResultOf;

constexpr char kRecord[] = "telemetry-server-info";
constexpr char kWeb[] = "ou=web,o=org";
constexpr char kBound[] = "ldap admin bind succeeded";
// In the spelling a registration stores and the walk logs. Tests that preset the record themselves
// use the lower-case form, and the expected log then repeats that form, so the two spellings are
// not interchangeable in the expectations.
constexpr char kThisServerDn[] = "CN=srv1,OU=web,O=org";
constexpr char kFoundAddress[] = "127.0.0.1:19000";
// A std::string rather than a char array, so that the cases can append literals with +. Code 200
// stands here for failures of the connection itself, not for a code that a peer in these tests has
// sent.
const std::string kNetworkError = "LDAP Result Code 200 \"Network Error\": ";
// Expected for a search tried after the connection is known to be gone; the request that was
// waiting when it went gets the EOF text instead. It is built from kNetworkError and so must stay
// below it, as initialization follows the order of definition.
const std::string kConnectionClosed = kNetworkError + "ldap: connection closed";

Messages Concat(std::initializer_list<Messages> parts) {
  Messages all;
  for (const Messages& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs the tool. A run that hangs is killed after a generous while, and
// then shows as ended by a signal rather than stalling the suite.
RunResult RunGuarded(const std::vector<std::string>& args,
                     const std::optional<std::string>& admin_passwd = std::nullopt) {
  // The timeout program stands in front of the tool, so the tool's arguments must be appended
  // after its path. Killing with KILL cannot be caught or ignored by the tool.
  Command command{
      {"timeout", "--signal=KILL", "120", ToolPath()}, EnvironmentWith(admin_passwd), ""};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  RunResult run = RunCommand(command);
  // Relies on the shell's convention of 128 plus the signal number, so a KILL shows as 137 while
  // the tool's own 0 and 1 stay below. It is an EXPECT because a fatal gtest assertion cannot be
  // used in a function that returns a value.
  EXPECT_LT(run.status, 128) << "the tool crashed or hung; stderr: " << run.err;
  return run;
}

// Points the search at 127.0.0.1:<port>. The server name is also this
// server's common name in the walk, so the first level is CN=srv1:<port>.
void SearchAt(int port) {
  // A fatal failure in here leaves this helper and not the test, which is why the callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE once more. The context is written with dots, and the tool logs
  // it with commas.
  ASSERT_NO_FATAL_FAILURE(WriteQvdConf("qvd.server-name=srv1:" + std::to_string(port) +
                                       "\nqvd.server-context=OU=web.O=org\n"
                                       "base.tree-name=CORP\n"));
}

std::string OwnLevel(int port) {
  // With port 40000 this gives CN=srv1:40000,OU=web,O=org, the DN that a search set up by SearchAt
  // asks for first.
  return "CN=srv1:" + std::to_string(port) + ",OU=web,O=org";
}

std::string NotFound(std::string_view ctx) {
  // What the walk logs for a level whose search succeeded without yielding the record. A level
  // that failed logs its error text instead, so the expectations can tell the two apart.
  return std::string("Attribute telemetry-server-info not found, ctx ") +
         std::string(ctx);
}

using DrillTest = SandboxTest;

// ---- The directory goes away

// Relays the tool's LDAP from TLS to slapd's plain port, one exchange at a
// time, and stops slapd when the tool sends its request number stop_at (0
// is the bind): slapd is gone while the tool waits for that answer, and its
// end of the connection closes as it would without the relay.
void RelayToSlapd(SSL* ssl, int stop_at) {
  // Held by an Fd, so the connection to slapd is closed on whichever return below ends the relay.
  const Fd slapd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(389);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(slapd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "relay: cannot reach slapd: " << std::strerror(errno);
    return;
  }
  // k counts the tool's requests on this connection. A stop_at of -1 matches none of them, which
  // is how a case leaves slapd running.
  for (int k = 0;; ++k) {
    const std::string request = ReadMessage(ssl);
    if (request.empty()) return;  // the tool has ended
    // Stopping before the request is passed on guarantees that it goes unanswered: slapd cannot
    // have replied already.
    if (k == stop_at) StopSlapd();
    // A first write to a connection whose other end has closed may still succeed, so the loss can
    // show up here or as the empty read below. Both hang up on the tool, and it sees the same
    // thing either way.
    if (!WriteMessage(slapd.get(), request)) return HangUp(ssl);
    // Entries and references come before the one message that ends the answer.
    for (unsigned char op = 0x64; op == 0x64 || op == 0x73;) {
      // The loop variable starts at 0x64 so that at least one answer is read. A search passes on
      // its 0x64 entries and 0x73 references and stops after the 0x65 that ends them; a bind stops
      // after its single 0x61.
      const std::string response = ReadMessage(slapd.get());
      // Also the way out for a request that has no answer, such as an unbind: slapd closes the
      // connection and the read comes back empty.
      if (response.empty()) return HangUp(ssl);
      WriteMessage(ssl, response);
      op = OperationTag(response);
    }
  }
}

TEST_F(DrillTest, DirectoryStoppedDuringTheWalkFailsEveryFurtherLevel) {
  // The first level is CN=srv1:<port>, a name that has no entry in slapd. The empty diagnostic
  // message leaves the colon and space at the end of the line.
  const std::string no_such_object = "LDAP Result Code 32 \"No Such Object\": ";
  const std::string lost = kNetworkError + "EOF";
  // The walk has three levels: the server's own name, OU=web and O=org. It goes on after a level
  // fails, so with slapd stopped at the first search the log shows the EOF once and then a closed
  // connection for the other two levels.
  const struct {
    const char* what;
    // Request 0 is the bind, 1 the search at the server's own name, 2 the one at OU=web, and 3 the
    // read of the server object that the record names. A failure at 3 ends the search instead of
    // resuming the walk at O=org.
    int stop_at;
    Messages log;
    int status;
    std::string out;
  } cases[] = {
      {"never stopped: the record on the parent is found",
       -1,
       {kBound, no_such_object, "Telemetry server cn=srv1,ou=web,o=org",
        "Telemetry server 127.0.0.1", std::string("Telemetry server ") + kFoundAddress,
        kFoundAddress},
       0,
       kFoundAddress},
      {"stopped before the bind is answered",
       0,
       {"Bind failed for user: cn=proxy,o=org, err: " + lost,
        "Error getting ldap connection  " + lost},
       1,
       ""},
      {"stopped after the bind",
       1,
       {kBound, lost, kConnectionClosed, kConnectionClosed},
       1,
       ""},
      {"stopped after the first level",
       2,
       {kBound, no_such_object, lost, kConnectionClosed},
       1,
       ""},
      {"stopped before the record's server object is read",
       3,
       {kBound, no_such_object, "Telemetry server cn=srv1,ou=web,o=org",
        "Telemetry server ", "Telemetry server error " + lost},
       1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // The case before may have stopped slapd, and SetRecord needs it running. The order of these
    // set-up steps matters for that reason.
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {"cn=srv1,ou=web,o=org"}));
    TlsLdapPeer relay(PkiFile("server.pem"), PkiFile("server.key"),
                      [&c](SSL* ssl, int) { RelayToSlapd(ssl, c.stop_at); });
    // The port is known once the relay listens, so the configuration has to be written after the
    // relay is made, and after ResetLayout.
    ASSERT_NO_FATAL_FAILURE(SearchAt(relay.Port()));

    const RunResult run = RunGuarded({"-search"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), c.log);
    // The loss of the directory must not make the tool connect a second time.
    EXPECT_EQ(relay.Connections(), 1);
    // Proves that the run really reached the request at which the case stops slapd. Without it a
    // tool that gave up earlier could pass unnoticed.
    EXPECT_EQ(SlapdRunning(), c.stop_at < 0);
  }
}

TEST_F(DrillTest, DirectoryStoppedDuringARetryPauseEndsTheRegistration) {
  SlapdOptions options;
  // Without the attribute in its schema slapd refuses the update with code 17, and that is the
  // error the tool answers with a pause and another attempt.
  options.telemetry_attr = false;
  ASSERT_NO_FATAL_FAILURE(RestartSlapd(options));
  // The run needs its own thread because slapd has to stop in the middle of it. With a deferred
  // launch the tool would not start before get(), and the wait below would never see the retry
  // line or a finished run.
  std::future<RunResult> running = std::async(std::launch::async, [] {
    return RunGuarded({"-register", "-u", kAdminDn, "-c", kWeb}, kAdminPassword);
  });
  // The retry line is written just before the pause of five seconds, which
  // leaves slapd ample time to stop before the next attempt.
  while (Count(ReadFile(paths::kLogFile).value_or(""), "retry after 5 sec") == 0 &&
         running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  // The loop also ends when the run is over, so a tool that never logs the retry fails the
  // comparisons below instead of hanging the test. Should this assertion fail, the destructor of
  // the future still waits for the run to end.
  ASSERT_NO_FATAL_FAILURE(StopSlapd());
  const RunResult run = running.get();

  const std::string undefined =
      "LDAP Result Code 17 \"Undefined Attribute Type\": "
      "telemetry-server-info: attribute type undefined";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // One retry line and then the failure: a lost connection ends the registration at once, unlike
  // the undefined attribute, which earned another attempt.
  EXPECT_EQ(LogMessages(),
            (Messages{"ZEK server dn CN=srv1,OU=web,O=org",
                      "velquor server  CN=srv1,OU=web,O=org", kBound,
                      "Failed to update entry:ou=web,o=org, retry after 5 sec, err:" +
                          undefined,
                      "Failed to add telemetry to velquor " + kNetworkError + "EOF"}));
}

// ---- Peers that answer badly

// Answers the bind with success and then each further request with the
// next of the answers (given the request's message ID); hangs up after them.
TlsLdapPeer::Script BindThenAnswer(
    std::vector<std::function<std::string(int id)>> answers) {
  // The answers are moved into the script, so it does not depend on anything local to the caller.
  // An empty list makes the peer hang up right after a successful bind.
  return [answers = std::move(answers)](SSL* ssl, int) {
    const std::string bind = ReadMessage(ssl);
    // The answer must carry the ID of the request it belongs to, so it is taken from the bind just
    // read.
    if (bind.empty() || !WriteMessage(ssl, BindResponse(MessageId(bind), 0))) return;
    for (const auto& answer : answers) {
      const std::string request = ReadMessage(ssl);
      // One answer may hold several messages in a row, such as an entry and its search done; they
      // go out together in reply to a single request.
      if (request.empty() || !WriteMessage(ssl, answer(MessageId(request)))) return;
    }
    HangUp(ssl);
  };
}

TEST_F(DrillTest, MalformedTruncatedOrClosedAnswersEndTheSearchWithStatus1) {
  using Answer = std::function<std::string(int id)>;
  // Written in place of the bind response; then the peer hangs up, with a
  // close-notify when polite.
  const std::string invalid = kNetworkError + "Invalid packet format";
  // What the tool reports when the peer closes in an orderly way in the middle of a message or
  // before one.
  const std::string eof = kNetworkError + "EOF";
  // Most cases keep the lengths of the message right and spoil one element inside it. The error
  // then tells how far decoding got: a bad control has a text of its own, and a fault in the
  // result itself is an invalid packet.
  const struct {
    const char* what;
    Answer answer;
    // With a close-notify the tool sees a plain EOF; without it the TLS layer reports an
    // unexpected eof. The two cases of a message cut short differ in this flag alone.
    bool polite;
    std::string error;
  } bind_cases[] = {
      {"not an LDAP message", [](int) { return OctetString("hello"); }, true, invalid},
      {"a message without an operation", [](int id) { return Tlv(0x30, BerNumber(id)); },
       true, invalid},
      {"a result without its texts",
       [](int id) { return LdapMessage(id, Tlv(0x61, BerNumber(0, 0x0A))); }, true,
       invalid},
      {"a control that cannot be decoded",
       [](int id) {
         // A complete successful result, so that the fault lies in the control alone: its SEQUENCE
         // is empty and lacks even the control type. Success code or not, the bind must fail.
         const std::string result =
             BerNumber(0, 0x0A) + OctetString("") + OctetString("");
         return LdapMessage(id, Tlv(0x61, result) + Tlv(0xA0, Tlv(0x30, "")));
       },
       true, "failed to decode child control: Decoding error"},
      {"a control that runs past its container",
       [](int id) {
         // The control's SEQUENCE claims 7 bytes, but the element for 1.2 takes 5: a tag, a length
         // and three characters.
         return LdapMessage(
             id, Tlv(0x61, ResultOf(0)) + Tlv(0xA0, "\x30\x07" + OctetString("1.2")));
       },
       true, "failed to decode child control: Decoding error"},
      {"an INTEGER where a control's criticality stands",
       [](int id) {
         // A criticality has to be a BOOLEAN, tag 0x01. An INTEGER of value 1 must not pass for
         // true.
         return LdapMessage(
             id, Tlv(0x61, ResultOf(0)) + Controls(OctetString("1.2") + BerNumber(1)));
       },
       true, "failed to decode child control: Decoding error"},
      // Elements of another tag than the protocol's.
      {"a message ID tagged ENUMERATED",
       [](int id) { return Tlv(0x30, BerNumber(id, 0x0A) + Tlv(0x61, ResultOf(0))); },
       true, invalid},
      {"a result code tagged INTEGER",
       [](int id) {
         // Value 0 as in a good answer, but with the INTEGER tag that BerNumber uses by default
         // instead of ENUMERATED, 0x0A. A decoder that looked at the value alone would take this
         // for a successful bind.
         return LdapMessage(id,
                            Tlv(0x61, BerNumber(0) + OctetString("") + OctetString("")));
       },
       true, invalid},
      {"a matched DN that is an INTEGER",
       [](int id) {
         return LdapMessage(
             id, Tlv(0x61, BerNumber(0, 0x0A) + BerNumber(1) + OctetString("")));
       },
       true, invalid},
      {"a diagnostic message that is a UTF8String",
       [](int id) {
         // The code is 49, yet the expected error is the invalid packet and not invalid
         // credentials: a result with a wrong tag in it is rejected whole, its code included.
         return LdapMessage(
             id, Tlv(0x61, BerNumber(49, 0x0A) + OctetString("") + Tlv(0x0C, "x")));
       },
       true, invalid},
      {"a control's criticality of two bytes",
       [](int id) {
         // A BOOLEAN has exactly one content byte. The length 2 is passed explicitly because the
         // string starts with a NUL, at which a plain literal would end.
         return LdapMessage(id, Tlv(0x61, ResultOf(0)) +
                                    Controls(OctetString("1.2") +
                                             Tlv(0x01, std::string("\x00\xFF", 2))));
       },
       true, "failed to decode child control: Decoding error"},
      {"a control's criticality of no byte",
       [](int id) {
         return LdapMessage(
             id, Tlv(0x61, ResultOf(0)) + Controls(OctetString("1.2") + Tlv(0x01, "")));
       },
       true, "failed to decode child control: Decoding error"},
      {"a control type that is an INTEGER",
       [](int id) {
         return LdapMessage(id, Tlv(0x61, ResultOf(0)) + Controls(BerNumber(1)));
       },
       true, "failed to decode child control: Decoding error"},
      {"a bind answered by a modify response",
       [](int id) { return LdapResult(id, 0x67, 0); }, true,
       "ldap: unexpected response (application 7) to a bind request"},
      {"a result with bytes left over",
       [](int id) { return LdapMessage(id, Tlv(0x61, ResultOf(0) + BerNumber(1))); },
       true, invalid},
      {"a diagnostic message with a NUL inside",
       [](int id) {
         // The length 9 keeps the NUL and what follows it in the message. In the log the NUL must
         // appear as the four characters \x00, so it can neither cut the line short nor reach the
         // file as a raw byte.
         return LdapMessage(id, Tlv(0x61, ResultOf(49, std::string("bad\0creds", 9))));
       },
       true, "LDAP Result Code 49 \"Invalid Credentials\": bad\\x00creds"},
      {"an indefinite length", [](int) { return kIndefiniteLength; }, true, invalid},
      {"a length of five octets", [](int) { return kFiveOctetLength; }, true, invalid},
      {"a tag of ten octets", [](int) { return kTenOctetTag; }, true, invalid},
      {"a message cut short", [](int id) { return BindResponse(id, 0).substr(0, 6); },
       true, eof},
      {"a message cut short, no close-notify",
       [](int id) { return BindResponse(id, 0).substr(0, 6); }, false,
       kNetworkError + "tls: unexpected eof while reading"},
      {"a length of 100 MB and little else",
       [](int) { return std::string("\x30\x84\x06\x00\x00\x00\x02\x01\x01", 9); }, true,
       eof},
      {"nothing at all", [](int) { return std::string(); }, true, eof},
  };
  for (const auto& c : bind_cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // The script refers to c, which outlives the peer: the peer is local to one pass of the loop
    // and c belongs to the table.
    TlsLdapPeer peer(PkiFile("server.pem"), PkiFile("server.key"), [&c](SSL* ssl, int) {
      const std::string bind = ReadMessage(ssl);
      WriteMessage(ssl, c.answer(MessageId(bind)));
      HangUp(ssl, c.polite);
    });
    ASSERT_NO_FATAL_FAILURE(SearchAt(peer.Port()));
    const RunResult run = RunGuarded({"-search"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // A failed bind is logged twice, once for the user and once for the connection, and no level
    // of the walk follows.
    EXPECT_EQ(LogMessages(),
              (Messages{"Bind failed for user: cn=proxy,o=org, err: " + c.error,
                        "Error getting ldap connection  " + c.error}));
    // The error must not lead to a second attempt on a new connection.
    EXPECT_EQ(peer.Connections(), 1);
  }

  // The bind succeeds; the walk's searches meet the fault.
  const struct {
    const char* what;
    std::vector<Answer> answers;
    // What the log holds after the line for the bind. It is a function because the first level's
    // DN contains the port, which is not known before the peer exists.
    std::function<Messages(int port)> levels;
  } search_cases[] = {
      {"closed right after the bind",
       {},
       [](int) {
         return Messages{kNetworkError + "EOF", kConnectionClosed, kConnectionClosed};
       }},
      {"a search result without its texts",
       {[](int id) { return LdapMessage(id, Tlv(0x65, BerNumber(0, 0x0A))); }},
       [](int) {
         // The message is complete and just its content is bad, so the connection stays in use.
         // The second level is still sent and meets the peer's hang-up as an EOF, and the third
         // finds the connection closed.
         return Messages{kNetworkError + "Invalid packet format", kNetworkError + "EOF",
                         kConnectionClosed};
       }},
      {"a search answer that is not an LDAP message",
       {[](int) { return OctetString("hello"); }},
       [](int) {
         // These bytes are not an LDAP message at all, and the tool ends the connection itself.
         // The second level therefore reports it closed already, where the case above has an EOF.
         return Messages{kNetworkError + "Invalid packet format", kConnectionClosed,
                         kConnectionClosed};
       }},
      {"an entry cut short",
       {[](int id) {
         const std::string entry = SearchEntry(id, "cn=x", kRecord, {"cn=y"});
         // The outer length still counts the three bytes that are cut off, so the tool waits for
         // them and meets the end of the stream instead.
         return entry.substr(0, entry.size() - 3);
       }},
       [](int) {
         return Messages{kNetworkError + "EOF", kConnectionClosed, kConnectionClosed};
       }},
      {"a record value that runs past its SET",
       {[](int id) {
         // The value claims 9 bytes where the SET holds 4. The literal is in two parts because c
         // is a hexadecimal digit and would otherwise become part of the escape before it.
         const std::string attribute = Tlv(0x30, OctetString(kRecord) + Tlv(0x31,
                                                                            "\x04\x09"
                                                                            "cn=y"));
         // The lengths outside the SET are correct, so the message arrives complete and the fault
         // shows up when the entry is decoded. The search done behind it must not turn the level
         // into a success.
         return LdapMessage(id, Tlv(0x64, OctetString("x") + Tlv(0x30, attribute))) +
                SearchDone(id, 0);
       }},
       [](int) {
         return Messages{kNetworkError + "Invalid packet format", kNetworkError + "EOF",
                         kConnectionClosed};
       }},
      {"a second networkAddress value that runs past its SET",
       {[](int id) {
          // The first level already yields the record, so the next request is the read of
          // cn=t,o=org and not another level of the walk.
          return SearchEntry(id, "x", kRecord, {"cn=t,o=org"}) + SearchDone(id, 0);
        },
        [](int id) {
          // The second value claims 9 bytes but has 8 before the SET ends. The first value is well
          // formed and must not be used either, since the answer is rejected as a whole.
          const std::string values = OctetString("13#ldap://10.1.2.3:389") +
                                     "\x04\x09"
                                     "13#ldap:";
          // The two bytes after the SET give the overlong value something to run into: a decoder
          // that checked against the end of the message, and not of the SET, would take the a as
          // its ninth byte.
          const std::string attribute =
              Tlv(0x30, OctetString("networkAddress") + Tlv(0x31, values) + "ab");
          return LdapMessage(
                     id, Tlv(0x64, OctetString("cn=t,o=org") + Tlv(0x30, attribute))) +
                 SearchDone(id, 0);
        }},
       [](int) {
         // Once a record is found, a failure to read its server object ends the search: the
         // address stays empty, the error follows and the remaining levels are not asked.
         return Messages{
             "Telemetry server cn=t,o=org", "Telemetry server ",
             "Telemetry server error " + kNetworkError + "Invalid packet format"};
       }},
      {"a search done with a control whose criticality is an INTEGER",
       {[](int id) {
         // Value 0 where a false criticality might be expected: the tag decides, not the value.
         // The fault is in the control of a search done; the next case puts the same control on an
         // entry.
         return LdapMessage(
             id, Tlv(0x65, ResultOf(0)) + Controls(OctetString("1.2") + BerNumber(0)));
       }},
       [](int) {
         return Messages{"failed to decode child control: Decoding error",
                         kNetworkError + "EOF", kConnectionClosed};
       }},
      {"a record entry with a control whose criticality is an INTEGER",
       {[](int id) {
         const std::string attribute =
             Tlv(0x30, OctetString(kRecord) + Tlv(0x31, OctetString("cn=y")));
         // The entry would be a usable record without its control. The failure to decode the
         // control must keep cn=y from being taken, so no line about a telemetry server is
         // expected.
         return LdapMessage(id, Tlv(0x64, OctetString("x") + Tlv(0x30, attribute)) +
                                    Controls(OctetString("1.2") + BerNumber(0))) +
                SearchDone(id, 0);
       }},
       [](int) {
         return Messages{"failed to decode child control: Decoding error",
                         kNetworkError + "EOF", kConnectionClosed};
       }},
      {"an INTEGER where a record value stands",
       {[](int id) {
         const std::string attribute =
             Tlv(0x30, OctetString(kRecord) + Tlv(0x31, BerNumber(7)));
         return LdapMessage(id, Tlv(0x64, OctetString("x") + Tlv(0x30, attribute))) +
                SearchDone(id, 0);
       }},
       [](int) {
         return Messages{kNetworkError + "Invalid packet format", kNetworkError + "EOF",
                         kConnectionClosed};
       }},
      {"a networkAddress value that is an INTEGER",
       {[](int id) {
          return SearchEntry(id, "x", kRecord, {"cn=t,o=org"}) + SearchDone(id, 0);
        },
        [](int id) {
          // The bad value comes first here and a good address second. The good one must not rescue
          // the answer.
          const std::string attribute =
              Tlv(0x30, OctetString("networkAddress") +
                            Tlv(0x31, BerNumber(7) + OctetString("13#ldap://10.1.2.3")));
          return LdapMessage(
                     id, Tlv(0x64, OctetString("cn=t,o=org") + Tlv(0x30, attribute))) +
                 SearchDone(id, 0);
        }},
       [](int) {
         return Messages{
             "Telemetry server cn=t,o=org", "Telemetry server ",
             "Telemetry server error " + kNetworkError + "Invalid packet format"};
       }},
      {"a search done whose code is an INTEGER",
       {[](int id) {
         return LdapMessage(id,
                            Tlv(0x65, BerNumber(0) + OctetString("") + OctetString("")));
       }},
       [](int) {
         return Messages{kNetworkError + "Invalid packet format", kNetworkError + "EOF",
                         kConnectionClosed};
       }},
      {"a record entry with a control whose criticality has no byte",
       {[](int id) {
         const std::string attribute =
             Tlv(0x30, OctetString(kRecord) + Tlv(0x31, OctetString("cn=y")));
         return LdapMessage(id, Tlv(0x64, OctetString("x") + Tlv(0x30, attribute)) +
                                    Controls(OctetString("1.2") + Tlv(0x01, ""))) +
                SearchDone(id, 0);
       }},
       [](int) {
         return Messages{"failed to decode child control: Decoding error",
                         kNetworkError + "EOF", kConnectionClosed};
       }},
      {"a diagnostic message with a NUL inside",
       {[](int id) { return LdapResult(id, 0x65, 32, std::string("no\0such", 7)); }},
       [](int) {
         // Unlike the malformed answers this is a proper result, logged with its own code and
         // text. The walk goes on, and the EOF of the second level comes from the peer having run
         // out of answers.
         return Messages{"LDAP Result Code 32 \"No Such Object\": no\\x00such",
                         kNetworkError + "EOF", kConnectionClosed};
       }},
      {"a search answer with an indefinite length",
       {[](int) { return kIndefiniteLength; }},
       [](int) {
         // An indefinite length gives no way to tell where the message ends, so the connection is
         // given up at once, as for bytes that are not LDAP.
         return Messages{kNetworkError + "Invalid packet format", kConnectionClosed,
                         kConnectionClosed};
       }},
      {"closed after the first level",
       {[](int id) { return SearchDone(id, 0); }},
       [](int port) {
         // A search done with code 0 and no entry is an answer without the record, not an error,
         // hence the not found line for the first level.
         return Messages{NotFound(OwnLevel(port)), kNetworkError + "EOF",
                         kConnectionClosed};
       }},
  };
  for (const auto& c : search_cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    TlsLdapPeer peer(PkiFile("server.pem"), PkiFile("server.key"),
                     BindThenAnswer(c.answers));
    ASSERT_NO_FATAL_FAILURE(SearchAt(peer.Port()));
    const RunResult run = RunGuarded({"-search"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The walk cases share the bind line, so it is put in front here and levels describes just
    // what follows it.
    EXPECT_EQ(LogMessages(), Concat({{kBound}, c.levels(peer.Port())}));
    EXPECT_EQ(peer.Connections(), 1);
  }
}

TEST_F(DrillTest, HugeSearchAnswersAreReadWhole) {
  constexpr char kTelemetryDn[] = "cn=telemetry,ou=db,o=org";
  // The record to be used stands first among 10,000 values; the loop adds 9,999 others behind it.
  Values records = {kTelemetryDn};
  Values addresses;
  for (int i = 1; i < 10000; ++i) {
    records.push_back("cn=other" + std::to_string(i) + ",o=org");
    addresses.push_back("13#ldaps://other" + std::to_string(i) + ":636");
  }
  // The one ldap address comes last, behind 9,999 ldaps ones that must be passed over. An answer
  // that was read in part would miss it.
  addresses.push_back("13#ldap://10.1.2.3:389");
  // 10 << 20 is 10,485,760 characters, well below the 134,217,728 bytes at which the tool refuses
  // a message.
  const std::string huge_host(10 << 20, 'h');
  const struct {
    const char* what;
    Values records;
    Values addresses;
    std::string host;
  } cases[] = {
      {"10,000 values each", records, addresses, "10.1.2.3"},
      {"a 10 MB value", {kTelemetryDn}, {"13#ldap://" + huge_host + ":389"}, huge_host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const auto answer = [](std::string dn, std::string attribute, const Values& values) {
      // Captures by copy, the values included although they come in by reference, because the
      // function is called long after this lambda has returned.
      return [=](int id) {
        return SearchEntry(id, dn, attribute, values) + SearchDone(id, 0);
      };
    };
    TlsLdapPeer peer(
        PkiFile("server.pem"), PkiFile("server.key"),
        BindThenAnswer({answer("x", kRecord, c.records),
                        answer(kTelemetryDn, "networkAddress", c.addresses)}));
    ASSERT_NO_FATAL_FAILURE(SearchAt(peer.Port()));
    const RunResult run = RunGuarded({"-search"});
    EXPECT_EQ(run.status, 0);
    // Compared with == inside EXPECT_TRUE, and the log below likewise, so that a mismatch prints a
    // size instead of megabytes of text.
    EXPECT_TRUE(run.out == c.host + ":19000")
        << "stdout of " << run.out.size() << " bytes";
    EXPECT_EQ(run.err, "");
    const Messages expected = {kBound, std::string("Telemetry server ") + kTelemetryDn,
                               "Telemetry server " + c.host,
                               "Telemetry server " + c.host + ":19000",
                               c.host + ":19000"};
    const Messages log = LogMessages();
    EXPECT_TRUE(log == expected) << "the log differs: " << log.size() << " lines";
  }
}

TEST_F(DrillTest, ReferencesIntermediatesControlsOtherIdsAndKindsArePassedOver) {
  constexpr char kTelemetryDn[] = "cn=telemetry,ou=db,o=org";
  // A well-formed control with a type, a value and no criticality, which may be left out. It must
  // be accepted, in contrast to the broken ones in the tests above.
  const std::string control =
      Tlv(0xA0, Tlv(0x30, OctetString("1.2.840.113556.1.4.319") + OctetString("x")));
  const auto with_control = [&](const std::string& message) {
    // The message with a control appended inside its outer SEQUENCE.
    size_t start = 0;
    size_t length = 0;
    ElementHeader(message, start, length);
    // substr keeps what follows the old header, and Tlv writes a new header whose length includes
    // the control. This works for a single message; a second one behind it would end up inside the
    // first.
    return Tlv(0x30, message.substr(start) + control);
  };
  // The search done with ID id + 7 and code 32 belongs to no request; taken for the answer it
  // would end the level as not found. The messages with the right ID but another kind must neither
  // end the search nor count as entries.
  TlsLdapPeer peer(
      PkiFile("server.pem"), PkiFile("server.key"),
      BindThenAnswer(
          {[&](int id) {
             // Answers of other kinds with the search's ID wait for its done.
             return SearchDone(id + 7, 32) +
                    LdapMessage(id, Tlv(0x73, OctetString("ldap://elsewhere/o=org"))) +
                    LdapMessage(id, Tlv(0x79, "")) + LdapResult(id, 0x67, 0) +
                    LdapMessage(id, Tlv(0x42, "")) +
                    with_control(SearchEntry(id, "x", kRecord, {kTelemetryDn})) +
                    with_control(SearchDone(id, 0));
           },
           [&](int id) {
             // An intermediate response under an ID other than the request's, ahead of the real
             // answer.
             return LdapMessage(0x7F, Tlv(0x79, "")) +
                    SearchEntry(id, kTelemetryDn, "networkAddress",
                                {"13#ldap://10.1.2.3:389"}) +
                    SearchDone(id, 0);
           }}));
  ASSERT_NO_FATAL_FAILURE(SearchAt(peer.Port()));
  const RunResult run = RunGuarded({"-search"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "10.1.2.3:19000");
  EXPECT_EQ(run.err, "");
  // The log is that of an ordinary successful search: the messages passed over leave no line.
  EXPECT_EQ(LogMessages(),
            (Messages{kBound, std::string("Telemetry server ") + kTelemetryDn,
                      "Telemetry server 10.1.2.3", "Telemetry server 10.1.2.3:19000",
                      "10.1.2.3:19000"}));
}

TEST_F(DrillTest, NoticeOfDisconnectionAndOversizedMessagesEndTheConnection) {
  // The header 30 84 10 00 00 00 announces 268,435,456 bytes and is refused for its size alone.
  // The bind case of 100 MB announces 100,663,296, under the bound, so there the tool reads on
  // until the EOF.
  const struct {
    const char* what;
    std::function<std::string(int id)> answer;
    std::string error;
  } cases[] = {
      {"a notice of disconnection",
       [](int) {
         // Message ID 0 marks a message that answers no request. The tool must recognize it while
         // it waits for its search, and its code and text become part of the error.
         return LdapMessage(0, Tlv(0x78, BerNumber(52, 0x0A) + OctetString("") +
                                             OctetString("going down") +
                                             Tlv(0x8A, "1.3.6.1.4.1.1466.20036")));
       },
       kNetworkError +
           "ldap: the server ended the connection (LDAP Result Code 52 \"Unavailable\": "
           "going down)"},
      {"a length of 256 MiB",
       [](int) { return std::string("\x30\x84\x10\x00\x00\x00\x02\x01\x02", 9); },
       kNetworkError + "ldap: a message from the server is larger than 134217728 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    TlsLdapPeer peer(PkiFile("server.pem"), PkiFile("server.key"),
                     BindThenAnswer({c.answer}));
    ASSERT_NO_FATAL_FAILURE(SearchAt(peer.Port()));
    const RunResult run = RunGuarded({"-search"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Nothing more is sent once the connection has ended.
    EXPECT_EQ(LogMessages(),
              (Messages{kBound, c.error, kConnectionClosed, kConnectionClosed}));
    EXPECT_EQ(peer.Connections(), 1);
  }
}

// Registering against a peer in slapd's place: on 636 over TLS, or with 636
// closed, as plain LDAP on 389 that answers StartTLS. The modify (or
// StartTLS) gets the case's answer, as often as it is asked.
TEST_F(DrillTest, MismatchedOrMalformedAnswersFailTheRegistrationAtOnce) {
  const std::string invalid = kNetworkError + "Invalid packet format";
  // The number is the low five bits of the operation's tag: 0x61 gives application 1 for a bind
  // response, and 0x78 gives 24 for an extended one.
  const std::string start_tls_refused =
      "ldap: unexpected response (application 1) to a StartTLS request";
  // The case with code 17 matters most: in a modify response that code leads to a pause and a
  // retry, but in an extended response it must fail as a mismatch at once. The intermediate
  // response is the one case that is passed over and succeeds.
  const struct {
    const char* what;
    std::function<std::string(int id)> answer;
    // Chooses both the port and the request that gets the answer: the modify after a bind over
    // TLS, or the StartTLS request itself, which is the first thing sent on 389.
    bool start_tls;
    int status;
    std::string outcome;  // the front end's last line
  } cases[] = {
      {"a modify answered by a bind response with code 0",
       [](int id) { return BindResponse(id, 0); }, false, 1,
       "Failed to add telemetry to velquor ldap: unexpected response (application 1) "
       "to a modify request"},
      {"a modify answered by an extended response with code 17",
       [](int id) { return LdapResult(id, 0x78, 17); }, false, 1,
       "Failed to add telemetry to velquor ldap: unexpected response (application 24) "
       "to a modify request"},
      {"an intermediate response before the modify response",
       [](int id) { return LdapMessage(id, Tlv(0x79, "")) + LdapResult(id, 0x67, 0); },
       false, 0, "Successfully added telemetry to velquor"},
      {"a modify response with bytes left over",
       [](int id) { return LdapMessage(id, Tlv(0x67, ResultOf(0) + OctetString("x"))); },
       false, 1, "Failed to add telemetry to velquor " + invalid},
      {"a modify response whose control's criticality is an INTEGER",
       [](int id) {
         // The result itself reports success, but the control that comes with it cannot be
         // decoded, so the registration counts as failed.
         return LdapMessage(
             id, Tlv(0x67, ResultOf(0)) + Controls(OctetString("1.2") + BerNumber(1)));
       },
       false, 1,
       "Failed to add telemetry to velquor failed to decode child control: Decoding "
       "error"},
      {"a modify response whose code is an INTEGER",
       [](int id) {
         return LdapMessage(id,
                            Tlv(0x67, BerNumber(0) + OctetString("") + OctetString("")));
       },
       false, 1, "Failed to add telemetry to velquor " + invalid},
      {"a modify response whose control type is an INTEGER",
       [](int id) {
         return LdapMessage(id, Tlv(0x67, ResultOf(0)) + Controls(BerNumber(1)));
       },
       false, 1,
       "Failed to add telemetry to velquor failed to decode child control: Decoding "
       "error"},
      {"a diagnostic message with a NUL inside",
       [](int id) { return LdapResult(id, 0x67, 50, std::string("no\0access", 9)); },
       false, 1,
       "Failed to add telemetry to velquor LDAP Result Code 50 \"Insufficient Access "
       "Rights\": no\\x00access"},
      {"a modify answered with a tag of ten octets", [](int) { return kTenOctetTag; },
       false, 1, "Failed to add telemetry to velquor " + invalid},
      {"a modify answered with a length over the bound",
       [](int) { return std::string("\x30\x84\x10\x00\x00\x00\x02\x01\x02", 9); }, false,
       1,
       "Failed to add telemetry to velquor " + kNetworkError +
           "ldap: a message from the server is larger than 134217728 bytes"},
      {"StartTLS answered by a bind response", [](int id) { return BindResponse(id, 0); },
       true, 1, "Failed to add telemetry to velquor " + start_tls_refused},
  };
  // The peers below listen on 389 and 636, the ports that slapd would otherwise hold. Stopping it
  // also leaves 636 closed for the StartTLS case.
  ASSERT_NO_FATAL_FAILURE(StopSlapd());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // Atomic because the peer's script counts up while the test runs the tool.
    std::atomic<int> asked{0};
    // Answers every request after the bind with the case's answer.
    const auto answer_all = [&](auto channel) {
      for (;;) {
        const std::string request = ReadMessage(channel);
        if (request.empty()) return;
        ++asked;
        if (!WriteMessage(channel, c.answer(MessageId(request)))) return;
      }
    };
    // Declared after asked and answer_all, and so destroyed before them; the scripts refer to
    // both.
    std::optional<TlsLdapPeer> ldaps;
    std::optional<velquor::testing::ScriptedPeer> plain;
    if (c.start_tls) {
      // No peer is put on 636 here. The tool's secure attempt fails there first, and it then turns
      // to 389.
      plain.emplace([&](int fd, int) { answer_all(fd); }, 389);
    } else {
      ldaps.emplace(
          PkiFile("server.pem"), PkiFile("server.key"),
          [&](SSL* ssl, int) {
            // The bind is answered outside answer_all, so it does not count as asked and gets a
            // plain success instead of the case's answer.
            const std::string bind = ReadMessage(ssl);
            if (!bind.empty() && WriteMessage(ssl, BindResponse(MessageId(bind), 0))) {
              answer_all(ssl);
            }
          },
          636);
    }
    const RunResult run =
        RunGuarded({"-register", "-u", kAdminDn, "-c", kWeb}, kAdminPassword);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(asked, 1) << "the request was asked again";
    Messages log = LogMessages();
    // Fatal, because the accesses to log[2] and to the first two lines below need at least three
    // lines.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Messages(log.begin(), log.begin() + 2),
              (Messages{"ZEK server dn CN=srv1,OU=web,O=org",
                        "velquor server  CN=srv1,OU=web,O=org"}));
    // With StartTLS refused there is no bind, so a connection error stands where the other cases
    // have the bind line.
    const Messages connection =
        c.start_tls ? Messages{"Failed to connect, err: " + start_tls_refused}
                    : Messages{kBound};
    // The secure attempt's failure on a closed 636 comes first, in its own words.
    const size_t skipped = c.start_tls ? 3 : 2;
    // rfind with position 0 tests for a prefix, since the error text after it is not pinned down.
    // The words are spelled as the tool logs them.
    EXPECT_TRUE(!c.start_tls ||
                log[2].rfind("Failed to stablish connection over port: 636, err: ", 0) ==
                    0)
        << log[2];
    EXPECT_EQ(Messages(log.begin() + static_cast<long>(std::min(skipped, log.size())),
                       log.end()),
              Concat({connection, {c.outcome}}));
  }
}

// ---- The log file cannot be written

// A tmpfs of a few pages over the log directory, filled to the last byte;
// unmounted again when the owner goes.
class FullLogFileSystem {
 public:
  FullLogFileSystem() {
    dir_ = std::filesystem::path(paths::kLogFile).parent_path();
    // Mounting hides the real log directory instead of changing it, so nothing in it has to be
    // restored afterwards. It needs the privilege to mount.
    if (mount("velquor-drill", dir_.c_str(), "tmpfs", 0, "size=16k,mode=755") != 0) {
      ADD_FAILURE() << "mount tmpfs on " << dir_ << ": " << std::strerror(errno);
      return;
    }
    // Set after the mount has succeeded, so that the destructor does not try to unmount a file
    // system that this object did not put there.
    mounted_ = true;
    const Fd filler(
        open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(4096, 'f');
    // A short write still returns a positive count and the loop goes on, so it stops when not one
    // more byte fits.
    while (write(filler.get(), block.data(), block.size()) > 0) {
    }
    // Must follow the loop directly, before another call can change errno. It also catches a
    // filler that could not be opened, whose write fails with a different error.
    EXPECT_EQ(errno, ENOSPC);
  }
  ~FullLogFileSystem() {
    // A lazy unmount takes the directory away at once even if a process still has a file open in
    // it.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same directory a second time.
  FullLogFileSystem(const FullLogFileSystem&) = delete;
  FullLogFileSystem& operator=(const FullLogFileSystem&) = delete;

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(DrillTest, FullLogFileSystemChangesNoStatusAndLosesNoDirectoryWrite) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {}));
  // Mounted after the directory has been set up and kept until the test ends, so all the steps run
  // against the full file system.
  const FullLogFileSystem full;
  // The steps build on each other and must stay in this order: the search finds what register
  // wrote, the refused registration must leave that record alone, and deregister removes it for
  // the last search.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* password;
    int status;
    std::string out;
    Values record_after;
  } steps[] = {
      {"register",
       {"-register", "-u", kAdminDn, "-c", kWeb},
       kAdminPassword,
       0,
       "",
       {kThisServerDn}},
      {"search", {"-search"}, nullptr, 0, kFoundAddress, {kThisServerDn}},
      {"register refused",
       {"-register", "-u", kReaderDn, "-c", kWeb},
       kReaderPassword,
       1,
       "",
       {kThisServerDn}},
      {"deregister",
       {"-deregister", "-u", kAdminDn, "-c", kWeb},
       kAdminPassword,
       0,
       "",
       {}},
      {"search without a record", {"-search"}, nullptr, 1, "", {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The null password has to be tested first, as a std::string must not be made from a null
    // pointer.
    const RunResult run = RunGuarded(
        s.args, s.password ? std::optional<std::string>(s.password) : std::nullopt);
    EXPECT_EQ(run.status, s.status);
    EXPECT_EQ(run.out, s.out);
    EXPECT_EQ(run.err, "");
    // The log cannot show what happened here, so the directory itself is asked after each step.
    EXPECT_EQ(RecordValues(kWeb), s.record_after);
  }
  // The one call over all five steps.
  EXPECT_EQ(SystemctlCalls(), Messages{"disable zek-telemetry.service"});
  // An empty file rather than a missing one: ReadFile yields no value for a missing file, as its
  // other uses allow for, and that would not equal an empty string. The log could be created, but
  // not one byte of a line was kept.
  EXPECT_EQ(ReadFile(paths::kLogFile), "");
}

// ---- A flood of credential output

struct MeasuredRun {
  int status = -1;
  std::string out;
  std::string err;
  long peak_rss_bytes = 0;
};

// Runs the tool like RunGuarded, and also takes the largest resident set
// of the run: the tool's own, or one of its children's.
MeasuredRun RunMeasured(const std::vector<std::string>& args) {
  const std::string out_file = SandboxFile("measured.out");
  const std::string err_file = SandboxFile("measured.err");
  std::vector<std::string> argv = {"timeout", "--signal=KILL", "120", ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const PeakRun peak =
      RunWithPeak(argv, EnvironmentWith(std::nullopt), out_file, err_file);
  // Reports a failure to start or measure the run separately from the tool's own status.
  EXPECT_EQ(peak.error, "");
  EXPECT_LT(peak.status, 128) << "the tool crashed or hung";
  // An output file that cannot be read counts as empty output.
  return {peak.status, ReadFile(out_file).value_or(""), ReadFile(err_file).value_or(""),
          peak.peak_rss_bytes};
}

TEST_F(DrillTest, HundredMegabytesOfCredentialOutputAreReadInProportionalMemory) {
  // The bound is 300,000,000 bytes in an ordinary build and 800,000,000 with the address
  // sanitizer, so a few copies of the output are allowed but not a growth out of proportion to it.
  constexpr long kFlood = 100'000'000;
#if defined(__SANITIZE_ADDRESS__)
  // The tool is built like this test: its freed blocks wait in quarantine.
  constexpr long kPeakAllowance = 8 * kFlood;
#else
  constexpr long kPeakAllowance = 3 * kFlood;
#endif
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {"cn=srv1,ou=web,o=org"}));
  // The value hides in 100 MB of line feeds and tabs, which cleaning
  // removes; all of it is written before the program reads its input.
  const std::string half =
      "  head -c " + std::to_string(kFlood / 2) + " /dev/zero | tr '\\0' ";
  // Floods one credential at a time while the other is printed plainly. The flood is 50 MB of line
  // feeds, the value, then 50 MB of tabs, so cleaning has to work from both ends; half is an
  // unfinished tr command that the script completes with the character to write.
  for (const std::string flooded : {"username", "password"}) {
    SCOPED_TRACE(flooded);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(
        WriteCredentialProgram("#!/bin/sh\n"
                               "case \"$1\" in\n"
                               "  username) value='cn=proxy,o=org' ;;\n"
                               "  password) value='proxy-secret' ;;\n"
                               "  *) exit 2 ;;\n"
                               "esac\n"
                               "if [ \"$1\" = " +
                               flooded + " ]; then\n" + half +
                               "'\\n'\n"
                               "  printf %s \"$value\"\n" +
                               half +
                               "'\\t'\n"
                               "else\n"
                               "  printf '%s\\n' \"$value\"\n"
                               "fi\n"
                               "cat >/dev/null\n"));

    // The configuration is left as ResetLayout made it, so the first level is the plain CN=srv1
    // without a port and the search goes to slapd itself.
    const MeasuredRun run = RunMeasured({"-search"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kFoundAddress);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(
        LogMessages(),
        (Messages{kBound, NotFound(kThisServerDn),
                  "Telemetry server cn=srv1,ou=web,o=org", "Telemetry server 127.0.0.1",
                  std::string("Telemetry server ") + kFoundAddress, kFoundAddress}));
    // A few times the output at most.
    EXPECT_LT(run.peak_rss_bytes, kPeakAllowance)
        << "peak resident set " << (run.peak_rss_bytes >> 20) << " MB";
  }
}

// ---- Two runs share the log

// The first message logged a different number of times than expected, cut
// to its start; empty when there is none.
std::string FirstDifference(const std::map<std::string, size_t>& logged,
                            const std::map<std::string, size_t>& expected) {
  std::map<std::string, std::pair<size_t, size_t>> both;
  // A message that is in one map alone gets a count of 0 on the other side, so a torn line shows
  // up as logged once, expected 0 times.
  for (const auto& [m, n] : logged) both[m].first = n;
  for (const auto& [m, n] : expected) both[m].second = n;
  // Goes by the order of the map, so the first difference is the first in sorted text and not the
  // earliest in the log.
  for (const auto& [m, n] : both) {
    if (n.first != n.second) {
      // Built by appending: g++ 12 -O3 warns falsely (-Wrestrict) about
      // "literal" + std::string.
      std::string text = "\"";
      // Cut to 120 characters because the messages compared here can be kilobytes long.
      text.append(m, 0, 120).append("...\" logged ").append(std::to_string(n.first));
      return text.append(" times, expected ").append(std::to_string(n.second));
    }
  }
  return "";
}

// A chain of nested containers with long names, each the child of the one
// before, as LDIF to add them (top down) or to delete them (bottom up).
std::vector<std::string> ContainerNames(int depth) {
  std::vector<std::string> names;
  for (int i = 1; i <= depth; ++i) {
    std::string name = "l";  // appended, for the same reason as above
    // The number keeps the names apart, and the 200 x make them long: l36 comes to 203 characters.
    names.push_back(name.append(std::to_string(i)).append(200, 'x'));
  }
  return names;
}

std::string ContainerChainLdif(int depth, bool add) {
  std::vector<std::string> dns;
  std::string dn = "o=org";
  // Each pass puts a container in front of the DN so far, so dns runs from the top of the chain to
  // its deepest entry.
  for (const std::string& name : ContainerNames(depth))
    dns.push_back(dn = "ou=" + name + "," + dn);
  std::string ldif;
  for (int i = 0; i < depth; ++i) {
    // A parent must exist before its child is added, and an entry with children cannot be deleted.
    // With a depth of 36 the deletion therefore starts at index 35 and ends at 0.
    const size_t at = static_cast<size_t>(add ? i : depth - 1 - i);
    ldif += "dn: " + dns[at] + "\n";
    // The empty line ends the LDIF record, so the next dn starts a new one.
    ldif += add ? "objectClass: organizationalUnit\n\n" : "changetype: delete\n\n";
  }
  return ldif;
}

// Two searches at once, each walking up 36 levels of containers without the
// record: one line per level, most of them kilobytes long (slapd takes DNs
// up to 8 KB).
TEST_F(DrillTest, TwoRunsWritingTheLogAtOnceLeaveEveryLineWhole) {
  // The deepest DN has 9 parts of 206 characters, 27 of 207 and the 5 of o=org, 7,448 in all,
  // which stays below the 8 KB limit. A greater depth or longer names would soon pass it.
  constexpr int kDepth = 36;
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  // Without a record at the top either, the walk has to pass through the whole chain and ends with
  // status 1.
  ASSERT_NO_FATAL_FAILURE(SetRecord("o=org", {}));
  const RunResult added = LdapAdd(ContainerChainLdif(kDepth, true));
  ASSERT_EQ(added.status, 0) << added.err;
  // The context names the innermost container first, so each deeper name is put in front, as in
  // the DNs but with dots between the parts.
  std::string context = "O=org";
  for (const std::string& name : ContainerNames(kDepth))
    context = "OU=" + name + "." + context;
  const std::string qvd_conf =
      "qvd.server-name=srv1\nqvd.server-context=" + context + "\nbase.tree-name=CORP\n";

  // What one run writes alone.
  ASSERT_NO_FATAL_FAILURE(WriteQvdConf(qvd_conf));
  EXPECT_EQ(RunGuarded({"-search"}).status, 1);
  std::map<std::string, size_t> expected;
  for (const std::string& m : LogMessages()) ++expected[m];
  // One line for the bind, one for the server's own level, 36 for the containers and one for O=org
  // make 39. As the map holds distinct messages, this also proves that no two levels log the same
  // text.
  ASSERT_EQ(expected.size(), kDepth + 3u);

  constexpr int kRounds = 8;
  // Clears the lines of the run made alone, which would otherwise be counted along with those of
  // the rounds. The configuration has to be written again afterwards.
  ASSERT_NO_FATAL_FAILURE(ResetLayout());
  ASSERT_NO_FATAL_FAILURE(WriteQvdConf(qvd_conf));
  for (int round = 0; round < kRounds; ++round) {
    // The second run starts on this thread right after the first is launched, so the two overlap.
    // The log is not reset between rounds and collects the lines of all 16 runs.
    std::future<RunResult> first =
        std::async(std::launch::async, [] { return RunGuarded({"-search"}); });
    EXPECT_EQ(RunGuarded({"-search"}).status, 1);
    EXPECT_EQ(first.get().status, 1);
  }
  std::map<std::string, size_t> logged;
  for (const std::string& m : LogMessages()) ++logged[m];
  // Each message is expected 16 times as often as in the single run, which makes 624 lines over
  // the 8 rounds.
  for (auto& [message, count] : expected) count *= 2 * kRounds;
  // A torn or merged line appears as a message that was not expected, and a lost one as a count
  // that is too low, so comparing the counts covers both without depending on how the runs
  // interleave.
  EXPECT_EQ(FirstDifference(logged, expected), "");

  // Takes the chain out of the directory again, deepest container first.
  const RunResult deleted = LdapModify(ContainerChainLdif(kDepth, false));
  EXPECT_EQ(deleted.status, 0) << deleted.err;
}

}  // namespace
}  // namespace velquor::e2e
