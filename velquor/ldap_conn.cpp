#include "ldap_conn.h"

namespace velquor {

std::string TransportErrorText(ConnState& state) {
  if (state.reported) return "ldap: connection closed";
  state.reported = true;
  // The transport itself did not fail: the connection was dropped over bytes
  // that could not be taken for an LDAP message.
  if (state.last_error.empty()) return "Invalid packet format";
  return state.last_error;
}

}  // namespace velquor
