// End-to-end tests of the front end: the real binary's log file, help and
// option errors, parameter checks and password handling, seen from outside.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"
#include "paths.h"
#include "sandbox.h"

namespace velquor::e2e {
namespace {

using Messages = std::vector<std::string>;

// One element per log line, in the order they are written, so a test can compare the whole vector
// with LogMessages().
const Messages kMissingParameters = {
    "Missing parameters",
    "velquor-registration-tool -add -u <admin context> -p <admin password> -c <context>"};
const Messages kPasswordEmpty = {"Error: Admin password is empty"};
// Lower case with a comma, the form given to -c. The qvd.conf texts below write the same container
// as OU=web.O=org, and the tool logs that one as OU=web,O=org.
constexpr char kContext[] = "ou=web,o=org";

// The complete help text, compared byte for byte with stderr. It starts with ToolPath() because
// the tool prints the path it was started by, and it lists the options alphabetically, with a tab
// before each description, so a new or reworded option must be changed here too.
std::string Usage() {
  return "Usage of " + ToolPath() +
         ":\n"
         "  -c string\n"
         "    \tContext to configure telemetry\n"
         "  -deregister\n"
         "    \tSet to true to deregister telemetry server from the ZEK server.\n"
         "  -p string\n"
         "    \tSpecify the ldap password of the user that has velquor tree write "
         "rights\n"
         "  -register\n"
         "    \tSet to true to add telemetry server info in velquor\n"
         "  -s string\n"
         "    \tValue of Server\n"
         "  -search\n"
         "    \tSet to true to get the telemetry server\n"
         "  -u string\n"
         "    \tSpecify the ldap distinguished name(dn) of the user that has velquor "
         "tree write rights\n";
}

// Builds the trace text that tells which case of a loop failed. The brackets make empty arguments
// visible, so {"-u", ""} gives "args: [-u] []", and an unset ADMIN_PASSWD reads differently from
// an empty one.
std::string Describe(const std::vector<std::string>& args,
                     const std::optional<std::string>& admin_passwd) {
  std::string text = "args:";
  for (const std::string& a : args) text += " [" + a + "]";
  return text +
         (admin_passwd ? " ADMIN_PASSWD=[" + *admin_passwd + "]" : " ADMIN_PASSWD unset");
}

using FrontEndTest = SandboxTest;

TEST_F(FrontEndTest, NoArgumentsCreatesAnEmptyLogWithModeLessUmask) {
  // The expected mode is 0644 with the umask bits cleared: 027 gives 0640 and 077 gives 0600. The
  // umasks 0 and 002 show that the tool asks for 0644 and not 0666, which would give 0666 and
  // 0664.
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {0, 0644}, {002, 0644}, {027, 0640}, {077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
    // The log must not exist before the run, because an existing file would keep its old mode and
    // the umask would have no effect. The macro is needed since a fatal failure in a helper
    // returns from that helper alone, not from the test.
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const RunResult run = RunTool({}, std::nullopt, c.umask);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    struct stat st {};
    ASSERT_EQ(stat(paths::kLogFile, &st), 0) << "no log file";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so none of these may
    // be set either.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_size, 0);
  }
}

TEST_F(FrontEndTest, ExistingLogIsAppendedToAndKeepsItsMode) {
  const std::string earlier = "2020/01/02 03:04:05 earlier run\n";
  // Mode 0600 differs from the 0644 that a newly made log gets under the usual umask 022, so a log
  // that was deleted and made again would show in the last check.
  ASSERT_NO_FATAL_FAILURE(WriteFile(paths::kLogFile, earlier, 0600));
  EXPECT_EQ(RunTool({}).status, 0);
  // Of the three runs this is the one that logs: it has a password but neither -u nor -c, so it
  // adds the two lines of kMissingParameters. The runs around it must add nothing.
  EXPECT_EQ(RunTool({"-register"}, kAdminPassword).status, 1);
  EXPECT_EQ(RunTool({"-h"}).status, 0);

  const std::string text = ReadFile(paths::kLogFile).value_or("");
  // The raw prefix is compared as well, since LogMessages() returns the messages without date and
  // time and would not show a changed time stamp.
  EXPECT_EQ(text.substr(0, earlier.size()), earlier);
  EXPECT_EQ(LogMessages(),
            (Messages{"earlier run", kMissingParameters[0], kMissingParameters[1]}));
  struct stat st {};
  ASSERT_EQ(stat(paths::kLogFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FrontEndTest, HelpRequestWritesUsageOnlyAndRunsNoMode) {
  // The help option counts with one or two dashes and even with a value. In the last case it
  // follows a full set of register options, which shows that the whole command line is parsed
  // before a mode starts.
  const std::vector<std::string> cases[] = {
      {"-h"},
      {"--help"},
      {"-help=x"},
      {"-register", "-h"},
      {"-register", "-u", kAdminDn, "-c", kContext, "-search", "-deregister", "--h"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Describe(args, kAdminPassword));
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const RunResult run = RunTool(args, kAdminPassword);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The help goes to stderr although the status is 0, and stdout stays empty.
    EXPECT_EQ(run.err, Usage());
    EXPECT_EQ(LogMessages(), Messages{});
    EXPECT_EQ(SystemctlCalls(), Messages{});
  }
}

TEST_F(FrontEndTest, OptionErrorWritesMessageAndUsageWithStatus2) {
  // The message gives the bare option name after one dash, so "--x=1" is reported as "-x". "-u"
  // fails because it is the last argument and nothing follows as its value. In the third case the
  // valid options before -x must not start the registration.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-register", "-u", kAdminDn, "-c", kContext, "-x"},
       "flag provided but not defined: -x"},
      {{"-u"}, "flag needs an argument: -u"},
      {{"-register=yes"}, "invalid boolean value \"yes\" for -register: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.args, kAdminPassword));
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const RunResult run = RunTool(c.args, kAdminPassword);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\n" + Usage());
    EXPECT_EQ(LogMessages(), Messages{});
  }
}

// Started with a standard stream closed, the tool must not let its log file
// take that descriptor: the terminal's text would land in the log.
TEST_F(FrontEndTest, ClosedStandardStreamsNeverReachTheLog) {
  // The option error makes the tool write to stderr. As open() returns the lowest free descriptor,
  // a log opened without precaution would become 2 in the first case, 0 in the second and 1 in the
  // third.
  for (const char* redirect : {"2>&-", "0<&- 2>&-", "1>&- 2>&-"}) {
    SCOPED_TRACE(redirect);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    Command command;
    // The argument after the script becomes $0, so the path needs no quoting inside the script.
    // With exec the tool replaces the shell, so it starts with these descriptors closed and its
    // own status is the one returned.
    command.argv = {"/bin/sh", "-c", std::string("exec \"$0\" -x ") + redirect,
                    ToolPath()};
    command.env = EnvironmentWith(std::nullopt);
    const RunResult run = RunCommand(command);
    EXPECT_EQ(run.status, 2);
    // The fallback "missing" keeps an absent log apart from an empty one: the file has to exist
    // and hold nothing.
    EXPECT_EQ(ReadFile(paths::kLogFile).value_or("missing"), "");
  }
}

TEST_F(FrontEndTest, MissingLogDirectoryEndsEveryRunWithStatus1) {
  const std::string log_dir = std::filesystem::path(paths::kLogFile).parent_path();
  // -h and -x end with 0 and 2 elsewhere. Here they give 1 and no usage text, which shows that the
  // log is opened before the options are acted on.
  const std::vector<std::string> cases[] = {
      {}, {"-h"}, {"-x"}, {"-register", "-u", kAdminDn, "-c", kContext}, {"-search"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(Describe(args, kAdminPassword));
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // Has to come after ResetLayout(), so that the directory is missing when the tool starts
    // whatever the reset has put in place.
    std::filesystem::remove_all(log_dir);
    const RunResult run = RunTool(args, kAdminPassword);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Failed to open log file. open "
              "/var/opt/halvex/log/telemetry/telemetry-velquor.log: "
              "no such file or directory\n");
    // The tool must not create the directory itself.
    EXPECT_FALSE(std::filesystem::exists(log_dir));
  }
}

TEST_F(FrontEndTest, RegisterWithoutContextOrUserLogsMissingParameters) {
  // An empty value counts as a missing one, for -c as for -u. The last case names three modes and
  // expects the register messages, so -register takes precedence over the other two.
  const std::vector<std::string> cases[] = {
      {"-register", "-u", kAdminDn},
      {"-register", "-c", kContext},
      {"-register", "-u", kAdminDn, "-c", ""},
      {"-register", "-u", "", "-c", kContext, "-p", kAdminPassword},
      {"-register", "-search", "-deregister", "-c", kContext},
  };
  // The parameters are tested before the password.
  for (const std::optional<std::string>& admin_passwd :
       {std::optional<std::string>(), std::optional<std::string>(kAdminPassword)}) {
    for (const auto& args : cases) {
      SCOPED_TRACE(Describe(args, admin_passwd));
      ASSERT_NO_FATAL_FAILURE(ResetLayout());
      const RunResult run = RunTool(args, admin_passwd);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(LogMessages(), kMissingParameters);
      EXPECT_EQ(SystemctlCalls(), Messages{});
    }
  }
}

TEST_F(FrontEndTest, RegisterTakesItsPasswordFromTheEnvironmentOnly) {
  // The command line is complete and its -p value is the right password, so the environment is the
  // one thing lacking. Unset and empty ADMIN_PASSWD must both give the same message.
  const std::vector<std::string> args = {"-register", "-u", kAdminDn,      "-c",
                                         kContext,    "-p", kAdminPassword};
  for (const std::optional<std::string>& admin_passwd :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(Describe(args, admin_passwd));
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const RunResult run = RunTool(args, admin_passwd);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), kPasswordEmpty);
  }
}

// The certificate is read before the configuration, so its line comes
// before "ZEK server dn"; an unreadable file logs nothing.
TEST_F(FrontEndTest, RegisterLogsAnUnusableServerCertificateFirst) {
  const std::string key = ReadFile(PkiFile("server.key")).value_or("");
  const std::string cert = ReadFile(PkiFile("server.pem")).value_or("");
  // In the first case a valid certificate follows the key, yet an error is expected: the first PEM
  // block is the one parsed, and the tool does not search on for a certificate.
  const struct {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    std::string first_line_prefix;       // empty: no certificate line
  } cases[] = {
      {"a private key first", key + cert, "Error while parsing client cert x509: "},
      {"no PEM block", "just text\n", "Error while parsing client cert (no PEM block)"},
      {"no file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    if (c.content) {
      ASSERT_NO_FATAL_FAILURE(WriteFile(paths::kServerCert, *c.content));
    } else {
      std::filesystem::remove(paths::kServerCert);
    }
    // The status is not checked, because this test is about the opening lines of the log and not
    // about how the registration ends.
    RunTool({"-register", "-u", kAdminDn, "-c", kContext}, kAdminPassword);
    const Messages messages = LogMessages();
    ASSERT_GE(messages.size(), 2u);
    // Index of the "ZEK server dn" line: 0 when no certificate line is expected, as with "no
    // file", and 1 when the certificate error comes before it.
    size_t dn_line = 0;
    if (!c.first_line_prefix.empty()) {
      // rfind with position 0 can match only at the start, so this tests a prefix. The detail
      // after the prefix is left open.
      EXPECT_EQ(messages[0].rfind(c.first_line_prefix, 0), 0u) << messages[0];
      dn_line = 1;
    }
    EXPECT_EQ(messages[dn_line], "ZEK server dn CN=srv1,OU=web,O=org");
    EXPECT_EQ(messages[dn_line + 1], "velquor server  CN=srv1,OU=web,O=org");
  }
}

TEST_F(FrontEndTest, RegisterWithoutServerDnStopsBeforeTheDirectory) {
  // A directory server has to be running, or the count of zero connections below would prove
  // nothing.
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  // The last case sets qvd.server-name twice, first to srv1 and then to nothing. The later line
  // wins, so the name counts as missing although a usable value stands above it.
  const struct {
    const char* what;
    std::optional<std::string> qvd_conf;  // nullopt: no file
  } cases[] = {
      {"no configuration file", std::nullopt},
      {"no tree name", "qvd.server-name=srv1\nqvd.server-context=OU=web.O=org\n"},
      {"empty server name",
       "qvd.server-name=srv1\nqvd.server-context=OU=web.O=org\n"
       "base.tree-name=CORP\nqvd.server-name=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    if (c.qvd_conf) {
      ASSERT_NO_FATAL_FAILURE(WriteQvdConf(*c.qvd_conf));
    } else {
      std::filesystem::remove(paths::kDirectoryConfig);
    }
    // The mark is taken right before the run, so that connections made by the setup or by earlier
    // cases are not counted.
    const SlapdMark slapd_log_before = MarkSlapdLog();

    const RunResult run =
        RunTool({"-register", "-u", kAdminDn, "-c", kContext}, kAdminPassword);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const Messages messages = LogMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("DN"), std::string::npos) << messages.back();
    EXPECT_NE(messages.back().find(paths::kDirectoryConfig), std::string::npos)
        << messages.back();
    for (const std::string& m : messages) {
      // "velquor server" begins the line that a normal registration logs before it binds. It must
      // be absent, since here it would carry an incomplete DN.
      EXPECT_NE(m.rfind("velquor server", 0), 0u) << "registered an empty DN: " << m;
    }
    EXPECT_EQ(SlapdConnectionsSince(slapd_log_before), 0);
  }
}

// The cause in that line is the one Init's own read found: qvd.conf is
// opened once.
TEST_F(FrontEndTest, RegisterWithoutServerDnGivesTheCauseOfItsOneRead) {
  ASSERT_NO_FATAL_FAILURE(WriteQvdConf("qvd.server-name=srv1\n"));
  // IN_NONBLOCK makes the read loop below end with an error once the queue is empty instead of
  // waiting forever, and IN_CLOEXEC keeps the descriptor out of the tool. The watch is set after
  // WriteQvdConf(), so the writing of the file is not counted.
  const Fd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid()) << std::strerror(errno);
  // Opens and closes alternate, so that no event merges with the one before.
  ASSERT_GE(
      inotify_add_watch(watch.get(), paths::kDirectoryConfig, IN_OPEN | IN_CLOSE_NOWRITE),
      0)
      << std::strerror(errno);

  const RunResult run =
      RunTool({"-register", "-u", kAdminDn, "-c", kContext}, kAdminPassword);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      LogMessages(),
      Messages{std::string("Error: unable to determine this server's DN from ") +
               paths::kDirectoryConfig +
               ", nothing registered: Failed to get server FDN from qvd.conf, unable "
               "to find server-name, server-context, and tree-name (one or more)"});
  int reads = 0;
  // The bytes are read through an inotify_event pointer below, so the buffer needs the alignment
  // of that type.
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch.get(), events, sizeof events)) > 0;) {
    // One read can return several events of varying size: a fixed header followed by len bytes of
    // name. Stepping by the header size alone would lose the start of the next event when a name
    // is present.
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // Closes are in the queue just to keep the opens apart, so they add nothing to the count.
      reads += (event->mask & IN_OPEN) != 0 ? 1 : 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  EXPECT_EQ(reads, 1);
}

TEST_F(FrontEndTest, DeregisterTestsThePasswordFirstAndPrefersTheOption) {
  // With no password the answer is kPasswordEmpty even when -u and -c are given, so the password
  // is tested first. An empty -p falls back to ADMIN_PASSWD: the last case gets past the password
  // test and fails on the missing context.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> admin_passwd;
    Messages expected;
  } cases[] = {
      {{"-deregister"}, std::nullopt, kPasswordEmpty},
      {{"-deregister", "-p", ""}, "", kPasswordEmpty},
      {{"-deregister", "-c", kContext}, std::nullopt, kPasswordEmpty},
      {{"-deregister", "-u", kAdminDn, "-c", kContext, "-p", ""},
       std::nullopt,
       kPasswordEmpty},
      {{"-deregister", "-p", "option-password"}, std::nullopt, kMissingParameters},
      {{"-deregister", "-p", "option-password", "-c", kContext},
       std::nullopt,
       kMissingParameters},
      {{"-deregister", "-u", kAdminDn}, kAdminPassword, kMissingParameters},
      {{"-deregister", "-u", kAdminDn, "-p", ""}, kAdminPassword, kMissingParameters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.args, c.admin_passwd));
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const RunResult run = RunTool(c.args, c.admin_passwd);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), c.expected);
    EXPECT_EQ(SystemctlCalls(), Messages{});
  }
}

// The search runs the credential program before it connects; what that child
// holds open shows that the log file is not passed on.
TEST_F(FrontEndTest, ChildProcessesDoNotInheritTheLogFile) {
  const std::string record = SandboxFile("credential-fds");
  // The script lists the targets of its own open descriptors, where an inherited log would appear
  // under its path. It appends, because a later call would otherwise erase what an earlier one
  // recorded, and it still answers both requests so that the search can go on.
  ASSERT_NO_FATAL_FAILURE(
      WriteCredentialProgram("#!/bin/sh\n"
                             "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done >>" +
                             record +
                             "\n"
                             "case \"$1\" in\n"
                             "  username) echo 'cn=proxy,o=org' ;;\n"
                             "  password) echo 'proxy-secret' ;;\n"
                             "esac\n"));
  // Since the script appends, a record left from before would mix with this run or hide that the
  // program never ran.
  std::filesystem::remove(record);
  RunTool({"-search"});

  const std::optional<std::string> fds = ReadFile(record);
  // Without a record the check below would pass for lack of text, so its presence is required
  // first.
  ASSERT_TRUE(fds.has_value()) << "the credential program did not run";
  EXPECT_EQ(fds->find(paths::kLogFile), std::string::npos) << *fds;
}

// Whatever the directory answers, no password reaches the log or the
// standard streams: the administrator's from either source, nor the proxy's.
TEST_F(FrontEndTest, NoPasswordIsEverWrittenOut) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  const std::vector<std::string> full = {"-u", kAdminDn, "-c", kContext};
  const auto with = [&full](std::vector<std::string> args) {
    args.insert(args.end(), full.begin(), full.end());
    return args;
  };
  // The cases mix right, wrong and ignored passwords from both sources, to reach successful and
  // failing paths alike. Each made-up password has its own text, so a failure shows which source
  // leaked.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> admin_passwd;
  } cases[] = {
      {with({"-register"}), kAdminPassword},
      {with({"-register"}), "Wrong-Env-Passw0rd"},
      {with({"-register", "-p", "Ignored-Option-Passw0rd"}), "Wrong-Env-Passw0rd"},
      {with({"-register", "-search"}), kAdminPassword},
      {{"-search"}, std::nullopt},
      {with({"-deregister", "-p", "Wrong-Option-Passw0rd"}), kAdminPassword},
      {with({"-deregister"}), "Wrong-Env-Passw0rd"},
      {with({"-deregister"}), kAdminPassword},
      {{"-deregister", "-p", "Wrong-Option-Passw0rd"}, std::nullopt},
  };
  const std::string secrets[] = {kAdminPassword, kProxyPassword, "Wrong-Env-Passw0rd",
                                 "Ignored-Option-Passw0rd", "Wrong-Option-Passw0rd"};
  // The layout is not reset between the cases. As the tool appends to its log, each pass also
  // searches the lines of the runs before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.args, c.admin_passwd));
    const RunResult run = RunTool(c.args, c.admin_passwd);
    const std::string log = ReadFile(paths::kLogFile).value_or("");
    for (const std::string& secret : secrets) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
      EXPECT_EQ(run.out.find(secret), std::string::npos) << secret << " on stdout";
      EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << " on stderr";
    }
  }
}

// Values from the command line, qvd.conf or the directory that hold control
// bytes or Unicode line breaks cannot forge log lines: each message stays on
// its one line, also for readers that end a line at U+0085, U+2028 or U+2029,
// and no C1 control (U+009B starts a terminal escape) reaches the log raw.
TEST_F(FrontEndTest, ControlBytesInsideAMessageStayOnItsLine) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  // Has the shape of a complete log line with its own date and time, so if a line break before it
  // got through raw, it would read as a separate message.
  const std::string forged =
      "2030/01/01 00:00:00 Successfully deregistered ZEK telmetry server.";
  // Some literals are split because a hex escape takes in every hex digit after it: without the
  // break, the "2" of "2J" would join \x9b and the "eb" of "eb.O=org" would join \xa9. The
  // register cases end with status 0, so control characters are escaped in the log and not
  // refused.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string qvd_conf;  // empty: the default
    int status;
    Messages log;
  } cases[] = {
      {"line feed in -u",
       {"-deregister", "-u", "cn=x\n" + forged, "-c", kContext, "-p", kAdminPassword},
       "",
       1,
       {"Bind failed for user: cn=x\\n" + forged +
            ", err: LDAP Result Code 49 \"Invalid Credentials\": ",
        "Failed to deregister telemetry server."}},
      {"carriage return and line feed in -c, in a message ending with its own newline",
       {"-deregister", "-u", kAdminDn, "-c", "ou=web\r\n" + forged, "-p", kAdminPassword},
       "",
       1,
       {"ldap admin bind succeeded",
        "Failed to delete pym information to Velquor, entry:ou=web\\r\\n" + forged +
            ", err: LDAP Result Code 53 \"Unwilling To Perform\": "
            "no global superior knowledge",
        "Failed to deregister telemetry server."}},
      {"escape and tab in qvd.conf",
       {"-register", "-u", kAdminDn, "-c", kContext},
       "qvd.server-name=srv1\nqvd.server-context=OU=w\x1b[2Jeb\t.O=org\n"
       "base.tree-name=CORP\n",
       0,
       {"ZEK server dn CN=srv1,OU=w\\x1b[2Jeb\\t,O=org",
        "velquor server  CN=srv1,OU=w\\x1b[2Jeb\\t,O=org", "ldap admin bind succeeded",
        "Successfully added telemetry to velquor"}},
      {"line separator in -u",
       {"-deregister", "-u", "cn=x\xe2\x80\xa8" + forged, "-c", kContext, "-p",
        kAdminPassword},
       "",
       1,
       {"Bind failed for user: cn=x\\u2028" + forged +
            ", err: LDAP Result Code 49 \"Invalid Credentials\": ",
        "Failed to deregister telemetry server."}},
      {"next line in -c",
       {"-deregister", "-u", kAdminDn, "-c", "ou=web\xc2\x85" + forged, "-p",
        kAdminPassword},
       "",
       1,
       {"ldap admin bind succeeded",
        "Failed to delete pym information to Velquor, entry:ou=web\\u0085" + forged +
            ", err: LDAP Result Code 53 \"Unwilling To Perform\": "
            "no global superior knowledge",
        "Failed to deregister telemetry server."}},
      {"8-bit control sequence introducer in -c",
       {"-deregister", "-u", kAdminDn, "-c",
        "ou=web\xc2\x9b"
        "2J\xc2\x80" +
            forged,
        "-p", kAdminPassword},
       "",
       1,
       {"ldap admin bind succeeded",
        "Failed to delete pym information to Velquor, entry:ou=web\\u009b2J\\u0080" +
            forged +
            ", err: LDAP Result Code 53 \"Unwilling To Perform\": "
            "no global superior knowledge",
        "Failed to deregister telemetry server."}},
      {"paragraph separator in qvd.conf",
       {"-register", "-u", kAdminDn, "-c", kContext},
       "qvd.server-name=srv1\nqvd.server-context=OU=w\xe2\x80\xa9"
       "eb.O=org\nbase.tree-name=CORP\n",
       0,
       {"ZEK server dn CN=srv1,OU=w\\u2029eb,O=org",
        "velquor server  CN=srv1,OU=w\\u2029eb,O=org", "ldap admin bind succeeded",
        "Successfully added telemetry to velquor"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // An empty qvd_conf means that the file stays as ResetLayout() left it.
    if (!c.qvd_conf.empty()) {
      ASSERT_NO_FATAL_FAILURE(WriteQvdConf(c.qvd_conf));
    }
    const RunResult run = RunTool(c.args, kAdminPassword);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Every line has its own date and time: nothing was forged.
    EXPECT_EQ(LogMessages(), c.log);
    // The raw bytes are searched too, apart from how LogMessages() splits lines. The line feed is
    // not in the list, as it ends every genuine line.
    const std::string text = ReadFile(paths::kLogFile).value_or("");
    for (const std::string_view line_break :
         {"\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xc2\x9b", "\xc2\x80",
          "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
      EXPECT_EQ(text.find(line_break), std::string::npos) << testing::PrintToString(text);
    }
  }
}

// Once parsed, the -p value is overwritten in the argument memory: the
// command line that ps shows while the tool waits for systemctl lacks it.
TEST_F(FrontEndTest, PasswordOptionIsGoneFromTheVisibleCommandLine) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  const std::string password = kAdminPassword;
  // As many NUL bytes as the password has characters: the value is overwritten in place, so its
  // length and the arguments after it do not change.
  const std::string wiped(password.size(), '\0');
  const std::string other = "Other-Passw0rd";
  const std::vector<std::string> common = {"-deregister", "-u", kAdminDn, "-c", kContext};
  // Puts the common options first, so that the password options and whatever follows "--" stay at
  // the end.
  const auto with = [&common](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  // shown is the command line expected after the wipe. With "-p=" the prefix stays and just the
  // value is cleared. When -p is given twice, the first value is wiped as well although the second
  // is used. After "--" nothing is an option, so that "-p" and its neighbour remain.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {"the next argument", with({"-p", password}), with({"-p", wiped})},
      {"after =", with({"-p=" + password}), with({"-p=" + wiped})},
      {"given twice, both go", with({"--p=" + other, "--p", password}),
       with({"--p=" + std::string(other.size(), '\0'), "--p", wiped})},
      {"an argument after the options stays",
       with({"-p", password, "--", "-p", "not-an-option"}),
       with({"-p", wiped, "--", "-p", "not-an-option"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // Stores this server's DN in the entry so that the deregistration succeeds and reaches its
    // systemctl call, which is when the command line is seen. An LDAP replace works whether or not
    // the attribute already has a value.
    const RunResult put = LdapModify(
        "dn: ou=web,o=org\nchangetype: modify\nreplace: telemetry-server-info\n"
        "telemetry-server-info: CN=srv1,OU=web,O=org\n");
    ASSERT_EQ(put.status, 0) << put.err;
    // ADMIN_PASSWD is unset, so status 0 also shows that the tool still has the password to bind
    // with after wiping the argument.
    const RunResult run = RunTool(c.args, std::nullopt);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SystemctlCalls(), Messages{"disable zek-telemetry.service"});
    // Every argument ends with a NUL byte, as in /proc/<pid>/cmdline. It is added as a char,
    // because appending the literal "\0" would add nothing.
    std::string expected = ToolPath() + '\0';
    for (const std::string& arg : c.shown) expected += arg + '\0';
    const std::string seen = SystemctlCallerCommandLines();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.find(password), std::string::npos);
  }
}

}  // namespace
}  // namespace velquor::e2e
