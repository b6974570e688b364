// TempDir: a fresh directory under /tmp, removed with its contents at the end.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velquor::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path()/name
  std::string File(std::string_view name) const;
  /// Writes content to path()/name (mode 0644 unless given) and returns the path.
  std::string Write(std::string_view name, std::string_view content,
                    int mode = 0644) const;

 private:
  std::string path_;
};

/// The whole content of a file; empty if it cannot be read.
std::string ReadFile(const std::string& path);

/// Leaves a socket file at path, as a server that has ended would.
bool MakeSocketFile(const std::string& path);

/// Whether a file appears at path within the limit. A guard against a hang,
/// not a wait: use it for a file the code under test makes at once.
bool AppearsWithin(const std::string& path, std::chrono::seconds limit);

}  // namespace velquor::testing
