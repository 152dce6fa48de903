// What the siblings of files.h share: the same code on every platform, written over the
// platform's own calls.
#include <cstddef>

#include "platform/files.h"

namespace platform {

SystemResult writeAll(FileHandle file, const char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    SystemResult failure;
    long long n = writeSome(file, bytes + written, size - written, &failure);
    if (n < 0) return failure;
    // A write that takes nothing without an error (a full disk on some systems).
    if (n == 0) return SystemResult::failed(0);
    written += static_cast<std::size_t>(n);
  }
  return SystemResult();
}

}  // namespace platform
