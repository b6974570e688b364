#include "ldap_exchange.h"

#include <ldap.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

#include "ldap_error.h"
#include "message_framing.h"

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
  /// As Enter, and false unless the element has this tag.
  bool Enter(ber_tag_t tag) const {
    ber_len_t len = 0;
    return ber_ && ber_skip_tag(ber_.get(), &len) == tag;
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

ber_tag_t PeekTag(BerElement* ber, ber_len_t& len) { return ber_peek_tag(ber, &len); }

ber_tag_t PeekTag(BerElement* ber) {
  ber_len_t len = 0;
  return PeekTag(ber, len);
}

// The next element as a string, if it has this tag: OCTET STRING for every
// string of a message, or the context tag of an implicitly tagged one.
bool GetString(BerElement* ber, berval& out, ber_tag_t tag = LBER_OCTETSTRING) {
  return PeekTag(ber) == tag && ber_get_stringbv(ber, &out, LBER_BV_NOTERM) != LBER_ERROR;
}

// The next element as a number, if it has this tag (INTEGER or ENUMERATED).
bool GetNumber(BerElement* ber, ber_int_t& out, ber_tag_t tag) {
  return PeekTag(ber) == tag && ber_get_int(ber, &out) != LBER_ERROR;
}

bool SkipElement(BerElement* ber, berval& element) {
  return ber_skip_raw(ber, &element) != LBER_DEFAULT;
}

// Reads the elements of a SET or SEQUENCE (or the implicitly tagged list of
// controls) with read, which takes exactly one each time. They must fill the
// container exactly: liblber's own loop also stops quietly at an element that
// runs past the container's end.
template <typename Read>
bool ReadEach(const berval& container, ber_tag_t tag, Read read) {
  const ElementReader reader(container);
  if (!reader.Enter(tag)) return false;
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
  if (!reader.Enter() || !GetNumber(ber, result.code, LBER_ENUMERATED) ||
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
    if (!GetString(ber, name, LDAP_TAG_EXOP_RES_OID)) return result;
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
  if (!reader.Enter(LBER_SEQUENCE) || !GetString(reader.get(), type) ||
      !SkipElement(reader.get(), set) || !AtEnd(reader.get())) {
    return false;
  }
  return ReadEach(set, LBER_SET, [&](BerElement* ber) {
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
  return ReadEach(attributes, LBER_SEQUENCE, [&](BerElement* ber) {
    berval attribute{};
    return SkipElement(ber, attribute) && ReadAttribute(attribute, entry.emplace_back());
  });
}

// Whether a control is its type, then a one-byte BOOLEAN criticality and a
// value where given, and nothing else.
bool ControlReadable(const berval& element) {
  const ElementReader control(element);
  BerElement* ber = control.get();
  berval type{};
  if (!control.Enter(LBER_SEQUENCE) || !GetString(ber, type)) return false;
  ber_len_t len = 0;
  if (PeekTag(ber, len) == LBER_BOOLEAN) {
    ber_int_t critical = 0;
    if (len != 1 || ber_get_boolean(ber, &critical) == LBER_ERROR) return false;
  }
  berval value{};
  if (PeekTag(ber) == LBER_OCTETSTRING && !GetString(ber, value)) return false;
  return AtEnd(ber);
}

bool ControlsReadable(const berval& controls) {
  return ReadEach(controls, LDAP_TAG_CONTROLS, [](BerElement* ber) {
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
  if (!GetNumber(ber, message.id, LBER_INTEGER)) return false;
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

// ---- What each message is, and what the exchange makes of them

// What a message is to the exchange waiting for one result.
enum class Role {
  kOtherId,       // for another request
  kNotification,  // unsolicited, ID 0
  kPassedOver,    // an intermediate response, or a reference (or any other
                  // kind) inside a search
  kEntry,         // an entry of the search
  kResult,        // the result of the request's kind
  kWrongKind,     // an answer of another kind than the request's
};

Role RoleOf(const Message& message, int message_id, const RequestKind& kind) {
  const bool search = kind.result_tag == LDAP_RES_SEARCH_RESULT;
  if (message.id == 0) return Role::kNotification;
  if (message.id != message_id) return Role::kOtherId;
  if (message.op_tag == kind.result_tag) return Role::kResult;
  if (message.op_tag == LDAP_RES_INTERMEDIATE) return Role::kPassedOver;
  if (search) {
    return message.op_tag == LDAP_RES_SEARCH_ENTRY ? Role::kEntry : Role::kPassedOver;
  }
  return Role::kWrongKind;
}

// What is wrong with an entry or a result message, least serious first. Each
// is blamed before what it may cause: an operation that cannot be read before
// its controls, a control that runs past its container before the bytes it
// leaves after them.
enum class Fault { kNone, kLeftOver, kControl, kUnreadable };

Fault FaultOf(const Message& message, bool op_readable) {
  if (!op_readable) return Fault::kUnreadable;
  if (!message.controls_ok) return Fault::kControl;
  if (!message.whole) return Fault::kLeftOver;
  return Fault::kNone;
}

// The reply once the result has come: the worst fault of the result and the
// entries before it, else the result's code.
Reply Outcome(Reply reply, Fault worst, const Result& result) {
  switch (worst) {
    case Fault::kUnreadable:
    case Fault::kLeftOver:
      return {{}, NetworkError("Invalid packet format")};
    case Fault::kControl:
      return {{}, Error::Failure("failed to decode child control: Decoding error")};
    case Fault::kNone:
      break;
  }
  if (result.code != LDAP_SUCCESS)
    return {{}, LdapResultError(result.code, result.diagnostic)};
  return reply;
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

constexpr char kNoticeOfDisconnection[] = "1.3.6.1.4.1.1466.20036";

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
  Reply reply;
  Fault worst = Fault::kNone;  // of the entries so far
  for (;;) {
    const BerPtr ber(ber_alloc_t(0));
    if (!ber) return {{}, NetworkError("ldap: out of memory")};
    switch (NextMessage(sb, ber.get())) {
      case Framing::kMessage:
        break;
      case Framing::kEnded:  // the stream ended or held no LDAP message
        return Lost(state);
      case Framing::kTooLarge:
        return LostWith(state, "ldap: a message from the server is larger than " +
                                   std::to_string(kMaxMessageSize) + " bytes");
      case Framing::kNoMemory:
        return {{}, NetworkError("ldap: out of memory")};
    }
    Message message;
    if (!SplitMessage(ber.get(), message)) return Lost(state);

    switch (RoleOf(message, message_id, kind)) {
      case Role::kOtherId:
      case Role::kPassedOver:
        continue;
      case Role::kNotification: {
        // Only the notice of disconnection is known, and after it the server
        // drops the connection.
        const Result notice =
            message.op_tag == LDAP_RES_EXTENDED ? ReadResult(message.op) : Result{};
        if (notice.response_name != kNoticeOfDisconnection) continue;
        return LostWith(state,
                        "ldap: the server ended the connection (" +
                            LdapResultError(notice.code, notice.diagnostic).Text() + ")");
      }
      case Role::kEntry: {
        const bool readable = ReadEntry(message.op, reply.entries.emplace_back());
        worst = std::max(worst, FaultOf(message, readable));
        continue;
      }
      case Role::kWrongKind:
        return {{},
                Error::Failure("ldap: unexpected response (" + TagText(message.op_tag) +
                               ") to a " + std::string(kind.name) + " request")};
      case Role::kResult: {
        const Result result = ReadResult(message.op);
        return Outcome(std::move(reply), std::max(worst, FaultOf(message, result.ok)),
                       result);
      }
    }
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
