/*
 * Checks Quote against a table of inputs covering plain text, the named escapes, other control
 * bytes, valid and broken UTF-8, and a non-printing character.
 */
#include "quote.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

TEST(Quote, EscapesLikeTheToolsMessages) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"yes", R"("yes")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  // Inputs are std::string, so the NUL case keeps all three bytes.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

}  // namespace
}  // namespace velquor
