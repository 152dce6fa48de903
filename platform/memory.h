// Memory: the large arrays of a run, and a secret wiped.
#pragma once

#include <cstddef>

namespace platform {

// Overwrites size bytes at data with zeros in a way that the compiler does not drop as a dead
// store (a password that is no longer needed).
void wipeSecret(void* data, std::size_t size);

// Memory for large arrays, aligned to alignment (a power of two); freed with freeAligned. Blocks
// are offered for huge pages where the system has them. nullptr when there is none.
void* allocateAligned(std::size_t alignment, std::size_t bytes);
void freeAligned(void* block);

}  // namespace platform
