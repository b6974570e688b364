#include "ldap_exchange.h"

#include <ldap.h>

#include <algorithm>
#include <cerrno>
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
  explicit operator bool() const { return ber_ != nullptr; }

 private:
  struct Free {
    void operator()(BerElement* ber) const { ber_free(ber, 0); }
  };
  berval bytes_;
  std::unique_ptr<BerElement, Free> ber_;
};

bool GetString(BerElement* ber, berval& out) {
  return ber_get_stringbv(ber, &out, LBER_BV_NOTERM) != LBER_ERROR;
}

std::string ToString(const berval& bv) { return std::string(bv.bv_val, bv.bv_len); }

// The code and diagnostic message of an LDAPResult (the rest is not used).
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
  berval matched{};
  berval diagnostic{};
  if (!reader || ber_scanf(reader.get(), "{e", &result.code) == LBER_ERROR ||
      !GetString(reader.get(), matched) || !GetString(reader.get(), diagnostic)) {
    return result;
  }
  // The message is text: it ends at a NUL, as some servers append one.
  result.diagnostic = ToString(diagnostic);
  result.diagnostic.resize(
      std::min(result.diagnostic.find('\0'), result.diagnostic.size()));
  ber_len_t len = 0;
  ber_tag_t tag = ber_peek_tag(reader.get(), &len);
  if (tag == LDAP_TAG_REFERRAL) {
    berval referral{};
    tag = ber_skip_raw(reader.get(), &referral) == LBER_DEFAULT
              ? LBER_DEFAULT
              : ber_peek_tag(reader.get(), &len);
  }
  berval name{};
  if (tag == LDAP_TAG_EXOP_RES_OID && GetString(reader.get(), name)) {
    result.response_name = ToString(name);
  }
  result.ok = true;
  return result;
}

// The values of one PartialAttribute, or false when it cannot be read.
bool ReadAttribute(const berval& element, std::vector<std::string>& values) {
  const ElementReader reader(element);
  ber_len_t len = 0;
  berval type{};
  if (!reader || ber_skip_tag(reader.get(), &len) == LBER_DEFAULT ||
      !GetString(reader.get(), type)) {
    return false;
  }
  char* last = nullptr;
  for (ber_tag_t tag = ber_first_element(reader.get(), &len, &last); tag != LBER_DEFAULT;
       tag = ber_next_element(reader.get(), &len, last)) {
    berval value{};
    if (!GetString(reader.get(), value)) return false;
    values.push_back(ToString(value));
  }
  return true;
}

// A SearchResultEntry's attributes, or false when it cannot be read.
bool ReadEntry(const berval& op, Entry& entry) {
  const ElementReader reader(op);
  ber_len_t len = 0;
  berval dn{};
  if (!reader || ber_skip_tag(reader.get(), &len) == LBER_DEFAULT ||
      !GetString(reader.get(), dn)) {
    return false;
  }
  char* last = nullptr;
  for (ber_tag_t tag = ber_first_element(reader.get(), &len, &last); tag != LBER_DEFAULT;
       tag = ber_next_element(reader.get(), &len, last)) {
    berval attribute{};
    if (ber_skip_raw(reader.get(), &attribute) == LBER_DEFAULT ||
        !ReadAttribute(attribute, entry.emplace_back())) {
      return false;
    }
  }
  return true;
}

// Whether each control has its type, and its criticality and value where given.
bool ControlsReadable(const berval& controls) {
  const ElementReader reader(controls);
  if (!reader) return false;
  ber_len_t len = 0;
  char* last = nullptr;
  for (ber_tag_t tag = ber_first_element(reader.get(), &len, &last); tag != LBER_DEFAULT;
       tag = ber_next_element(reader.get(), &len, last)) {
    berval element{};
    if (ber_skip_raw(reader.get(), &element) == LBER_DEFAULT) return false;
    const ElementReader control(element);
    berval type{};
    if (!control || ber_skip_tag(control.get(), &len) == LBER_DEFAULT ||
        !GetString(control.get(), type)) {
      return false;
    }
    if (ber_peek_tag(control.get(), &len) == LBER_BOOLEAN) {
      ber_int_t critical = 0;
      if (ber_get_boolean(control.get(), &critical) == LBER_ERROR) return false;
    }
    berval value{};
    if (ber_peek_tag(control.get(), &len) == LBER_OCTETSTRING &&
        !GetString(control.get(), value)) {
      return false;
    }
  }
  return true;
}

// One LDAPMessage, taken apart: its ID, its operation and its controls.
struct Message {
  ber_int_t id = 0;
  ber_tag_t op_tag = LBER_DEFAULT;
  berval op{};
  bool controls_ok = true;
};

// False when the message has no ID or no operation.
bool SplitMessage(BerElement* ber, Message& message) {
  if (ber_get_int(ber, &message.id) == LBER_ERROR) return false;
  message.op_tag = ber_skip_raw(ber, &message.op);
  if (message.op_tag == LBER_DEFAULT) return false;
  ber_len_t len = 0;
  if (ber_peek_tag(ber, &len) == LDAP_TAG_CONTROLS) {
    berval controls{};
    message.controls_ok =
        ber_skip_raw(ber, &controls) != LBER_DEFAULT && ControlsReadable(controls);
  }
  return true;
}

bool IsResult(ber_tag_t tag) {
  return tag == LDAP_RES_BIND || tag == LDAP_RES_SEARCH_RESULT ||
         tag == LDAP_RES_MODIFY || tag == LDAP_RES_EXTENDED || tag == LDAP_RES_ADD ||
         tag == LDAP_RES_DELETE || tag == LDAP_RES_MODDN || tag == LDAP_RES_COMPARE;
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

// Reads the next whole message; false when the connection can carry no more.
bool NextMessage(Sockbuf* sb, BerElement* ber, Reply& failure, ConnState& state) {
  for (;;) {
    ber_len_t len = 0;
    errno = 0;
    const ber_tag_t tag = ber_get_next(sb, &len, ber);
    if (tag == LBER_SEQUENCE) return true;
    if (tag == LBER_DEFAULT &&
        (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      continue;
    if (tag == LBER_DEFAULT && errno == ERANGE) {
      // liblber says ERANGE for a length over the bound and for one it cannot use.
      failure = LostWith(state, "ldap: a message from the server is larger than " +
                                    std::to_string(kMaxMessageSize) +
                                    " bytes or has no usable length");
    } else {
      failure = Lost(state);  // the stream ended or held no LDAP message
    }
    return false;
  }
}

}  // namespace

Reply AwaitResult(Sockbuf* sb, ConnState& state, int message_id) {
  Reply reply;
  bool entries_ok = true;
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
    if (message.id != message_id) continue;
    if (message.op_tag == LDAP_RES_SEARCH_ENTRY) {
      entries_ok = entries_ok && ReadEntry(message.op, reply.entries.emplace_back());
      continue;
    }
    if (message.op_tag == LDAP_RES_SEARCH_REFERENCE ||
        message.op_tag == LDAP_RES_INTERMEDIATE)
      continue;
    if (!IsResult(message.op_tag)) return {{}, kInvalidPacket};

    const Result result = ReadResult(message.op);
    // The result itself first: a broken result is not blamed on its controls.
    if (!result.ok || !entries_ok) return {{}, kInvalidPacket};
    if (!message.controls_ok) {
      return {{}, Error::Failure("failed to decode child control: Decoding error")};
    }
    if (result.code != LDAP_SUCCESS) {
      return {{}, LdapResultError(result.code, result.diagnostic)};
    }
    return reply;
  }
}

Reply Exchange(const LdapConn& conn, const RequestEncoder& encode) {
  ConnState& state = *conn.state;
  if (state.lost) return {{}, NetworkError(TransportErrorText(state))};
  const int message_id = ++state.last_message_id;
  const BerPtr request = encode(message_id);
  if (!request) return {{}, NetworkError("Encoding error")};
  if (ber_flush2(conn.sb.get(), request.get(), LBER_FLUSH_FREE_NEVER) != 0) {
    return Lost(state);
  }
  return AwaitResult(conn.sb.get(), state, message_id);
}

}  // namespace velquor
