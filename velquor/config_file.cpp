/*
 * Reads three settings from a configuration file and joins them into the server's full dotted
 * name. The path is checked, opened and checked again as an open descriptor; then its bytes are
 * cut into lines, and each line updates one shared DirectoryConfig, so a later value replaces an
 * earlier one. A failure at any stage returns empty strings and an error under a common prefix.
 */
#include "config_file.h"

#include <cerrno>

#include "fd.h"
#include "fdn.h"
#include "file_read.h"
#include "paths.h"

namespace velquor {
namespace {

constexpr std::string_view kErrorPrefix = "Failed to get server FDN from qvd.conf, ";

// Sets value to the text after the first "="; a line without one leaves it.
void ValueAfterFirstEquals(std::string_view line, std::string& value) {
  const size_t eq = line.find('=');
  if (eq != std::string_view::npos) value = std::string(line.substr(eq + 1));
}

void StripOneCarriageReturn(std::string_view& line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
}

// Reads the file line by line, holding at most one line in memory.
Error ReadConfigLines(int fd, const std::string& path, DirectoryConfig& config) {
  // Carries the unfinished end of one read over to the next, so a line split between reads is
  // applied whole.
  std::string pending;
  for (;;) {
    const ssize_t n = AppendRead(fd, pending);
    if (n < 0) return Error::System("read " + path, errno);
    if (n == 0) break;
    size_t start = 0;
    for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos;
         start = lf + 1) {
      // Leaves start at the overlong line, so the erase below keeps it and the size check reports
      // it.
      if (lf - start > kMaxConfigLine) break;
      std::string_view line(pending.data() + start, lf - start);
      StripOneCarriageReturn(line);
      ApplyConfigLine(line, config);
    }
    // Drops the lines already applied: "a=1\nb" leaves "b".
    pending.erase(0, start);
    if (pending.size() > kMaxConfigLine) {
      return Error::Failure("read " + path + ": line longer than 65535 bytes");
    }
  }
  // The last line counts even without a line feed.
  if (!pending.empty()) {
    std::string_view line = pending;
    StripOneCarriageReturn(line);
    ApplyConfigLine(line, config);
  }
  return {};
}

}  // namespace

// A key is looked for anywhere in the line, and the three tests do not exclude each other.
void ApplyConfigLine(std::string_view line, DirectoryConfig& config) {
  if (line.find("qvd.server-name") != std::string_view::npos) {
    // The server name stops at a second "=".
    if (const size_t eq = line.find('='); eq != std::string_view::npos) {
      const std::string_view value = line.substr(eq + 1);
      // "qvd.server-name=a=b" stores "a"; without a second "=" the whole value is kept.
      config.server_name = std::string(value.substr(0, value.find('=')));
    }
  }
  if (line.find("qvd.server-context") != std::string_view::npos) {
    ValueAfterFirstEquals(line, config.server_context);
  }
  if (line.find("base.tree-name") != std::string_view::npos) {
    ValueAfterFirstEquals(line, config.tree_name);
  }
}

ServerCxtResult ReadServerContext(const std::string& path) {
  const auto read_failure = [](const Error& read_error) {
    return ServerCxtResult{
        "", "",
        Error::Failure(std::string(kErrorPrefix) +
                       "error while reading file = " + read_error.Text())};
  };
  if (const Error read_error = RefuseSpecialPath(path)) return read_failure(read_error);
  Fd fd(OpenForReading(path));
  if (!fd.valid()) {
    const Error open_error = Error::System("open " + path, errno);
    return {"", "",
            Error::Failure(std::string(kErrorPrefix) +
                           "file open error = " + open_error.Text())};
  }
  // This check gets the descriptor, so it can judge the file really opened even if the path has
  // changed meanwhile.
  if (const Error read_error = RefuseSpecialFile(fd.get(), path)) {
    return read_failure(read_error);
  }
  return ReadServerContextFromFd(fd.get(), path);
}

// The caller keeps ownership of the descriptor; path serves only for error messages.
ServerCxtResult ReadServerContextFromFd(int fd, const std::string& path) {
  DirectoryConfig config;
  if (const Error read_error = ReadConfigLines(fd, path, config)) {
    return {"", "",
            Error::Failure(std::string(kErrorPrefix) +
                           "error while reading file = " + read_error.Text())};
  }
  // A key with an empty value counts as missing.
  if (config.server_name.empty() || config.server_context.empty() ||
      config.tree_name.empty()) {
    return {"", "",
            Error::Failure(std::string(kErrorPrefix) +
                           "unable to find server-name, server-context, and tree-name "
                           "(one or more)")};
  }
  // The server name and the tree name are one component each, dots and
  // backslashes and all.
  std::string fdn = ".CN=" + EscapeFdnName(config.server_name) + "." +
                    config.server_context + ".T=" + EscapeFdnName(config.tree_name) + ".";
  // With nothing to escape, server "s1", context "OU=a.O=b" and tree "t" give
  // ".CN=s1.OU=a.O=b.T=t."; the context goes in as written, and the server name is returned
  // unescaped.
  return {config.server_name, std::move(fdn), {}};
}

ServerCxtResult GetServerCxt() { return ReadServerContext(paths::kDirectoryConfig); }

}  // namespace velquor
