// The service manager's notifications on POSIX systems: systemd's, through libsystemd where the
// build has it. Only tarvek-spool reports to a service manager, so only it is built with this file
// (and with libsystemd); tarVek and tarvek-admin are not.
#include <unistd.h>
#if TARVEK_WITH_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include <cstdlib>

#include "platform/service.h"

namespace platform {

void notifyServiceManager(const std::string& state) {
#if TARVEK_WITH_SYSTEMD
  sd_notify(0, state.c_str());
#else
  (void)state;
#endif
}

std::uint64_t watchdogMicroseconds() {
#if TARVEK_WITH_SYSTEMD
  uint64_t interval = 0;
  if (sd_watchdog_enabled(0, &interval) > 0) return interval;
  return 0;
#else
  // As sd_watchdog_enabled reads it: WATCHDOG_USEC, for this process when WATCHDOG_PID is set.
  const char* interval = std::getenv("WATCHDOG_USEC");
  if (interval == nullptr) return 0;
  const char* pid = std::getenv("WATCHDOG_PID");
  if (pid != nullptr && std::strtol(pid, nullptr, 10) != static_cast<long>(getpid())) return 0;
  return std::strtoull(interval, nullptr, 10);
#endif
}

}  // namespace platform
