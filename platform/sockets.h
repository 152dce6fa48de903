// The socket of a database client library.
#pragma once

#include <cstdint>

namespace platform {

// A socket that a client library opened and hands out (libpq's PQsocket): a descriptor on POSIX,
// a SOCKET on Windows. This layer never opens or closes one.
using SocketHandle = std::intptr_t;

enum class SocketWait {
  kReady,        // the socket can be read (or written), or it has an error or was closed: a read
                 // or write then tells which
  kTimedOut,     // the time passed first
  kInterrupted,  // a signal came first (POSIX); the caller waits again
  kFailed,       // the wait failed; the system's error for lastSystemError()
};
// Waits until socket can be read (forWriting false) or written, or timeoutMilliseconds pass (-1:
// as long as it takes). Spends no processor time while it waits. REQUIRES: socket is open.
SocketWait waitForSocket(SocketHandle socket, bool forWriting, int timeoutMilliseconds);
inline SocketWait waitForReadable(SocketHandle socket, int timeoutMilliseconds) {
  return waitForSocket(socket, false, timeoutMilliseconds);
}
// Shuts both directions of socket down, so that its owner's next read or write fails at once (a
// server that stopped answering is given up); the socket stays open for its owner to close.
void shutDownSocket(SocketHandle socket);
// Gives the rest of this thread's time slice to another thread that is ready to run, if any, and
// returns at once otherwise: a short watch for an answer that is about to come.
void yieldProcessor();

}  // namespace platform
