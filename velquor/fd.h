// Fd: the owner of one file descriptor, closed when the owner goes away;
// and switching a descriptor between blocking and non-blocking.
#pragma once

#include <unistd.h>

#include <utility>

#include "error.h"

namespace velquor {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// Turns O_NONBLOCK on or off for fd, the other status flags kept.
[[nodiscard]] Error SetNonBlocking(int fd, bool on);

/// fd non-blocking while the guard lives, blocking again when it goes.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(int fd) : fd_(fd), err_(SetNonBlocking(fd, true)) {}
  // Switching back fails only for a descriptor gone bad, which its next use
  // reports.
  ~NonBlockingScope() {
    if (err_.ok()) static_cast<void>(SetNonBlocking(fd_, false));
  }
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;

  /// Why fd could not be made non-blocking; empty when it was.
  const Error& error() const { return err_; }

 private:
  int fd_;
  Error err_;
};

}  // namespace velquor
