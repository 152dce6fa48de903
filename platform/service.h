// The service manager's notifications, which tarvek-spool alone sends: their siblings are
// service_posix.cpp and service_windows.cpp, built into the spool and not into the library of
// tarVek and tarvek-admin, so that only the spool needs libsystemd.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Tells the service manager state ("READY=1", "STATUS=...", "WATCHDOG=1") when the process runs
// under one that asks for it (NOTIFY_SOCKET under systemd); nothing otherwise, and nothing on
// Windows.
void notifyServiceManager(const std::string& state);
// The service manager's watchdog interval in microseconds (WATCHDOG_USEC for this process), 0
// when there is none.
std::uint64_t watchdogMicroseconds();

}  // namespace platform
