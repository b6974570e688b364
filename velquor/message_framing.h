// Taking one whole LDAPMessage off a connection's socket buffer with liblber,
// and telling a message too large for the bound from bytes that are no LDAP
// message at all, which liblber refuses alike.
#pragma once

#include <lber.h>

namespace velquor {

/// The largest message taken from the directory: far above any record or
/// address a directory holds, small enough that no peer can make the tool
/// reserve gigabytes.
inline constexpr ber_len_t kMaxMessageSize = ber_len_t{128} << 20;

enum class Framing {
  kMessage,   ///< a whole message is in the BerElement
  kEnded,     ///< the stream ended, failed, or held no LDAP message
  kTooLarge,  ///< the message's length is above kMaxMessageSize
  kNoMemory,  ///< nothing was read: the reader could not be set up
};

/// Reads the next message into ber, waiting as long as it takes.
Framing NextMessage(Sockbuf* sb, BerElement* ber);

}  // namespace velquor
