// Memory on POSIX systems.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace platform {

void wipeSecret(void* data, std::size_t size) { explicit_bzero(data, size); }

void* allocateAligned(std::size_t alignment, std::size_t bytes) {
  void* block = std::aligned_alloc(alignment, bytes);
  // A refused hint leaves the block usable with ordinary pages.
  if (block != nullptr) madvise(block, bytes, MADV_HUGEPAGE);  // a hint only
  return block;
}

// A block from aligned_alloc is released with plain free.
void freeAligned(void* block) { std::free(block); }

}  // namespace platform
