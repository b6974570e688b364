#include "log.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "held_signals.h"
#include "quote.h"

namespace velquor {
namespace {

int log_fd = -1;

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
bool FitsUnderFileSizeLimit(int fd, size_t size) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return true;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return static_cast<rlim_t>(st.st_size) + size <= limit.rlim_cur;
}

}  // namespace

void SetLogOutput(int fd) { log_fd = fd; }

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
  if (log_fd < 0) return;
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const std::string line = FormatLogLine(message, local);
  // One write per line so that concurrent writers never interleave within a
  // line; a failed or short write is deliberately ignored. A signal that
  // would end the run waits until the line is whole.
  const HeldSignals held;
  if (!FitsUnderFileSizeLimit(log_fd, line.size())) return;
  [[maybe_unused]] ssize_t n = ::write(log_fd, line.data(), line.size());
}

void LogPrintln(std::initializer_list<std::string_view> values) {
  std::string message;
  bool first = true;
  for (std::string_view v : values) {
    if (!first) message.push_back(' ');
    message.append(v);
    first = false;
  }
  message.push_back('\n');
  Log(message);
}

}  // namespace velquor
