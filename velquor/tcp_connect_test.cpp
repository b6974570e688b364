// How the time of an attempt is shared among a name's addresses.
#include "tcp_connect.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velquor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ConnectShare, EachAddressGetsAnEqualPartOfWhatIsLeftButTwoSeconds) {
  const struct {
    Clock::duration left;
    size_t to_try;
    Clock::duration share;
  } cases[] = {
      {seconds(60), 1, seconds(60)},  // one address: the whole attempt
      {seconds(60), 2, seconds(30)},  // the first of two
      {seconds(30), 1, seconds(30)},  // the last gets all that is left
      {seconds(60), 3, seconds(20)},
      {seconds(60), 40, seconds(2)},        // never less than 2 s...
      {milliseconds(3500), 2, seconds(2)},  // ...while 2 s are left
      {milliseconds(1500), 5, milliseconds(1500)},
      {seconds(0), 2, seconds(0)},
      {seconds(-1), 2, seconds(0)},
      {seconds(10), 0, seconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        std::to_string(std::chrono::duration_cast<milliseconds>(c.left).count()) +
        " ms for " + std::to_string(c.to_try));
    EXPECT_EQ(ConnectShare(c.left, c.to_try), c.share);
  }
}

}  // namespace
}  // namespace velquor
