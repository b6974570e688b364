// Reading a whole file, with errors that name the operation, the path and
// the system's reason ("open <path>: no such file or directory").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "error.h"

namespace velquor {

/// How much one AppendRead asks for: as much as into holds or has room for,
/// within these bounds.
inline constexpr size_t kFirstReadChunk = 4096;
inline constexpr size_t kReadChunk = 65536;

/// Reads once from fd into buffer, up to size bytes; an interrupted read is
/// tried again. Returns the count read, 0 at the end of the file, or -1 with
/// errno set.
ssize_t ReadSome(int fd, char* buffer, size_t size);

/// ReadSome of up to kReadChunk bytes onto the end of into. The bytes go
/// through a heap buffer, never zeroed: no reader needs a large buffer on its
/// stack.
ssize_t AppendRead(int fd, std::string& into);

struct [[nodiscard]] FileContent {
  std::string content;
  Error err;
};

/// The file's whole content; links are followed, a directory fails the read,
/// and so does anything else that is not a regular file (a FIFO, a device).
FileContent ReadWholeFile(const std::string& path);

/// Opens path for reading without waiting: a FIFO without a writer would
/// block the open. Returns -1 with errno set on failure.
int OpenForReading(const std::string& path);

/// "read <path>: not a regular file" when path is a FIFO, a device or a socket
/// (links followed), told before opening it: opening some devices does
/// something. Empty for a regular file or a directory, whose read fails by
/// itself, and when path cannot be looked at (its open then says why).
Error RefuseSpecialPath(const std::string& path);

/// The same for the file opened, which may have changed since; a regular file
/// or directory is made blocking again.
Error RefuseSpecialFile(int fd, const std::string& path);

}  // namespace velquor
