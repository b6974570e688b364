// The registration record: telemetry-server-info on a container, replaced
// with this server's DN when registering (retried while the directory does
// not yet define the attribute type) and deleted when deregistering.
#pragma once

#include <chrono>
#include <string_view>

#include "error.h"

namespace velquor {

/// How long registering keeps retrying; the tool uses the defaults.
struct RetrySettings {
  int max_attempts = 7;
  std::chrono::milliseconds pause = std::chrono::seconds(5);
};

/// Sets telemetry-server-info on the context to exactly the one value.
Error ReplaceVelquorContext(std::string_view user, std::string_view password,
                            std::string_view context, std::string_view value);
/// Removes telemetry-server-info with all its values from the context.
Error DeleteVelquorContext(std::string_view user, std::string_view password,
                           std::string_view context);

/// ReplaceVelquorContext with the given retry settings.
Error ReplaceRecord(const RetrySettings& retry, std::string_view user,
                    std::string_view password, std::string_view context,
                    std::string_view value);

}  // namespace velquor
