// The progress line of a run: bookings handled of the total, written, duplicates, not stored, the
// time since the run began and an estimate of the time left, on the status line of standard error
// (common/console.h), redrawn at most every kProgressIntervalMs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarvekSQL/outcome_counts.h"

constexpr int kProgressIntervalMs = 250;

class ProgressLine {
 public:
  // runStart: when the run began; writtenLabel: "written", or "would be written" for a dry run.
  ProgressLine(std::chrono::steady_clock::time_point runStart, const char* writtenLabel);

  // Before the first booking: draws the line for bookingCount bookings, none handled.
  void begin(std::size_t bookingCount);
  // After a booking was counted: redraws when the last drawing is kProgressIntervalMs old.
  void update(const OutcomeCounts& counts);
  // Removes the line.
  void end();

 private:
  void draw(const OutcomeCounts& counts, std::chrono::steady_clock::time_point now);

  std::chrono::steady_clock::time_point runStart_;
  std::chrono::steady_clock::time_point transferStart_;
  std::chrono::steady_clock::time_point lastDrawn_;
  const char* writtenLabel_;
  std::size_t bookingCount_ = 0;
};

// The estimated time left: the bookings not handled yet at the average time that the handled ones
// took, which weighs new bookings (with their pause) and duplicates (almost free) in the mix the
// run has seen so far. nullopt before the first booking.
std::optional<double> secondsLeft(std::size_t bookingCount, uint64_t handled,
                                  double transferSeconds);

// "0:07", "12:34", "1:02:03": whole seconds as minutes and seconds, with hours from an hour on.
std::string clockTime(double seconds);

// The line's text: "120/500, 100 written, 15 duplicates, 5 not stored, 0:02 elapsed, 0:06 left"
// (bookings handled of the total first; no estimate before the first booking). A run of ten
// thousand bookings, two and a half minutes, fits 80 columns.
std::string progressText(std::size_t bookingCount, const OutcomeCounts& counts,
                         const char* writtenLabel, double elapsedSeconds,
                         std::optional<double> left);
