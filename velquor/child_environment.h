// The environment handed to the programs the tool runs.
#pragma once

#include <vector>

namespace velquor {

/// The variable that holds the directory administrator's password.
inline constexpr char kAdminPasswordVariable[] = "ADMIN_PASSWD";

/// This process's environment without the administrator's password, as a
/// null-terminated list of the entries themselves (not copies): neither the
/// credential program nor systemctl needs it.
std::vector<char*> ChildEnvironment();

}  // namespace velquor
