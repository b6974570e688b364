// A misbehaving or hardened local host: a file-size limit, special files where
// plain files belong, a systemctl that floods its output, a signal while a
// long log line is written, no /dev/null with the standard streams closed, and
// what a crash or another local user could get from a run. Each run still ends
// with the status its work earned.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "temp_dir.h"
#include "traced_run.h"

namespace velquor::e2e {
namespace {

namespace fs = std::filesystem;
using velquor::testing::MakeSocketFile;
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

// A line that cannot be written whole ends what the run logs, so that the
// log never shows a later line without the one before it: here the reason
// line crosses the limit, and the short line after it would still fit.
TEST_F(LocalHostTest, LineCrossingTheFileSizeLimitEndsTheRunsLog) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  // In dash, 4 blocks of 512 bytes: 2,048 bytes, and the log is 1,800 in.
  const std::string earlier_message(1779, 'e');
  const std::string earlier = "2026/01/01 00:00:00 " + earlier_message + "\n";
  ASSERT_NO_FATAL_FAILURE(WriteFile(paths::kLogFile, earlier));
  // The directory refuses to delete from a context that does not exist, and
  // the reason line names it: over 300 bytes.
  const std::string context = "ou=" + std::string(300, 'm') + ",o=org";
  const RunResult run = RunAfter(
      "ulimit -f 4", {"-deregister", "-u", kAdminDn, "-c", context}, kAdminPassword);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(LogMessages(), (Messages{earlier_message, kBound}));
  EXPECT_EQ(SystemctlCalls(), Messages{});
}

// A tmpfs of one page over the log directory, which Grow gives more room;
// unmounted when the owner goes.
class OnePageLogFileSystem {
 public:
  OnePageLogFileSystem() : dir_(fs::path(paths::kLogFile).parent_path()) {
    if (mount("velquor-drill", dir_.c_str(), "tmpfs", 0, "size=4k,mode=755") != 0) {
      ADD_FAILURE() << "mount tmpfs on " << dir_ << ": " << std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~OnePageLogFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  OnePageLogFileSystem(const OnePageLogFileSystem&) = delete;
  OnePageLogFileSystem& operator=(const OnePageLogFileSystem&) = delete;
  void Grow() {
    EXPECT_EQ(mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, "size=64k,mode=755"), 0)
        << std::strerror(errno);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A log left in the middle of a line, by a crash, another writer or a full
// disk, gets a line feed before the next run's first line.
TEST_F(LocalHostTest, RunAfterACutLineStartsOnALineOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  const Messages registered = {std::string("ZEK server dn ") + kThisServerDn,
                               std::string("velquor server  ") + kThisServerDn, kBound,
                               "Successfully added telemetry to velquor"};
  // The first register's lines are 55 and 57 bytes long: on a full disk it
  // leaves the first whole and 30 bytes of the second, and logs no more.
  const std::string filler(4096 - 55 - 30 - 21, 'e');
  const struct {
    const char* what;
    std::function<void(std::optional<OnePageLogFileSystem>&)> cut;
    Messages before;  // what the log holds before the run, the cut line last
  } cases[] = {
      {"a log ending without a line feed",
       [](auto&) { WriteFile(paths::kLogFile, "2026/01/01 00:00:00 cut sho"); },
       {"cut sho"}},
      {"a line cut by a full disk",
       [&](std::optional<OnePageLogFileSystem>& disk) {
         disk.emplace();
         WriteFile(paths::kLogFile, "2026/01/01 00:00:00 " + filler + "\n");
         const RunResult run = RunAfter("", kRegister, kAdminPassword);
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_EQ(ReadFile(paths::kLogFile).value_or("").size(), 4096u);
         disk->Grow();
       },
       {filler, registered[0], "velquor se"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    std::optional<OnePageLogFileSystem> disk;
    ASSERT_NO_FATAL_FAILURE(c.cut(disk));
    ASSERT_FALSE(ReadFile(paths::kLogFile).value_or("\n").ends_with('\n'));
    const RunResult run = RunAfter("", kRegister, kAdminPassword);
    EXPECT_EQ(run.status, 0) << run.err;
    Messages expected = c.before;
    expected.insert(expected.end(), registered.begin(), registered.end());
    EXPECT_EQ(LogMessages(), expected);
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
      {"a socket", MakeSocketFile},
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
        const SlapdMark slapd_log = MarkSlapdLog();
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

// ---- Little memory and a small stack

// Under an address-space limit too small for a 20 MB CA bundle or a 30 MiB
// user name, a run fails the step it was in, as an unreadable CA store or a
// failing credential program would: its usual lines with the reason "out of
// memory", status 1, and nothing on standard error.
TEST_F(LocalHostTest, OutOfMemoryFailsTheStepItWasIn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs terabytes of address space";
#endif
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn}));
  // The test CA's certificate over and over.
  const std::string bundle = SandboxFile("bundle.pem");
  {
    const std::string ca = ReadFile(PkiFile("ca.pem")).value_or("");
    ASSERT_FALSE(ca.empty());
    std::string pem;
    while (pem.size() < 20'000'000) pem += ca;
    ASSERT_NO_FATAL_FAILURE(WriteFile(bundle, pem));
  }
  const std::string fallback_error =
      "LDAP Result Code 200 \"Network Error\": TLS handshake failed (out of memory)";
  const auto after_connection = [&](const Messages& before, const std::string& last) {
    Messages log = before;
    log.push_back("Failed to stablish connection over port: 636, err: out of memory");
    log.push_back("Failed to connect, err: " + fallback_error);
    log.push_back(last);
    return log;
  };
  const struct {
    const char* what;
    bool bundle;  // else a credential program printing a 30 MiB user name
    std::vector<std::string> args;
    Messages log;
  } cases[] = {
      {"a 20 MB CA bundle, register", true, kRegister,
       after_connection({std::string("ZEK server dn ") + kThisServerDn,
                         std::string("velquor server  ") + kThisServerDn},
                        "Failed to add telemetry to velquor " + fallback_error)},
      {"a 20 MB CA bundle, search",
       true,
       {"-search"},
       after_connection({}, "Error getting ldap connection  " + fallback_error)},
      {"a 20 MB CA bundle, deregister", true, kDeregister,
       after_connection({}, "Failed to deregister telemetry server.")},
      {"a 30 MiB user name, search", false, {"-search"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    if (c.bundle) {
      const std::string entry = std::string(paths::kCaStoreDir) + "bundle.pem";
      ASSERT_EQ(symlink(bundle.c_str(), entry.c_str()), 0) << std::strerror(errno);
    } else {
      ASSERT_NO_FATAL_FAILURE(WriteCredentialProgram(
          "#!/bin/sh\ncase \"$1\" in\n"
          "  username) head -c 31457280 /dev/zero | tr '\\0' u ;;\n"
          "  password) echo " +
          std::string(kProxyPassword) + " ;;\nesac\n"));
    }
    const RunResult run = RunAfter("ulimit -v 40960", c.args, kAdminPassword);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), c.log);
    EXPECT_EQ(RecordValues(kWeb), Messages{kThisServerDn});
    EXPECT_EQ(SystemctlCalls(), Messages{});
  }
}

// A search needs about 17 MiB of address space. It runs on one thread (the
// name lookup's aside): another thread would reserve a malloc arena of its
// own, which a limit like this refuses, and fail the search for want of memory.
TEST_F(LocalHostTest, SearchRunsUnderA32MiBAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs terabytes of address space";
#endif
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {kThisServerDn}));
  const RunResult run = RunAfter("ulimit -v 32768", {"-search"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kFoundAddress);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      LogMessages(),
      (Messages{
          kBound,
          std::string("Attribute telemetry-server-info not found, ctx ") + kThisServerDn,
          std::string("Telemetry server ") + kThisServerDn, "Telemetry server 127.0.0.1",
          std::string("Telemetry server ") + kFoundAddress, kFoundAddress}));
}

// Every mode works under a 64 KiB stack limit, the name lookup's thread
// included: threads take their stack size from the limit.
TEST_F(LocalHostTest, EveryModeRunsOnA64KiBStack) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {}));
  const struct {
    std::vector<std::string> args;
    std::string out;
    Messages log;
  } steps[] = {
      {kRegister,
       "",
       {std::string("ZEK server dn ") + kThisServerDn,
        std::string("velquor server  ") + kThisServerDn, kBound,
        "Successfully added telemetry to velquor"}},
      {{"-search"},
       kFoundAddress,
       {kBound,
        std::string("Attribute telemetry-server-info not found, ctx ") + kThisServerDn,
        std::string("Telemetry server ") + kThisServerDn, "Telemetry server 127.0.0.1",
        std::string("Telemetry server ") + kFoundAddress, kFoundAddress}},
      {kDeregister, "", {kBound, kDeregistered}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[0]);
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    const RunResult run = RunAfter("ulimit -s 64", step.args, kAdminPassword);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, step.out);
    EXPECT_EQ(LogMessages(), step.log);
  }
  EXPECT_EQ(RecordValues(kWeb), Messages{});
}

// ---- A signal while a long line is written

// Starts the tool traced by this thread and lets it run until it is about to
// write to the log: it is left stopped at the entry of that write. -1 after a
// test failure.
pid_t StartStoppedAtItsFirstLogWrite(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
  std::vector<std::string> argv = {ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartStoppedAtAWrite(argv, env,
                              [](const pid_t pid, const unsigned long long fd) {
                                return DescriptorPath(pid, fd) == paths::kLogFile;
                              });
}

// The signal set of a "SigBlk:\t<hex>" line of /proc/<pid>/status.
unsigned long long BlockedSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) return SignalMask(line);
  }
  return 0;
}

// Reads what is there, waiting up to a minute for something; empty at the end.
std::string ReadSome(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 60'000) <= 0) return "";
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// A stop signal that arrives while a 60 kB line is being written waits until
// the line is whole when the log is a regular file: the tool, stopped as it
// begins the write, holds the signal, and its line is whole when the signal
// ends the run. When the log is a FIFO whose reader stops after the first
// bytes (its one-page buffer full), the signal ends the run at once: a log
// that nobody reads must not keep the run from being stopped.
TEST_F(LocalHostTest, SignalDuringALongLogLineWaitsOnlyForARegularFile) {
  const std::string context = "OU=" + std::string(60'000, 'a') + ".O=org";
  const std::string line =
      "ZEK server dn CN=srv1,OU=" + std::string(60'000, 'a') + ",O=org\n";
  const struct {
    const char* what;
    bool fifo;
  } logs[] = {{"a regular file", false}, {"a FIFO whose reader has stopped", true}};
  for (const auto& log : logs) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(log.what) + ", " + sigabbrev_np(sig));
      ASSERT_NO_FATAL_FAILURE(ResetLayout());
      ASSERT_NO_FATAL_FAILURE(WriteQvdConf("qvd.server-name=srv1\nqvd.server-context=" +
                                           context + "\nbase.tree-name=CORP\n"));
      Fd reader;
      if (log.fifo) {
        ASSERT_EQ(mkfifo(paths::kLogFile, 0644), 0) << std::strerror(errno);
        reader.Reset(open(paths::kLogFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.valid()) << std::strerror(errno);
        ASSERT_GT(fcntl(reader.get(), F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);
      }
      const pid_t pid =
          StartStoppedAtItsFirstLogWrite(kRegister, EnvironmentWith(kAdminPassword));
      ASSERT_GT(pid, 0);
      const unsigned long long blocked = BlockedSignals(pid);
      EXPECT_EQ(InMask(blocked, sig), !log.fifo) << std::hex << blocked;
      if (log.fifo) {
        // The reader takes the first bytes and stops: the write waits for it.
        EXPECT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, 0), 0) << std::strerror(errno);
        EXPECT_FALSE(ReadSome(reader.get()).empty());
        EXPECT_EQ(kill(pid, sig), 0);
      } else {
        EXPECT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, 0), 0) << std::strerror(errno);
      }
      const int status = WaitAMinute(pid, "the run after the signal");
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      if (!log.fifo) {
        // The one line, whole, after its date and time, and nothing else.
        const std::string written = ReadFile(paths::kLogFile).value_or("");
        EXPECT_EQ(written.size(), 20 + line.size());
        EXPECT_TRUE(written.size() >= 20 && written.substr(20) == line)
            << "written: " << written.substr(0, 60) << "...";
      }
    }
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

// A server certificate name that no certificate can be checked against (one
// with a leading dot would let OpenSSL accept any subdomain of it) is refused
// on both attempts, before anything is dialled.
TEST_F(LocalHostTest, UnusableServerNamesAreRefusedBeforeDialling) {
  ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
  ASSERT_NO_FATAL_FAILURE(SetRecord(kWeb, {"cn=srv1,ou=web,o=org"}));
  const std::string network_error = "LDAP Result Code 200 \"Network Error\": ";
  const struct {
    const char* what;
    std::string name;
    std::string quoted;
  } names[] = {
      // slapd's certificate names ldap.velquor.test, a subdomain of this name.
      {"a leading dot", ".velquor.test", "\".velquor.test\""},
      {"a wildcard", "*.velquor.test", "\"*.velquor.test\""},
      {"U-labels",
       "ldap.b\xc3\xbc"
       "cher.test",
       "\"ldap.b\xc3\xbc"
       "cher.test\""},
  };
  for (const auto& n : names) {
    const CertFiles cert = MakeServerCert({"unusable", {n.name}, "", false, false, 0});
    const std::string refused = "tls: invalid server name " + n.quoted;
    const std::string fallback_error =
        network_error + "TLS handshake failed (" + refused + ")";
    const Messages connection = {
        "Failed to stablish connection over port: 636, err: " + network_error + refused,
        "Failed to connect, err: " + fallback_error};
    const struct {
      std::vector<std::string> args;
      Messages before;  // the mode's lines before the connection's
      std::string after;
    } modes[] = {
        {{"-search"}, {}, "Error getting ldap connection  " + fallback_error},
        {kRegister,
         {std::string("ZEK server dn ") + kThisServerDn,
          std::string("velquor server  ") + kThisServerDn},
         "Failed to add telemetry to velquor " + fallback_error},
    };
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(n.what) + ", " + m.args[0]);
      ASSERT_NO_FATAL_FAILURE(ResetLayout());
      ASSERT_NO_FATAL_FAILURE(InstallServerCert(cert.cert));
      const SlapdMark slapd_log = MarkSlapdLog();
      const RunResult run = RunAfter("", m.args, kAdminPassword);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      Messages expected = m.before;
      expected.insert(expected.end(), connection.begin(), connection.end());
      expected.push_back(m.after);
      EXPECT_EQ(LogMessages(), expected);
      EXPECT_EQ(SlapdConnectionsSince(slapd_log), 0);
    }
  }
}

}  // namespace
}  // namespace velquor::e2e
