// An allocator for the run's large arrays (the booking table and its sort keys). Blocks of 2 MiB
// and more are aligned to 2 MiB and offered to the kernel for huge pages, which spares a table of a
// million bookings tens of thousands of page faults.
//
// Elements that a container makes without a value (std::vector<T>(count), resize) are left
// default-initialised, which for the plain records and keys kept here means not written at all:
// these arrays are always written before they are read, and zero-filling them first would cost
// a pass over all of their memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/platform.h"

template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  T* allocate(std::size_t count) {
    std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) {
      if (void* block = std::malloc(bytes)) return static_cast<T*>(block);
      throw std::bad_alloc();
    }
    bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = platform::allocateAligned(kHugePage, bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t count) {
    if (count * sizeof(T) < kHugePage) {
      std::free(block);
    } else {
      platform::freeAligned(block);
    }
  }

  template <class U>
  void construct(U* place) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const {
    return true;
  }
};
