// The proxy user's credentials come from a local program, run once for the
// name and once for the password; its output is the value asked for.
#include "credentials.h"

#include <string>
#include <utility>

#include "paths.h"

namespace velquor {

ProcessRun CredentialProgramRun(const std::string& program, const char* what) {
  return {.program = program,
          .args = {what},
          .input = "dummy reader",
          .stderr_to_output = false};
}

// Line feeds and tabs go wherever they stand; carriage returns and blanks stay.
std::string CleanCredential(std::string_view output) {
  std::string value;
  value.reserve(output.size());
  for (const char c : output) {
    if (c != '\n' && c != '\t') value.push_back(c);
  }
  return value;
}

UserPwdResult CredentialsFromRuns(ProcessResult user, const ProcessResult& password) {
  if (user.err) return {"", "", user.err};
  if (user.output.empty()) return {"", "", Error()};
  // Without a usable password the user name comes back as printed.
  if (password.err) return {std::move(user.output), "", password.err};
  if (password.output.empty()) return {std::move(user.output), "", Error()};
  return {CleanCredential(user.output), CleanCredential(password.output), Error()};
}

UserPwdResult GetUserNamePwdFrom(const std::string& program) {
  return GetUserNamePwdBeside(program, [](CredentialRun) {});
}

UserPwdResult GetUserNamePwd() { return GetUserNamePwdFrom(paths::kCredentialProgram); }

}  // namespace velquor
