// The directory attribute that holds the registration record: on a container,
// the DN of the server that hosts the telemetry service.
#pragma once

namespace velquor {

inline constexpr char kRecordAttribute[] = "telemetry-server-info";

}  // namespace velquor
