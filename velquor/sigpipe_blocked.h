// SigpipeBlocked: SIGPIPE blocked in the calling thread while the owner
// lives, so that a write to a pipe or socket whose reader is gone fails with
// EPIPE instead of ending the process. The library makes every such write
// under one (or with MSG_NOSIGNAL), so its users need not ignore SIGPIPE.
#pragma once

#include <signal.h>
#include <time.h>

#include <cerrno>

namespace velquor {

// A SIGPIPE raised meanwhile is consumed before the old mask comes back; one
// already pending beforehand is left alone.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    was_pending_ = Pending();
  }
  ~SigpipeBlocked() {
    if (!was_pending_ && Pending()) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  bool Pending() const {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace velquor
