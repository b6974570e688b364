// The end-to-end test support: files under the fixed paths are handled
// directly, everything else through the helpers in tests/sandbox, which
// sandbox.sh puts on PATH.
#include "sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fd.h"
#include "paths.h"

namespace velquor::e2e {
namespace fs = std::filesystem;
namespace {

// The tmpfs mounts of sandbox.sh carry this source name.
constexpr char kMountTag[] = "velquor-sandbox";

// Puts the words side by side without quoting, which is enough for the failure messages it serves;
// a word that itself holds a space cannot be told from two.
std::string Join(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  return joined;
}

// A final newline ends the last line and starts no new one: "a\nb\n" and "a\nb" both give {"a",
// "b"}, and "" gives no lines. Blank lines in between are kept as empty strings.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed, and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "FSTYPE SOURCE" of the topmost mount on each mount point.
std::map<std::string, std::string> TopMounts() {
  // The kernel lists a mount laid over another after it, so the later line overwrites the earlier
  // one and the topmost mount remains.
  std::map<std::string, std::string> top;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string field, mount_point, fstype, source;
    // The mount point is the fifth field: in "36 35 0:31 / /opt rw - tmpfs tag" the five reads end
    // on "/opt".
    for (int i = 0; i < 5 && fields >> field; ++i) mount_point = field;
    // The number of optional fields varies from line to line, so skip to the lone "-" that ends
    // them; type and source follow it.
    while (fields >> field && field != "-") {
    }
    fields >> fstype >> source;
    top[mount_point] = fstype.append(" ").append(source);
  }
  return top;
}

// Hands over no admin password, unlike RunTool, and leaves judging the exit status to the caller.
RunResult RunHelper(const std::vector<std::string>& argv, std::string_view input = {}) {
  return RunCommand({argv, EnvironmentWith(std::nullopt), std::string(input)});
}

// The ASSERT leaves just this function. A caller that must not go on after a failure has to wrap
// the call in ASSERT_NO_FATAL_FAILURE.
void RunHelperOrFail(const std::vector<std::string>& argv, std::string_view input = {}) {
  const RunResult run = RunHelper(argv, input);
  ASSERT_EQ(run.status, 0) << Join(argv) << " failed: " << run.err << run.out;
}

// Empties the directory but keeps it, since /etc/opt, /var/opt and /opt are mount points and
// cannot be removed while mounted. The entries are collected first because deleting during the
// iteration leaves open what the iterator still visits.
void RemoveContents(const std::string& dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    entries.push_back(entry.path());
  }
  ASSERT_FALSE(ec) << "cannot list " << dir << ": " << ec.message();
  for (const fs::path& path : entries) {
    fs::remove_all(path, ec);
    ASSERT_FALSE(ec) << "cannot remove " << path << ": " << ec.message();
  }
}

// Turns options into flags where they depart from the plain setup. With ldaps and telemetry_attr
// true and the rest empty, "start" yields just {"sandbox-slapd", "start"}. Start, restart and
// ensure share it, so a new option added here reaches all three.
std::vector<std::string> SlapdArgs(std::string_view command,
                                   const SlapdOptions& options) {
  std::vector<std::string> argv = {"sandbox-slapd", std::string(command)};
  if (!options.ldaps) argv.emplace_back("--no-ldaps");
  if (!options.telemetry_attr) argv.emplace_back("--no-telemetry-attr");
  if (!options.cert.empty()) argv.insert(argv.end(), {"--cert", options.cert});
  if (!options.key.empty()) argv.insert(argv.end(), {"--key", options.key});
  if (!options.tls_ciphers.empty()) {
    argv.insert(argv.end(), {"--tls-ciphers", options.tls_ciphers});
  }
  if (!options.tls_protocol_min.empty()) {
    argv.insert(argv.end(), {"--tls-protocol-min", options.tls_protocol_min});
  }
  if (!options.openssl_max_protocol.empty()) {
    argv.insert(argv.end(), {"--openssl-max-protocol", options.openssl_max_protocol});
  }
  for (const std::string& file : options.ldif) argv.insert(argv.end(), {"--ldif", file});
  return argv;
}

}  // namespace

// An empty string means the process is in the sandbox; otherwise the text says which check failed.
// ResetLayout deletes whole trees on the strength of this answer, so any doubt must yield a
// reason.
std::string NotInSandboxReason() {
  const char* dir = std::getenv("SANDBOX_DIR");
  if (dir == nullptr || *dir == '\0') return "SANDBOX_DIR is not set";
  if (access((std::string(dir) + "/.sandbox").c_str(), F_OK) != 0) {
    return std::string(dir) + " is not a sandbox directory";
  }
  const std::map<std::string, std::string> top = TopMounts();
  for (const std::string& path : {std::string(dir), std::string("/etc/opt"),
                                  std::string("/var/opt"), std::string("/opt")}) {
    // The path must itself be a mount point whose topmost mount reads "tmpfs velquor-sandbox". A
    // plain directory inside a tmpfs fails, and so does a sandbox mount covered by another one.
    const auto it = top.find(path);
    if (it == top.end() || it->second != std::string("tmpfs ") + kMountTag) {
      return path + " is not the sandbox's tmpfs";
    }
  }
  return "";
}

// With SANDBOX_DIR unset the name lands under /nonexistent, so that file operations fail instead
// of resolving against the root or the working directory.
std::string SandboxFile(std::string_view name) {
  const char* dir = std::getenv("SANDBOX_DIR");
  return std::string(dir != nullptr ? dir : "/nonexistent") + "/" + std::string(name);
}

// An empty VELQUOR_TOOL counts as unset and falls back to the path compiled in.
std::string ToolPath() {
  const char* path = std::getenv("VELQUOR_TOOL");
  return path != nullptr && *path != '\0' ? path : VELQUOR_TOOL_PATH;
}

// Status -1 stands for a tool that could not be started and is reported here. Any other status,
// nonzero included, is left to the test to judge.
RunResult RunTool(const std::vector<std::string>& args,
                  const std::optional<std::string>& admin_passwd, mode_t umask) {
  Command command{{ToolPath()}, EnvironmentWith(admin_passwd), "", umask};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  RunResult run = RunCommand(command);
  EXPECT_NE(run.status, -1) << "cannot start " << ToolPath();
  return run;
}

// Strips the 20 characters of a prefix such as "2024/03/09 07:05:00 " from each line. The pattern
// checks the range of each part, not the calendar, so 02/31 would pass. A missing log is a test
// failure, while an empty one gives an empty list.
std::vector<std::string> LogMessages() {
  static const std::regex kPrefix(
      R"(^[0-9]{4}/(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] )");
  const std::optional<std::string> text = ReadFile(paths::kLogFile);
  if (!text) {
    ADD_FAILURE() << "no log file " << paths::kLogFile;
    return {};
  }
  if (!text->empty() && text->back() != '\n') {
    ADD_FAILURE() << "the log does not end with a newline:\n" << *text;
  }
  std::vector<std::string> messages;
  for (const std::string& line : SplitLines(*text)) {
    std::smatch prefix;
    if (!std::regex_search(line, prefix, kPrefix)) {
      ADD_FAILURE() << "log line without a date and time prefix: \"" << line << "\"";
      // Keep the line whole, so that a comparison with the expected messages shows it too.
      messages.push_back(line);
    } else {
      messages.push_back(line.substr(prefix.length()));
    }
  }
  return messages;
}

// Gives nullopt when the file cannot be opened or a read fails, and "" for an empty file. Callers
// rely on the difference: LogMessages accepts an empty log but not a missing one.
std::optional<std::string> ReadFile(const std::string& path) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  const Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  ASSERT_TRUE(fd.valid()) << "open " << path << ": " << std::strerror(errno);
  // open() applies the umask to the mode and ignores the mode for a file that already exists. With
  // umask 027, 0755 would come out as 0750; fchmod sets it exactly.
  ASSERT_EQ(fchmod(fd.get(), mode), 0)
      << "chmod " << path << ": " << std::strerror(errno);
  while (!content.empty()) {
    // write() may take fewer bytes than offered, so go on with the remainder until nothing is
    // left. A return of 0 counts as a failure, or the loop could spin forever.
    const ssize_t n = write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write " << path << ": " << std::strerror(errno);
    content.remove_prefix(static_cast<size_t>(n));
  }
}

void ResetLayout() {
  // Never touch the fixed paths of a real system.
  const std::string reason = NotInSandboxReason();
  ASSERT_EQ(reason, "") << "refusing to reset the layout outside the sandbox";
  // The helper runs just when the saved trees are not there yet; later resets copy from them.
  if (!fs::exists(SandboxFile("layout"))) {
    ASSERT_NO_FATAL_FAILURE(RunHelperOrFail({"sandbox-reset"}));
  }
  // sandbox-reset keeps one tree per mount of the default state; copying them
  // here is much faster than running it before every test.
  const std::pair<const char*, const char*> trees[] = {
      {"layout/etc-opt", "/etc/opt"},
      {"layout/var-opt", "/var/opt"},
      {"layout/opt", "/opt"},
      {"layout/servercerts", "/etc/ssl/servercerts"}};
  for (const auto& [from, to] : trees) {
    // The copy below has no overwrite option and would fail on a file left by an earlier test, so
    // the target has to be empty first. Symbolic links are copied as links, not followed.
    ASSERT_NO_FATAL_FAILURE(RemoveContents(to));
    std::error_code ec;
    fs::copy(SandboxFile(from), to,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    ASSERT_FALSE(ec) << "cannot copy " << from << " to " << to << ": " << ec.message();
  }
  // Recorded calls and a status set by SetSystemctlStatus must not carry over into the next test.
  // Removing a file that does not exist is no error.
  fs::remove(SandboxFile("systemctl.calls"));
  fs::remove(SandboxFile("systemctl.status"));
  fs::remove(SandboxFile("systemctl.caller"));
}

void WriteQvdConf(std::string_view content) {
  WriteFile(paths::kDirectoryConfig, content);
}

void WriteCredentialProgram(std::string_view script) {
  WriteFile(paths::kCredentialProgram, script, 0755);
}

void InstallServerCert(const std::string& pem_file) {
  std::error_code ec;
  fs::copy_file(pem_file, paths::kServerCert, fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "cannot install " << pem_file << ": " << ec.message();
}

// Replaces the whole store; an empty list leaves it empty. Files keep their own names, so two from
// different directories with the same name make the second copy fail.
void SetCaStore(const std::vector<std::string>& pem_files) {
  ASSERT_NO_FATAL_FAILURE(RemoveContents(paths::kCaStoreDir));
  for (const std::string& file : pem_files) {
    std::error_code ec;
    fs::copy_file(file, fs::path(paths::kCaStoreDir) / fs::path(file).filename(), ec);
    ASSERT_FALSE(ec) << "cannot copy " << file << " to the CA store: " << ec.message();
  }
}

std::string PkiFile(std::string_view name) {
  return SandboxFile("pki/" + std::string(name));
}

// The helper must succeed and print exactly two lines, which fill CertFiles in that order.
// Anything else is reported and gives an empty CertFiles, because a function that returns a value
// cannot use ASSERT.
CertFiles MakeServerCert(const ServerCertRequest& request) {
  std::vector<std::string> argv = {"sandbox-pki", "server", request.name};
  for (const std::string& cn : request.common_names)
    argv.insert(argv.end(), {"--cn", cn});
  if (!request.alt_names.empty()) argv.insert(argv.end(), {"--san", request.alt_names});
  if (request.unknown_ca) argv.insert(argv.end(), {"--ca", "other-ca"});
  if (request.new_key) argv.emplace_back("--new-key");
  // 0 passes no flag and so leaves the key size to the helper.
  if (request.key_bits != 0) {
    argv.insert(argv.end(), {"--key-bits", std::to_string(request.key_bits)});
  }
  const RunResult run = RunHelper(argv);
  const std::vector<std::string> files = SplitLines(run.out);
  if (run.status != 0 || files.size() != 2) {
    ADD_FAILURE() << Join(argv) << " failed: " << run.err;
    return {};
  }
  return {files[0], files[1]};
}

void StartSlapd(const SlapdOptions& options) {
  RunHelperOrFail(SlapdArgs("start", options));
}

// Asks the helper once per process and keeps the answer, including its newline. An unexpected
// answer fails each test that calls this and is then treated as OpenSSL.
TlsLibrary SlapdTls() {
  static const std::string name = RunHelper({"sandbox-slapd", "tls-library"}).out;
  if (name == "gnutls\n") return TlsLibrary::kGnuTls;
  EXPECT_EQ(name, "openssl\n") << "sandbox-slapd tls-library";
  return TlsLibrary::kOpenSsl;
}

void StopSlapd() { RunHelperOrFail({"sandbox-slapd", "stop"}); }

void RestartSlapd(const SlapdOptions& options) {
  RunHelperOrFail(SlapdArgs("restart", options));
}

void EnsureSlapd(const SlapdOptions& options) {
  RunHelperOrFail(SlapdArgs("ensure", options));
}

// The exit status is the answer, so a helper that fails for another reason also reads as not
// running.
bool SlapdRunning() { return RunHelper({"sandbox-slapd", "running"}).status == 0; }

void DefineTelemetryAttr() {
  RunHelperOrFail({"sandbox-slapd", "define-telemetry-attr"});
}

namespace {

std::string SlapdLogFile(const std::optional<Provider>& provider) {
  return SandboxFile(provider ? "slapd-" + ProviderName(*provider) + ".log"
                              : "slapd.log");
}

// The log from the given offset up to its last whole line.
std::string SlapdLogFrom(const std::optional<Provider>& provider, size_t offset) {
  // Binary mode keeps the offset in bytes, matching the file size MarkSlapdLog takes. A file that
  // cannot be opened yields empty text.
  std::ifstream file(SlapdLogFile(provider), std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string text((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  text.erase(text.rfind('\n') + 1);  // npos + 1 is 0: no whole line yet
  return text;
}

// The connection number of a stats line; 0 for a line of no connection.
long ConnectionOf(std::string_view line) {
  // Skips the six characters of " conn=" and reads up to the first non-digit: " conn=1012 op=0"
  // gives 1012. strtol ignores the end of the view, so the view must lie within a terminated
  // string, as it does for the callers here.
  const size_t at = line.find(" conn=");
  if (at == std::string_view::npos) return 0;
  return std::strtol(line.data() + at + 6, nullptr, 10);
}

// A local search no other can be mistaken for, as the log shows its filter.
struct MarkingSearch {
  std::string filter;
  RunResult run;
};

// The process id and the counter make the filter unique, e.g.
// "(description=velquor-test-mark-4711-2)" for the second search of process 4711. A failed search
// is reported here without ending the test, so callers check run.status before they wait for its
// log line.
MarkingSearch SearchToMark(const std::optional<Provider>& provider) {
  static int searches = 0;
  MarkingSearch search;
  search.filter = "(description=velquor-test-mark-" + std::to_string(getpid()) + "-" +
                  std::to_string(++searches) + ")";
  std::vector<std::string> argv = {"sandbox-ldap"};
  if (provider) argv.insert(argv.end(), {"--on", ProviderName(*provider)});
  // Base scope on the empty DN reads the root DSE, which needs no entry in the tree, and "1.1"
  // asks for no attributes.
  argv.insert(argv.end(), {"search", "-b", "", "-s", "base", search.filter, "1.1"});
  search.run = RunHelper(argv);
  EXPECT_EQ(search.run.status, 0)
      << "the local search that marks slapd's log failed: " << search.run.err;
  return search;
}

// The connection whose search line shows the filter; 0 while there is none.
long ConnectionSearching(std::string_view text, const std::string& filter) {
  // From the hit, go back to the start of its line to read the connection number there. No newline
  // before it means the hit is on the first line.
  const size_t at = text.find(" filter=\"" + filter + "\"");
  if (at == std::string_view::npos) return 0;
  const size_t start = text.rfind('\n', at);
  return ConnectionOf(text.substr(start == std::string_view::npos ? 0 : start + 1));
}

// slapd may take a moment to write what it has done: each thread logs on
// its own, some after answering.
constexpr auto kLogSettleTime = std::chrono::seconds(5);
constexpr auto kLogPollInterval = std::chrono::milliseconds(10);

}  // namespace

// Later lines are told apart by connection number. If the marking search ran as conn=1005,
// whatever has a higher number came after the mark. The log size just spares rereading older text.
SlapdMark MarkSlapdLog(std::optional<Provider> provider) {
  std::error_code ec;
  // Take the size before the search, so that the search's own line lies behind the offset. If
  // there is no log yet, reading starts at 0.
  const auto size = fs::file_size(SlapdLogFile(provider), ec);
  SlapdMark mark{provider, 0, ec ? 0 : static_cast<size_t>(size)};
  const MarkingSearch search = SearchToMark(provider);
  if (search.run.status != 0) return mark;
  const auto deadline = std::chrono::steady_clock::now() + kLogSettleTime;
  while ((mark.connection = ConnectionSearching(SlapdLogFrom(provider, mark.log_size),
                                                search.filter)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << SlapdLogFile(provider) << " lacks the marking search "
                    << search.filter << " after " << kLogSettleTime.count() << " s";
      break;
    }
    std::this_thread::sleep_for(kLogPollInterval);
  }
  return mark;
}

// Brackets the wanted lines between two searches. With the mark at conn=1005 and this call's own
// search at 1008, it returns the lines of 1006 and 1007. Each round rereads the text from the
// mark, until nothing is missing or the deadline passes.
std::string SlapdLinesSince(const SlapdMark& mark, SlapdWait wait) {
  const MarkingSearch search = SearchToMark(mark.provider);
  const auto deadline = std::chrono::steady_clock::now() + kLogSettleTime;
  for (;;) {
    const std::string text = SlapdLogFrom(mark.provider, mark.log_size);
    const long last = ConnectionSearching(text, search.filter);
    std::string lines;
    std::set<long> accepted, closed;
    bool restarted = false;
    for (std::string_view rest = text; !rest.empty();) {
      const std::string_view line = rest.substr(0, rest.find('\n') + 1);
      rest.remove_prefix(line.size());
      // A new slapd process numbers its connections afresh, so the comparison with the mark no
      // longer holds. The start line stays in the text, so waiting cannot clear this.
      restarted = restarted || line.starts_with("=== slapd start");
      const long conn = ConnectionOf(line);
      // Lines of no connection count as 0 and drop out here too. Until this call's search shows
      // up, last is 0 and there is no upper bound yet.
      if (conn <= mark.connection || (last != 0 && conn >= last)) continue;
      lines += line;
      if (line.find(" ACCEPT from ") != std::string_view::npos) accepted.insert(conn);
      // slapd ends the line with "closed" or adds a reason in parentheses; both count.
      if (line.find(" fd=") != std::string_view::npos &&
          (line.ends_with(" closed\n") ||
           line.find(" closed (") != std::string_view::npos)) {
        closed.insert(conn);
      }
    }
    std::string missing;
    if (restarted) missing = " slapd started again since the mark;";
    if (last == 0) missing += " the local search " + search.filter + ";";
    // Connection numbers are handed out without gaps, so a number between the two searches that
    // has no ACCEPT line means the log is still incomplete, not that there was no connection.
    for (long conn = mark.connection + 1; conn < last; ++conn) {
      if (!accepted.contains(conn))
        missing += " conn=" + std::to_string(conn) + " ACCEPT;";
      if (wait == SlapdWait::kClosed && !closed.contains(conn)) {
        missing += " conn=" + std::to_string(conn) + " closed;";
      }
    }
    // After a failed search its line may never come, and SearchToMark has already reported it, so
    // do not wait.
    if (missing.empty() || search.run.status != 0) return lines;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << SlapdLogFile(mark.provider)
                    << " since the mark (after conn=" << mark.connection
                    << ") still lacks after " << kLogSettleTime.count()
                    << " s:" << missing << "\nwhat it holds:\n"
                    << lines;
      return lines;
    }
    std::this_thread::sleep_for(kLogPollInterval);
  }
}

// Connections over the local socket, such as those with " ACCEPT from PATH=", are not counted. On
// a provider of the pair, replication connections from the other one are.
int SlapdConnectionsSince(const SlapdMark& mark) {
  return static_cast<int>(Count(SlapdLinesSince(mark), " ACCEPT from IP="));
}

RunResult LdapAdd(std::string_view ldif) {
  return RunHelper({"sandbox-ldap", "add"}, ldif);
}

RunResult LdapModify(std::string_view ldif) {
  return RunHelper({"sandbox-ldap", "modify"}, ldif);
}

RunResult LdapGet(std::string_view dn, const std::vector<std::string>& attributes) {
  std::vector<std::string> argv = {"sandbox-ldap", "get", std::string(dn)};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  return RunHelper(argv);
}

// In LDIF "name: value" is plain text and "name:: value" is base64. An encoded value is reported
// as a failure and left out, not decoded. The name must match in case, and the values keep the
// order of the output.
std::vector<std::string> ValuesIn(const RunResult& get, std::string_view attribute) {
  EXPECT_EQ(get.status, 0) << "the read failed: " << get.err;
  const std::string prefix = std::string(attribute) + ": ";
  const std::string encoded = std::string(attribute) + "::";
  std::vector<std::string> values;
  for (const std::string& line : SplitLines(get.out)) {
    EXPECT_NE(line.rfind(encoded, 0), 0u) << "encoded value: " << line;
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
  }
  return values;
}

// With no values the replace carries none, which in LDAP removes the attribute and succeeds even
// if it was absent. The closing "-" and blank line end the record, so several changes can be
// joined into one input.
std::string RecordChange(std::string_view dn, const std::vector<std::string>& values) {
  constexpr std::string_view kRecord = "telemetry-server-info";
  std::string ldif = "dn: " + std::string(dn) +
                     "\nchangetype: modify\nreplace: " + std::string(kRecord) + "\n";
  for (const std::string& v : values) ldif += std::string(kRecord) + ": " + v + "\n";
  return ldif + "-\n\n";
}

void SetRecord(std::string_view dn, const std::vector<std::string>& values) {
  const RunResult run = LdapModify(RecordChange(dn, values));
  ASSERT_EQ(run.status, 0) << RecordChange(dn, values) << run.err;
}

std::vector<std::string> RecordValues(std::string_view dn) {
  return ValuesIn(LdapGet(dn, {"telemetry-server-info"}), "telemetry-server-info");
}

// Moves on by one character after a hit, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string_view::npos; ++at) ++n;
  return n;
}

// No file means no calls, the state ResetLayout leaves behind.
std::vector<std::string> SystemctlCalls() {
  return SplitLines(ReadFile(SandboxFile("systemctl.calls")).value_or(""));
}

std::string SystemctlCallerCommandLines() {
  return ReadFile(SandboxFile("systemctl.caller")).value_or("");
}

// Lasts until the next ResetLayout, which removes the file.
void SetSystemctlStatus(int status) {
  WriteFile(SandboxFile("systemctl.status"), std::to_string(status) + "\n");
}

void StartSlapdPair(const PairOptions& options) {
  std::vector<std::string> argv = {"sandbox-slapd", "pair", "start"};
  if (!options.telemetry_attr) argv.emplace_back("--no-telemetry-attr");
  RunHelperOrFail(argv);
}

void StopSlapdPair() { RunHelperOrFail({"sandbox-slapd", "pair", "stop"}); }

// The letter ends up in the helpers' arguments, the log file name, the certificate file and the
// server name, so all of these must change together.
std::string ProviderName(Provider provider) {
  return provider == Provider::kA ? "a" : "b";
}

// "--on" has to come before the subcommand; the rest is as in LdapGet.
RunResult LdapGetOn(Provider provider, std::string_view dn,
                    const std::vector<std::string>& attributes) {
  std::vector<std::string> argv = {"sandbox-ldap", "--on", ProviderName(provider), "get",
                                   std::string(dn)};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  return RunHelper(argv);
}

RunResult LdapModifyOn(Provider provider, std::string_view ldif) {
  return RunHelper({"sandbox-ldap", "--on", ProviderName(provider), "modify"}, ldif);
}

void DefineTelemetryAttrOn(Provider provider) {
  RunHelperOrFail(
      {"sandbox-slapd", "pair", "define-telemetry-attr", ProviderName(provider)});
}

// Goes on top of a fresh layout, so call it after ResetLayout. For provider a it installs
// provider-a.pem and names the server srv-a. The context is written with dots, OU=web.O=org, where
// the LDAP DN has commas.
void BecomeFleetServerOf(Provider provider) {
  const std::string name = ProviderName(provider);
  ASSERT_NO_FATAL_FAILURE(InstallServerCert(PkiFile("provider-" + name + ".pem")));
  WriteQvdConf("qvd.server-name=srv-" + name +
               "\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\n");
}

// A fixture that overrides SetUp has to call this one first. A fatal failure here keeps the test
// body from running on a half-built layout.
void SandboxTest::SetUp() { ASSERT_NO_FATAL_FAILURE(ResetLayout()); }

}  // namespace velquor::e2e
