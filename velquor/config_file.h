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

struct [[nodiscard]] ServerCxtResult {
  std::string server_name;
  std::string fdn;
  velquor::Error err;
};

/// The server name and FDN of this server from the installed configuration file.
ServerCxtResult GetServerCxt();

/// The server name and FDN from the configuration file at path.
ServerCxtResult ReadServerContext(const std::string& path);

/// ReadServerContext on a file already open for reading; path names it in errors.
ServerCxtResult ReadServerContextFromFd(int fd, const std::string& path);

}  // namespace velquor
