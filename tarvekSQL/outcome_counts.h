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

// The names of each outcome, in the order of BookingOutcome: its column in the summary's table,
// its key in the run's result file and its label in the spool's metrics. Every place that names
// the outcomes takes them from here.
struct OutcomeNames {
  BookingOutcome outcome;
  const char* column;       // "not switched"
  const char* resultKey;    // "notSwitched"
  const char* metricLabel;  // "not_switched"
};
inline constexpr OutcomeNames kOutcomeNames[kOutcomeCount] = {
    {BookingOutcome::kWritten, "written", "written", "written"},
    {BookingOutcome::kDuplicate, "duplicates", "duplicates", "duplicates"},
    {BookingOutcome::kNotSwitched, "not switched", "notSwitched", "not_switched"},
    {BookingOutcome::kRefused, "refused (-1)", "refused", "refused"},
    {BookingOutcome::kFailed, "failed", "failed", "failed"},
    {BookingOutcome::kNotReached, "not reached", "notReached", "not_reached"},
};
constexpr bool outcomeNamesInOrder() {
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (static_cast<std::size_t>(kOutcomeNames[i].outcome) != i) return false;
  }
  return true;
}
static_assert(outcomeNamesInOrder(), "kOutcomeNames follows the order of BookingOutcome");
constexpr const OutcomeNames& namesOf(BookingOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}
// The two counts beside the outcomes, under the same three kinds of name.
inline constexpr const char* kReadResultKey = "read";
inline constexpr const char* kTranslatedResultKey = "translated";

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
