#include "tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "held_signals.h"
#include "quote.h"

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

using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// One lookup, run by getaddrinfo (nsswitch, /etc/hosts, DNS) on a thread of
// its own so that the wait for it can end at the deadline. A thread that
// outlives the wait keeps this alive and frees what it found.
struct Lookup {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  int rc = 0;
  int saved_errno = 0;
  addrinfo* found = nullptr;

  ~Lookup() {
    if (found != nullptr) freeaddrinfo(found);
  }
};

struct Resolved {
  AddrInfoPtr addresses;
  Error err;
};

// Resolves host and port before the deadline; a lookup that takes longer
// fails with "i/o timeout", as a connect that takes longer does.
Resolved Resolve(const std::string& host, const std::string& port,
                 Clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  std::thread worker;
  try {
    // The worker starts with the run-ending signals blocked and keeps them so:
    // they reach the main thread, which holds them while it writes a log line.
    const HeldSignals held;
    worker = std::thread([lookup, host, port] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(),
                                 &hints, &found);
      const int saved_errno = errno;
      const std::lock_guard lock(lookup->mu);
      lookup->rc = rc;
      lookup->saved_errno = saved_errno;
      lookup->found = found;
      lookup->done = true;
      lookup->finished.notify_one();
    });
  } catch (const std::system_error& e) {
    return {nullptr, Error::Failure(SystemErrorText(e.code().value()))};
  }
  std::unique_lock lock(lookup->mu);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
    worker.detach();  // it ends on its own
    return {nullptr, Error::Failure("i/o timeout")};
  }
  lock.unlock();
  worker.join();
  if (lookup->rc != 0) {
    return {nullptr,
            Error::Failure(lookup->rc == EAI_SYSTEM ? SystemErrorText(lookup->saved_errno)
                                                    : gai_strerror(lookup->rc))};
  }
  return {AddrInfoPtr(std::exchange(lookup->found, nullptr)), {}};
}

void SetIntOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

void SetConnectionOptions(int fd) {
  // Without this, Nagle and delayed ACKs add tens of milliseconds per exchange.
  SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  // A directory may take as long as it likes to answer, but a peer that has
  // vanished must not hold the run for the kernel's quarter of an hour.
  // Probes after 30 s of silence find a peer gone while we only wait; the
  // user timeout, one whose data stays unacknowledged. A live directory's
  // kernel answers both, however slow its server.
  SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 30);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
  SetIntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 60'000);
}

// Connects to one resolved address; the socket is left non-blocking.
Error ConnectOne(const addrinfo& ai, Clock::time_point deadline, Fd& out) {
  Fd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 ai.ai_protocol));
  if (!fd.valid()) return Error::System("socket", errno);
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return Error::System("connect", errno);
    if (!WaitForFd(fd.get(), POLLOUT, deadline)) return Error::Failure("i/o timeout");
    int so_error = 0;
    socklen_t len = sizeof so_error;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return Error::System("connect", so_error);
  }
  SetConnectionOptions(fd.get());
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

Clock::duration ConnectShare(Clock::duration left, size_t addresses_to_try) {
  constexpr Clock::duration kLeast = std::chrono::seconds(2);
  if (left <= Clock::duration::zero()) return Clock::duration::zero();
  const Clock::duration share =
      left / static_cast<Clock::rep>(std::max<size_t>(addresses_to_try, 1));
  return std::max(share, std::min(left, kLeast));
}

bool WaitForFd(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = deadline ? RemainingMillis(*deadline) : -1;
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
  // getaddrinfo takes C strings, which a NUL byte would silently cut short.
  for (const auto& [what, part] :
       {std::pair{"host name", &hp.host}, std::pair{"port", &hp.port}}) {
    if (part->find('\0') != std::string::npos) {
      return {Fd(), Error::Failure(context + ": invalid " + what + " " + Quote(*part) +
                                   ": it holds a NUL byte")};
    }
  }

  // The lookup counts against the same deadline as the connect.
  const Resolved resolved = Resolve(hp.host, hp.port, deadline);
  if (resolved.err) {
    return {Fd(),
            Error::Failure(context + ": lookup " + hp.host + ": " + resolved.err.Text())};
  }
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* ai = resolved.addresses.get(); ai != nullptr; ai = ai->ai_next) {
    addresses.push_back(ai);
  }

  // A silent address must not take the whole deadline from the others.
  Error first;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const Clock::time_point now = Clock::now();
    if (i > 0 && now >= deadline) break;
    const Clock::time_point until =
        std::min(deadline, now + ConnectShare(deadline - now, addresses.size() - i));
    Fd fd;
    Error err = ConnectOne(*addresses[i], until, fd);
    if (!err) err = SetNonBlocking(fd.get(), false);
    if (!err) return {std::move(fd), {}};
    if (!first) first = err;
  }
  return {Fd(), Error::Failure(context + ": " + first.Text())};
}

}  // namespace velquor
