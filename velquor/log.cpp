#include "log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace velquor {
namespace {

int log_fd = -1;

}  // namespace

void SetLogOutput(int fd) { log_fd = fd; }

std::string FormatLogLine(std::string_view message, const struct tm& t) {
  char prefix[80];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = prefix;
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Log(std::string_view message) {
  if (log_fd < 0) return;
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const std::string line = FormatLogLine(message, local);
  // One write per line so that concurrent writers never interleave within a
  // line; a failed or short write is deliberately ignored.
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
