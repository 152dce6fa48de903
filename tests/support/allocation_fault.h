// Memory exhaustion at a chosen moment, for the tests of what a program does when an allocation
// fails. A test program that uses this header replaces the global operator new with one that
// fails as an exhausted heap makes it fail (std::bad_alloc) when the countdown runs out.
#pragma once

// While it lives, the allocation that is the count-th from now fails (1: the next one); later
// allocations succeed again.
class AllocationFault {
 public:
  explicit AllocationFault(long count);
  ~AllocationFault();
  AllocationFault(const AllocationFault&) = delete;
  AllocationFault& operator=(const AllocationFault&) = delete;
};
