// Reading a whole file, with errors that name the operation, the path and
// the system's reason ("open <path>: no such file or directory").
#pragma once

#include <string>

#include "error.h"

namespace velquor {

struct FileContent {
  std::string content;
  Error err;
};

/// The file's whole content; links are followed, a directory fails the read.
FileContent ReadWholeFile(const std::string& path);

}  // namespace velquor
