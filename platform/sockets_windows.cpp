// The socket of a database client library on Windows: Windows Sockets, where the process has
// loaded them.
// clang-format off
// Before windows.h, which would otherwise bring the older winsock.h.
#include <winsock2.h>
// clang-format on
#include <windows.h>

#include "platform/sockets.h"

namespace platform {

namespace {

// A function of Windows Sockets, found in ws2_32.dll where the process has loaded it: a socket
// that a client library hands out exists only then, and the programs need not link it.
template <typename Function>
Function socketFunction(const char* name) {
  HMODULE sockets = GetModuleHandleW(L"ws2_32.dll");
  if (sockets == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(sockets, name)));
}

}  // namespace

SocketWait waitForSocket(SocketHandle socket, bool forWriting, int timeoutMilliseconds) {
  using PollFunction = int(WSAAPI*)(WSAPOLLFD*, ULONG, INT);
  static const PollFunction poll = socketFunction<PollFunction>("WSAPoll");
  if (poll == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return SocketWait::kFailed;
  }
  WSAPOLLFD descriptor{};
  descriptor.fd = static_cast<SOCKET>(socket);
  descriptor.events = forWriting ? POLLWRNORM : POLLRDNORM;
  int ready = poll(&descriptor, 1, timeoutMilliseconds);
  if (ready > 0) return SocketWait::kReady;
  return ready == 0 ? SocketWait::kTimedOut : SocketWait::kFailed;
}

void shutDownSocket(SocketHandle socket) {
  using ShutdownFunction = int(WSAAPI*)(SOCKET, int);
  static const ShutdownFunction shutDown = socketFunction<ShutdownFunction>("shutdown");
  if (shutDown != nullptr) shutDown(static_cast<SOCKET>(socket), SD_BOTH);
}

void yieldProcessor() { SwitchToThread(); }

}  // namespace platform
