// The system's errors on POSIX systems: errno.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/last_error.h"

namespace platform {

int lastSystemError() { return errno; }
std::string systemErrorText(int error) { return std::strerror(error); }
bool isNotFoundError(int error) { return error == ENOENT; }
bool isAlreadyExistsError(int error) { return error == EEXIST; }

}  // namespace platform
