// Fuzzes the directory configuration reader on whole files, fed through a
// memfd to the same streaming reader that reads the installed file. The
// result is compared with a plain model of the rules: lines end at LF, one CR
// before it goes, a last line without LF counts, and any line longer than
// 65535 bytes (its CR counted) fails the whole read. Each input is also read
// with its first line padded to the limit and one byte past it, so that the
// limit and the reader's 64 KiB chunk boundary are met with small inputs.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config_file.h"
#include "fd.h"
#include "fdn.h"

namespace {

using velquor::DirectoryConfig;
using velquor::kMaxConfigLine;
using velquor::ServerCxtResult;

constexpr char kName[] = "qvd.conf";
constexpr std::string_view kPrefix = "Failed to get server FDN from qvd.conf, ";

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Expected {
  std::string server_name;
  std::string fdn;
  std::string error;
};

Expected Model(std::string_view text) {
  DirectoryConfig config;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.size() > kMaxConfigLine) {
      return {"", "",
              std::string(kPrefix) + "error while reading file = read " + kName +
                  ": line longer than 65535 bytes"};
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    velquor::ApplyConfigLine(line, config);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  if (config.server_name.empty() || config.server_context.empty() ||
      config.tree_name.empty()) {
    return {
        "", "",
        std::string(kPrefix) +
            "unable to find server-name, server-context, and tree-name (one or more)"};
  }
  return {config.server_name,
          ".CN=" + velquor::EscapeFdnName(config.server_name) + "." +
              config.server_context + ".T=" + velquor::EscapeFdnName(config.tree_name) +
              ".",
          ""};
}

ServerCxtResult ReadThroughMemfd(std::string_view text) {
  velquor::Fd fd(memfd_create(kName, MFD_CLOEXEC));
  Check(fd.valid());
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    Check(n > 0);
    done += static_cast<size_t>(n);
  }
  Check(lseek(fd.get(), 0, SEEK_SET) == 0);
  return velquor::ReadServerContextFromFd(fd.get(), kName);
}

void CheckAgainstModel(std::string_view text) {
  const ServerCxtResult read = ReadThroughMemfd(text);
  const Expected expected = Model(text);
  Check(read.err.Text() == expected.error);
  Check(read.err.ok() == expected.error.empty());
  Check(read.server_name == expected.server_name);
  Check(read.fdn == expected.fdn);
}

}  // namespace

/// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckAgainstModel(text);

  const size_t first_line = std::min(text.find('\n'), text.size());
  static std::string padded;  // kept between runs: no large allocation each time
  for (const size_t length : {kMaxConfigLine, kMaxConfigLine + 1}) {
    if (first_line > length) continue;
    padded.assign(length - first_line, 'x');
    padded.append(text);
    CheckAgainstModel(padded);
  }
  return 0;
}
