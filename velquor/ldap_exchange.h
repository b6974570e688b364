// One LDAP exchange on an open connection: the request goes out under the
// next message ID, then messages are read until the result carrying that ID.
// Entries of a search are collected on the way; search references,
// intermediate responses, messages for other IDs, unsolicited notifications
// other than the notice of disconnection and response controls are passed
// over. A notice of disconnection, a message that is no LDAP message or one
// larger than kMaxMessageSize ends the connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "ldap_conn.h"

namespace velquor {

/// One entry of a search: each attribute's values as raw bytes, in server order.
using Entry = std::vector<std::vector<std::string>>;

struct Reply {
  std::vector<Entry> entries;
  Error err;
};

/// Builds the request for a message ID.
using RequestEncoder = std::function<BerPtr(int message_id)>;

/// Sends the request and waits, with no time limit, for its result. The error
/// is empty for success; otherwise the result code with the server's
/// diagnostic message, or a code-200 error when the connection failed.
Reply Exchange(const LdapConn& conn, const RequestEncoder& encode);

/// Reads from sb until the result of message_id; what Exchange waits with.
Reply AwaitResult(Sockbuf* sb, ConnState& state, int message_id);

}  // namespace velquor
