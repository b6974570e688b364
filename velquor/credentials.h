// Reading the proxy user's name and password from the credential program.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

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

/// The value with every line feed and tab removed; all other bytes stay.
std::string CleanCredential(std::string_view output);

}  // namespace velquor
