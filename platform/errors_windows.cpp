// The system's errors on Windows: GetLastError().
#include <windows.h>

#include <string>

#include "platform/last_error.h"

namespace platform {

int lastSystemError() { return static_cast<int>(GetLastError()); }

std::string systemErrorText(int error) {
  char text[256] = {};
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                     sizeof text, nullptr);
  // Windows ends its texts with a full stop and CR LF; the messages around them have their own.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
  if (length == 0) return "Windows error " + std::to_string(error);
  return text;
}

bool isNotFoundError(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool isAlreadyExistsError(int error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

}  // namespace platform
