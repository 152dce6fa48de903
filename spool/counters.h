// The spool's counters: kept across restarts in SPOOL/.state.json and written as metrics in the
// Prometheus text format (docs/spool.md, Metrics). The bookings' outcomes are named by the outcome
// table (kOutcomeNames in tarvekSQL/outcome_counts.h): metricLabel in the metrics and the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "spool/launcher.h"
#include "tarvekSQL/outcome_counts.h"

namespace spool {

struct Counters {
  std::uint64_t filesDone = 0;
  std::uint64_t filesFailed = 0;
  std::uint64_t filesRetried = 0;              // runs of tarVek that left their file for a retry
  std::uint64_t bookings[kOutcomeCount] = {};  // in the order of BookingOutcome
  std::uint64_t runRetries = 0;                // runs of tarVek repeated after a backoff
  std::uint64_t thenRetries = 0;               // recalculation steps repeated after a backoff
  long long lastSuccess = 0;  // seconds since the epoch of the last file done; 0: none yet
};

// Adds the bookings of a run's result (nothing for an unreadable one).
void countBookings(Counters& counters, const RunResult& result);

// The counters as the state file holds them, and read back; a state file that cannot be read, or
// holds a value of the wrong type, starts the counters again.
std::string countersText(const Counters& counters);
Counters parseCounters(const std::string& text);

// A run's bookings for its file's line: "5 written, 2 duplicates, 0 not switched, ..." in the
// order and with the names of the summary's columns (kOutcomeNames).
std::string bookingCountsText(const RunResult& result);
// The bookings of a run that were not stored: not switched, refused, failed.
std::uint64_t bookingsNotStored(const RunResult& result);

// What the spool's folders hold at the moment of a look, for the gauges of the metrics.
struct FolderGauges {
  std::size_t incomingFiles = 0;     // the regular files of incoming/ that the spool takes
  double incomingOldestSeconds = 0;  // the age of the oldest of them since its last change
  std::size_t workFiles = 0;         // the files in work/ (one while a file is walked)
  double workOldestSeconds = 0;      // the age of the oldest of them since its last change
  std::size_t failedFiles = 0;       // the files in failed/ (one NAME.reason each)
};
// Looks at SPOOL/incoming/, work/ and failed/ now; a folder that cannot be read counts as empty.
FolderGauges measureFolders(const std::string& spool);

// The metrics in the Prometheus text exposition format.
std::string metricsText(const Counters& counters, const FolderGauges& gauges);

}  // namespace spool
