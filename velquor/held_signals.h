// HeldSignals: SIGTERM, SIGINT, SIGHUP and SIGQUIT blocked in the calling
// thread while the owner lives. One that arrives meanwhile takes effect as
// soon as the owner goes, so a write made under it is never cut short.
#pragma once

#include <signal.h>

namespace velquor {

class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, &old_);
  }
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t old_;
};

}  // namespace velquor
