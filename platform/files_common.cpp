// What the siblings of files.h share: the same code on every platform, written over the
// platform's own calls.
#include <cstddef>

#include "platform/files.h"

namespace platform {

bool writeAll(FileHandle file, const char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    long long n = writeSome(file, bytes + written, size - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
