/*
 * Replaces the global operator new and delete with a countdown over the malloc heap. An
 * AllocationFault sets the count, and the allocation that takes it from 1 to 0 throws
 * std::bad_alloc.
 */
#include "tests/support/allocation_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Positive: the allocations left before the one that fails.
std::atomic<long> allocationsBeforeFailure{0};

}  // namespace

AllocationFault::AllocationFault(long count) { allocationsBeforeFailure = count; }

AllocationFault::~AllocationFault() { allocationsBeforeFailure = 0; }

void* operator new(std::size_t size) {
  // The load keeps an unarmed count of zero from going negative. With count 2, the first call
  // leaves 1 and the second throws.
  if (allocationsBeforeFailure.load() > 0 && allocationsBeforeFailure.fetch_sub(1) == 1) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
