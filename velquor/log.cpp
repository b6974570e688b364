#include "log.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include "held_signals.h"
#include "quote.h"
#include "sigpipe_blocked.h"

namespace velquor {
namespace {

// Process-wide because the run has one log, which the front end directs to
// its file; the tool logs from its main thread only.
int log_fd = -1;
// Whether the run has logged a line yet, and whether one of its lines could
// not be written whole (a file-size limit, a full disk, a short write, no
// memory to build it): the log then takes no later line of the run, so that
// what a run leaves is always a prefix of its lines, never one with a gap.
bool logged = false;
bool stopped = false;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// U+2028 and U+2029 in UTF-8: many log readers end a line at them.
struct LineBreak {
  std::string_view encoded;
  std::string_view escape;
};
constexpr LineBreak kUnicodeLineBreaks[] = {
    {"\xe2\x80\xa8", "\\u2028"},
    {"\xe2\x80\xa9", "\\u2029"},
};

// The Unicode line break at the start of text, or nullptr.
const LineBreak* UnicodeLineBreakAt(std::string_view text) {
  for (const LineBreak& lb : kUnicodeLineBreaks) {
    if (text.starts_with(lb.encoded)) return &lb;
  }
  return nullptr;
}

// Whether text starts with a C1 control, U+0080 to U+009F, in UTF-8: U+0085
// ends a line for many readers, U+009B starts a terminal escape sequence.
bool C1ControlAt(std::string_view text) {
  return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
         static_cast<unsigned char>(text[1]) >= 0x80 &&
         static_cast<unsigned char>(text[1]) <= 0x9f;
}

bool NeedsEscape(std::string_view text) {
  return IsControl(text.front()) || C1ControlAt(text) ||
         UnicodeLineBreakAt(text) != nullptr;
}

// Control bytes and Unicode line breaks as visible escapes, so that one
// message stays one line.
void AppendEscaped(std::string& line, std::string_view text) {
  while (!text.empty()) {
    size_t plain = 0;
    while (plain < text.size() && !NeedsEscape(text.substr(plain))) ++plain;
    line.append(text.substr(0, plain));
    if (plain == text.size()) return;
    text.remove_prefix(plain);
    if (C1ControlAt(text)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u00%02x",
                    static_cast<unsigned char>(text[1]));
      line += escape;
      text.remove_prefix(2);
      continue;
    }
    if (const LineBreak* lb = UnicodeLineBreakAt(text)) {
      line.append(lb->escape);
      text.remove_prefix(lb->encoded.size());
      continue;
    }
    line += ControlByteEscape(static_cast<unsigned char>(text.front()));
    text.remove_prefix(1);
  }
}

// Whether a line of this size still fits under a file-size limit. One that
// would cross it is not started: the kernel writes the part below the limit
// and refuses the rest, which would leave half a line.
bool FitsUnderFileSizeLimit(off_t file_size, size_t size) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return true;
  return static_cast<rlim_t>(file_size) + size <= limit.rlim_cur;
}

// Whether the file is empty or ends with a line feed; a full disk, a crash or
// another writer can leave it in the middle of a line.
bool EndsAtALineStart(int fd, off_t file_size) {
  char last = '\n';
  return file_size == 0 || pread(fd, &last, 1, file_size - 1) != 1 || last == '\n';
}

// One write of the whole line; false when less was written.
bool WriteOnce(int fd, std::string_view line) {
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(line.size());
}

// Writes a line of the run; false when it is not in the log whole. One write
// per line, so that concurrent writers never interleave within a line. A
// signal that would end the run waits until a line going to a regular file is
// whole; a FIFO or a terminal whose reader has stopped must not hold the run.
bool WriteLine(std::string& line, bool first_of_run) {
  struct stat st {};
  if (fstat(log_fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    const SigpipeBlocked sigpipe_blocked;  // a FIFO whose reader is gone
    return WriteOnce(log_fd, line);
  }
  const HeldSignals held;
  if (first_of_run && !EndsAtALineStart(log_fd, st.st_size)) line.insert(0, 1, '\n');
  return FitsUnderFileSizeLimit(st.st_size, line.size()) && WriteOnce(log_fd, line);
}

}  // namespace

void SetLogOutput(int fd) {
  log_fd = fd;
  logged = false;
  stopped = false;
}

std::string FormatLogLine(std::string_view message, const struct tm& t) {
  char prefix[80];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = prefix;
  line.reserve(line.size() + message.size() + 1);
  // A final line feed ends the line; any other control byte is escaped.
  if (message.ends_with('\n')) message.remove_suffix(1);
  AppendEscaped(line, message);
  line.push_back('\n');
  return line;
}

void Log(std::string_view message) {
  if (log_fd < 0 || stopped) return;
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // A line that is not written whole, or cannot even be built, ends the log;
  // the failed write itself is deliberately ignored.
  try {
    std::string line = FormatLogLine(message, local);
    const bool first_of_run = !logged;
    logged = true;
    if (!WriteLine(line, first_of_run)) stopped = true;
  } catch (const std::bad_alloc&) {
    stopped = true;
  }
}

void LogPrintln(std::initializer_list<std::string_view> values) {
  if (log_fd < 0 || stopped) return;
  std::string message;
  try {
    bool first = true;
    for (std::string_view v : values) {
      if (!first) message.push_back(' ');
      message.append(v);
      first = false;
    }
    message.push_back('\n');
  } catch (const std::bad_alloc&) {
    stopped = true;
    return;
  }
  Log(message);
}

}  // namespace velquor
