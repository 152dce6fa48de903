// What became of the bookings of a run, counted by the transfer as it handles them, and the short
// table that the run writes on standard error at its end.
//
// Every booking read gets exactly one outcome, so the outcome columns of a row add up to the
// bookings read; "translated" is counted beside them (a translated booking also has an outcome).
// Bookings are counted per schema as the transfer redirects it: a schema that begins with "DBO"
// counts as VELMORANT, also for a booking that a stop left unreached.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/outcome_counts.h"

class ProgressLine;

// Where and why a run stopped.
struct RunStop {
  bool stopped = false;
  int32_t seqNo = 0;    // the booking's position in the file, counted from 1; 0 before the transfer
  int32_t sqlcode = 0;  // 0 when no statement failed
  std::string reason;   // what failed: "the insert failed", ...
  std::string message;  // the database's or the system's reason, when one was given
  int signal = 0;       // the termination signal that stopped the run, or 0
  // Whether the same run can succeed later without anyone changing anything: the database was
  // unreachable, lost, past the time limit or locked (retryMayCure), or a termination request.
  bool retry = false;
};

class RunSummary {
 public:
  // Starts the run's wall clock.
  RunSummary();
  ~RunSummary();
  RunSummary(const RunSummary&) = delete;
  RunSummary& operator=(const RunSummary&) = delete;

  // Keeps a progress line (tarvekSQL/progress.h) up to date while bookings are counted, when
  // standard error is a terminal. writtenLabel as for text().
  void showProgress(const char* writtenLabel);
  // Called before the first booking is handled, with the number of bookings read.
  void beginTransfer(std::size_t bookingCount);

  // Counts one handled booking under its schema as it is now (after the DBO redirection).
  void record(const BookingRecord& booking, BookingOutcome outcome, bool translated);

  // The run stops at table[index] (counted as failed, with its translation) for reason, with
  // sqlcode; every later booking of the table is counted as not reached.
  void recordStop(const BookingTable& table, std::size_t index, bool translated, int32_t sqlcode,
                  const char* reason, const char* message = "");

  // The run stops (or is refused) before its first booking is handled, for reason; sqlcode and
  // message when a database call failed. passesByItself: another process held what the run needs
  // (StepResult::busy), so that the same run started again can succeed.
  void recordStopBeforeTransfer(const char* reason, int32_t sqlcode = 0, const char* message = "",
                                bool passesByItself = false);

  // The run stops for a termination signal before table[index] (every booking from there on is
  // counted as not reached), or before the transfer when table is null.
  void recordSignalStop(const BookingTable* table, std::size_t index, int signal);

  // The booking file's last line has no line end and is shorter than a booking: the table ends
  // with a line that says so.
  void markBookingFileCut() { bookingFileCut_ = true; }
  bool bookingFileCut() const { return bookingFileCut_; }
  // The counts of every schema, keyed by its text as the transfer used it.
  const std::map<std::string, OutcomeCounts>& schemas() const { return schemas_; }

  const OutcomeCounts& total() const { return total_; }
  // The counts of a schema, keyed by its text as the transfer used it; nullptr when none.
  const OutcomeCounts* schemaCounts(std::string_view schema) const;
  const RunStop& stop() const { return stop_; }
  std::chrono::steady_clock::duration elapsed() const;

  // The table: a heading, one row per schema (at most kMaxSchemaRows; the rest in one row), the
  // total, the wall time, and where and why the run stopped. writtenLabel heads the column of
  // written bookings ("written", or "would be written" for a dry run). Each line starts with
  // linePrefix and ends with a line feed. The heading names programVersion ("tarVek 1.0.0") when
  // it is given.
  std::string text(const char* linePrefix, const char* writtenLabel,
                   const char* programVersion = nullptr) const;

  static constexpr std::size_t kMaxSchemaRows = 20;

 private:
  OutcomeCounts& rowOf(const char* schema);

  std::chrono::steady_clock::time_point start_;
  OutcomeCounts total_;
  std::map<std::string, OutcomeCounts> schemas_;
  // The row of the schema counted last: the bookings of a schema come one after another.
  std::string lastSchema_;
  OutcomeCounts* lastRow_ = nullptr;
  RunStop stop_;
  bool bookingFileCut_ = false;
  std::unique_ptr<ProgressLine> progress_;
};
