// Hand-made LDAP messages for tests: BER elements built byte by byte, so that
// a test can send the directory's answers exactly as a peer would (and
// answers no real server sends), and read the requests it gets whole.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::testing {

// ---- BER, as far as the tests need it

/// One BER element: the tag, the length (short or long form) and the contents.
inline std::string Tlv(unsigned char tag, std::string_view contents) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else {
    std::string length;
    for (size_t v = n; v != 0; v >>= 8) length.insert(0, 1, static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(0x80 | length.size()));
    out += length;
  }
  return out.append(contents);
}

/// A non-negative INTEGER (tag 0x02) or ENUMERATED (tag 0x0A).
inline std::string BerNumber(int value, unsigned char tag = 0x02) {
  std::string bytes;
  for (unsigned v = static_cast<unsigned>(value); v != 0; v >>= 8) {
    bytes.insert(0, 1, static_cast<char>(v & 0xFF));
  }
  if (bytes.empty() || (bytes[0] & 0x80) != 0) bytes.insert(0, 1, '\0');
  return Tlv(tag, bytes);
}

inline std::string OctetString(std::string_view s) { return Tlv(0x04, s); }

/// An LDAPMessage: the message ID, the protocol operation and whatever
/// follows it (controls, or bytes no message should hold).
inline std::string LdapMessage(int id, std::string_view op_and_rest) {
  return Tlv(0x30, BerNumber(id) + std::string(op_and_rest));
}

/// The contents of an LDAPResult: the code, an empty matched DN and the
/// diagnostic message.
inline std::string ResultOf(int code, std::string_view diagnostic = "") {
  return BerNumber(code, 0x0A) + OctetString("") + OctetString(diagnostic);
}

/// A result of the given application tag: code, empty matched DN, diagnostic.
inline std::string LdapResult(int id, unsigned char tag, int code,
                              std::string_view diagnostic = "") {
  return LdapMessage(id, Tlv(tag, ResultOf(code, diagnostic)));
}

/// A message's controls: one control made of these elements, inside the
/// [0] container.
inline std::string Controls(std::string_view elements) {
  return Tlv(0xA0, Tlv(0x30, elements));
}

/// Headers that are no LDAP message, though liblber refuses them the way it
/// refuses a length over the bound: an indefinite length, a length of five
/// octets, a tag of ten octets.
inline const std::string kIndefiniteLength("\x30\x80\x02\x01\x01\x00\x00", 7);
inline const std::string kFiveOctetLength("\x30\x85\x00\x00\x00\x00\x03\x02\x01\x01", 10);
inline const std::string kTenOctetTag =
    "\x3F" + std::string(8, '\x81') + std::string("\x01\x03\x02\x01\x01", 5);

inline std::string BindResponse(int id, int code) { return LdapResult(id, 0x61, code); }
inline std::string SearchDone(int id, int code) { return LdapResult(id, 0x65, code); }

/// A search result entry with one attribute and its values in order.
inline std::string SearchEntry(int id, std::string_view dn, std::string_view attribute,
                               const std::vector<std::string>& values) {
  std::string set;
  for (const std::string& v : values) set += OctetString(v);
  const std::string attributes =
      Tlv(0x30, Tlv(0x30, OctetString(attribute) + Tlv(0x31, set)));
  return LdapMessage(id, Tlv(0x64, OctetString(dn) + attributes));
}

/// Where an element's contents start, and their length; false if malformed.
inline bool ElementHeader(std::string_view ber, size_t& start, size_t& length) {
  if (ber.size() < 2) return false;
  const auto first = static_cast<unsigned char>(ber[1]);
  if ((first & 0x80) == 0) {
    start = 2;
    length = first;
    return true;
  }
  const size_t count = first & 0x7F;
  if (count == 0 || count > 4 || ber.size() < 2 + count) return false;
  length = 0;
  for (size_t i = 0; i < count; ++i) {
    length = (length << 8) | static_cast<unsigned char>(ber[2 + i]);
  }
  start = 2 + count;
  return true;
}

/// The message ID of an LDAPMessage; -1 when it has none.
inline int MessageId(std::string_view message) {
  size_t start = 0, length = 0;
  if (!ElementHeader(message, start, length) || start >= message.size()) return -1;
  const std::string_view inner = message.substr(start);
  if (!ElementHeader(inner, start, length) || inner[0] != 0x02) return -1;
  int id = 0;
  for (size_t i = 0; i < length && start + i < inner.size(); ++i) {
    id = (id << 8) | static_cast<unsigned char>(inner[start + i]);
  }
  return id;
}

/// The application tag of an LDAPMessage's operation (0x63 search, 0x65
/// search done...); 0 when it has none.
inline unsigned char OperationTag(std::string_view message) {
  size_t start = 0, length = 0;
  if (!ElementHeader(message, start, length)) return 0;
  const std::string_view inner = message.substr(start);
  if (!ElementHeader(inner, start, length) || start + length >= inner.size()) return 0;
  return static_cast<unsigned char>(inner[start + length]);
}

// ---- Reading and writing whole messages

/// Reads one BER element whole through read(buffer, size) (a read(2)-like
/// call); empty at end of input or on an error.
inline std::string ReadElement(const std::function<long(char*, size_t)>& read) {
  std::string element;
  const auto take = [&](size_t n) {
    while (n > 0) {
      char buffer[65536];
      const long got = read(buffer, std::min(n, sizeof buffer));
      if (got <= 0) return false;
      element.append(buffer, static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  if (!take(2)) return "";
  const auto first = static_cast<unsigned char>(element[1]);
  if ((first & 0x80) != 0 && !take(first & 0x7F)) return "";
  size_t start = 0, length = 0;
  if (!ElementHeader(element, start, length) || !take(length)) return "";
  return element;
}

inline std::string ReadMessage(int fd) {
  return ReadElement([fd](char* b, size_t n) -> long { return ::read(fd, b, n); });
}

inline bool WriteMessage(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace velquor::testing
