// The system's errors, as the other functions of this layer leave them.
//
// Failures: a call of this layer that fails returns false, kNoFile or -1 and leaves the system's
// error for lastSystemError() (errno on POSIX, GetLastError() on Windows), to be read before the
// next call of this layer.
#pragma once

#include <string>

namespace platform {

int lastSystemError();
std::string systemErrorText(int error);
bool isNotFoundError(int error);       // no such file
bool isAlreadyExistsError(int error);  // the name is taken

}  // namespace platform
