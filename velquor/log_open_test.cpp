#include "log_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "temp_dir.h"

namespace velquor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(OtherUsersHold, OwnerFirstThenGroupThenOthers) {
  const struct {
    uid_t uid;
    mode_t mode;
    std::string held;
  } cases[] = {
      {0, S_IFDIR | 0755, ""},
      {geteuid(), S_IFDIR | 0700, ""},
      {0, S_IFDIR | 0555, ""},
      {4242, S_IFDIR | 0755, "owned by uid 4242"},
      {4242, S_IFDIR | 0777, "owned by uid 4242"},
      {0, S_IFDIR | 0775, "writable by group"},
      {0, S_IFDIR | 01777, "writable by group"},
      {0, S_IFDIR | 0757, "writable by others"},
      {0, S_IFDIR | 01755, ""},
  };
  for (const auto& c : cases) {
    if (c.uid == 4242 && geteuid() == 4242) continue;
    struct stat st {};
    st.st_uid = c.uid;
    st.st_mode = c.mode;
    EXPECT_EQ(OtherUsersHold(st), c.held) << c.uid << " " << std::oct << c.mode;
  }
}

// A scratch directory under /tmp, which others may write: below it nothing
// is followed, and the directory named in a refusal is /tmp itself.
TEST(OpenLogFile, BelowADirectoryOthersMayWriteNoLinkOrSharedFileIsUsed) {
  const std::string held = " in /tmp (writable by group)";
  const struct {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::string name;    // opened below the scratch directory
    std::string failed;  // after "open <path>: "; empty: opened
  } cases[] = {
      {"a new log", [](const TempDir&) {}, "log", ""},
      {"a log of its own", [](const TempDir& t) { t.Write("log", "earlier\n", 0600); },
       "log", ""},
      {"through .. and .", [](const TempDir& t) { fs::create_directory(t.File("sub")); },
       "sub/.././log", ""},
      {"a link at the log's name",
       [](const TempDir& t) {
         t.Write("target", "kept\n");
         fs::create_symlink(t.File("target"), t.File("log"));
       },
       "log", "not following a symbolic link" + held},
      {"a dangling link at the log's name",
       [](const TempDir& t) { fs::create_symlink(t.File("nowhere"), t.File("log")); },
       "log", "not following a symbolic link" + held},
      {"a link in place of a directory",
       [](const TempDir& t) {
         fs::create_directory(t.File("real"));
         fs::create_directory_symlink(t.File("real"), t.File("dir"));
       },
       "dir/log", "not following a symbolic link" + held},
      {"a hard link",
       [](const TempDir& t) {
         t.Write("target", "kept\n");
         fs::create_hard_link(t.File("target"), t.File("log"));
       },
       "log", "not writing through a hard link" + held},
      {"a FIFO",
       [](const TempDir& t) { ASSERT_EQ(mkfifo(t.File("log").c_str(), 0600), 0); }, "log",
       "not writing to a special file" + held},
      {"a missing directory", [](const TempDir&) {}, "missing/log",
       "no such file or directory"},
      {"a file in place of a directory", [](const TempDir& t) { t.Write("file", ""); },
       "file/log", "not a directory"},
      {"a directory at the log's name",
       [](const TempDir& t) { fs::create_directory(t.File("log")); }, "log",
       "is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir t;
    ASSERT_NO_FATAL_FAILURE(c.setup(t));
    const std::string path = t.File(c.name);
    const auto before = [&t] {
      std::string listing;
      for (const auto& entry : fs::recursive_directory_iterator(t.path())) {
        listing += entry.path().string() + "\n";
      }
      return listing;
    };
    const std::string listed = before();
    const std::string target_content = testing::ReadFile(t.File("target"));
    const LogOpenResult opened = OpenLogFile(path);
    if (c.failed.empty()) {
      ASSERT_TRUE(opened.fd.valid()) << opened.err.Text();
      EXPECT_TRUE(opened.err.ok());
      ASSERT_EQ(write(opened.fd.get(), "line\n", 5), 5);
      EXPECT_TRUE(testing::ReadFile(t.File("log")).ends_with("line\n"));
      continue;
    }
    EXPECT_FALSE(opened.fd.valid());
    EXPECT_EQ(opened.err.Text(), "open " + path + ": " + c.failed);
    // Nothing was created or written anywhere.
    EXPECT_EQ(before(), listed);
    EXPECT_EQ(testing::ReadFile(t.File("target")), target_content);
  }
}

// Every directory of /proc is root's or this process's and writable by
// nobody else, so its links are followed: /proc/self/root leads back to "/".
TEST(OpenLogFile, LinksInDirectoriesNobodyElseHoldsAreFollowed) {
  const TempDir t;
  const LogOpenResult opened = OpenLogFile("/proc/self/root" + t.File("log"));
  ASSERT_TRUE(opened.fd.valid()) << opened.err.Text();
  struct stat st {};
  ASSERT_EQ(fstat(opened.fd.get(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(fs::is_regular_file(t.File("log")));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
  EXPECT_NE(fcntl(opened.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace velquor
