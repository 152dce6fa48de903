// The service manager's notifications on Windows: none. Windows has no service manager that asks
// a program for notifications (the spool runs from a scheduled task).
#include "platform/service.h"

namespace platform {

void notifyServiceManager(const std::string&) {}

std::uint64_t watchdogMicroseconds() { return 0; }

}  // namespace platform
