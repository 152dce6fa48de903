// The socket of a database client library on POSIX systems: a descriptor.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/sockets.h"

namespace platform {

SocketWait waitForSocket(SocketHandle socket, bool forWriting, int timeoutMilliseconds) {
  pollfd descriptor{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  int ready = poll(&descriptor, 1, timeoutMilliseconds);
  if (ready > 0) return SocketWait::kReady;
  if (ready == 0) return SocketWait::kTimedOut;
  return errno == EINTR ? SocketWait::kInterrupted : SocketWait::kFailed;
}

void shutDownSocket(SocketHandle socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

void yieldProcessor() { sched_yield(); }

}  // namespace platform
