// What became of a booking in a transfer, and the counts of each outcome, which the summary of a
// run (run_summary.h) keeps per schema and the progress line (progress.h) shows.
#pragma once

#include <cstddef>
#include <cstdint>

enum class BookingOutcome : uint8_t {
  kWritten,      // inserted and committed (in a dry run: would be)
  kDuplicate,    // the duplicate check found its key stored
  kNotSwitched,  // the session could not be switched to its schema
  kRefused,      // the insert was refused as a duplicate of a unique key (-1)
  kFailed,       // the run stopped at it
  kNotReached,   // a stop came before it
};
constexpr std::size_t kOutcomeCount = 6;

struct OutcomeCounts {
  uint64_t read = 0;
  uint64_t translated = 0;
  uint64_t byOutcome[kOutcomeCount] = {};

  uint64_t& operator[](BookingOutcome outcome) { return byOutcome[static_cast<int>(outcome)]; }
  uint64_t operator[](BookingOutcome outcome) const { return byOutcome[static_cast<int>(outcome)]; }
  // Bookings that were not stored: not switched, refused, failed.
  uint64_t notStored() const {
    return (*this)[BookingOutcome::kNotSwitched] + (*this)[BookingOutcome::kRefused] +
           (*this)[BookingOutcome::kFailed];
  }
};
