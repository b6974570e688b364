// The credential program run for real: small shell scripts written at test
// time stand in for it and record what they were given.
#include "credentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "temp_dir.h"

namespace velquor {
namespace {

using testing::AppearsWithin;

class CredentialsTest : public ::testing::Test {
 protected:
  // A credential program that records each call's argument and standard
  // input (fed-<argument> says when the input has ended), then runs the given
  // shell code for "username" or "password".
  std::string WriteProgram(const std::string& username, const std::string& password) {
    const std::string head = R"(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$*" >> "$d/calls"
cat > "$d/stdin-$1"
: > "$d/fed-$1"
case "$1" in
)";
    return dir_.Write(
        "cred",
        head + "username) " + username + " ;;\npassword) " + password + " ;;\nesac\n",
        0755);
  }

  std::string Read(std::string_view name) const {
    return testing::ReadFile(dir_.File(name));
  }

  testing::TempDir dir_;
};

struct CredCase {
  std::string name;
  std::string username;  // shell code run for "username"
  std::string password;  // shell code run for "password"
  std::string user;
  std::string pass;
  std::string error;  // empty: no error
  std::string calls;  // the arguments of the runs made, one a line
};

TEST_F(CredentialsTest, ResultsOfTheTwoRuns) {
  const CredCase cases[] = {
      {"trailing line feeds removed", R"(printf 'cn=proxy,o=org\n')",
       R"(printf 's3cret\n')", "cn=proxy,o=org", "s3cret", "", "username\npassword\n"},
      {"inner line feeds and tabs removed", R"(printf '\tal\nice\t\n')",
       R"(printf 'pa\tss\nword')", "alice", "password", "", "username\npassword\n"},
      {"carriage returns and blanks kept", R"(printf ' cn=a, o=b \r\n')",
       R"(printf 'p w\r\n')", " cn=a, o=b \r", "p w\r", "", "username\npassword\n"},
      {"standard error discarded", "echo noise >&2; printf alice",
       "echo noise >&2; printf pw; echo more noise >&2", "alice", "pw", "",
       "username\npassword\n"},
      {"first output only a line feed", R"(printf '\n')", "printf pw", "", "pw", "",
       "username\npassword\n"},
      {"first output empty: no second run", "true", "printf pw", "", "", "",
       "username\n"},
      {"first run fails: no second run", "printf alice; exit 1", "printf pw", "", "",
       "exit status 1", "username\n"},
      {"second run fails: first output raw", R"(printf 'al\tice\n')", "printf pw; exit 1",
       "al\tice\n", "", "exit status 1", "username\npassword\n"},
      {"second run killed: first output raw", R"(printf 'alice\n')",
       "printf pw; kill -KILL $$", "alice\n", "", "signal: killed (9)",
       "username\npassword\n"},
      {"second output empty: first output raw", R"(printf 'alice\n')", "true", "alice\n",
       "", "", "username\npassword\n"},
      {"output held open by a background child",
       "(sleep 0.3; printf 'ce\\n') & printf 'ali'", "printf pw", "alice", "pw", "",
       "username\npassword\n"},
  };
  for (const CredCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name :
         {"calls", "stdin-username", "stdin-password", "fed-username", "fed-password"}) {
      std::remove(dir_.File(name).c_str());
    }
    // The caller's work beside each run: the program has its whole input by
    // then and goes on by itself, though nobody reads its output yet.
    std::string besides;
    const UserPwdResult result = GetUserNamePwdBeside(
        WriteProgram(c.username, c.password), [&](CredentialRun run) {
          const std::string what =
              run == CredentialRun::kUserName ? "username" : "password";
          besides += what + "\n";
          EXPECT_TRUE(AppearsWithin(dir_.File("fed-" + what), std::chrono::seconds(30)));
        });
    EXPECT_EQ(besides, c.calls);
    EXPECT_EQ(result.user, c.user);
    EXPECT_EQ(result.password, c.pass);
    EXPECT_EQ(result.err.Text(), c.error);
    EXPECT_EQ(result.err.ok(), c.error.empty());
    EXPECT_EQ(Read("calls"), c.calls);
    EXPECT_EQ(Read("stdin-username"), "dummy reader");
    const bool second_run = c.calls == "username\npassword\n";
    EXPECT_EQ(Read("stdin-password"), second_run ? "dummy reader" : "");
  }
}

TEST_F(CredentialsTest, ProgramThatCannotStart) {
  const std::string missing = dir_.File("missing");
  const std::string not_executable =
      dir_.Write("not-executable", "#!/bin/sh\nprintf alice\n", 0644);
  const struct {
    std::string program;
    std::string error;
  } cases[] = {
      {missing, "fork/exec " + missing + ": no such file or directory"},
      {not_executable, "fork/exec " + not_executable + ": permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    bool beside = false;
    const UserPwdResult result =
        GetUserNamePwdBeside(c.program, [&](CredentialRun) { beside = true; });
    EXPECT_FALSE(beside) << "work done beside a run that never started";
    EXPECT_EQ(result.user, "");
    EXPECT_EQ(result.password, "");
    EXPECT_EQ(result.err.Text(), c.error);
  }
}

}  // namespace
}  // namespace velquor
