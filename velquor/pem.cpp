/*
 * Finds PEM blocks in text and decodes their contents. DecodeAllPemBlocks calls
 * DecodeFirstPemBlock repeatedly, handing the text left after one block to the next call. Inside a
 * call a view moves forward over the input: past a BEGIN line, over headers, to an END line whose
 * label must match; the text between then goes through DecodeBase64. A failed check resumes the
 * search from where the view stands, so blocks after a bad one can still be found.
 */
#include "pem.h"

#include <array>
#include <cstdint>

namespace velquor {
namespace {

// The leading newline ties a marker to the start of a line; it is dropped with substr(1) where the
// view already begins a line.
constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

// The next line without its newline (and one CR before it), trailing blanks
// and tabs trimmed; rest is what follows the newline.
std::string_view GetLine(std::string_view data, std::string_view& rest) {
  size_t i = data.find('\n');
  size_t next;
  if (i == std::string_view::npos) {
    i = next = data.size();
  } else {
    next = i + 1;
    if (i > 0 && data[i - 1] == '\r') --i;
  }
  std::string_view line = data.substr(0, i);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  rest = data.substr(next);
  return line;
}

// Standard base64 with padding; blanks, tabs, CR and LF are ignored.
std::optional<std::string> DecodeBase64(std::string_view text) {
  static const std::array<int8_t, 256> kValue = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
      v[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return v;
  }();
  // One pass over the text into a buffer of the largest possible size.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t n = 0;
  uint32_t group = 0;
  int k = 0;          // characters of the current group of four
  int pad = 0;        // '=' seen in the current group
  bool done = false;  // a padded group ended the data
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (done) return std::nullopt;
    if (c == '=') {
      // Padding may stand only in the third or fourth place of a group, since one byte needs at
      // least two characters.
      if (k < 2) return std::nullopt;
      ++pad;
      group <<= 6;
    } else {
      const int8_t v = kValue[static_cast<uint8_t>(c)];
      if (v < 0 || pad > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    if (++k < 4) continue;
    out[n++] = static_cast<char>(group >> 16);
    // Each '=' costs one output byte: "TQ==" gives group 0x4D0000 with pad 2, so only 'M' is
    // written.
    if (pad < 2) out[n++] = static_cast<char>((group >> 8) & 0xFF);
    if (pad < 1) out[n++] = static_cast<char>(group & 0xFF);
    done = pad > 0;
    k = 0;
    group = 0;
  }
  // An incomplete last group is an error: padding is required.
  if (k != 0) return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

std::optional<PemBlock> DecodeFirstPemBlock(std::string_view data,
                                            std::string_view* rest_out) {
  std::string_view rest = data;
  for (;;) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (const size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }

    std::string_view type_line = GetLine(rest, rest);
    // rest is already past this BEGIN line, so the search cannot find it again.
    if (!type_line.ends_with(kDashes)) continue;
    type_line.remove_suffix(kDashes.size());

    PemBlock block;
    block.label = std::string(type_line);
    for (;;) {
      if (rest.empty()) return std::nullopt;
      std::string_view next;
      const std::string_view line = GetLine(rest, next);
      const size_t colon = line.find(':');
      // The first line without a colon stays in rest: it may be contents or, when blank,
      // whitespace that DecodeBase64 ignores.
      if (colon == std::string_view::npos) break;
      block.has_headers = true;
      rest = next;
    }

    // Without headers the END line may follow at once, without a newline.
    size_t end_index;
    size_t trailer_index;
    if (!block.has_headers && rest.starts_with(kEnd.substr(1))) {
      end_index = 0;
      trailer_index = kEnd.size() - 1;
    } else {
      end_index = rest.find(kEnd);
      if (end_index == std::string_view::npos) continue;
      trailer_index = end_index + kEnd.size();
    }
    std::string_view trailer = rest.substr(trailer_index);
    const size_t trailer_len = type_line.size() + kDashes.size();
    if (trailer.size() < trailer_len) continue;
    const std::string_view rest_of_end_line = trailer.substr(trailer_len);
    trailer = trailer.substr(0, trailer_len);
    if (!trailer.starts_with(type_line) || !trailer.ends_with(kDashes)) continue;
    std::string_view after_end;
    if (!GetLine(rest_of_end_line, after_end).empty()) continue;

    const std::optional<std::string> bytes = DecodeBase64(rest.substr(0, end_index));
    if (!bytes) continue;
    block.bytes = *bytes;
    if (rest_out != nullptr) {
      std::string_view remaining;
      // kEnd has 10 characters, so this offset is 9 past end_index: on the space before the label,
      // or just after that space when the END line opened rest. Both lie on the END line, which
      // GetLine then steps over.
      GetLine(rest.substr(end_index + kEnd.size() - 1), remaining);
      *rest_out = remaining;
    }
    return block;
  }
}

std::vector<PemBlock> DecodeAllPemBlocks(std::string_view data) {
  std::vector<PemBlock> blocks;
  std::string_view rest = data;
  // On success rest starts beyond the END line, so it shrinks each round; on failure it is
  // untouched and the loop ends.
  while (std::optional<PemBlock> block = DecodeFirstPemBlock(rest, &rest)) {
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

}  // namespace velquor
