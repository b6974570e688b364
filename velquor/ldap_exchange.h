// One LDAP exchange on an open connection: the request goes out under the
// next message ID, then messages are read until the result of the request's
// kind carrying that ID; another kind of answer with that ID is an error of
// its own, except inside a search, which ends only at its search-done.
// Entries of a search are collected on the way; search references,
// intermediate responses, messages for other IDs, unsolicited notifications
// other than the notice of disconnection and response controls are passed
// over. Every element must carry the tag the protocol gives it and is read to
// its end: one of another tag, one with bytes left over, or one that runs
// past its container makes its message unreadable (or, inside a control, the
// control undecodable). Once the result has come, the worst fault among it
// and the entries before it decides: an operation that cannot be read, then
// a control that cannot be decoded, then bytes after a message's controls;
// only without one does the result code count. A notice of disconnection, a
// message that is no LDAP message or one larger than kMaxMessageSize ends the
// connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "ldap_conn.h"
#include "ldap_request.h"

namespace velquor {

/// One entry of a search: each attribute's values as raw bytes, in server order.
using Entry = std::vector<std::vector<std::string>>;

struct [[nodiscard]] Reply {
  std::vector<Entry> entries;
  Error err;
};

/// Builds the request for a message ID.
using RequestEncoder = std::function<BerPtr(int message_id)>;

/// Sends the request of this kind and waits, with no time limit, for its
/// result. The error is empty for success; otherwise the result code with the
/// server's diagnostic message, a code-200 error when the connection failed or
/// the answer could not be read, or an error without a code for an answer of
/// another kind.
Reply Exchange(const LdapConn& conn, const RequestKind& kind,
               const RequestEncoder& encode);

/// Reads from sb until the result of message_id; what Exchange waits with.
Reply AwaitResult(Sockbuf* sb, ConnState& state, int message_id, const RequestKind& kind);

}  // namespace velquor
