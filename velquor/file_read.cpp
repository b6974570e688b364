#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd.h"

namespace velquor {

int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

Error RefuseSpecialFile(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Error::System("read " + path, errno);
  // A device can read forever (/dev/urandom) or fill memory (/dev/zero).
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  return Error::Failure("read " + path + ": not a regular file");
}

FileContent ReadWholeFile(const std::string& path) {
  Fd fd(OpenForReading(path));
  if (!fd.valid()) return {"", Error::System("open " + path, errno)};
  if (Error err = RefuseSpecialFile(fd.get(), path)) return {"", err};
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
