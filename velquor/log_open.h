// Opening the log file by walking its path from "/" one directory at a time,
// so that no other user of the host can steer where a root-run tool writes.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "error.h"
#include "fd.h"

namespace velquor {

struct [[nodiscard]] LogOpenResult {
  Fd fd;
  /// "open <path>: <cause>", as an open of the path by name would read.
  Error err;
};

/// Opens the file at the absolute path for reading and appending, creating it
/// with mode 0644 less the umask; close-on-exec, never a controlling terminal.
/// A symbolic link on the way is followed only where it stands in a directory
/// that, like every directory above it, is owned by root or this process's
/// user and writable by nobody else. Below any other directory no link is
/// followed, and an existing file must be a regular file with a single link.
LogOpenResult OpenLogFile(std::string_view path);

/// Why a directory with this status lets another user change what it holds:
/// "owned by uid N", "writable by group" or "writable by others"; empty when
/// it does not.
std::string OtherUsersHold(const struct stat& dir);

}  // namespace velquor
