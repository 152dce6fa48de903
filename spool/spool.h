// tarvek-spool: runs tarVek unattended on the booking files that a collector leaves in a folder,
// one run per file, each file's days handed to the recalculation step, and nothing lost or done
// twice when the spool is killed at any moment. docs/spool.md describes the folder and the
// commands; this header holds what the program and its tests share.
//
// The folder SPOOL holds incoming/ (the collector's), work/ (the one file being run, with its
// list, output, errors and result beside it), done/YYYY-MM-DD/ and failed/. A file moves
// incoming/ -> work/ -> done/DATE/ or failed/, each move a rename made durable before the next
// step. In work/ the spool's own markers start with a dot: ".NAME.ran" (tarVek's run has finished,
// only the recalculation step is left) and ".NAME.moving" (the file and its records are on their
// way to the folder that the marker names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spool {

// Exit statuses of drain and watch.
constexpr int kExitDone = 0;       // every file taken is done (watch: stopped as asked)
constexpr int kExitFailed = 1;     // a file went to failed/
constexpr int kExitUsage = 2;      // a wrong command line, or the folders cannot be made
constexpr int kExitTryLater = 75;  // a file is left in work/ for a retry, or another spool runs

enum class Mode { kDrain, kWatch, kStatus };

struct Options {
  std::string settingsPath;
  std::string terminal;                  // empty: tarVek's own default
  std::vector<std::string> thenCommand;  // the recalculation step; empty: none
  std::vector<std::string> onFailureCommand;
  double settleSeconds = 10;
  double retryLimitSeconds = 300;
  std::string metricsPath;  // empty: no metrics file
};

struct CommandLine {
  Mode mode = Mode::kStatus;
  std::string folder;
  Options options;
};

// Parses the arguments after the program's name. False with *problem for a wrong command line.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine* commandLine,
                      std::string* problem);

// A command given as one text: its words, split at blanks (spaces and tabs), no quoting and no
// shell. The first word is the program.
std::vector<std::string> splitCommand(const std::string& text);

// Whether a name in incoming/ is one the spool takes (a file still being written by a collector
// that writes under a temporary name is left alone): not starting with '.', not ending in ".tmp"
// or ".part".
bool isCandidateName(const std::string& name);

// The wait before retry number attempt (1, 2, ...): 1 s, doubled with each attempt up to
// limitSeconds, then a jitter that takes away up to a quarter of it (jitter in [0, 1)).
double backoffSeconds(int attempt, double limitSeconds, double jitter);

// What a run's result file (TARVEK_RESULT) says, as far as the spool decides from it.
struct RunResult {
  bool readable = false;  // a JSON object with an exit status: else the run counts as retry
  int exitStatus = 0;
  bool retry = false;
  std::string stopText;  // one line: where and why the run stopped; empty when it did not
  // written, duplicates, not_switched, refused, failed, not_reached
  std::uint64_t bookings[6] = {};
};
RunResult parseRunResult(const std::string& text);

// The counters kept across restarts (SPOOL/.state.json) and written as metrics.
struct Counters {
  std::uint64_t filesDone = 0;
  std::uint64_t filesFailed = 0;
  std::uint64_t filesRetried = 0;  // runs of tarVek that left their file for a retry
  std::uint64_t bookings[6] = {};
  std::uint64_t runRetries = 0;   // runs of tarVek repeated after a backoff
  std::uint64_t thenRetries = 0;  // recalculation steps repeated after a backoff
  long long lastSuccess = 0;      // seconds since the epoch of the last file done; 0: none yet
};
std::string countersText(const Counters& counters);
Counters parseCounters(const std::string& text);

// The metrics in the Prometheus text exposition format.
std::string metricsText(const Counters& counters, std::size_t incomingFiles,
                        double oldestIncomingSeconds);

// Runs drain or watch on commandLine's folder; returns the exit status.
int runSpool(const CommandLine& commandLine);
// Prints what the folder holds and whether a spool runs on it; returns the exit status.
int printStatus(const std::string& folder);

}  // namespace spool
