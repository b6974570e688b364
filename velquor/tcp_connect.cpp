#include "tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace velquor {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

struct HostPort {
  std::string host;
  std::string port;
  Error err;
};

HostPort SplitHostPort(std::string_view address) {
  const auto fail = [&](std::string_view why) {
    return HostPort{
        "", "",
        Error::Failure("address " + std::string(address) + ": " + std::string(why))};
  };
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':') {
      return fail("missing port in address");
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos)
      return fail("too many colons in address");
    port = address.substr(colon + 1);
  }
  return {std::string(host), std::string(port), {}};
}

int RemainingMillis(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
          .count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Connects to one resolved address; the socket is left non-blocking.
Error ConnectOne(const addrinfo& ai, Clock::time_point deadline, Fd& out) {
  Fd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 ai.ai_protocol));
  if (!fd.valid()) return Error::System("socket", errno);
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return Error::System("connect", errno);
    if (!WaitForFd(fd.get(), POLLOUT, &deadline)) return Error::Failure("i/o timeout");
    int so_error = 0;
    socklen_t len = sizeof so_error;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return Error::System("connect", so_error);
  }
  // Without this, Nagle and delayed ACKs add tens of milliseconds per exchange.
  const int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out = std::move(fd);
  return {};
}

}  // namespace

std::string AddressWithPort(std::string_view server, int port) {
  if (server.find(':') != std::string_view::npos) return std::string(server);
  return std::string(server) + ":" + std::to_string(port);
}

std::string HostOfAddress(std::string_view address) {
  std::string_view host = address.substr(0, std::min(address.rfind(':'), address.size()));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

bool WaitForFd(int fd, short events, const Clock::time_point* deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = deadline != nullptr ? RemainingMillis(*deadline) : -1;
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the following call report the error
  }
}

Dialed DialTcp(std::string_view address, Clock::time_point deadline) {
  const std::string context = "dial tcp " + std::string(address);
  const HostPort hp = SplitHostPort(address);
  if (hp.err) return {Fd(), Error::Failure(context + ": " + hp.err.Text())};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(hp.host.empty() ? nullptr : hp.host.c_str(), hp.port.c_str(),
                             &hints, &found);
  if (rc != 0) {
    const std::string reason =
        rc == EAI_SYSTEM ? SystemErrorText(errno) : gai_strerror(rc);
    return {Fd(), Error::Failure(context + ": lookup " + hp.host + ": " + reason)};
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);

  Error last;
  for (const addrinfo* ai = addresses.get(); ai != nullptr; ai = ai->ai_next) {
    Fd fd;
    last = ConnectOne(*ai, deadline, fd);
    if (!last) {
      SetBlocking(fd.get(), true);
      return {std::move(fd), {}};
    }
    if (Clock::now() >= deadline) break;
  }
  return {Fd(), Error::Failure(context + ": " + last.Text())};
}

}  // namespace velquor
