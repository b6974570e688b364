// Reading the proxy user's name and password from the credential program.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "process.h"

namespace velquor {

struct [[nodiscard]] UserPwdResult {
  std::string user;
  std::string password;
  velquor::Error err;
};

/// The proxy user's name and password from the installed credential program.
UserPwdResult GetUserNamePwd();

/// GetUserNamePwd with the credential program at `program` instead of the installed one.
UserPwdResult GetUserNamePwdFrom(const std::string& program);

/// The run of the credential program under way.
enum class CredentialRun { kUserName, kPassword };

/// GetUserNamePwdFrom, calling beside(run) on this thread once each run of the
/// program has started: the program needs nothing more from the tool until its
/// output is read. The password run, and so its call, comes only after a user
/// name.
template <typename Beside>
UserPwdResult GetUserNamePwdBeside(const std::string& program, Beside&& beside);

/// The value with every line feed and tab removed; all other bytes stay.
std::string CleanCredential(std::string_view output);

/// One run of the credential program: `what` is "username" or "password".
ProcessRun CredentialProgramRun(const std::string& program, const char* what);

/// The credentials from the program's two runs, the password run made only
/// after a user name.
UserPwdResult CredentialsFromRuns(ProcessResult user, const ProcessResult& password);

template <typename Beside>
UserPwdResult GetUserNamePwdBeside(const std::string& program, Beside&& beside) {
  const auto run = [&](const char* what, CredentialRun which) {
    StartedProcess started = StartProcess(CredentialProgramRun(program, what));
    if (!started.err) beside(which);
    return FinishProcess(std::move(started));
  };
  ProcessResult user = run("username", CredentialRun::kUserName);
  if (user.err || user.output.empty()) return CredentialsFromRuns(std::move(user), {});
  return CredentialsFromRuns(std::move(user), run("password", CredentialRun::kPassword));
}

}  // namespace velquor
