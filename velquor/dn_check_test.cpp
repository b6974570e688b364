/*
 * Compares the DN check's exact message and success flag for accepted and refused strings.
 */
#include "dn_check.h"

#include <gtest/gtest.h>

#include <string>

namespace velquor {
namespace {

TEST(RefuseNulInDn, OnlyANulByteIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL; a plain literal would be cut there and
  // wrongly pass.
  const struct {
    std::string dn;
    std::string error;  // empty: accepted
  } cases[] = {
      {"cn=proxy,o=org", ""},
      {"", ""},
      {"cn=a\nb,o=org", ""},
      {"cn=proxy,o=org\0,cn=x"s,
       R"(invalid DN "cn=proxy,o=org\x00,cn=x": it holds a NUL byte)"},
      {"\0"s, R"(invalid DN "\x00": it holds a NUL byte)"},
  };
  for (const auto& c : cases) {
    const Error err = RefuseNulInDn(c.dn);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(err.ok(), c.error.empty());
  }
}

}  // namespace
}  // namespace velquor
