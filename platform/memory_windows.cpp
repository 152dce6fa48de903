// Memory on Windows.
#include <malloc.h>
#include <windows.h>

#include <cstdlib>

#include "platform/memory.h"

namespace platform {

void wipeSecret(void* data, std::size_t size) { SecureZeroMemory(data, size); }

void* allocateAligned(std::size_t alignment, std::size_t bytes) {
  // Size first, then alignment, the reverse of aligned_alloc; such a block needs _aligned_free.
  return _aligned_malloc(bytes, alignment);
}

void freeAligned(void* block) { _aligned_free(block); }

}  // namespace platform
