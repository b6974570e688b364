/*
 * Turns arbitrary bytes into a double-quoted, printable string. Quote takes one character at a
 * time from the front: DecodeRune gives its code point and width, IsPrintable decides whether its
 * bytes are copied as they are, and the rest become escapes, with ControlByteEscape serving the
 * ASCII controls. Bytes that are not valid UTF-8 are escaped one by one, so no input is rejected.
 */
#include "quote.h"

#include <cstdint>
#include <cstdio>

namespace velquor {
namespace {

// Decodes one UTF-8 sequence at the front of s; returns its length, or 0 when
// the bytes are not valid UTF-8 (overlong forms and surrogates included).
size_t DecodeRune(std::string_view s, uint32_t& rune) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Reads the first byte unchecked, so s must not be empty; the loop in Quote ensures it.
  const uint8_t c = b(0);
  if (c < 0x80) {
    rune = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    rune = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    rune = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    // E0 80 AF would give 0x2F, which fits in one byte, so the long form is refused.
    if (rune < 0x800 || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    rune = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
           (b(3) & 0x3Fu);
    if (rune < 0x10000 || rune > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Non-ASCII characters that do not print: C1 controls, the unusual spaces,
// format characters, private use and non-characters.
bool IsPrintable(uint32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r <= 0xA0 || r == 0xAD) return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
      (r >= 0xFFF9 && r <= 0xFFFB))
    return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // Masking the low bit matches the last two code points of each plane, such as U+FFFE and
  // U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string ControlByteEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      return hex;
  }
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  while (!text.empty()) {
    uint32_t rune = 0;
    const size_t width = DecodeRune(text, rune);
    if (width == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<uint8_t>(text[0]));
      out += buf;
      // Only one byte is dropped, so a valid character right after a bad byte is still decoded.
      text.remove_prefix(1);
      continue;
    }
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (IsPrintable(rune)) {
      out.append(text.substr(0, width));
    } else {
      if (rune < 0x20 || rune == 0x7F) {
        out += ControlByteEscape(static_cast<unsigned char>(rune));
      } else {
        std::snprintf(buf, sizeof buf, rune < 0x10000 ? "\\u%04x" : "\\U%08x", rune);
        out += buf;
      }
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

}  // namespace velquor
