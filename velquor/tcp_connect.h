// Dialling the directory over TCP: building "host:port" addresses, resolving
// them and connecting to each resolved address in turn within a deadline,
// each with its share of the time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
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

/// How long the connect to the next address may take: an equal share of the
/// time left among the addresses still to try (itself included), but at
/// least 2 s while that much is left.
Clock::duration ConnectShare(Clock::duration left, size_t addresses_to_try);

struct [[nodiscard]] Dialed {
  Fd fd;
  Error err;
};

/// A connected TCP socket (close-on-exec, TCP_NODELAY, keepalive and a user
/// timeout, blocking). An empty host stands for the local host. The host's
/// addresses are tried in the resolver's order; when all fail, the first
/// one's error is returned. Fails when the deadline passes, also while the
/// host name is still being resolved.
Dialed DialTcp(std::string_view address, Clock::time_point deadline);

/// Waits until fd is ready for events or the deadline passes (no deadline: forever).
/// Returns false on timeout.
bool WaitForFd(int fd, short events, std::optional<Clock::time_point> deadline);

}  // namespace velquor
