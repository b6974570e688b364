// Reading whole files: only regular files (and links to them) are read; a
// FIFO, a socket or a device fails at once instead of blocking or reading
// forever, and is not even opened when that can be told beforehand.
#include "file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fd.h"
#include "temp_dir.h"

namespace velquor {
namespace {

using testing::MakeSocketFile;
using testing::TempDir;

// Every kind of path is set up in one directory, then read through the same table. The FIFO has no
// writer, so a read that waited for one would hang the test here.
TEST(ReadWholeFile, RegularFilesOnly) {
  const TempDir dir;
  const std::string file = dir.Write("file", "content\n");
  ASSERT_EQ(symlink(file.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0755), 0);
  ASSERT_TRUE(MakeSocketFile(dir.File("socket")));
  for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    // Skipping the five bytes of "/dev/" names the link after the device: "/dev/zero" becomes
    // "zero".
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
      {"socket", "", ": not a regular file"},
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
    // Only the missing path gets as far as a failing open, since RefuseSpecialPath stays silent
    // when stat fails. The directory passes both checks and opens, so its error comes from the
    // read.
    const std::string verb = c.name == "missing" ? "open " : "read ";
    EXPECT_EQ(read.err.Text(), c.error.empty() ? "" : verb + path + c.error);
  }
}

TEST(ReadWholeFile, SpecialFilesAreNotOpened) {
  const TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir.File("fifo").c_str(), dir.File("link").c_str()), 0);
  const Fd events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(events.valid());
  // The watch has to exist before the reads, as inotify queues only later events. It follows the
  // FIFO itself, so an open through the link would count too.
  ASSERT_GE(inotify_add_watch(events.get(), dir.File("fifo").c_str(), IN_OPEN), 0);
  for (const char* name : {"fifo", "link"}) {
    EXPECT_EQ(ReadWholeFile(dir.File(name)).err.Text(),
              "read " + dir.File(name) + ": not a regular file");
  }
  // Room for one event with its name; with too small a buffer the read would also return -1 and
  // hide an open.
  char event[sizeof(inotify_event) + 256];
  EXPECT_EQ(read(events.get(), event, sizeof event), -1) << "the FIFO was opened";
}

TEST(RefuseSpecialFile, ARegularFileIsReadWithBlockingReads) {
  const TempDir dir;
  const std::string file = dir.Write("file", "content\n");
  const Fd fd(OpenForReading(file));
  ASSERT_TRUE(fd.valid());
  // Checked first, so that the cleared flag below is known to be RefuseSpecialFile's doing.
  ASSERT_NE(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_FALSE(RefuseSpecialFile(fd.get(), file));
  EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace velquor
