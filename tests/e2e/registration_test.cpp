// End-to-end tests of registering and deregistering against the sandbox's
// slapd: what the record holds afterwards, the retries while the attribute
// type is undefined, the failures that end a run, the systemctl call, and
// how register, search and deregister combine in one run.
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "sandbox.h"

namespace velquor::e2e {
namespace {

using Messages = std::vector<std::string>;
using Values = std::vector<std::string>;

// PrepareCase empties the record in these three containers and no others, so a table case that
// writes a record to another container has to clear it itself.
constexpr char kWeb[] = "ou=web,o=org";
constexpr char kDb[] = "ou=db,o=org";
constexpr char kOrg[] = "o=org";
constexpr char kThisServerDn[] = "CN=srv1,OU=web,O=org";
// Differs from kThisServerDn, so finding it after a run shows that the tool left that record
// alone.
constexpr char kEarlierValue[] = "cn=telemetry1,ou=db,o=org";
// RunChecked looks for this one too, so a rejected password must stay out of the log and the
// output just like a good one.
constexpr char kWrongPassword[] = "Wrong-Passw0rd";
// Compared with the whole of stdout, and in RegisterThenSearchDecidesTheStatus also with the last
// log message of a successful run.
constexpr char kSearchAddress[] = "127.0.0.1:19000";

// These messages are compared whole with the tool's log, spelling and spacing included, so a
// change to the tool's wording has to be made here too.
constexpr char kBound[] = "ldap admin bind succeeded";
constexpr char kRegistered[] = "Successfully added telemetry to velquor";
constexpr char kDeregistered[] = "Successfully deregistered ZEK telmetry server.";
constexpr char kDisableCall[] = "disable zek-telemetry.service";

// A std::string rather than a char array, so that a literal can be joined to it with +, as the
// expected messages below do.
const std::string kUndefinedType =
    "LDAP Result Code 17 \"Undefined Attribute Type\": "
    "telemetry-server-info: attribute type undefined";
// These three end in a colon and a space because messages are compared whole and the server is
// expected to add no text of its own after them.
const std::string kAccessDenied = "LDAP Result Code 50 \"Insufficient Access Rights\": ";
const std::string kNoSuchObject = "LDAP Result Code 32 \"No Such Object\": ";
const std::string kBadCredentials = "LDAP Result Code 49 \"Invalid Credentials\": ";

// What every register run logs before its modify: Init's line, the front
// end's line (two spaces) and the bind.
const Messages kRegisterStart = {"ZEK server dn CN=srv1,OU=web,O=org",
                                 "velquor server  CN=srv1,OU=web,O=org", kBound};

// Flattens the parts in order, so an expected log can be written as shared pieces:
// {kRegisterStart, {kRegistered}} gives 3 + 1 = 4 messages. An empty part adds nothing.
Messages Concat(std::initializer_list<Messages> parts) {
  Messages all;
  for (const Messages& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The line for an attempt that will be repeated. The last attempt's line has no ", retry after 5
// sec" in it, so it is spelled out in its own test and RetryLinesLogged does not count it.
std::string RetryLine(std::string_view context) {
  return "Failed to update entry:" + std::string(context) +
         ", retry after 5 sec, err:" + kUndefinedType;
}

// One TCP connection slapd accepted, as its stats log tells it.
struct Session {
  std::string peer;      // the client's address without its port
  std::string listener;  // the address and port slapd accepted it on
  std::string bind_dn;   // the last simple bind's DN; empty: anonymous
  // Requests, not successes: a modify that slapd refused is listed as well, which lets the failure
  // tests count attempts.
  Values modified;       // the DN of each modify request, in order
};

// Cuts at the last colon, so an IPv6 address keeps its inner colons and its brackets:
// "[::1]:40312" becomes "[::1]". Text without a colon comes back whole.
std::string WithoutPort(const std::string& address) {
  return address.substr(0, address.rfind(':'));
}

// The TCP connections since the mark that bound as a user, in the order
// slapd accepted them.
std::vector<Session> SessionsSince(const SlapdMark& mark,
                                   SlapdWait wait = SlapdWait::kClosed) {
  static const std::regex kAccept(
      R"re(conn=(\d+) fd=\d+ ACCEPT from IP=(\S+) \(IP=(\S+)\))re");
  // method=128 is a simple bind and stands on the request's line, so a bind that is then refused
  // counts too; the wrong-password cases rely on that. The raw string needs its "re" delimiter
  // because the pattern itself contains a parenthesis followed by a quote.
  static const std::regex kBind(R"re(conn=(\d+) op=\d+ BIND dn="([^"]*)" method=128)re");
  // slapd logs a modify's attributes on a second MOD line; asking for dn= right after MOD counts
  // each request once.
  static const std::regex kModify(R"re(conn=(\d+) op=\d+ MOD dn="([^"]*)")re");
  std::istringstream lines(SlapdLinesSince(mark, wait));
  // The map sorts connection numbers as text, where "1001" comes before "999", so the order of
  // acceptance is kept separately.
  std::vector<std::string> order;
  std::map<std::string, Session> by_conn;
  std::string line;
  // The captures point into line, so they have to be copied out before the next getline overwrites
  // it.
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, kAccept)) {
      order.push_back(m[1]);
      // Only an accept line creates an entry. The contains checks below skip binds and modifies of
      // connections that were accepted before the mark or did not come over TCP.
      by_conn[m[1]] = {WithoutPort(m[2]), m[3], "", {}};
    } else if (std::regex_search(line, m, kBind) && by_conn.contains(m[1])) {
      // A later bind on the same connection replaces the earlier DN.
      by_conn[m[1]].bind_dn = m[2];
    } else if (std::regex_search(line, m, kModify) && by_conn.contains(m[1])) {
      by_conn[m[1]].modified.push_back(m[2]);
    }
  }
  std::vector<Session> sessions;
  for (const std::string& conn : order) {
    // Drops connections that never bound or whose last bind was anonymous, along with any modifies
    // collected for them.
    if (!by_conn[conn].bind_dn.empty()) sessions.push_back(by_conn[conn]);
  }
  return sessions;
}

// How slapd sees a connection to the empty address, the local host: over
// IPv6 first when the sandbox's loopback has it.
std::string LocalHostPeer() {
  // Each line of this file starts with an address as 32 hex digits without colons, so ::1 is 31
  // zeros and a 1. If the file cannot be read, the text is empty and the answer is the IPv4
  // address.
  const std::string inet6 = ReadFile("/proc/net/if_inet6").value_or("");
  // Matches only at the start of a line: the first test covers the file's first line, the second
  // any later one.
  const bool has_ipv6_loopback =
      inet6.rfind("00000000000000000000000000000001 ", 0) == 0 ||
      inet6.find("\n00000000000000000000000000000001 ") != std::string::npos;
  // Written the way WithoutPort leaves a peer address, brackets included, so the two can be
  // compared directly.
  return has_ipv6_loopback ? "[::1]" : "127.0.0.1";
}

// The address ldap.velquor.test, the certificate's name, resolves to.
constexpr char kNamedHostPeer[] = "127.0.0.1";

// Puts the mode switches first, then -u and -c, then the rest: Args({"-deregister"}, kAdminDn,
// kWeb, {"-p", "x"}) ends in "-c ou=web,o=org -p x". No password is passed unless it comes in
// through more.
std::vector<std::string> Args(std::vector<std::string> args, std::string_view user,
                              std::string_view context,
                              const std::vector<std::string>& more = {}) {
  args.insert(args.end(), {"-u", std::string(user), "-c", std::string(context)});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Runs the tool; whatever happened, no password may show in its output or log.
RunResult RunChecked(const std::vector<std::string>& args,
                     const std::optional<std::string>& admin_passwd) {
  // The checks below are EXPECTs because an ASSERT cannot be used in a function that returns a
  // value. The retry tests call this on a second thread, where the caller's SCOPED_TRACE does not
  // show in a failure message.
  const RunResult run = RunTool(args, admin_passwd);
  // A log file that does not exist counts as empty and so passes the check.
  const std::string log = ReadFile(paths::kLogFile).value_or("");
  for (const std::string secret :
       {kAdminPassword, kProxyPassword, kReaderPassword, kWrongPassword}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret << " on stdout";
    EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << " on stderr";
  }
  return run;
}

// Counts the retry lines in the log so far.
int RetryLinesLogged() {
  // Read while the tool may still be running; a log that does not exist yet gives 0.
  const std::string log = ReadFile(paths::kLogFile).value_or("");
  int count = 0;
  // Stepping one past each hit keeps find from returning the same line forever.
  for (size_t at = 0;
       (at = log.find(", retry after 5 sec, err:", at)) != std::string::npos; ++at) {
    ++count;
  }
  return count;
}

// Log messages and systemctl calls are compared as complete lists, so each case of a table has to
// call PrepareCase first; what an earlier case left behind would otherwise fail the next one.
class RegistrationTest : public SandboxTest {
 protected:
  void SetUp() override {
    // A fatal failure in a called function returns only from that function; the wrapper ends the
    // caller as well, so nothing runs on a half-made sandbox.
    ASSERT_NO_FATAL_FAILURE(SandboxTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  }

  // A fresh layout and no record anywhere, for each case of a table.
  void PrepareCase() {
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // An empty value list leaves the container without a record. All three changes go to the
    // server in one ldapmodify run, whose status is checked below so that no case starts from a
    // partial reset.
    const std::string ldif =
        RecordChange(kOrg, {}) + RecordChange(kWeb, {}) + RecordChange(kDb, {});
    const RunResult run = LdapModify(ldif);
    ASSERT_EQ(run.status, 0) << ldif << run.err;
  }
};

// These run slapd without the record's attribute type, and stop it
// afterwards so that no later test meets the type added while it ran.
class RegistrationRetryTest : public SandboxTest {
 protected:
  // Runs even when an ASSERT has ended the test early. After
  // ServerGoneDuringAPauseEndsTheRegistration it is a second stop, as that test has already
  // stopped slapd itself.
  void TearDown() override { StopSlapd(); }

  // Has to be called again for each case of a table, because the case before it ended with the
  // type defined.
  static void RestartWithoutTheType() {
    SlapdOptions options;
    options.telemetry_attr = false;
    RestartSlapd(options);
  }
};

// The expected record is the same whatever was there before: register replaces all the values
// instead of adding one, and a DN that is already present is no error.
TEST_F(RegistrationTest, RegisterLeavesExactlyThisServersDn) {
  const struct {
    const char* what;
    const char* context;
    Values before;
  } cases[] = {
      {"no record yet", kWeb, {}},
      {"two earlier values", kWeb, {kEarlierValue, "cn=old,o=org"}},
      {"this DN already", kWeb, {kThisServerDn}},
      {"another container", kDb, {kEarlierValue, "cn=old,o=org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    ASSERT_NO_FATAL_FAILURE(SetRecord(c.context, c.before));
    // context is a char pointer; the std::string makes this compare the text and not the
    // addresses. The other container then gets a value that register must not touch.
    const std::string other = c.context == std::string(kWeb) ? kDb : kWeb;
    ASSERT_NO_FATAL_FAILURE(SetRecord(other, {kEarlierValue}));
    // Marked after the records are set, so that the setup's own traffic with slapd stays out of
    // the counts below.
    const SlapdMark slapd_log = MarkSlapdLog();

    const RunResult run =
        RunChecked(Args({"-register"}, kAdminDn, c.context), kAdminPassword);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), Concat({kRegisterStart, {kRegistered}}));
    EXPECT_EQ(RecordValues(c.context), Values{kThisServerDn});
    EXPECT_EQ(RecordValues(other), Values{kEarlierValue});
    // The parent entry must not get a record when one of its containers does.
    EXPECT_EQ(RecordValues(kOrg), Values{});
    EXPECT_EQ(SystemctlCalls(), Messages{});

    // One verified LDAPS connection to the certificate's name, one modify.
    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    // An ASSERT, because the lines below index sessions[0].
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].peer, kNamedHostPeer);
    EXPECT_EQ(WithoutPort(sessions[0].listener), "0.0.0.0");
    EXPECT_EQ(sessions[0].bind_dn, kAdminDn);
    EXPECT_EQ(sessions[0].modified, Values{c.context});
  }
}

// A refused modify or bind ends the run at once: no retry, no later mode
// (deregister is asked for too), the record as it was.
TEST_F(RegistrationTest, RegisterFailureEndsTheRunWithoutRetrying) {
  // connect_log is what replaces the bind line of a normal start, and modifies is how many
  // requests reached slapd. With a wrong password the bind fails first, so that number is 0 and
  // the same server error is logged twice, by the bind and by the registration.
  const struct {
    const char* what;
    std::string user;
    std::string password;
    std::string context;
    Messages connect_log;
    std::string error;
    size_t modifies;
  } cases[] = {
      {"write refused by an access rule",
       kReaderDn,
       kReaderPassword,
       kWeb,
       {kBound},
       kAccessDenied,
       1},
      {"no such container",
       kAdminDn,
       kAdminPassword,
       "ou=nowhere,o=org",
       {kBound},
       kNoSuchObject,
       1},
      {"dotted context sent as typed",
       kAdminDn,
       kAdminPassword,
       "OU=web.O=org",
       {kBound},
       "LDAP Result Code 53 \"Unwilling To Perform\": no global superior knowledge",
       1},
      {"wrong password",
       kAdminDn,
       kWrongPassword,
       kWeb,
       {"Bind failed for user: cn=admin,o=org, err: " + kBadCredentials},
       kBadCredentials,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kEarlierValue}));
    const SlapdMark slapd_log = MarkSlapdLog();

    const RunResult run =
        RunChecked(Args({"-register", "-deregister"}, c.user, c.context), c.password);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The first two start lines are logged before the bind, so they appear even when it fails.
    // Each case expects 2 + 1 + 1 = 4 messages and nothing from deregister.
    EXPECT_EQ(LogMessages(), Concat({{kRegisterStart[0], kRegisterStart[1]},
                                     c.connect_log,
                                     {"Failed to add telemetry to velquor " + c.error}}));
    EXPECT_EQ(RecordValues(kWeb), Values{kEarlierValue});
    EXPECT_EQ(SystemctlCalls(), Messages{});

    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].modified.size(), c.modifies);
  }
}

// The tool is left retrying while the type is undefined; the test adds the
// type during a pause and the next attempt, on the same connection, gets
// the server's real answer.
TEST_F(RegistrationRetryTest, UndefinedAttributeTypeIsRetriedUntilDefined) {
  // retries is how many retry lines to wait for before the type is defined, which makes retries +
  // 1 modify requests in all.
  const struct {
    const char* what;
    std::string user;
    std::string password;
    int retries;
    Messages outcome;
    int status;
    Values record;
  } cases[] = {
      {"then success", kAdminDn, kAdminPassword, 2, {kRegistered}, 0, {kThisServerDn}},
      {"then a refusal",
       kReaderDn,
       kReaderPassword,
       1,
       {"Failed to add telemetry to velquor " + kAccessDenied},
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(RestartWithoutTheType());
    const SlapdMark slapd_log = MarkSlapdLog();

    // RunChecked blocks until the tool exits, so it needs its own thread. Without launch::async
    // the call could be deferred until get(), and the loop below would never end. Capturing c by
    // reference holds because the future waits for the thread, in get() or in its destructor,
    // before c goes away.
    std::future<RunResult> running = std::async(std::launch::async, [&c] {
      return RunChecked(Args({"-register"}, c.user, kWeb), c.password);
    });
    // Each retry line is written just before a pause of five seconds.
    while (RetryLinesLogged() < c.retries &&
           running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    }
    ASSERT_NO_FATAL_FAILURE(DefineTelemetryAttr());
    const RunResult run = running.get();

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Parentheses, not braces: this makes c.retries copies of the line. With 2 retries the log
    // holds 3 + 2 + 1 = 6 messages.
    EXPECT_EQ(LogMessages(),
              Concat({kRegisterStart, Messages(c.retries, RetryLine(kWeb)), c.outcome}));
    EXPECT_EQ(RecordValues(kWeb), c.record);

    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    ASSERT_EQ(sessions.size(), 1u);
    // One modify for each retry line plus the one that got the final answer, 3 in the first case
    // and 2 in the second, all in a single session because the pauses keep the connection.
    EXPECT_EQ(sessions[0].modified, Values(c.retries + 1, kWeb));
  }
}

// A connection lost during a pause is not retried: the next attempt's
// failure ends the registration, with no further line from the retries.
TEST_F(RegistrationRetryTest, ServerGoneDuringAPauseEndsTheRegistration) {
  ASSERT_NO_FATAL_FAILURE(RestartWithoutTheType());
  const SlapdMark slapd_log = MarkSlapdLog();
  std::future<RunResult> running = std::async(std::launch::async, [] {
    return RunChecked(Args({"-register"}, kAdminDn, kWeb), kAdminPassword);
  });
  // The first retry line means that one modify has been answered and the pause has begun. An early
  // exit of the tool ends the wait too.
  while (RetryLinesLogged() < 1 &&
         running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
  }
  // The tool holds its connection open through the pause.
  const std::vector<Session> sessions = SessionsSince(slapd_log, SlapdWait::kAccepted);
  // Must happen within the five-second pause and after the sessions have been read. The next
  // attempt then finds the connection gone, and slapd has seen a single modify.
  ASSERT_NO_FATAL_FAILURE(StopSlapd());
  const RunResult run = running.get();

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const Messages log = LogMessages();
  // 3 start lines, 1 retry line and the failure make 5. An ASSERT, since the range below leaves
  // out the last message and needs one to be there.
  ASSERT_EQ(log.size(), kRegisterStart.size() + 2) << testing::PrintToString(log);
  EXPECT_EQ(Messages(log.begin(), log.end() - 1),
            Concat({kRegisterStart, {RetryLine(kWeb)}}));
  // Only the start of the message is fixed, as the text for a lost connection is left open; the
  // next check makes sure that it is not the undefined type reported once more.
  EXPECT_EQ(log.back().rfind("Failed to add telemetry to velquor ", 0), 0u) << log.back();
  EXPECT_EQ(log.back().find("Undefined Attribute Type"), std::string::npos) << log.back();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].modified, Values{kWeb});
}

// Takes 30 seconds of pauses by design.
TEST_F(RegistrationRetryTest, SeventhUndefinedAttributeTypeAnswerEndsTheRegistration) {
  ASSERT_NO_FATAL_FAILURE(RestartWithoutTheType());
  const SlapdMark slapd_log = MarkSlapdLog();
  const RunResult run = RunChecked(Args({"-register"}, kAdminDn, kWeb), kAdminPassword);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // Six answers are followed by a pause, 6 x 5 = 30 seconds, and the seventh is final: 3 + 6 + 2 =
  // 11 messages. Nothing has to change on the server meanwhile, so the tool runs in the test's own
  // thread.
  EXPECT_EQ(LogMessages(),
            Concat({kRegisterStart,
                    Messages(6, RetryLine(kWeb)),
                    {"Failed to update entry:ou=web,o=org, err:" + kUndefinedType,
                     "Failed to add telemetry to velquor " + kUndefinedType}}));

  EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
  const std::vector<Session> sessions = SessionsSince(slapd_log);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].modified, Values(7, kWeb));
}

TEST_F(RegistrationTest, DeregisterRemovesTheRecordAndDisablesTheUnit) {
  // The last case puts a wrong password in the environment, where using it would fail the bind;
  // its success shows that -p wins.
  const struct {
    const char* what;
    std::vector<std::string> more;
    std::optional<std::string> admin_passwd;
  } cases[] = {
      {"password from the environment", {}, kAdminPassword},
      {"password from -p", {"-p", kAdminPassword}, std::nullopt},
      {"-p before the environment", {"-p", kAdminPassword}, kWrongPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    // Two values, one of them not this server's: deregister removes the whole attribute, not just
    // its own DN.
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn, kEarlierValue}));
    ASSERT_NO_FATAL_FAILURE(SetRecord(kDb, {kEarlierValue}));
    const SlapdMark slapd_log = MarkSlapdLog();

    std::vector<std::string> args = Args({"-deregister"}, kAdminDn, kWeb);
    args.insert(args.end(), c.more.begin(), c.more.end());
    const RunResult run = RunChecked(args, c.admin_passwd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(LogMessages(), (Messages{kBound, kDeregistered}));
    EXPECT_EQ(RecordValues(kWeb), Values{});
    EXPECT_EQ(RecordValues(kDb), Values{kEarlierValue});
    EXPECT_EQ(SystemctlCalls(), Messages{kDisableCall});

    // Without a register before it the address is empty: the local host.
    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].peer, LocalHostPeer());
    EXPECT_EQ(sessions[0].bind_dn, kAdminDn);
    EXPECT_EQ(sessions[0].modified, Values{kWeb});
  }
}

// Deleting a record that is not there is a failure as well, not a quiet success. In each case the
// unit stays untouched, because systemctl is called only once the delete has succeeded.
TEST_F(RegistrationTest, DeregisterFailureLogsItAndLeavesTheUnitAlone) {
  // Builds the line logged for a delete that slapd refused. A failed bind never gets that far, so
  // the wrong-password case has only the bind's own line.
  const auto delete_line = [](const std::string& context, const std::string& error) {
    return "Failed to delete pym information to Velquor, entry:" + context +
           ", err: " + error;
  };
  const struct {
    const char* what;
    std::string user;
    std::string password;
    std::string context;
    Values before;
    Messages lines;
    size_t modifies;
  } cases[] = {
      {"container without the record",
       kAdminDn,
       kAdminPassword,
       kWeb,
       {},
       {kBound, delete_line(kWeb,
                            "LDAP Result Code 16 \"No Such Attribute\": "
                            "modify/delete: telemetry-server-info: no such attribute")},
       1},
      {"no such container",
       kAdminDn,
       kAdminPassword,
       "ou=nowhere,o=org",
       {kThisServerDn},
       {kBound, delete_line("ou=nowhere,o=org", kNoSuchObject)},
       1},
      {"delete refused by an access rule",
       kReaderDn,
       kReaderPassword,
       kWeb,
       {kThisServerDn},
       {kBound, delete_line(kWeb, kAccessDenied)},
       1},
      {"wrong password",
       kAdminDn,
       kWrongPassword,
       kWeb,
       {kThisServerDn},
       {"Bind failed for user: cn=admin,o=org, err: " + kBadCredentials},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, c.before));
    const SlapdMark slapd_log = MarkSlapdLog();

    // The password goes in through -p with ADMIN_PASSWD unset, so RunChecked also shows that an
    // argument is not echoed in the log or the output.
    const RunResult run = RunChecked(
        Args({"-deregister"}, c.user, c.context, {"-p", c.password}), std::nullopt);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The closing line is the same for every cause; c.lines holds what tells the cases apart.
    EXPECT_EQ(LogMessages(),
              Concat({c.lines, {"Failed to deregister telemetry server."}}));
    EXPECT_EQ(RecordValues(kWeb), c.before);
    EXPECT_EQ(SystemctlCalls(), Messages{});

    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 1);
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].modified.size(), c.modifies);
  }
}

TEST_F(RegistrationTest, FailingSystemctlIsLoggedAndTheRunStillSucceeds) {
  ASSERT_NO_FATAL_FAILURE(PrepareCase());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn}));
  ASSERT_NO_FATAL_FAILURE(SetSystemctlStatus(3));

  const RunResult run = RunChecked(Args({"-deregister"}, kAdminDn, kWeb), kAdminPassword);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // The failure line stands between the bind and the success line, and the status stays 0, as the
  // record is already gone by then.
  EXPECT_EQ(LogMessages(),
            (Messages{kBound, "Failed to disable telemetry server service. Retry.",
                      kDeregistered}));
  EXPECT_EQ(RecordValues(kWeb), Values{});
  // Exactly one call: despite the word "Retry" in the message, the tool does not run systemctl
  // again.
  EXPECT_EQ(SystemctlCalls(), Messages{kDisableCall});
}

// Register runs first whatever the order of the switches, and deregister
// then dials the certificate's name that register's Init found, not the
// local host.
TEST_F(RegistrationTest, RegisterThenDeregisterInOneRun) {
  const std::vector<std::string> cases[] = {
      Args({"-register", "-deregister"}, kAdminDn, kWeb),
      Args({"-deregister", "-register"}, kAdminDn, kWeb),
  };
  for (const auto& args : cases) {
    // The first switch is what tells the two cases apart.
    SCOPED_TRACE(args[0]);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kEarlierValue}));
    const SlapdMark slapd_log = MarkSlapdLog();

    const RunResult run = RunChecked(args, kAdminPassword);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // kBound appears twice, once in kRegisterStart and once for deregister, which makes a
    // connection of its own: 3 + 3 = 6 messages in the same order for both cases.
    EXPECT_EQ(LogMessages(),
              Concat({kRegisterStart, {kRegistered, kBound, kDeregistered}}));
    EXPECT_EQ(RecordValues(kWeb), Values{});
    EXPECT_EQ(SystemctlCalls(), Messages{kDisableCall});

    EXPECT_EQ(SlapdConnectionsSince(slapd_log), 2);
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    ASSERT_EQ(sessions.size(), 2u);
    for (const Session& s : sessions) {
      EXPECT_EQ(s.peer, kNamedHostPeer);
      EXPECT_EQ(s.bind_dn, kAdminDn);
      EXPECT_EQ(s.modified, Values{kWeb});
    }
  }
}

// Search always ends the run, found or not: deregister never runs.
TEST_F(RegistrationTest, SearchEndsTheRunBeforeDeregister) {
  // The record must come through unchanged in both cases, and a search that finds nothing gives
  // status 1 with empty output.
  const struct {
    const char* what;
    Values before;
    int status;
    const char* out;
  } cases[] = {
      {"record found", {kThisServerDn}, 0, kSearchAddress},
      {"no record", {}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, c.before));
    const SlapdMark slapd_log = MarkSlapdLog();

    const RunResult run =
        RunChecked(Args({"-search", "-deregister"}, kAdminDn, kWeb), kAdminPassword);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(RecordValues(kWeb), c.before);
    EXPECT_EQ(SystemctlCalls(), Messages{});
    // The log is not compared as a whole here; what matters is that deregister's success line is
    // missing.
    for (const std::string& m : LogMessages()) EXPECT_NE(m, kDeregistered);
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    // A deregister would have added a second session, bound as the user given with -u. The search
    // itself binds as the proxy user, although -u names the admin.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].bind_dn, kProxyDn);
    EXPECT_EQ(sessions[0].modified, Values{});
  }
}

// With search after it, register's success lets the search decide the
// status; its failure ends the run before any search.
TEST_F(RegistrationTest, RegisterThenSearchDecidesTheStatus) {
  // web and db are the records expected afterwards; PrepareCase leaves both empty. In the second
  // case the record is written to ou=db, yet the search finds nothing and its status 1 becomes the
  // run's, although the registration succeeded.
  const struct {
    const char* what;
    std::vector<std::string> modes;
    std::string user;
    std::string password;
    std::string context;
    // Also decides below whether a search session is expected.
    std::string register_outcome;
    int status;
    const char* out;
    Values web;
    Values db;
  } cases[] = {
      {"found what was registered",
       {"-register", "-search"},
       kAdminDn,
       kAdminPassword,
       kWeb,
       kRegistered,
       0,
       kSearchAddress,
       {kThisServerDn},
       {}},
      {"registered where the search does not look",
       {"-register", "-search"},
       kAdminDn,
       kAdminPassword,
       kDb,
       kRegistered,
       1,
       "",
       {},
       {kThisServerDn}},
      {"all three: deregister never runs",
       {"-register", "-search", "-deregister"},
       kAdminDn,
       kAdminPassword,
       kWeb,
       kRegistered,
       0,
       kSearchAddress,
       {kThisServerDn},
       {}},
      {"register refused",
       {"-register", "-search"},
       kReaderDn,
       kReaderPassword,
       kWeb,
       "Failed to add telemetry to velquor " + kAccessDenied,
       1,
       "",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    const SlapdMark slapd_log = MarkSlapdLog();

    const RunResult run = RunChecked(Args(c.modes, c.user, c.context), c.password);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    const Messages log_start = Concat({kRegisterStart, {c.register_outcome}});
    const Messages log = LogMessages();
    // Guards the range below, which would run past the end of a shorter log. The 3 + 1 = 4
    // messages up to register's outcome are fixed; what the search logs after them is not, except
    // for its last line when it succeeds.
    ASSERT_GE(log.size(), log_start.size());
    EXPECT_EQ(Messages(log.begin(), log.begin() + log_start.size()), log_start);
    // Only a successful search has an address to compare; in the other cases out is empty.
    if (c.status == 0) {
      EXPECT_EQ(log.back(), c.out);
    }
    EXPECT_EQ(RecordValues(kWeb), c.web);
    EXPECT_EQ(RecordValues(kDb), c.db);
    EXPECT_EQ(SystemctlCalls(), Messages{});

    // The search binds as the proxy user after the register's connection,
    // and only when the register succeeded.
    const bool searched = c.register_outcome == kRegistered;
    const std::vector<Session> sessions = SessionsSince(slapd_log);
    // Checked before sessions[1] is read. SessionsSince keeps the order of acceptance, so the
    // register's session is always the first.
    ASSERT_EQ(sessions.size(), searched ? 2u : 1u);
    EXPECT_EQ(sessions[0].bind_dn, c.user);
    if (searched) {
      EXPECT_EQ(sessions[1].bind_dn, kProxyDn);
    }
  }
}

}  // namespace
}  // namespace velquor::e2e
