/*
 * Feeds configuration text to the reader and compares the exact error text, the server name and
 * the FDN. One table of cases goes through real files in a temporary directory; separate tests
 * cover the line length limit, open and read failures, and input arriving in pieces through a
 * pipe. The expected messages are built from the two constants below, so a change of wording in
 * the reader shows up here.
 */
#include "config_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "fd.h"
#include "temp_dir.h"

namespace velquor {
namespace {

using testing::TempDir;

// Open and read failures append their own detail to this, so it ends in a comma and a blank.
constexpr char kErrorPrefix[] = "Failed to get server FDN from qvd.conf, ";
// The whole message when a setting is absent or empty; it names neither the path nor which of the
// three is lacking.
constexpr char kUnableToFind[] =
    "Failed to get server FDN from qvd.conf, unable to find server-name, server-context, "
    "and tree-name (one or more)";

struct ReadCase {
  const char* name;
  // Bytes as they go into the file; a std::string, so that a case can hold NUL bytes.
  std::string content;
  std::string server_name;
  std::string fdn;
  std::string error;  // exact text, empty for success
};

class ReadServerContextTest : public ::testing::TestWithParam<ReadCase> {};

// Name and FDN are compared in failing cases too: there both are expected empty, even if some
// settings were found.
TEST_P(ReadServerContextTest, Reads) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const ServerCxtResult r = ReadServerContext(dir.Write("qvd.conf", c.content));
  EXPECT_EQ(r.err.Text(), c.error);
  EXPECT_EQ(r.server_name, c.server_name);
  EXPECT_EQ(r.fdn, c.fdn);
}

// Ends in a line feed, so text appended by a case starts a line of its own. It has to stay above
// the table, whose entries copy it while the file's globals are initialised from top to bottom.
const std::string kBasic =
    "qvd.server-name=srv1\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\n";

// The name, context and tree are joined as .CN=name.context.T=tree. Only one CR before a line feed
// is dropped: "O=org\r\r\n" leaves "O=org\r". Only the server name ends at a second equals sign:
// "srv1=x" gives "srv1", while the tree name "C=D" stays whole.
const ReadCase kReadCases[] = {
    {"Basic", kBasic, "srv1", ".CN=srv1.OU=web.O=org.T=CORP.", ""},
    {"CrLfLineEnds",
     "qvd.server-name=srv1\r\nqvd.server-context=OU=web.O=org\r\nbase.tree-name=CORP\r\n",
     "srv1", ".CN=srv1.OU=web.O=org.T=CORP.", ""},
    {"CarriageReturnInsideLineStays",
     "qvd.server-name=s\rv\nqvd.server-context=O=org\r\r\nbase.tree-name=CORP", "s\rv",
     ".CN=s\rv.O=org\r.T=CORP.", ""},
    {"LastLineWithoutLineFeed",
     "qvd.server-name=srv1\nqvd.server-context=O=org\nbase.tree-name=CORP\r", "srv1",
     ".CN=srv1.O=org.T=CORP.", ""},
    {"ServerNameStopsAtSecondEquals",
     "qvd.server-name=srv1=x\nqvd.server-context=OU=a=b.O=org\nbase.tree-name=C=D\n",
     "srv1", ".CN=srv1.OU=a=b.O=org.T=C=D.", ""},
    {"BlanksKept",
     "qvd.server-name = srv1\nqvd.server-context=O=org\nbase.tree-name=CORP\n", " srv1",
     ".CN= srv1.O=org.T=CORP.", ""},
    {"KeyRecognisedAnywhere",
     "#qvd.server-name=old\noldqvd.server-context=O=org\nx=base.tree-name\n", "old",
     ".CN=old.O=org.T=base\\.tree-name.", ""},
    {"LaterLineOverrides", kBasic + "qvd.server-name=srv2\n", "srv2",
     ".CN=srv2.OU=web.O=org.T=CORP.", ""},
    {"KeyWithoutEqualsLeavesValue", kBasic + "qvd.server-name\n", "srv1",
     ".CN=srv1.OU=web.O=org.T=CORP.", ""},
    {"OneLineSetsSeveral", "qvd.server-name=a qvd.server-context base.tree-name\n",
     "a qvd.server-context base.tree-name",
     ".CN=a qvd\\.server-context base\\.tree-name.a qvd.server-context "
     "base.tree-name.T=a qvd\\.server-context base\\.tree-name.",
     ""},
    // The server name and the tree name are one component each; the context
    // is already in dotted form and stays as written.
    {"DotsInServerNameAndTreeName",
     "qvd.server-name=ldap.velquor.test\nqvd.server-context=OU=a\\.b.O=org\n"
     "base.tree-name=CORP.EU\n",
     "ldap.velquor.test", ".CN=ldap\\.velquor\\.test.OU=a\\.b.O=org.T=CORP\\.EU.", ""},
    // A backslash in either is written "\\"; the context stays as written.
    {"BackslashesInServerNameAndTreeName",
     "qvd.server-name=a\\.b.c\nqvd.server-context=OU=x\\.y.O=org\nbase.tree-name=CORP\\."
     "EU\n",
     "a\\.b.c", ".CN=a\\\\\\.b\\.c.OU=x\\.y.O=org.T=CORP\\\\\\.EU.", ""},
    {"TrailingBackslashes",
     "qvd.server-name=srv1\\\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\\\n",
     "srv1\\", ".CN=srv1\\\\.OU=web.O=org.T=CORP\\\\.", ""},
    {"LaterEmptyValueEmpties", kBasic + "qvd.server-name=\n", "", "", kUnableToFind},
    {"EmptyFile", "", "", "", kUnableToFind},
    {"MissingTreeName", "qvd.server-name=srv1\nqvd.server-context=O=org\n", "", "",
     kUnableToFind},
    {"BinaryJunk", std::string("\0\xff\x01qvd.\n\x80\x00=", 10) + "\n", "", "",
     kUnableToFind},
};

// The case name becomes part of the test's name, so each must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Config, ReadServerContextTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadServerContext, LineLengthLimit) {
  TempDir dir;
  // The second line swaps one x for a CR, 65534 + 1 bytes; the third swaps 16 for the key and its
  // equals sign, 16 + 65519.
  const std::string longest(kMaxConfigLine, 'x');
  // A line of exactly 65,535 bytes is read, a CR before its LF counted.
  for (const std::string& line :
       {longest, longest.substr(1) + "\r", "qvd.server-name=" + longest.substr(16)}) {
    const ServerCxtResult r =
        ReadServerContext(dir.Write("ok.conf", kBasic + line + "\n" + kBasic));
    EXPECT_FALSE(r.err) << r.err.Text();
  }
  // One byte more fails the whole read, whatever was found before, also on
  // the last line.
  for (const std::string& tail :
       {longest + "x\n" + kBasic, longest + "\r\n", longest + "x"}) {
    // The tails hold a line of 65536 bytes: by an extra x, by a CR that counts, and without any
    // line feed. The complete settings in front make the empty results below meaningful.
    const std::string path = dir.Write("long.conf", kBasic + tail);
    const ServerCxtResult r = ReadServerContext(path);
    EXPECT_EQ(r.err.Text(), std::string(kErrorPrefix) +
                                "error while reading file = read " + path +
                                ": line longer than 65535 bytes");
    EXPECT_EQ(r.server_name, "");
    EXPECT_EQ(r.fdn, "");
  }
}

// A missing file fails at the open, whereas a directory can be opened for reading and fails only
// at the first read, hence the two different messages.
TEST(ReadServerContext, OpenAndReadErrors) {
  TempDir dir;
  const std::string missing = dir.File("missing.conf");
  EXPECT_EQ(ReadServerContext(missing).err.Text(),
            std::string(kErrorPrefix) + "file open error = open " + missing +
                ": no such file or directory");
  EXPECT_EQ(ReadServerContext(dir.path()).err.Text(),
            std::string(kErrorPrefix) + "error while reading file = read " + dir.path() +
                ": is a directory");
}

TEST(ReadServerContext, LinesSplitAcrossReads) {
  // A pipe fed a few bytes at a time makes each read return part of a line,
  // CR and LF often in different reads; the result must not change.
  const std::string longest(kMaxConfigLine, 'x');
  // An empty fdn marks the case expected to fail with the line length error.
  const struct {
    const char* name;
    std::string content;
    std::string fdn;
  } cases[] = {
      {"CrLf",
       "qvd.server-name=srv1\r\nqvd.server-context=O=org\r\nbase.tree-name=CORP\r\n",
       ".CN=srv1.O=org.T=CORP."},
      {"LongestLineWithCr", longest.substr(1) + "\r\n" + kBasic + "x\r",
       ".CN=srv1.OU=web.O=org.T=CORP."},
      {"LineTooLong", kBasic + longest + "\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    // Writing needs its own thread: the long cases exceed what a pipe usually holds, so a single
    // thread would block before it began to read.
    std::thread writer([&] {
      // With steps of 7 the first CR of the CrLf case, at offset 20, ends the third write and its
      // LF starts the fourth.
      for (size_t at = 0; at < c.content.size(); at += 7) {
        const size_t n = std::min<size_t>(7, c.content.size() - at);
        if (::write(write_end.get(), c.content.data() + at, n) !=
            static_cast<ssize_t>(n)) {
          break;
        }
      }
      // Closing the write end is what gives the reader its end of file; otherwise its last read
      // would wait forever.
      write_end.Reset();
    });
    const ServerCxtResult r = ReadServerContextFromFd(read_end.get(), "pipe");
    char rest[4096];  // a failed read stops early: let the writer finish
    while (::read(read_end.get(), rest, sizeof rest) > 0) {
    }
    // Joined before the checks, since the thread uses c and write_end by reference and destroying
    // an unjoined thread ends the program.
    writer.join();
    EXPECT_EQ(r.fdn, c.fdn);
    EXPECT_EQ(r.err.Text(), c.fdn.empty() ? std::string(kErrorPrefix) +
                                                "error while reading file = read pipe: "
                                                "line longer than 65535 bytes"
                                          : "");
  }
}

}  // namespace
}  // namespace velquor
