// PEM (RFC 7468) decoding: finding "-----BEGIN <label>-----" blocks, their
// optional "Key: value" header lines and their base64 contents. A block that
// is malformed is skipped and the search goes on after its BEGIN line.
// Read by hand because OpenSSL's PEM readers fail at a malformed block,
// where the tool must step over it and go on right after its BEGIN line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

struct PemBlock {
  std::string label;
  bool has_headers = false;
  std::string bytes;  // the decoded contents
};

/// The first well-formed block of data, and in rest what follows it.
std::optional<PemBlock> DecodeFirstPemBlock(std::string_view data,
                                            std::string_view* rest = nullptr);

/// Every well-formed block of data, in order.
std::vector<PemBlock> DecodeAllPemBlocks(std::string_view data);

}  // namespace velquor
