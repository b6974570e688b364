// How long registering keeps retrying while the directory does not yet
// define the record's attribute type. The tool uses the defaults.
#pragma once

#include <chrono>
#include <string_view>

#include "error.h"

namespace velquor {

struct RetrySettings {
  int max_attempts = 7;
  std::chrono::milliseconds pause = std::chrono::seconds(5);
};

/// ReplaceVelquorContext with the given retry settings.
Error ReplaceRecord(const RetrySettings& retry, std::string_view user,
                    std::string_view password, std::string_view context,
                    std::string_view value);

}  // namespace velquor
