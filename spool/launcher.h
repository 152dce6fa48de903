// The launcher: what starts a run of tarVek on a file in work/ (and the spool's other commands,
// the recalculation step and the failure command) and tells the walk how it ended. The walk
// (spool/walk.h) decides from what a launcher answers, never from a run's output: the exit status
// and the run's result (TARVEK_RESULT, docs/result.md), read through the outcome table that the
// result is written from (kOutcomeNames in tarvekSQL/outcome_counts.h).
//
// ProcessLauncher (spool/process_launcher.h) starts the programs as child processes; the walk's
// tests script one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/step_result.h"
#include "tarvekSQL/outcome_counts.h"

namespace spool {

// What a run's result file says, as far as the spool decides from it.
struct RunResult {
  bool readable = false;  // a JSON object with an exit status: else the run counts as retry
  int exitStatus = 0;
  bool retry = false;
  std::string stopText;  // one line: where and why the run stopped; empty when it did not
  // The total of each booking outcome, in the order of BookingOutcome (kOutcomeNames).
  std::uint64_t bookings[kOutcomeCount] = {};
};
// Reads a result file's text: the keys of the outcomes are kOutcomeNames' resultKey.
RunResult parseRunResult(const std::string& text);

// How a program that the launcher started ended.
struct ProgramEnd {
  StepResult started;    // done, or why the program could not be started
  int exitStatus = -1;   // 0 to 255, or 128 + the signal that ended it
  bool stopped = false;  // a termination request came while it ran
  RunResult result;      // a run of tarVek's: its result file, read after it ended
};

// One run of tarVek on a file in work/: the paths it is given.
struct TarvekRun {
  std::string name;      // the file's name, for the status line
  std::string bookings;  // work/NAME
  std::string list;      // work/NAME.list
  std::string result;    // work/NAME.json (TARVEK_RESULT)
  std::string out, err;  // work/NAME.out, work/NAME.err
};

// A command of the spool's own (--then, --on-failure): program and arguments, the spool's argument
// appended, TARVEK_RESULT set to resultPath, the output in outPath and errPath.
struct CommandRun {
  std::vector<std::string> command;
  std::string argument;
  std::string resultPath;
  std::string outPath, errPath;
  std::string shownName;  // the file it is for, for the status line and the diagnostic
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Whether a run of an earlier spool (one that was killed) still holds the list: it is let finish.
  virtual bool listHeldByAnotherRun(const std::string& list) = 0;
  // Runs tarVek and waits for it, asking it to stop on a termination request; result read.
  virtual ProgramEnd runTarvek(const TarvekRun& run) = 0;
  // Runs a command of the spool's and waits for it.
  virtual ProgramEnd runCommand(const CommandRun& run) = 0;
};

}  // namespace spool
