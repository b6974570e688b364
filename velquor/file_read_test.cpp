// Reading whole files: only regular files (and links to them) are read; a
// FIFO or a device fails at once instead of blocking or reading forever.
#include "file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace velquor {
namespace {

using testing::TempDir;

TEST(ReadWholeFile, RegularFilesOnly) {
  const TempDir dir;
  const std::string file = dir.Write("file", "content\n");
  ASSERT_EQ(symlink(file.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0755), 0);
  for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    ASSERT_EQ(symlink(device, dir.File(device + 5).c_str()), 0);
  }
  const struct {
    std::string name;
    std::string content;
    std::string error;  // after the path
  } cases[] = {
      {"file", "content\n", ""},
      {"link", "content\n", ""},
      {"fifo", "", ": not a regular file"},
      {"zero", "", ": not a regular file"},
      {"urandom", "", ": not a regular file"},
      {"null", "", ": not a regular file"},
      {"dir", "", ": is a directory"},
      {"missing", "", ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    const FileContent read = ReadWholeFile(path);
    EXPECT_EQ(read.content, c.content);
    const std::string verb = c.name == "missing" ? "open " : "read ";
    EXPECT_EQ(read.err.Text(), c.error.empty() ? "" : verb + path + c.error);
  }
}

}  // namespace
}  // namespace velquor
