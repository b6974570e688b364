#include "log.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace velquor
