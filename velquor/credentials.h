// Reading the proxy user's name and password from the credential program.
#pragma once

#include <string>

#include "discover.h"

namespace velquor {

/// GetUserNamePwd with the credential program at `program` instead of the installed one.
UserPwdResult GetUserNamePwdFrom(const std::string& program);

}  // namespace velquor
