#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

ssize_t AppendRead(int fd, std::string& into) {
  const size_t old_size = into.size();
  into.resize(old_size + kReadChunk);
  ssize_t n;
  do {
    n = ::read(fd, into.data() + old_size, kReadChunk);
  } while (n < 0 && errno == EINTR);
  const int saved_errno = errno;
  into.resize(old_size + static_cast<size_t>(std::max<ssize_t>(n, 0)));
  errno = saved_errno;
  return n;
}

FileContent ReadWholeFile(const std::string& path) {
  Fd fd(OpenForReading(path));
  if (!fd.valid()) return {"", Error::System("open " + path, errno)};
  if (Error err = RefuseSpecialFile(fd.get(), path)) return {"", err};
  FileContent result;
  for (ssize_t n; (n = AppendRead(fd.get(), result.content)) != 0;) {
    if (n < 0) return {"", Error::System("read " + path, errno)};
  }
  return result;
}

}  // namespace velquor
