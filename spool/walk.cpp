#include "spool/walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "platform/platform.h"
#include "spool/journal.h"
#include "spool/retry_note.h"
#include "spool/spool_files.h"
#include "spool/work_folder.h"
#include "tarvekSQL/booking_file.h"

namespace spool {

namespace {

// The one line of the reason written beside file (NAME.reason), without its line end.
std::string reasonBeside(const std::string& file) {
  std::string reason = readWholeFile(file + kReasonSuffix);
  if (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

// Whether the regular file at path holds any bytes, without reading them.
bool holdsAnything(const std::string& path) {
  platform::FileIdentity identity;
  std::uint64_t size = 0;
  return platform::pathItself(path.c_str(), &identity, &size) == platform::PathKind::kRegular &&
         size > 0;
}

}  // namespace

FileWalk::FileWalk(const SpoolFolders& folders, const Options& options, Launcher& launcher,
                   Counters& counters, std::function<void(const std::string&)> show)
    : folders_(folders),
      options_(options),
      launcher_(launcher),
      counters_(counters),
      show_(std::move(show)) {}

std::string FileWalk::fileInWork() { return firstFileInWork(folders_.work); }

void FileWalk::removeLeftovers() { spool::removeLeftovers(folders_); }

bool FileWalk::ranBefore(const std::string& name) const { return exists(marker(name, kRanMarker)); }

// The walk at a glance. Its durable steps, in order, each made durable before the next:
//   1. tarVek runs on the file (repeatable: its bookings are stored once, its list keeps its days)
//   2. ".NAME.ran" notes that the run finished; for a run that cannot succeed, NAME.reason is
//      written beside the file first
//   3. the recalculation step reads the list (repeatable); for a file that failed, only when its
//      list holds days
//   4. ".NAME.moving" notes where the file goes (done/DATE/, or failed/ when NAME.reason is
//      there); the records move, ".NAME.ran" goes, the file moves, ".NAME.moving" goes
// A file that cannot be run at all (its last line cut short) has its reason written and goes
// straight to 4. A walk after a kill takes the first of these that applies, from the markers that
// are there and from the run's result: a run has finished only when its result says so, or when
// the spool noted its exit status (2.); any other run is run again.
WalkOutcome FileWalk::walk(const std::string& name) {
  // A move to done/ or failed/ that a kill cut short is finished first, to the path it noted.
  const std::string moving = readWholeFile(marker(name, kMovingMarker));
  if (!moving.empty() && moving.back() == '\n') {
    const std::string destination = moving.substr(0, moving.size() - 1);
    if (StepResult moved = finishMove(name, destination); !moved.ok()) {
      logFailure(moved);
      return WalkOutcome::kRetry;
    }
    if (!startsWith(destination, folders_.failed + "/")) return doneIn(name, destination);
    return failedIn(name, destination, reasonBeside(destination),
                    exists(destination + kResultSuffix));
  }
  // The run finished before: only the recalculation step is left.
  if (ranBefore(name)) return recalculate(name);
  // A run whose result says that it ended (the spool was killed before it noted so) is not run
  // again: a rerun would empty its list and lose the days the recalculation step has not read.
  const RunResult earlier =
      parseRunResult(readWholeFile(folders_.work + "/" + name + kResultSuffix));
  if (earlier.readable && earlier.exitStatus == 0) return ranToItsEnd(name);
  if (earlier.readable && earlier.exitStatus == 255 && !earlier.retry) {
    return cannotSucceed(name, earlier);
  }
  return run(name);
}

// 1. tarVek runs on the file. Safe to repeat until it has finished: a rerun stores each booking
//    once (the rest are duplicates), and the list's mark keeps the days of the run cut short.
WalkOutcome FileWalk::run(const std::string& name) {
  const std::string file = folders_.work + "/" + name;
  const TarvekRun tarvek{
      name, file, file + kListSuffix, file + kResultSuffix, file + kOutSuffix, file + kErrSuffix};
  // A run of an earlier spool that still holds the list (its spool was killed) is let finish.
  if (launcher_.listHeldByAnotherRun(tarvek.list)) {
    logLine(Priority::kWarning,
            "%s: an earlier run of tarVek still holds its list; the spool waits for it",
            name.c_str());
    return WalkOutcome::kRetry;
  }
  // What arrived in work/ is looked at itself, without following it and without blocking: the
  // inbox saw a regular file, but a symbolic link or a pipe may have taken its name before the
  // claim's rename. Only a regular file is run; work/ is the spool's alone, so the file looked at
  // here is the one tarVek opens.
  if (const char* what = notARegularFile(file)) return fail(name, what);
  // A file whose last line is cut short is not run: its collector may not have finished it.
  if (lastLineCut(file)) return fail(name, kLastLineCutText);
  platform::removeFile(tarvek.result.c_str());  // an earlier attempt's
  const ProgramEnd end = launcher_.runTarvek(tarvek);
  logFailure(end.started);
  const RunResult& result = end.result;
  countBookings(counters_, result);
  if (end.started.ok() && end.exitStatus == 0) {
    if (!end.stopped) return ranToItsEnd(name);
    if (StepResult noted = noteRan(name); !noted.ok()) logFailure(noted);
    return WalkOutcome::kStopped;
  }
  if (end.started.ok() && result.readable && result.exitStatus == 255 && !result.retry &&
      !end.stopped) {
    return cannotSucceed(name, result);
  }
  if (end.stopped) return WalkOutcome::kStopped;
  ++counters_.filesRetried;
  logLine(Priority::kError,
          "%s: tarVek ended with exit status %d%s%s; the file stays in %s for a retry",
          name.c_str(), end.exitStatus, result.stopText.empty() ? "" : ": ",
          result.stopText.c_str(), folders_.work.c_str());
  return WalkOutcome::kRetry;
}

// 2. The run has finished: noted durably before anything else, since a rerun of a finished run
//    would empty its list and lose the days the recalculation step has not read yet.
WalkOutcome FileWalk::ranToItsEnd(const std::string& name) {
  if (StepResult noted = noteRan(name); !noted.ok()) {
    logFailure(noted);
    return WalkOutcome::kRetry;
  }
  return recalculate(name);
}

// 2. A run that cannot succeed: its reason beside it, then noted as finished. The bookings that
//    it stored before it stopped have their days in its list, which reach the recalculation step
//    before the file goes to failed/.
WalkOutcome FileWalk::cannotSucceed(const std::string& name, const RunResult& result) {
  const std::string reason =
      result.stopText.empty() ? "tarVek ended with exit status 255" : result.stopText;
  if (StepResult written = writeReason(name, reason); !written.ok()) {
    logFailure(written);
    return WalkOutcome::kRetry;
  }
  return ranToItsEnd(name);
}

StepResult FileWalk::writeReason(const std::string& name, const std::string& reason) {
  StepResult written =
      writeDurably(folders_.work + "/" + name + kReasonSuffix, oneLine(reason) + "\n", false,
                   name + ": cannot write its reason");
  if (written.ok()) durable("reason written");
  return written;
}

StepResult FileWalk::noteRan(const std::string& name) {
  StepResult noted =
      writeMarker(folders_.work, "." + name + kRanMarker, "",
                  name + ": cannot note in " + folders_.work + " that tarVek has finished");
  if (noted.ok()) durable("run noted");
  return noted;
}

// 3. The recalculation step gets the list, as often as it takes: it must take the same list twice
//    without harm, since a kill after it and before the move below repeats it. A file that failed
//    hands on the days of the bookings that its run stored, when there are any.
WalkOutcome FileWalk::recalculate(const std::string& name) {
  const std::string file = folders_.work + "/" + name;
  const bool failing = exists(file + kReasonSuffix);
  const bool anyDays = !failing || holdsAnything(file + kListSuffix);
  if (!options_.thenCommand.empty() && anyDays) {
    show_(name + ": recalculation step");
    const ProgramEnd end =
        launcher_.runCommand({options_.thenCommand, file + kListSuffix, file + kResultSuffix,
                              file + ".then.out", file + ".then.err", name});
    logFailure(end.started);
    if (end.stopped) return WalkOutcome::kStopped;
    if (end.exitStatus != 0) {
      if (end.started.ok()) {
        logLine(Priority::kError,
                "%s: the recalculation step %s ended with exit status %d; the file stays in "
                "%s and the step is tried again",
                name.c_str(), options_.thenCommand[0].c_str(), end.exitStatus,
                folders_.work.c_str());
      }
      return WalkOutcome::kRetry;
    }
  }
  if (failing) return moveToFailed(name, reasonBeside(file), true);
  // 4. The file and its records move to done/DATE/ (moveGroup says how, under a kill).
  std::string destination;
  if (StepResult moved = moveGroup(name, folders_.done + "/" + todayText(), &destination);
      !moved.ok()) {
    logFailure(moved);
    return WalkOutcome::kRetry;
  }
  return doneIn(name, destination);
}

// The file is in done/ at destination: counted and said.
WalkOutcome FileWalk::doneIn(const std::string& name, const std::string& destination) {
  const RunResult result = parseRunResult(readWholeFile(destination + kResultSuffix));
  ++counters_.filesDone;
  counters_.lastSuccess = static_cast<long long>(nowSeconds());
  logLine(bookingsNotStored(result) == 0 ? Priority::kInfo : Priority::kWarning,
          "%s: done, in %s: %s", name.c_str(), destination.c_str(),
          bookingCountsText(result).c_str());
  return WalkOutcome::kDone;
}

// A file that cannot be run: its reason beside it (first, so that it moves with the file; a kill
// before the move walks the file again, which writes it again), then the file to failed/.
WalkOutcome FileWalk::fail(const std::string& name, const std::string& reason) {
  if (StepResult written = writeReason(name, reason); !written.ok()) {
    logFailure(written);
    return WalkOutcome::kRetry;
  }
  return moveToFailed(name, reason, false);
}

// 4. The file, its reason and its records to failed/, then the failure command: with the result's
//    path when there was a run (withResult), else with the reason's.
WalkOutcome FileWalk::moveToFailed(const std::string& name, const std::string& reason,
                                   bool withResult) {
  std::string destination;
  if (StepResult moved = moveGroup(name, folders_.failed, &destination); !moved.ok()) {
    logFailure(moved);
    return WalkOutcome::kRetry;
  }
  return failedIn(name, destination, reason, withResult);
}

// The file is in failed/ at destination: counted and said, and the failure command run.
WalkOutcome FileWalk::failedIn(const std::string& name, const std::string& destination,
                               const std::string& reason, bool withResult) {
  const std::string counts =
      withResult
          ? "; " + bookingCountsText(parseRunResult(readWholeFile(destination + kResultSuffix)))
          : "";
  ++counters_.filesFailed;
  anyFailed_ = true;
  logLine(Priority::kWarning, "%s: failed, in %s: %s%s", name.c_str(), destination.c_str(),
          oneLine(reason).c_str(), counts.c_str());
  runOnFailure(withResult ? destination + kResultSuffix : destination + kReasonSuffix, destination);
  return WalkOutcome::kFailed;
}

// Moves the file name and its records from work/ into folder under a name that takes nothing
// there; *destination: the file's new path.
StepResult FileWalk::moveGroup(const std::string& name, const std::string& folder,
                               std::string* destination) {
  if (StepResult made = makeFolder(folder); !made.ok()) return made;
  std::vector<std::string> suffixes;
  for (const std::string& entry : sortedNamesIn(folders_.work)) {
    if (startsWith(entry, name + ".")) suffixes.push_back(entry.substr(name.size()));
  }
  *destination = folder + "/" + freeName(folder, name, suffixes);
  // a. The destination is noted first: from here a kill leaves the moves to be finished, to the
  //    same path, by the next walk (walk() above).
  if (StepResult noted = writeMarker(folders_.work, "." + name + kMovingMarker, *destination + "\n",
                                     name + ": cannot note its move in " + folders_.work);
      !noted.ok()) {
    return noted;
  }
  durable("move noted");
  return finishMove(name, *destination);
}

// The records first and the file last: while the file is in work/, its move marker says where
// the rest went. Each move is skipped when its target is there already (a move begun before a
// kill): a copy across file systems is renamed into place complete, so the source left beside it
// is removed. Finishing a move again is harmless. A move that fails ends the step there, with the
// markers in place: the next walk goes on from it, and nothing runs again.
StepResult FileWalk::finishMove(const std::string& name, const std::string& destination) {
  const std::string folder = destination.substr(0, destination.rfind('/'));
  if (StepResult made = makeFolder(folder); !made.ok()) return made;
  auto moveOne = [&](const std::string& from, const std::string& to) -> StepResult {
    if (exists(to)) {
      if (!exists(from)) return StepResult();
      const platform::SystemResult removed = platform::removeFile(from.c_str());
      return removed ? StepResult()
                     : systemRefusal(removed, name + ": cannot remove " + from + ", which is in " +
                                                  to + " already");
    }
    const platform::SystemResult moved = platform::moveFileDurably(from, to);
    if (moved) return StepResult();
    const std::string cause = moved.text();
    return StepResult::systemError(moved.error(),
                                   name + ": cannot move " + from + " to " + to + ": " + cause +
                                       "; it stays in " + folders_.work +
                                       " and its move is tried again",
                                   cause);
  };
  // b. The records, each moved durably.
  for (const std::string& entry : sortedNamesIn(folders_.work)) {
    if (!startsWith(entry, name + ".")) continue;
    if (StepResult moved =
            moveOne(folders_.work + "/" + entry, destination + entry.substr(name.size()));
        !moved.ok()) {
      return moved;
    }
    durable("record moved");
  }
  // c. The run's marker goes: the move marker now says all that is left to do.
  platform::removeFile(marker(name, kRanMarker).c_str());
  platform::syncFolder(folders_.work);
  durable("run marker removed");
  // d. The file itself.
  if (StepResult moved = moveOne(folders_.work + "/" + name, destination); !moved.ok()) {
    return moved;
  }
  durable("file moved");
  // e. The move marker goes: the file is in its folder, and work/ is empty of it.
  platform::removeFile(marker(name, kMovingMarker).c_str());
  platform::syncFolder(folders_.work);
  durable("move finished");
  return StepResult();
}

void FileWalk::runOnFailure(const std::string& argument, const std::string& outPrefix) {
  if (options_.onFailureCommand.empty()) return;
  const ProgramEnd end = launcher_.runCommand(
      {options_.onFailureCommand, argument, argument, outPrefix + ".on-failure.out",
       outPrefix + ".on-failure.err", outPrefix.substr(outPrefix.rfind('/') + 1)});
  logFailure(end.started);
  if (end.started.ok() && end.exitStatus != 0) {
    logLine(Priority::kError, "the failure command %s ended with exit status %d",
            options_.onFailureCommand[0].c_str(), end.exitStatus);
  }
}

// What the inbox cannot give to a run goes to failed/ at once, its reason written after it.
void FileWalk::reject(Inbox& inbox, const std::string& name, const std::string& reason) {
  if (!platform::makeFolders(folders_.failed)) return;
  const std::string destination =
      folders_.failed + "/" + freeName(folders_.failed, name, {kReasonSuffix});
  if (StepResult moved = inbox.reject(name, destination); !moved.ok()) {
    logFailure(moved);
    return;
  }
  logFailure(writeDurably(destination + kReasonSuffix, reason + "\n", false,
                          name + ": cannot write its reason"));
  platform::syncFolder(folders_.failed);
  failedIn(name, destination, reason, false);
}

}  // namespace spool
