// Other users of the host against a tool that runs as root: a service account
// that owns a directory on the log's path (a bare uid, no account needed),
// the environment of the programs the tool runs, and the command line that
// everybody can read in ps.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"
#include "paths.h"
#include "sandbox.h"
#include "traced_run.h"

namespace velquor::e2e {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

// The service account: a bare uid that owns directories, never logged in.
constexpr uid_t kOther = 4242;
const std::string kLogDir = fs::path(paths::kLogFile).parent_path();  // .../telemetry
const std::string kLogParent = fs::path(kLogDir).parent_path();       // .../log
const Messages kMissingParameters = {
    "Missing parameters",
    "velquor-registration-tool -add -u <admin context> -p <admin password> -c <context>"};

std::string OpenFailure(std::string_view cause) {
  return "Failed to open log file. open " + std::string(paths::kLogFile) + ": " +
         std::string(cause) + "\n";
}

void Own(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path << ": " << std::strerror(errno);
}

void Chmod(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

void MakeDir(const std::string& path, uid_t owner = 0, mode_t mode = 0755) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(Chmod(path, mode));
  ASSERT_NO_FATAL_FAILURE(Own(path, owner));
}

void Symlink(const std::string& target, const std::string& link, uid_t owner = 0) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0)
      << link << ": " << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(Own(link, owner));
}

// What the service account can do with the log directory's parent: replace
// telemetry/ by a directory of its own.
void AccountOwnsTheLogDirectory() {
  ASSERT_NO_FATAL_FAILURE(Own(kLogParent, kOther));
  fs::remove_all(kLogDir);
  ASSERT_NO_FATAL_FAILURE(MakeDir(kLogDir, kOther));
}

// A credential program that leaves a mark when it runs: search, which then
// logs its lines, runs it first.
std::string MarkingCredentialProgram() {
  const std::string mark = SandboxFile("credential-ran");
  fs::remove(mark);
  WriteCredentialProgram("#!/bin/sh\ntouch " + mark +
                         "\ncase \"$1\" in\n  username) echo 'cn=proxy,o=org' ;;\n"
                         "  password) echo 'proxy-secret' ;;\nesac\n");
  return mark;
}

// Every path below the directory with its type, mode and owner.
std::string Listing(const std::string& dir) {
  std::string listing;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    listing += entry.path().string() + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_uid) + " " + std::to_string(st.st_size) + "\n";
  }
  return listing;
}

using OtherUserTest = SandboxTest;

// ---- The log's path

// Where another user can change a directory on the log's path, nothing there
// is followed and no shared file is written: the run ends as for a log that
// cannot be opened, having created and written nothing and run no mode. The
// first case is the one that made a root -search create /etc/ld.so.preload.
TEST_F(OtherUserTest, NothingIsFollowedBelowADirectoryAnotherUserCanChange) {
  const std::string victims = "/var/opt/victims";
  const std::string missing = victims + "/ld.so.preload";
  const std::string root_file = victims + "/root-only";
  const std::string victim_dir = victims + "/dir";
  const std::string owned = " in " + kLogDir + " (owned by uid 4242)";
  const std::string parent_owned = " in " + kLogParent + " (owned by uid 4242)";
  const struct {
    const char* what;
    std::function<void()> setup;
    std::string cause;
  } cases[] = {
      {"the account's telemetry/ holds a link to a missing root file",
       [&] {
         AccountOwnsTheLogDirectory();
         Symlink(missing, paths::kLogFile, kOther);
       },
       "not following a symbolic link" + owned},
      {"the account's telemetry/ holds a link to a root file",
       [&] {
         AccountOwnsTheLogDirectory();
         Symlink(root_file, paths::kLogFile, kOther);
       },
       "not following a symbolic link" + owned},
      // fs.protected_hardlinks would stop the account; root makes the link.
      {"the account's telemetry/ holds a hard link to a root file",
       [&] {
         AccountOwnsTheLogDirectory();
         ASSERT_EQ(link(root_file.c_str(), paths::kLogFile), 0) << std::strerror(errno);
       },
       "not writing through a hard link" + owned},
      {"telemetry/ replaced by a link to a root directory",
       [&] {
         Own(kLogParent, kOther);
         fs::remove_all(kLogDir);
         Symlink(victim_dir, kLogDir, kOther);
       },
       "not following a symbolic link" + parent_owned},
      {"a root-made link below the account's directory",
       [&] {
         Own(kLogParent, kOther);
         Symlink(missing, paths::kLogFile);
       },
       "not following a symbolic link" + parent_owned},
      {"telemetry/ writable by its group",
       [&] {
         Chmod(kLogDir, 0775);
         Symlink(missing, paths::kLogFile);
       },
       "not following a symbolic link in " + kLogDir + " (writable by group)"},
      {"telemetry/ writable by others",
       [&] {
         Chmod(kLogDir, 0757);
         ASSERT_EQ(link(root_file.c_str(), paths::kLogFile), 0) << std::strerror(errno);
       },
       "not writing through a hard link in " + kLogDir + " (writable by others)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(MakeDir(victims));
    ASSERT_NO_FATAL_FAILURE(MakeDir(victim_dir));
    ASSERT_NO_FATAL_FAILURE(WriteFile(root_file, "root's own\n", 0600));
    ASSERT_NO_FATAL_FAILURE(c.setup());
    const std::string mark = MarkingCredentialProgram();
    const std::string before = Listing("/var/opt");

    const RunResult run = RunTool({"-search"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, OpenFailure(c.cause));
    EXPECT_EQ(Listing("/var/opt"), before) << "something was created or written";
    EXPECT_EQ(ReadFile(root_file), "root's own\n");
    EXPECT_FALSE(fs::exists(mark)) << "a mode ran";
  }
}

// Where only root can change the directories, links on the log's path are
// followed as ever: a site that moved its log with a link keeps it. So it is
// for a hard link, a dangling link (its target is made) and a FIFO.
TEST_F(OtherUserTest, LinksWhereOnlyRootCanChangeThemAreFollowed) {
  const std::string site = "/var/opt/site";
  const struct {
    const char* what;
    std::function<void()> setup;
    std::string written;  // where the log lines land
  } cases[] = {
      {"the log a link to a file elsewhere",
       [&] {
         WriteFile(site + "/telemetry.log", "");
         Symlink(site + "/telemetry.log", paths::kLogFile);
       },
       site + "/telemetry.log"},
      {"the log a dangling link", [&] { Symlink(site + "/new.log", paths::kLogFile); },
       site + "/new.log"},
      {"the log a relative link up and back down",
       [&] { Symlink("../../../site/./relative.log", paths::kLogFile); },
       site + "/relative.log"},
      {"telemetry/ a link to a directory elsewhere",
       [&] {
         fs::remove_all(kLogDir);
         Symlink(site, kLogDir);
       },
       site + "/telemetry-velquor.log"},
      {"the log a hard link",
       [&] {
         WriteFile(site + "/hard.log", "");
         ASSERT_EQ(link((site + "/hard.log").c_str(), paths::kLogFile), 0);
       },
       site + "/hard.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(MakeDir(site));
    ASSERT_NO_FATAL_FAILURE(c.setup());
    const RunResult run = RunTool({"-register"}, kAdminPassword);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string text = ReadFile(c.written).value_or("");
    EXPECT_EQ(Count(text, kMissingParameters[1]), 1u) << text;
  }
}

// A directory that a service account owns, with nothing planted in it, keeps
// working: the log is created there, and an existing one appended to
// whoever owns it. So it is for a plain log in a directory anybody may write.
TEST_F(OtherUserTest, PlainLogInADirectoryAnotherUserCanChangeKeepsWorking) {
  const struct {
    const char* what;
    std::function<void()> setup;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"a new log in the account's directory", [] { AccountOwnsTheLogDirectory(); }, 0,
       0644},
      {"the account's log in its directory",
       [] {
         AccountOwnsTheLogDirectory();
         WriteFile(paths::kLogFile, "2026/12/17 10:00:00 earlier\n", 0640);
         Own(paths::kLogFile, kOther);
       },
       kOther, 0640},
      {"a log in a directory anybody may write",
       [] {
         Chmod(kLogDir, 01777);
         WriteFile(paths::kLogFile, "2026/12/17 10:00:00 earlier\n", 0600);
       },
       0, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(c.setup());
    const bool existed = fs::exists(paths::kLogFile);
    const RunResult run = RunTool({"-register"}, kAdminPassword);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    Messages expected = kMissingParameters;
    if (existed) expected.insert(expected.begin(), "earlier");
    EXPECT_EQ(LogMessages(), expected);
    struct stat st {};
    ASSERT_EQ(lstat(paths::kLogFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// What an open of the log by name reported, the walk reports the same way;
// a FIFO at the log's name in a directory only root can change is written to.
TEST_F(OtherUserTest, OpenFailuresReadAsBefore) {
  const struct {
    const char* what;
    std::function<void()> setup;
    std::string cause;
    bool without_capabilities = false;
  } cases[] = {
      {"a missing directory below the account's",
       [] {
         Own(kLogParent, kOther);
         fs::remove_all(kLogDir);
       },
       "no such file or directory"},
      {"a file in place of the directory",
       [] {
         fs::remove_all(kLogDir);
         WriteFile(kLogDir, "");
       },
       "not a directory"},
      {"a directory at the log's name",
       [] { ASSERT_EQ(mkdir(paths::kLogFile, 0755), 0); }, "is a directory"},
      // Root without its capabilities, as a confined service runs it.
      {"a read-only directory", [] { Chmod(kLogDir, 0555); }, "permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(c.setup());
    Command command{{}, EnvironmentWith(std::nullopt), ""};
    if (c.without_capabilities) {
      command.argv = {"setpriv", "--inh-caps=-all", "--bounding-set=-all"};
    }
    command.argv.insert(command.argv.end(), {ToolPath(), "-h"});
    const RunResult run = RunCommand(command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, OpenFailure(c.cause));
  }

  SCOPED_TRACE("a FIFO at the log's name");
  ASSERT_NO_FATAL_FAILURE(ResetLayout());
  ASSERT_EQ(mkfifo(paths::kLogFile, 0644), 0) << std::strerror(errno);
  const Fd reader(open(paths::kLogFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid()) << std::strerror(errno);
  const RunResult run = RunTool({"-register"}, kAdminPassword);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  char buffer[4096];
  const ssize_t n = read(reader.get(), buffer, sizeof buffer);
  ASSERT_GT(n, 0) << std::strerror(errno);
  EXPECT_EQ(
      Count(std::string_view(buffer, static_cast<size_t>(n)), kMissingParameters[1]), 1u);
}

// ---- The administrator's password

// The environment entries, each followed by a NUL, as a sorted list.
Messages Entries(std::string_view environ_text) {
  Messages entries;
  while (!environ_text.empty()) {
    const size_t end = environ_text.find('\0');
    entries.emplace_back(environ_text.substr(0, end));
    if (end == std::string_view::npos) break;
    environ_text.remove_prefix(end + 1);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Neither the credential program nor systemctl needs the directory
// administrator's password: they get the tool's environment without it.
TEST_F(OtherUserTest, ChildProgramsGetTheEnvironmentWithoutTheAdminPassword) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord("ou=web,o=org", {"CN=srv1,OU=web,O=org"}));
  const std::string seen = SandboxFile("credential-environ");
  ASSERT_NO_FATAL_FAILURE(
      WriteCredentialProgram("#!/bin/sh\ncat /proc/$$/environ >" + seen +
                             "\ncase \"$1\" in\n  username) echo 'cn=proxy,o=org' ;;\n"
                             "  password) echo 'proxy-secret' ;;\nesac\n"));
  Command command{{ToolPath(), "-search"}, EnvironmentWith(kAdminPassword), ""};
  command.env.emplace_back("VELQUOR_DRILL=kept as it is");
  // What the programs should see: everything but the password.
  Messages expected;
  for (const std::string& entry : command.env) {
    if (!entry.starts_with("ADMIN_PASSWD=")) expected.push_back(entry);
  }
  std::sort(expected.begin(), expected.end());

  EXPECT_EQ(RunCommand(command).status, 0);
  EXPECT_EQ(Entries(ReadFile(seen).value_or("")), expected) << "the credential program";

  command.argv = {ToolPath(), "-deregister", "-u", kAdminDn, "-c", "ou=web,o=org"};
  EXPECT_EQ(RunCommand(command).status, 0);
  ASSERT_EQ(SystemctlCalls(), Messages{"disable zek-telemetry.service"});
  EXPECT_EQ(Entries(SystemctlEnvironments()), expected) << "systemctl";
}

// The command line of the tool as /proc shows it once it begins its first
// write (to the log or to standard error: by then its arguments are parsed,
// whichever way the run goes), after which the run goes on to its end.
std::string CommandLineAtTheFirstWrite(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = StartStoppedAtAWrite(argv, EnvironmentWith(kAdminPassword),
                                         [](pid_t, unsigned long long) { return true; });
  if (pid < 0) return "";
  const std::string cmdline =
      ReadFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  ptrace(PTRACE_DETACH, pid, nullptr, 0);
  WaitAMinute(pid, "the run");
  return cmdline;
}

// A -p value leaves the visible command line on every path and wherever it
// stands, also where the parser reads it otherwise or not at all.
TEST_F(OtherUserTest, PasswordOptionValueLeavesTheCommandLineOnEveryPath) {
  const std::string secret = "Visible-Passw0rd";
  const std::string wiped(secret.size(), '\0');
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> shown;
    bool no_log_directory = false;
  } cases[] = {
      {"after the end of the options",
       {"-deregister", "-u", kAdminDn, "-c", "ou=web,o=org", "extra", "-p", secret},
       {"-deregister", "-u", kAdminDn, "-c", "ou=web,o=org", "extra", "-p", wiped}},
      {"where -u takes -p and the value ends the options",
       {"-deregister", "-c", "ou=web,o=org", "-u", "-p", secret},
       {"-deregister", "-c", "ou=web,o=org", "-u", "-p", wiped}},
      {"after an option error", {"-x", "--p=" + secret}, {"-x", "--p=" + wiped}},
      {"after a help request", {"-h", "--p", secret}, {"-h", "--p", wiped}},
      {"when the log cannot be opened",
       {"-deregister", "-p", secret},
       {"-deregister", "-p", wiped},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    if (c.no_log_directory) fs::remove_all(kLogDir);
    std::string expected = ToolPath() + '\0';
    for (const std::string& arg : c.shown) expected += arg + '\0';
    const std::string seen = CommandLineAtTheFirstWrite(c.args);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace velquor::e2e
