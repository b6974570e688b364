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

namespace {

// Anything else is refused: a device can read forever (/dev/urandom) or fill
// memory (/dev/zero), a FIFO can wait for a writer, a socket cannot be opened
// at all. A directory's read fails by itself.
bool IsFileOrDirectory(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

Error NotARegularFile(const std::string& path) {
  return Error::Failure("read " + path + ": not a regular file");
}

}  // namespace

Error RefuseSpecialPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || IsFileOrDirectory(st.st_mode)) return {};
  return NotARegularFile(path);
}

Error RefuseSpecialFile(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Error::System("read " + path, errno);
  if (!IsFileOrDirectory(st.st_mode)) return NotARegularFile(path);
  // Opened without blocking for fear of a FIFO; a file is read as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error::System("read " + path, errno);
  }
  return {};
}

FileContent ReadWholeFile(const std::string& path) {
  if (Error err = RefuseSpecialPath(path)) return {"", err};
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
