// The entry point of the end-to-end tests: they rewrite the system's fixed
// paths, so they run only inside the sandbox of tests/sandbox/sandbox.sh.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests touches nothing: tests/check-e2e-filters.sh does it
  // outside the sandbox.
  const std::string reason = velquor::e2e::NotInSandboxReason();
  if (!reason.empty() && !GTEST_FLAG_GET(list_tests)) {
    std::fprintf(stderr,
                 "e2e_tests: refusing to run outside the sandbox (%s).\n"
                 "Run it as: tests/sandbox/sandbox.sh %s\n",
                 reason.c_str(), argv[0]);
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  // A filter that matches nothing (a test renamed under its CTest entry) must
  // not pass as a green run.
  if (!GTEST_FLAG_GET(list_tests) &&
      ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "e2e_tests: no test matches the filter\n");
    return 1;
  }
  return status;
}
