// The system's last error, as a failing system call left it (errno on POSIX, GetLastError() on
// Windows); included by the files of this layer alone, which take it at the failure and return it.
#pragma once

#include "platform/errors.h"

namespace platform {

int lastSystemError();
inline SystemResult lastFailure() { return SystemResult::failed(lastSystemError()); }

}  // namespace platform
