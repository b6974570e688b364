// The directory server's local configuration file: the three settings that
// name this server (server name, server context, tree name).
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace velquor {

/// The longest line accepted, a CR before the LF counted, the LF not.
inline constexpr size_t kMaxConfigLine = 65535;

struct DirectoryConfig {
  std::string server_name;
  std::string server_context;
  std::string tree_name;
};

/// Applies the three key rules to one line (without its line end).
void ApplyConfigLine(std::string_view line, DirectoryConfig& config);

/// The server name and FDN from the configuration file at path; the
/// public GetServerCxt reads the installed file.
struct ServerCxtFromFile {
  std::string server_name;
  std::string fdn;
  Error err;
};
ServerCxtFromFile ReadServerCxt(const std::string& path);

/// ReadServerCxt on a file already open for reading; path names it in errors.
ServerCxtFromFile ReadServerCxtFromFd(int fd, const std::string& path);

}  // namespace velquor
