// velquor-register-tool: writes, finds and removes the directory record that
// says which server hosts the telemetry service.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "child_environment.h"
#include "discover.h"
#include "exit_status.h"
#include "fd.h"
#include "log.h"
#include "log_open.h"
#include "options.h"
#include "password_args.h"
#include "paths.h"
#include "process.h"
#include "tls_policy.h"
#include "velquor.h"

namespace {

using namespace velquor;
using namespace velquor::cli;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write to a standard stream changes nothing
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Started with standard input, output or error closed, the log file would
// take that descriptor and receive what belongs on the terminal.
void KeepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) ::close(null);
  }
}

// The log file, opened or created: never writable by group or others, so
// that nobody else can forge its lines, reached only as another user cannot
// steer, and always above the standard streams (when /dev/null could not fill
// a closed one, the log would take its place).
LogOpenResult OpenLog() {
  LogOpenResult opened = OpenLogFile(paths::kLogFile);
  if (opened.fd.valid() && opened.fd.get() <= STDERR_FILENO) {
    const int above = fcntl(opened.fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (above < 0)
      opened.err = Error::System(std::string("open ") + paths::kLogFile, errno);
    opened.fd.Reset(above);
  }
  return opened;
}

std::string AdminPasswordFromEnvironment() {
  const char* value = std::getenv(kAdminPasswordVariable);
  return value != nullptr ? value : "";
}

void LogMissingParameters() {
  Log("Missing parameters\n");
  Log("velquor-registration-tool -add -u <admin context> -p <admin password> -c "
      "<context>");
}

// Writes this server's DN into the context. Returns a failure status, or
// success to go on with the next mode.
ExitStatus RunRegister(const Options& options) {
  if (options.context.empty() || options.admin_dn.empty()) {
    LogMissingParameters();
    return kExitFailure;
  }
  const std::string password = AdminPasswordFromEnvironment();
  if (password.empty()) {
    LogPrintln({"Error: Admin password is empty"});
    return kExitFailure;
  }
  Init();
  // Without a DN there is nothing meaningful to record; never write an empty one.
  if (serverDN.empty()) {
    const Error& why = ServerDnError();
    Log(std::string("Error: unable to determine this server's DN from ") +
        paths::kDirectoryConfig + ", nothing registered" +
        (why ? ": " + why.Text() : std::string()));
    return kExitFailure;
  }
  LogPrintln({"velquor server ", serverDN});
  if (const Error err =
          ReplaceVelquorContext(options.admin_dn, password, options.context, serverDN)) {
    Log("Failed to add telemetry to velquor " + err.Text());
    return kExitFailure;
  }
  Log("Successfully added telemetry to velquor");
  return kExitSuccess;
}

// Finds the telemetry server and prints its address. Always ends the run.
ExitStatus RunSearch() {
  const AddressResult found = DiscoverTelemetry();
  if (found.err) return kExitFailure;
  WriteAll(STDOUT_FILENO, found.address);
  Log(found.address);
  return kExitSuccess;
}

// Removes the record and disables the local telemetry service unit.
ExitStatus RunDeregister(const Options& options) {
  const std::string password =
      !options.password.empty() ? options.password : AdminPasswordFromEnvironment();
  if (password.empty()) {
    LogPrintln({"Error: Admin password is empty"});
    return kExitFailure;
  }
  if (options.context.empty() || options.admin_dn.empty()) {
    LogMissingParameters();
    return kExitFailure;
  }
  if (DeleteVelquorContext(options.admin_dn, password, options.context)) {
    Log("Failed to deregister telemetry server.");
    return kExitFailure;
  }
  // Its output is thrown away as it comes, however much there is.
  const ProcessResult disable = RunProcess({.program = paths::kSystemctl,
                                            .args = {"disable", paths::kTelemetryUnit},
                                            .input = std::nullopt,
                                            .stderr_to_output = true,
                                            .discard_output = true});
  if (disable.err) Log("Failed to disable telemetry server service. Retry.");
  Log("Successfully deregistered ZEK telmetry server.");
  return kExitSuccess;
}

// Runs a mode. Running out of memory fails it like any other failure of it:
// its failure line, if it has one, with the reason "out of memory", and
// status 1. The connection's trust material and the programs the tool runs
// fail their own step that way first; a log line that cannot be built is one
// not written.
template <typename Mode>
ExitStatus RunMode(const Mode& mode, const char* failure_line) {
  try {
    return mode();
  } catch (const std::bad_alloc&) {
    if (failure_line != nullptr) Log(failure_line);
    return kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A password can be in the process from its start (ADMIN_PASSWD, -p), and
  // search fetches the proxy's: no core file may keep one.
  prctl(PR_SET_DUMPABLE, 0);
  // The library raises no SIGPIPE; ignoring it keeps the tool's own writes to
  // a standard stream whose reader is gone from ending the run. Children are
  // waited for, which an inherited SIGCHLD ignore would prevent.
  // A file-size limit makes a log write fail, which is ignored, instead of
  // ending the run.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGXFSZ, SIG_IGN);
  KeepStandardStreamsOpen();

  // The arguments are parsed from a copy: a -p value leaves the argument
  // memory at once, and no longer shows in ps or /proc/PID/cmdline.
  const std::string_view program = argc > 0 ? argv[0] : "velquor-register-tool";
  std::vector<std::string> arg_copies(argv + std::min(argc, 1), argv + argc);
  ScrubPasswords(argc, argv);

  // 1. The log file comes first: even a help request needs it.
  const LogOpenResult log_file = OpenLog();
  if (log_file.err) {
    WriteAll(STDERR_FILENO, "Failed to open log file. " + log_file.err.Text() + "\n");
    return kExitFailure;
  }
  SetLogOutput(log_file.fd.get());

  // 2. Options; help and option errors end the run here.
  const std::vector<std::string_view> args(arg_copies.begin(), arg_copies.end());
  const ParseResult parsed = ParseOptions(args);
  // The options hold the password now; its copies among the arguments go.
  for (const std::string_view secret : parsed.secrets) {
    std::memset(const_cast<char*>(secret.data()), 0, secret.size());
  }
  if (parsed.outcome == ParseOutcome::kHelp) {
    WriteAll(STDERR_FILENO, UsageText(program));
    return kExitSuccess;
  }
  if (parsed.outcome == ParseOutcome::kError) {
    WriteAll(STDERR_FILENO, parsed.error + "\n" + UsageText(program));
    return kExitUsage;
  }
  const Options& options = parsed.options;

  // 3. The TLS policy, for every connection made from here on.
  if (const Error err = EnableRsaKeyExchange()) {
    Log("Error setting environment variable, err: " + err.Text());
    return kExitFailure;
  }

  // 4. The modes, always in this order; a failing mode ends the run.
  if (options.register_mode) {
    const ExitStatus status = RunMode([&] { return RunRegister(options); },
                                      "Failed to add telemetry to velquor out of memory");
    if (status != kExitSuccess) return status;
  }
  if (options.search_mode) return RunMode(RunSearch, nullptr);
  if (options.deregister_mode) {
    const ExitStatus status = RunMode([&] { return RunDeregister(options); },
                                      "Failed to deregister telemetry server.");
    if (status != kExitSuccess) return status;
  }
  return kExitSuccess;
}
