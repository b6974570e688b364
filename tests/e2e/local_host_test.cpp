// A misbehaving or hardened local host: a file-size limit, special files where
// plain files belong, a systemctl that floods its output, a signal while a
// long log line is written, no /dev/null with the standard streams closed, and
// what a crash or another local user could get from a run. Each run still ends
// with the status its work earned.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fd.h"
#include "paths.h"
#include "sandbox.h"

namespace velquor::e2e {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

constexpr char kWeb[] = "ou=web,o=org";
constexpr char kThisServerDn[] = "CN=srv1,OU=web,O=org";
constexpr char kFoundAddress[] = "127.0.0.1:19000";
constexpr char kBound[] = "ldap admin bind succeeded";
constexpr char kDeregistered[] = "Successfully deregistered ZEK telmetry server.";

const std::vector<std::string> kRegister = {"-register", "-u", kAdminDn, "-c", kWeb};
const std::vector<std::string> kDeregister = {"-deregister", "-u", kAdminDn, "-c", kWeb};

// Runs the tool through /bin/sh (dash) after the shell commands in setup,
// such as "ulimit -f 8". A run that hangs is killed after a while and shows
// as ended by a signal.
RunResult RunAfter(const std::string& setup, const std::vector<std::string>& args,
                   const std::optional<std::string>& admin_passwd = std::nullopt) {
  Command command{{"timeout", "--signal=KILL", "60", "/bin/sh", "-c",
                   setup + "\nexec \"$0\" \"$@\"", ToolPath()},
                  EnvironmentWith(admin_passwd),
                  ""};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return RunCommand(command);
}

// Another program over /usr/bin/systemctl (a bind mount over the sandbox's
// recording fake) for as long as the owner lives.
class ReplacedSystemctl {
 public:
  explicit ReplacedSystemctl(const std::string& script) {
    const std::string file = SandboxFile("systemctl.replacement");
    WriteFile(file, script, 0755);
    if (mount(file.c_str(), paths::kSystemctl, nullptr, MS_BIND, nullptr) != 0) {
      ADD_FAILURE() << "bind " << file << " over " << paths::kSystemctl << ": "
                    << std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ReplacedSystemctl() {
    if (mounted_) umount2(paths::kSystemctl, MNT_DETACH);
  }
  ReplacedSystemctl(const ReplacedSystemctl&) = delete;
  ReplacedSystemctl& operator=(const ReplacedSystemctl&) = delete;

 private:
  bool mounted_ = false;
};

// The signal set of a "SigIgn:\t<hex>" line of /proc/<pid>/status.
unsigned long long SignalMask(const std::string& status_line) {
  const size_t tab = status_line.find('\t');
  return tab == std::string::npos ? ~0ull
                                  : std::stoull(status_line.substr(tab + 1), nullptr, 16);
}

bool InMask(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1; }

using LocalHostTest = SandboxTest;

// ---- A file-size limit below the log's size

TEST_F(LocalHostTest, FileSizeLimitFailsLogWritesButNotTheRun) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  // In dash, ulimit -f counts 512-byte blocks: 8 are 4096 bytes.
  constexpr long long kLimit = 4096;
  const std::string limit = "ulimit -f " + std::to_string(kLimit / 512);
  // The credential program records how its signals were set up.
  const std::string sigign = SandboxFile("credential.sigign");
  const std::string cred = paths::kCredentialProgram;
  const struct {
    const char* what;
    long long log_size;  // the log's size before the runs
  } cases[] = {
      {"the log already past the limit", 2 * kLimit},
      {"the limit crossed by the first line", kLimit - 10},
      {"the limit crossed after a few lines", kLimit - 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {}));
    const std::string earlier(static_cast<size_t>(c.log_size), 'x');
    ASSERT_NO_FATAL_FAILURE(WriteFile(paths::kLogFile, earlier));
    ASSERT_NO_FATAL_FAILURE(WriteCredentialProgram(
        "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status >" + sigign + "\n" +
        "case \"$1\" in\n  username) echo " + kProxyDn + " ;;\n" + "  password) echo " +
        kProxyPassword + " ;;\n  *) exit 2 ;;\nesac\n"));

    const RunResult registered = RunAfter(limit, kRegister, kAdminPassword);
    EXPECT_EQ(registered.status, 0) << registered.err;
    EXPECT_EQ(RecordValues(kWeb), Messages{kThisServerDn});

    const RunResult searched = RunAfter(limit, {"-search"});
    EXPECT_EQ(searched.status, 0) << searched.err;
    EXPECT_EQ(searched.out, kFoundAddress);
    // Children start with the default action for the signal.
    const std::string sigign_line = ReadFile(sigign).value_or("");
    EXPECT_FALSE(InMask(SignalMask(sigign_line), SIGXFSZ)) << sigign_line;

    const RunResult deregistered = RunAfter(limit, kDeregister, kAdminPassword);
    EXPECT_EQ(deregistered.status, 0) << deregistered.err;
    EXPECT_EQ(RecordValues(kWeb), Messages{});
    EXPECT_EQ(SystemctlCalls(), Messages{"disable zek-telemetry.service"});

    // Nothing was written past the limit, and no line was cut at it; what
    // was there before stays.
    const std::string log = ReadFile(paths::kLogFile).value_or("");
    EXPECT_EQ(log.substr(0, earlier.size()), earlier);
    EXPECT_LE(static_cast<long long>(log.size()), std::max(kLimit, c.log_size));
    const std::string added = log.substr(std::min(log.size(), earlier.size()));
    EXPECT_TRUE(added.empty() || added.back() == '\n') << added;
  }
}

// ---- Special files where a plain file belongs

TEST_F(LocalHostTest, SpecialFilesAreReadAsUnreadableFiles) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {"cn=srv1,ou=web,o=org"}));
  const std::string ca_entry = std::string(paths::kCaStoreDir) + "zz";
  const struct {
    const char* what;
    std::string path;
  } targets[] = {
      {"qvd.conf", paths::kDirectoryConfig},
      {"servercert.pem", paths::kServerCert},
      {"a CA-store entry", ca_entry},
  };
  const struct {
    const char* what;
    std::function<bool(const std::string&)> make;
  } kinds[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"a link to /dev/zero",
       [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
      {"a link to /dev/urandom",
       [](const std::string& p) { return symlink("/dev/urandom", p.c_str()) == 0; }},
  };
  const auto replace_by = [](const std::string& path, const auto& make) {
    fs::remove_all(path);
    ASSERT_TRUE(make(path)) << path << ": " << std::strerror(errno);
  };
  const std::vector<std::string> modes[] = {{"-search"}, kRegister};
  for (const auto& target : targets) {
    const std::string is_dir = target.path + ": is a directory";
    bool named = false;  // whether some mode's log names the unreadable file
    for (const auto& args : modes) {
      SCOPED_TRACE(std::string(target.what) + ", " + args[0]);
      // An unreadable file today: a directory in its place.
      ASSERT_NO_FATAL_FAILURE(ResetLayout());
      ASSERT_NO_FATAL_FAILURE(replace_by(
          target.path, [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }));
      const RunResult unreadable = RunAfter("", args, kAdminPassword);
      EXPECT_EQ(unreadable.status, 1);
      Messages expected_log;
      for (std::string m : LogMessages()) {
        for (size_t at; (at = m.find(is_dir)) != std::string::npos; named = true)
          m.replace(at, is_dir.size(), target.path + ": not a regular file");
        expected_log.push_back(m);
      }

      for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        ASSERT_NO_FATAL_FAILURE(ResetLayout());
        ASSERT_NO_FATAL_FAILURE(replace_by(target.path, kind.make));
        const size_t slapd_log = SlapdLog().size();
        const RunResult run = RunAfter("", args, kAdminPassword);
        EXPECT_EQ(run.status, unreadable.status) << run.err;
        EXPECT_EQ(run.out, unreadable.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(LogMessages(), expected_log);
        EXPECT_EQ(SlapdConnectionsSince(slapd_log), 0);
      }
    }
    EXPECT_TRUE(named) << target.what;
  }
}

// ---- Output that is thrown away

TEST_F(LocalHostTest, GigabytesOfSystemctlOutputAreDrainedNotKept) {
  constexpr long long kGiB = 1LL << 30;
  constexpr long kPeakAllowance = 256L << 20;
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn}));
  // A sparse file: a gigabyte of zeros that costs neither memory nor space.
  const std::string flood = SandboxFile("flood");
  {
    const Fd fd(open(flood.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid() && ftruncate(fd.get(), kGiB) == 0) << std::strerror(errno);
  }
  // A gigabyte on each stream, then a failure.
  const ReplacedSystemctl systemctl("#!/bin/sh\nprintf '%s\\n' \"$*\" >>" +
                                    SandboxFile("systemctl.calls") + "\ncat " + flood +
                                    "\ncat " + flood + " >&2\nexit 1\n");
  std::string setup;
#if !defined(__SANITIZE_ADDRESS__)
  // The tool is built like this test; with the sanitizer it needs terabytes of
  // address space, so there only the resident set tells.
  setup = "ulimit -v " + std::to_string(kPeakAllowance >> 10) + "\n";
#endif
  std::vector<std::string> argv = {
      "timeout", "--signal=KILL", "120", "/bin/sh", "-c", setup + "exec \"$0\" \"$@\"",
      ToolPath()};
  argv.insert(argv.end(), kDeregister.begin(), kDeregister.end());

  const PeakRun run =
      RunWithPeak(argv, EnvironmentWith(kAdminPassword), "/dev/null", "/dev/null");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.peak_rss_bytes, kPeakAllowance)
      << "peak resident set " << (run.peak_rss_bytes >> 20) << " MB";
  EXPECT_EQ(RecordValues(kWeb), Messages{});
  EXPECT_EQ(SystemctlCalls(), Messages{"disable zek-telemetry.service"});
  EXPECT_EQ(LogMessages(),
            (Messages{kBound, "Failed to disable telemetry server service. Retry.",
                      kDeregistered}));
  fs::remove(flood);
}

// ---- A signal while a long line is written

// Starts the tool with every signal at its default action (the test's own
// shell may have left SIGINT and SIGQUIT ignored) and its streams on /dev/null.
pid_t SpawnTool(const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv = {ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (const std::string& s : argv) argp.push_back(const_cast<char*>(s.c_str()));
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) ADD_FAILURE() << "cannot start the tool: " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

// Reads what is there, waiting up to a minute for something; empty at the end.
std::string ReadSome(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 60'000) <= 0) return "";
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// The log is a FIFO with a one-page buffer, read by the test: the tool's write
// of a 60 kB line is under way, and stays so, until the test reads on.
TEST_F(LocalHostTest, SignalDuringALongLogLineWaitsUntilTheLineIsWhole) {
  const std::string context = "OU=" + std::string(60'000, 'a') + ".O=org";
  const std::string line =
      "ZEK server dn CN=srv1,OU=" + std::string(60'000, 'a') + ",O=org\n";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(WriteQvdConf("qvd.server-name=srv1\nqvd.server-context=" +
                                         context + "\nbase.tree-name=CORP\n"));
    ASSERT_EQ(mkfifo(paths::kLogFile, 0644), 0) << std::strerror(errno);
    const Fd log(open(paths::kLogFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(log.valid()) << std::strerror(errno);
    ASSERT_GT(fcntl(log.get(), F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);

    const pid_t pid = SpawnTool(kRegister, EnvironmentWith(kAdminPassword));
    ASSERT_GT(pid, 0);
    // The first bytes of the line: its write has begun and cannot be done.
    std::string written = ReadSome(log.get());
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(kill(pid, sig), 0);
    // The rest: whatever the tool still writes until it has ended.
    for (std::string more; !(more = ReadSome(log.get())).empty();) written += more;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // The one line, whole, after its date and time, and nothing else.
    EXPECT_EQ(written.size(), 20 + line.size());
    EXPECT_TRUE(written.size() >= 20 && written.substr(20) == line)
        << "written: " << written.substr(0, 60) << "...";
  }
}

// ---- No /dev/null and the standard streams closed

TEST_F(LocalHostTest, LogStaysAboveTheStandardStreamsWithoutDevNull) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {"cn=srv1,ou=web,o=org"}));
  const struct {
    const char* closed;
    std::vector<std::string> args;
    int status;
    Messages log;
  } cases[] = {
      {"2>&-", {"-h"}, 0, {}},
      {"2>&-", {"-x"}, 2, {}},
      {"2>&-",
       {"-register"},
       1,
       {"Missing parameters",
        "velquor-registration-tool -add -u <admin context> -p <admin password> -c "
        "<context>"}},
      {"0<&- 1>&- 2>&-",
       kRegister,
       0,
       {std::string("ZEK server dn ") + kThisServerDn,
        std::string("velquor server  ") + kThisServerDn, kBound,
        "Successfully added telemetry to velquor"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.closed) + " " + c.args[0]);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    // A mount namespace of the run's own, whose /dev lacks the null device.
    Command command{{"unshare", "--mount", "/bin/sh", "-c",
                     "mount -t tmpfs empty /dev || exit 99\n"
                     "exec \"$0\" \"$@\" " +
                         std::string(c.closed),
                     ToolPath()},
                    EnvironmentWith(kAdminPassword),
                    ""};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    const RunResult run = RunCommand(command);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(LogMessages(), c.log);
  }
}

// ---- What a crash or another local user could get from a run

// Runs deregister, prefixed by the setup command, with a systemctl that runs
// report (whose line on descriptor 3 reaches the test), then waits until the
// test lets it go; meanwhile inspect runs with the reported line.
void WhileSystemctlWaits(const std::string& report, const std::vector<std::string>& setup,
                         const std::string& admin_password,
                         const std::function<void(const std::string&)>& inspect) {
  const std::string paused = SandboxFile("paused.fifo");
  const std::string release = SandboxFile("release.fifo");
  for (const std::string& fifo : {paused, release}) {
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  }
  const ReplacedSystemctl systemctl("#!/bin/sh\nexec 3>" + paused + "\n" + report +
                                    "\nexec 3>&-\nread go <" + release + "\n");
  const Fd reports(open(paused.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reports.valid()) << std::strerror(errno);
  std::future<RunResult> running = std::async(std::launch::async, [&] {
    Command command{setup, EnvironmentWith(admin_password), ""};
    command.argv.push_back(ToolPath());
    command.argv.insert(command.argv.end(), kDeregister.begin(), kDeregister.end());
    return RunCommand(command);
  });
  std::string reported;
  for (std::string more; !(more = ReadSome(reports.get())).empty();) {
    reported += more;
    if (reported.ends_with('\n')) break;
  }
  inspect(reported);
  {
    const Fd go(open(release.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(write(go.get(), "go\n", 3), 3);
  }
  const RunResult run = running.get();
  EXPECT_EQ(run.status, 0) << run.err;
}

// Every readable mapping of the process up to a gigabyte, one after another.
std::string ProcessMemory(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  const Fd mem(open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  std::string memory;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3 ||
        perms[0] != 'r' || end - start > (1ull << 30)) {
      continue;  // unreadable, or a sanitizer's reserved shadow of terabytes
    }
    std::string region(end - start, '\0');
    const ssize_t n =
        pread(mem.get(), region.data(), region.size(), static_cast<off_t>(start));
    if (n > 0) memory.append(region, 0, static_cast<size_t>(n));
  }
  return memory;
}

// The admin's password in the directory, set for as long as the owner lives.
class AdminPasswordInDirectory {
 public:
  explicit AdminPasswordInDirectory(const std::string& value) { Set(value); }
  ~AdminPasswordInDirectory() { Set(kAdminPassword); }
  AdminPasswordInDirectory(const AdminPasswordInDirectory&) = delete;
  AdminPasswordInDirectory& operator=(const AdminPasswordInDirectory&) = delete;

 private:
  static void Set(const std::string& value) {
    const RunResult run = LdapModify(std::string("dn: ") + kAdminDn +
                                     "\nchangetype: modify\nreplace: userPassword\n"
                                     "userPassword: " +
                                     value + "\n-\n\n");
    EXPECT_EQ(run.status, 0) << run.err;
  }
};

TEST_F(LocalHostTest, PasswordsStayOutOfCoreFilesAndFreedMemory) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn}));
  // A password long enough that the next request does not reuse the memory
  // its bind request leaves.
  std::string password;
  for (int i = 0; password.size() < 20'000; ++i)
    password += "pw" + std::to_string(i) + "-";
  const AdminPasswordInDirectory long_password(password);
  // The bind request as encoded: the DN, then the simple credentials' tag, a
  // two-byte length and the password.
  const std::string bind = std::string(kAdminDn) + "\x80\x82" +
                           static_cast<char>(password.size() >> 8) +
                           static_cast<char>(password.size() & 0xff) + password;
  // Without capabilities, the tool and a shell of the same user are readable
  // by each other only while dumpable; the shell reads the tool's environment
  // and, to show that it could, a dumpable sibling's.
  const std::string report =
      "r() { cat /proc/$1/environ >/dev/null 2>&1 && echo readable || echo refused; }\n"
      "sleep 60 >/dev/null 2>&1 &\n"
      "echo \"$PPID $(r $PPID) $(r $!)\" >&3\n"
      "kill $!";
  const std::vector<std::string> capless = {"setpriv", "--inh-caps=-all",
                                            "--bounding-set=-all"};
  WhileSystemctlWaits(report, capless, password, [&](const std::string& reported) {
    std::istringstream fields(reported);
    pid_t pid = 0;
    std::string tool_environ;
    std::string sibling_environ;
    fields >> pid >> tool_environ >> sibling_environ;
    ASSERT_GT(pid, 0) << reported;
    EXPECT_EQ(tool_environ, "refused");
    EXPECT_EQ(sibling_environ, "readable");
    const std::string memory = ProcessMemory(pid);
    EXPECT_GT(Count(memory, password), 0u) << "the scan sees nothing";
    EXPECT_EQ(Count(memory, bind), 0u) << "the bind request is still there";
  });
  EXPECT_EQ(RecordValues(kWeb), Messages{});
}

// The log is never taken as a controlling terminal: a session leader without
// one would get the terminal its log link points to.
TEST_F(LocalHostTest, LogOpensNoControllingTerminal) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn}));
  const Fd terminal(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal.valid() && grantpt(terminal.get()) == 0 &&
              unlockpt(terminal.get()) == 0)
      << std::strerror(errno);
  const char* name = ptsname(terminal.get());
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(symlink(name, paths::kLogFile), 0) << std::strerror(errno);
  // Field 7 of /proc/PID/stat: the controlling terminal's device, 0 for none.
  const std::string report = "cut -d' ' -f7 /proc/$PPID/stat >&3";
  WhileSystemctlWaits(report, {"setsid", "--wait"}, kAdminPassword,
                      [](const std::string& reported) { EXPECT_EQ(reported, "0\n"); });
  // The lines reached the terminal.
  fcntl(terminal.get(), F_SETFL, O_NONBLOCK);
  EXPECT_NE(ReadSome(terminal.get()).find(kBound), std::string::npos);
}

TEST_F(LocalHostTest, ServerNameWithALeadingDotIsRefusedOnBothAttempts) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {"cn=srv1,ou=web,o=org"}));
  // slapd's certificate names ldap.velquor.test, a subdomain of this name.
  const CertFiles dotted =
      MakeServerCert({"dotted", {".velquor.test"}, "", false, false, 0});
  ASSERT_NO_FATAL_FAILURE(InstallServerCert(dotted.cert));
  const RunResult run = RunAfter("", {"-search"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::string log;
  for (const std::string& m : LogMessages()) log += m + "\n";
  EXPECT_EQ(Count(log, "tls: invalid server name \".velquor.test\""), 3u) << log;
  EXPECT_EQ(Count(log, kBound), 0u) << log;
}

}  // namespace
}  // namespace velquor::e2e
