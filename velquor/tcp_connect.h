// Dialling the directory over TCP: building "host:port" addresses, resolving
// them and connecting to each resolved address in turn within a deadline.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error.h"
#include "fd.h"

namespace velquor {

using Clock = std::chrono::steady_clock;

/// "<server>:<port>" when server holds no ":", otherwise server unchanged.
std::string AddressWithPort(std::string_view server, int port);

/// The host part of an address: the text before its last ":", brackets removed.
std::string HostOfAddress(std::string_view address);

struct Dialed {
  Fd fd;
  Error err;
};

/// A connected TCP socket (close-on-exec, TCP_NODELAY, blocking). An empty
/// host stands for the local host. Fails when the deadline passes, also
/// while the host name is still being resolved.
Dialed DialTcp(std::string_view address, Clock::time_point deadline);

/// Waits until fd is ready for events or the deadline passes (no deadline: forever).
/// Returns false on timeout.
bool WaitForFd(int fd, short events, const Clock::time_point* deadline);

}  // namespace velquor
