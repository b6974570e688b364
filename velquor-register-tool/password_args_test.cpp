#include "password_args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::cli {
namespace {

using Args = std::vector<std::string_view>;

// Whatever the parser makes of them, these parts of the arguments may be a
// password and must leave the visible command line.
TEST(PasswordValues, TheValueOfEveryPWhereverItStands) {
  const struct {
    Args args;
    std::vector<std::string_view> values;
  } cases[] = {
      {{"-p", "s"}, {"s"}},
      {{"--p", "s"}, {"s"}},
      {{"-p=s"}, {"s"}},
      {{"--p=s"}, {"s"}},
      {{"-p="}, {""}},
      {{"-p"}, {}},
      {{"-p", "a", "--p=b", "-u", "x", "--p", "c"}, {"a", "b", "c"}},
      // -u takes "-p", and "s" ends the options.
      {{"-u", "-p", "s"}, {"s"}},
      // After the end of the options, and after "--".
      {{"-deregister", "extra", "-p", "s"}, {"s"}},
      {{"--", "-p=s"}, {"s"}},
      // A -p value that reads "-p" is one, and so is the argument after it.
      {{"-p", "-p", "s"}, {"-p", "s"}},
      // On an option error or a help request too.
      {{"-x", "-p", "s"}, {"s"}},
      {{"-h", "--p=s"}, {"s"}},
      // Not a -p option.
      {{"-pass", "s", "-u", "-p-", "p", "-P", "s", "p=s", "---p", "s"}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> values = PasswordValues(c.args);
    EXPECT_EQ(values, c.values) << testing::PrintToString(c.args);
    // Views into the arguments themselves, so that they can be overwritten.
    for (const std::string_view value : values) {
      bool inside = false;
      for (const std::string_view arg : c.args) {
        inside = inside || (value.data() >= arg.data() &&
                            value.data() + value.size() <= arg.data() + arg.size());
      }
      EXPECT_TRUE(inside) << value;
    }
  }
}

TEST(ScrubPasswords, OverwritesOnlyTheValuesInPlace) {
  std::string memory[] = {"tool", "-u", "-p", "first", "--p=second", "-c", "ctx", "-p"};
  std::vector<char*> argv;
  for (std::string& arg : memory) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ScrubPasswords(static_cast<int>(argv.size() - 1), argv.data());
  const std::string expected[] = {"tool",
                                  "-u",
                                  "-p",
                                  std::string(5, '\0'),
                                  std::string("--p=") + std::string(6, '\0'),
                                  "-c",
                                  "ctx",
                                  "-p"};
  for (size_t i = 0; i < std::size(memory); ++i) EXPECT_EQ(memory[i], expected[i]) << i;
}

}  // namespace
}  // namespace velquor::cli
