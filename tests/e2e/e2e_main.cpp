// The entry point of the end-to-end tests: they rewrite the system's fixed
// paths, so they run only inside the sandbox of tests/sandbox/sandbox.sh.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string reason = velquor::e2e::NotInSandboxReason();
  if (!reason.empty()) {
    std::fprintf(stderr,
                 "e2e_tests: refusing to run outside the sandbox (%s).\n"
                 "Run it as: tests/sandbox/sandbox.sh %s\n",
                 reason.c_str(), argv[0]);
    return 1;
  }
  return RUN_ALL_TESTS();
}
