// The proxy user's credentials come from a local program, run once for the
// name and once for the password; its output is the value asked for.
#include "credentials.h"

#include <string>
#include <utility>

#include "paths.h"
#include "process.h"

namespace velquor {
namespace {

ProcessResult RunCredentialProgram(const std::string& program, const char* what) {
  return RunProcess({.program = program,
                     .args = {what},
                     .input = "dummy reader",
                     .stderr_to_output = false});
}

}  // namespace

// Line feeds and tabs go wherever they stand; carriage returns and blanks stay.
std::string CleanCredential(std::string_view output) {
  std::string value;
  value.reserve(output.size());
  for (const char c : output) {
    if (c != '\n' && c != '\t') value.push_back(c);
  }
  return value;
}

UserPwdResult GetUserNamePwdFrom(const std::string& program) {
  ProcessResult user = RunCredentialProgram(program, "username");
  if (user.err) return {"", "", user.err};
  if (user.output.empty()) return {"", "", Error()};
  ProcessResult password = RunCredentialProgram(program, "password");
  // Without a usable password the user name comes back as printed.
  if (password.err) return {std::move(user.output), "", password.err};
  if (password.output.empty()) return {std::move(user.output), "", Error()};
  return {CleanCredential(user.output), CleanCredential(password.output), Error()};
}

UserPwdResult GetUserNamePwd() { return GetUserNamePwdFrom(paths::kCredentialProgram); }

}  // namespace velquor
