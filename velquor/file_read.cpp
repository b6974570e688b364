#include "file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fd.h"

namespace velquor {

FileContent ReadWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {"", Error::System("open " + path, errno)};
  FileContent result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", Error::System("read " + path, errno)};
    if (n == 0) break;
    result.content.append(buffer, static_cast<size_t>(n));
  }
  return result;
}

}  // namespace velquor
