// The progress line of a run: bookings handled of the total, written, duplicates, not stored, the
// time since the run began and an estimate of the time left, on the status line of standard error
// (common/console.h), redrawn at most every kProgressIntervalMs.
//
// The progress channel: when TARVEK_PROGRESS names a file, each drawing also appends a line
// "booking N of M" to it (N: the bookings handled, M: the bookings of the file), for a program
// that starts runs and shows what they do (tarvek-spool's status line). It is drawn whether or not
// standard error is a terminal; nothing else of the run changes with it: its standard output,
// standard error, list and result are the same, and a file that cannot be opened is left out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tarvekSQL/outcome_counts.h"

constexpr int kProgressIntervalMs = 250;

// Whether TARVEK_PROGRESS names a file: the progress is then kept also without a status line.
bool progressChannelNamed();

class ProgressLine {
 public:
  // runStart: when the run began; writtenLabel: "written", or "would be written" for a dry run.
  ProgressLine(std::chrono::steady_clock::time_point runStart, const char* writtenLabel);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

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
  std::FILE* channel_ = nullptr;  // the progress channel, when TARVEK_PROGRESS names a file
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
