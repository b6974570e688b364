#include "ldap_exchange.h"

#include <ldap.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "ldap_error.h"
#include "tls_layer.h"

namespace velquor {
namespace {

// A reader over one element of a received message, borrowing its bytes.
// Strings are read in place and never terminated, so the bytes stay as they
// came and one element can be read apart from the rest.
class ElementReader {
 public:
  explicit ElementReader(berval element) : bytes_(element), ber_(ber_alloc_t(0)) {
    if (ber_) ber_init2(ber_.get(), &bytes_, 0);
  }
  BerElement* get() const { return ber_.get(); }
  /// Steps inside the element, past its tag and length; false if it has none.
  bool Enter() const {
    ber_len_t len = 0;
    return ber_ && ber_skip_tag(ber_.get(), &len) != LBER_DEFAULT;
  }

 private:
  struct Free {
    void operator()(BerElement* ber) const { ber_free(ber, 0); }
  };
  berval bytes_;
  std::unique_ptr<BerElement, Free> ber_;
};

// Whether every byte of the reader's element has been read.
bool AtEnd(BerElement* ber) {
  ber_len_t remaining = 0;
  return ber_get_option(ber, LBER_OPT_BER_REMAINING_BYTES, &remaining) ==
             LBER_OPT_SUCCESS &&
         remaining == 0;
}

ber_tag_t PeekTag(BerElement* ber) {
  ber_len_t len = 0;
  return ber_peek_tag(ber, &len);
}

bool GetString(BerElement* ber, berval& out) {
  return ber_get_stringbv(ber, &out, LBER_BV_NOTERM) != LBER_ERROR;
}

bool SkipElement(BerElement* ber, berval& element) {
  return ber_skip_raw(ber, &element) != LBER_DEFAULT;
}

// Reads the elements of a SET or SEQUENCE with read, which takes exactly one
// each time. They must fill the container exactly: liblber's own loop also
// stops quietly at an element that runs past the container's end.
template <typename Read>
bool ReadEach(const berval& container, Read read) {
  const ElementReader reader(container);
  if (!reader.Enter()) return false;
  while (!AtEnd(reader.get())) {
    if (!read(reader.get())) return false;
  }
  return true;
}

std::string ToString(const berval& bv) { return std::string(bv.bv_val, bv.bv_len); }

// The code and diagnostic message of an LDAPResult, and the name an extended
// response carries (the rest is not used).
struct Result {
  ber_int_t code = 0;
  std::string diagnostic;
  std::string response_name;
  bool ok = false;
};

Result ReadResult(const berval& op) {
  Result result;
  const ElementReader reader(op);
  BerElement* ber = reader.get();
  berval matched{};
  berval diagnostic{};
  if (!reader.Enter() || ber_get_enum(ber, &result.code) == LBER_ERROR ||
      !GetString(ber, matched) || !GetString(ber, diagnostic)) {
    return result;
  }
  result.diagnostic = ToString(diagnostic);
  // What may follow, in this order: a referral, a bind's SASL credentials, an
  // extended response's name and value.
  berval skipped{};
  if (PeekTag(ber) == LDAP_TAG_REFERRAL && !SkipElement(ber, skipped)) return result;
  if (PeekTag(ber) == LDAP_TAG_SASL_RES_CREDS && !SkipElement(ber, skipped))
    return result;
  berval name{};
  if (PeekTag(ber) == LDAP_TAG_EXOP_RES_OID) {
    if (!GetString(ber, name)) return result;
    result.response_name = ToString(name);
  }
  if (PeekTag(ber) == LDAP_TAG_EXOP_RES_VALUE && !SkipElement(ber, skipped))
    return result;
  result.ok = AtEnd(ber);
  return result;
}

// The values of one PartialAttribute, or false when it cannot be read.
bool ReadAttribute(const berval& element, std::vector<std::string>& values) {
  const ElementReader reader(element);
  berval type{};
  berval set{};
  if (!reader.Enter() || !GetString(reader.get(), type) ||
      !SkipElement(reader.get(), set) || !AtEnd(reader.get())) {
    return false;
  }
  return ReadEach(set, [&](BerElement* ber) {
    berval value{};
    if (!GetString(ber, value)) return false;
    values.push_back(ToString(value));
    return true;
  });
}

// A SearchResultEntry's attributes, or false when it cannot be read.
bool ReadEntry(const berval& op, Entry& entry) {
  const ElementReader reader(op);
  berval dn{};
  berval attributes{};
  if (!reader.Enter() || !GetString(reader.get(), dn) ||
      !SkipElement(reader.get(), attributes) || !AtEnd(reader.get())) {
    return false;
  }
  return ReadEach(attributes, [&](BerElement* ber) {
    berval attribute{};
    return SkipElement(ber, attribute) && ReadAttribute(attribute, entry.emplace_back());
  });
}

// Whether a control is its type, then a BOOLEAN criticality and a value where
// given, and nothing else.
bool ControlReadable(const berval& element) {
  const ElementReader control(element);
  BerElement* ber = control.get();
  berval type{};
  if (!control.Enter() || !GetString(ber, type)) return false;
  ber_int_t critical = 0;
  if (PeekTag(ber) == LBER_BOOLEAN && ber_get_boolean(ber, &critical) == LBER_ERROR) {
    return false;
  }
  berval value{};
  if (PeekTag(ber) == LBER_OCTETSTRING && !GetString(ber, value)) return false;
  return AtEnd(ber);
}

bool ControlsReadable(const berval& controls) {
  return ReadEach(controls, [](BerElement* ber) {
    berval control{};
    return SkipElement(ber, control) && ControlReadable(control);
  });
}

// One LDAPMessage, taken apart: its ID, its operation and its controls, and
// whether it ends right after them.
struct Message {
  ber_int_t id = 0;
  ber_tag_t op_tag = LBER_DEFAULT;
  berval op{};
  bool controls_ok = true;
  bool whole = false;
};

// False when the message has no ID or no operation.
bool SplitMessage(BerElement* ber, Message& message) {
  if (ber_get_int(ber, &message.id) == LBER_ERROR) return false;
  message.op_tag = ber_skip_raw(ber, &message.op);
  if (message.op_tag == LBER_DEFAULT) return false;
  if (PeekTag(ber) == LDAP_TAG_CONTROLS) {
    berval controls{};
    message.controls_ok = SkipElement(ber, controls) && ControlsReadable(controls);
  }
  message.whole = AtEnd(ber);
  return true;
}

// A tag as its class and number, such as "application 1".
std::string TagText(ber_tag_t tag) {
  // liblber keeps a tag's octets as they came, the first in the highest byte.
  int shift = 0;
  while (shift + 8 < static_cast<int>(8 * sizeof tag) && (tag >> (shift + 8)) != 0) {
    shift += 8;
  }
  const auto first = static_cast<unsigned>((tag >> shift) & 0xFF);
  ber_tag_t number = first & 0x1F;
  if (number == 0x1F) {
    number = 0;
    for (shift -= 8; shift >= 0; shift -= 8)
      number = number << 7 | ((tag >> shift) & 0x7F);
  }
  static constexpr const char* kClasses[] = {"universal", "application", "context",
                                             "private"};
  return std::string(kClasses[first >> 6]) + " " + std::to_string(number);
}

Reply Lost(ConnState& state) {
  state.lost = true;
  return {{}, NetworkError(TransportErrorText(state))};
}

// Ends the connection with an error of its own; later exchanges read
// "ldap: connection closed".
Reply LostWith(ConnState& state, std::string_view why) {
  state.lost = true;
  state.reported = true;
  return {{}, NetworkError(why)};
}

const Error kInvalidPacket = NetworkError("Invalid packet format");
constexpr char kNoticeOfDisconnection[] = "1.3.6.1.4.1.1466.20036";

// Whether a message's first bytes hold a tag of one octet and a definite
// length of one to four octets above the bound. liblber refuses such a header
// and one it cannot use (an indefinite or longer length, a tag of several
// octets) with the same ERANGE; only the first is an LDAP message too large.
bool LengthAboveBound(std::string_view start) {
  if (start.size() < 2 || (start[0] & 0x1F) == 0x1F) return false;
  const auto first = static_cast<unsigned char>(start[1]);
  const size_t octets = first & 0x7F;
  if ((first & 0x80) == 0 || octets == 0 || octets > 4 || start.size() < 2 + octets) {
    return false;
  }
  uint64_t length = 0;
  for (size_t i = 0; i < octets; ++i) {
    length = length << 8 | static_cast<unsigned char>(start[2 + i]);
  }
  return length > kMaxMessageSize;
}

// Reads the next whole message; false when the connection can carry no more.
bool NextMessage(Sockbuf* sb, BerElement* ber, Reply& failure, ConnState& state) {
  state.message_start.clear();
  for (;;) {
    ber_len_t len = 0;
    errno = 0;
    const ber_tag_t tag = ber_get_next(sb, &len, ber);
    if (tag == LBER_SEQUENCE) return true;
    if (tag == LBER_DEFAULT &&
        (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      continue;
    if (tag == LBER_DEFAULT && errno == ERANGE && LengthAboveBound(state.message_start)) {
      failure = LostWith(state, "ldap: a message from the server is larger than " +
                                    std::to_string(kMaxMessageSize) + " bytes");
    } else {
      failure = Lost(state);  // the stream ended or held no LDAP message
    }
    return false;
  }
}

// Overwrites the encoded request before its buffer is freed: a bind request
// holds the password, which freed memory would keep until it is reused.
void WipeRequest(BerElement* request) {
  berval bytes{};
  if (ber_flatten2(request, &bytes, 0) == 0 && bytes.bv_val != nullptr) {
    OPENSSL_cleanse(bytes.bv_val, bytes.bv_len);
  }
}

}  // namespace

Reply AwaitResult(Sockbuf* sb, ConnState& state, int message_id,
                  const RequestKind& kind) {
  const bool search = kind.result_tag == LDAP_RES_SEARCH_RESULT;
  Reply reply;
  bool entries_ok = true;
  bool entry_controls_ok = true;
  for (;;) {
    const BerPtr ber(ber_alloc_t(0));
    if (!ber) return {{}, NetworkError("ldap: out of memory")};
    Reply failure;
    if (!NextMessage(sb, ber.get(), failure, state)) return failure;
    Message message;
    if (!SplitMessage(ber.get(), message)) return Lost(state);

    if (message.id == 0) {
      // An unsolicited notification; only the notice of disconnection is known,
      // and after it the server drops the connection.
      const Result notice =
          message.op_tag == LDAP_RES_EXTENDED ? ReadResult(message.op) : Result{};
      if (notice.response_name != kNoticeOfDisconnection) continue;
      return LostWith(state, "ldap: the server ended the connection (" +
                                 LdapResultError(notice.code, notice.diagnostic).Text() +
                                 ")");
    }
    if (message.id != message_id || message.op_tag == LDAP_RES_INTERMEDIATE) continue;
    if (search && message.op_tag == LDAP_RES_SEARCH_ENTRY) {
      // As for the result below, a broken control is blamed, not the bytes it
      // leaves after it.
      entries_ok = entries_ok && (message.whole || !message.controls_ok) &&
                   ReadEntry(message.op, reply.entries.emplace_back());
      entry_controls_ok = entry_controls_ok && message.controls_ok;
      continue;
    }
    if (message.op_tag != kind.result_tag) {
      // A search ends only at its search-done: references and the rest wait.
      if (search) continue;
      return {{},
              Error::Failure("ldap: unexpected response (" + TagText(message.op_tag) +
                             ") to a " + std::string(kind.name) + " request")};
    }

    const Result result = ReadResult(message.op);
    // The result itself first: a broken result is not blamed on its controls.
    if (!result.ok || !entries_ok) return {{}, kInvalidPacket};
    // A control that runs past its container leaves bytes after it too.
    if (!message.controls_ok || !entry_controls_ok) {
      return {{}, Error::Failure("failed to decode child control: Decoding error")};
    }
    if (!message.whole) return {{}, kInvalidPacket};
    if (result.code != LDAP_SUCCESS) {
      return {{}, LdapResultError(result.code, result.diagnostic)};
    }
    return reply;
  }
}

Reply Exchange(const LdapConn& conn, const RequestKind& kind,
               const RequestEncoder& encode) {
  ConnState& state = *conn.state;
  if (state.lost) return {{}, NetworkError(TransportErrorText(state))};
  const int message_id = ++state.last_message_id;
  const BerPtr request = encode(message_id);
  if (!request) return {{}, NetworkError("Encoding error")};
  const int flushed = ber_flush2(conn.sb.get(), request.get(), LBER_FLUSH_FREE_NEVER);
  WipeRequest(request.get());
  if (flushed != 0) return Lost(state);
  return AwaitResult(conn.sb.get(), state, message_id, kind);
}

}  // namespace velquor
