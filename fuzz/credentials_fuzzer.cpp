// Fuzzes the cleaning of the credential program's output: every line feed
// and tab goes, every other byte stays in its order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "credentials.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Removed(char c) { return c == '\n' || c == '\t'; }

}  // namespace

/// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = velquor::CleanCredential(output);

  size_t at = 0;
  for (const char c : output) {
    if (Removed(c)) continue;
    Check(at < cleaned.size() && cleaned[at] == c);
    ++at;
  }
  Check(at == cleaned.size());
  Check(velquor::CleanCredential(cleaned) == cleaned);
  return 0;
}
