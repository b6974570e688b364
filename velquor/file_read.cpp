#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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
  if (const Error err = SetNonBlocking(fd, false)) {
    return Error::Failure("read " + path + ": " + err.Text());
  }
  return {};
}

ssize_t ReadSome(int fd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t AppendRead(int fd, std::string& into) {
  // Asking for as much as the string holds or has room for, 4 KiB at least,
  // keeps a small file's read from touching 64 KiB of fresh pages, while a
  // large one, or a string kept with room for a chunk, goes in full chunks.
  const size_t chunk = std::clamp(std::max(into.size(), into.capacity() - into.size()),
                                  kFirstReadChunk, kReadChunk);
  const auto buffer = std::make_unique_for_overwrite<char[]>(chunk);
  const ssize_t n = ReadSome(fd, buffer.get(), chunk);
  const int saved_errno = errno;
  if (n > 0) into.append(buffer.get(), static_cast<size_t>(n));
  errno = saved_errno;
  return n;
}

FileContent ReadWholeFile(const std::string& path) {
  if (Error err = RefuseSpecialPath(path)) return {"", err};
  Fd fd(OpenForReading(path));
  if (!fd.valid()) return {"", Error::System("open " + path, errno)};
  if (Error err = RefuseSpecialFile(fd.get(), path)) return {"", err};
  FileContent result;
  for (ssize_t n; (n = AppendRead(fd.get(), result.content)) != 0;) {
    const int read_errno = errno;
    if (n < 0) return {"", Error::System("read " + path, read_errno)};
  }
  return result;
}

}  // namespace velquor
