/*
 * Accepts loopback connections on a background thread and hands them one after another to a
 * script, with helpers for reading and writing whole units. The socket is listening before the
 * thread starts, so a client may connect as soon as the constructor returns. Serve publishes the
 * open connection in current_, which lets the destructor shut it down and wake a script blocked on
 * it before joining.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace velquor::testing {

ScriptedPeer::ScriptedPeer(Script script, int port) : script_(std::move(script)) {
  // A peer that hangs up must not kill the test process on the next write.
  signal(SIGPIPE, SIG_IGN);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A fixed port may still have connections of an earlier listener in TIME_WAIT.
  const int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 8) != 0) {
    throw std::runtime_error("scripted peer: cannot listen");
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel chose the port at bind, so the real number is read back here.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  // The flag goes first: Serve stores current_ before testing it, so a connection accepted
  // meanwhile is either shut down here or its script is skipped.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  if (const int fd = current_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
  thread_.join();
  // Closed after the join, so the descriptor number cannot be reused while Serve still polls it.
  close(listener_);
}

std::string ScriptedPeer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void ScriptedPeer::Serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    current_ = fd;
    const int n = connections_++;
    if (!stopping_) script_(fd, n);
    current_ = -1;
    close(fd);
  }
}

std::string ReadBytes(int fd, size_t n) {
  std::string out;
  while (out.size() < n) {
    char buf[4096];
    // Asks for no more than is still missing, so bytes of the next record stay in the socket.
    const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

std::string ReadTlsRecord(int fd) {
  std::string header = ReadBytes(fd, 5);
  if (header.size() < 5) return header;
  // Big-endian length after the type and version bytes: 0x01 0x2C gives 300.
  const size_t length =
      (static_cast<uint8_t>(header[3]) << 8) | static_cast<uint8_t>(header[4]);
  return header + ReadBytes(fd, length);
}

std::string ReadBerElement(int fd) {
  std::string head = ReadBytes(fd, 2);
  if (head.size() < 2) return head;
  size_t length = static_cast<uint8_t>(head[1]);
  // Long form: the low seven bits count the length bytes that follow, so 0x82 0x01 0x00 means 256
  // bytes of contents.
  if (length & 0x80) {
    const std::string more = ReadBytes(fd, length & 0x7F);
    head += more;
    length = 0;
    for (char c : more) length = (length << 8) | static_cast<uint8_t>(c);
  }
  return head + ReadBytes(fd, length);
}

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

void WriteBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace velquor::testing
