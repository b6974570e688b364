/*
 * Rewrites a descriptor's status flags with only O_NONBLOCK changed.
 */
#include "fd.h"

#include <fcntl.h>

#include <cerrno>

namespace velquor {

Error SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Error::System("fcntl", errno);
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // Flags already as wanted need no second call.
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0)
    return Error::System("fcntl", errno);
  return {};
}

}  // namespace velquor
