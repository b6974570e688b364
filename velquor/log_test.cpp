#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "fd.h"
#include "temp_dir.h"

namespace velquor {
namespace {

TEST(FormatLogLine, PrefixAndNewlineOnlyWhenMissing) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(FormatLogLine("hello", t), "2026/01/05 07:08:09 hello\n");
  EXPECT_EQ(FormatLogLine("Missing parameters\n", t),
            "2026/01/05 07:08:09 Missing parameters\n");
  EXPECT_EQ(FormatLogLine("", t), "2026/01/05 07:08:09 \n");
  EXPECT_EQ(FormatLogLine("\n", t), "2026/01/05 07:08:09 \n");
}

TEST(FormatLogLine, ControlBytesInsideAMessageAreEscaped) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mday = 1;
  const std::string prefix = "2026/01/01 00:00:00 ";
  const struct {
    std::string message;
    std::string line;  // after the prefix
  } cases[] = {
      {"Bind failed for user: cn=x\n2030/01/01 00:00:00 Forged.",
       "Bind failed for user: cn=x\\n2030/01/01 00:00:00 Forged.\n"},
      // Only one final line feed ends the line.
      {"Failed to update entry:ou=a\r\nb, err:x\n",
       "Failed to update entry:ou=a\\r\\nb, err:x\n"},
      {"two line feeds\n\n", "two line feeds\\n\n"},
      {std::string("nul \0 bell \a tab \t esc \x1b del \x7f", 30),
       "nul \\x00 bell \\a tab \\t esc \\x1b del \\x7f\n"},
      {"\b\f\v\x01\x1f", "\\b\\f\\v\\x01\\x1f\n"},
      // Backslashes and bytes of other characters stay as they are.
      {"OU=a\\,b \xc3\x9c \xff", "OU=a\\,b \xc3\x9c \xff\n"},
      // The Unicode line breaks NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
      {"cn=x\xe2\x80\xa8"
       "2030/01/01 00:00:00 Forged.",
       "cn=x\\u2028"
       "2030/01/01 00:00:00 Forged.\n"},
      {"\xc2\x85"
       "a\xe2\x80\xa9"
       "b\xe2\x80\xa8\xe2\x80\xa8\xc2\x85",
       "\\u0085a\\u2029b\\u2028\\u2028\\u0085\n"},
      {"\r\xc2\x85\n", "\\r\\u0085\n"},
      // Every C1 control: the 8-bit CSI U+009B would start a terminal escape.
      {"a\xc2\x9b"
       "2J\xc2\x80\xc2\x9f\xc2\x84",
       "a\\u009b2J\\u0080\\u009f\\u0084\n"},
      {"\xe2\xe2\x80\xa8", "\xe2\\u2028\n"},
      // Their neighbours and fragments stay: U+2026, U+2027, U+202A, U+00C5,
      // U+00A0, a lone 0x85 and cut encodings.
      {"\xe2\x80\xa6\xe2\x80\xa7\xe2\x80\xaa\xc3\x85\xc2\xa0\x85",
       "\xe2\x80\xa6\xe2\x80\xa7\xe2\x80\xaa\xc3\x85\xc2\xa0\x85\n"},
      {"a\xe2\x80", "a\xe2\x80\n"},
      {"a\xc2", "a\xc2\n"},
      {"\xe2\xa8\x80\xc2\xc2\x84", "\xe2\xa8\x80\xc2\\u0084\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLogLine(c.message, t), prefix + c.line) << c.message;
  }
}

TEST(Log, ARunStartsOnALineOfItsOwn) {
  const struct {
    std::string earlier;
    std::string added;  // each date and time shown as "D"
  } cases[] = {
      {"", "D one\nD two\n"},
      {"2026/01/01 00:00:00 whole\n", "D one\nD two\n"},
      {"2026/01/01 00:00:00 cut by a full d", "\nD one\nD two\n"},
      {"x", "\nD one\nD two\n"},
  };
  const std::regex date_and_time(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.earlier);
    const testing::TempDir dir;
    const std::string path = dir.Write("tool.log", c.earlier);
    {
      const Fd fd(open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
      SetLogOutput(fd.get());
      Log("one");
      Log("two\n");
      SetLogOutput(-1);
    }
    const std::string log = testing::ReadFile(path);
    ASSERT_EQ(log.substr(0, c.earlier.size()), c.earlier);
    EXPECT_EQ(std::regex_replace(log.substr(c.earlier.size()), date_and_time, "D"),
              c.added);
  }
}

}  // namespace
}  // namespace velquor
