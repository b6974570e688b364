// Directory operations that later work replaces.
#include "discover.h"
#include "velquor.h"

namespace velquor {

// Reads none of its arguments and changes nothing; the result is an error on every call.
Error ReplaceVelquorContext(std::string_view, std::string_view, std::string_view,
                            std::string_view) {
  return Error::Failure("register is not available yet");
}
Error DeleteVelquorContext(std::string_view, std::string_view, std::string_view) {
  return Error::Failure("deregister is not available yet");
}
// The address is empty, so the error must be checked first.
AddressResult DiscoverTelemetry() {
  return {"", Error::Failure("search is not available yet")};
}

}  // namespace velquor
