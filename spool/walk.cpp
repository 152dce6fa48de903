#include "spool/walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "common/text_file.h"
#include "platform/platform.h"
#include "spool/journal.h"
#include "spool/retry_note.h"
#include "spool/spool_files.h"
#include "tarvekSQL/booking_file.h"

namespace spool {

namespace {

// Whether the booking file's last line has no line end and is shorter than a booking: its
// collector may not have finished it.
bool lastLineCut(const std::string& path) {
  std::FILE* bookings = std::fopen(path.c_str(), "rb");
  if (bookings == nullptr) return false;
  BookingTable table;
  TextReader reader(bookings);
  const BookingFileEnd end = readBookingFile(reader, table, nullptr);
  std::fclose(bookings);
  return end.lastLineCut;
}

// A name for name in folder that takes nothing there, for the file and each of its records
// (suffixes): name, or name.1, name.2, ...
std::string freeName(const std::string& folder, const std::string& name,
                     const std::vector<std::string>& suffixes) {
  for (int number = 0;; ++number) {
    const std::string base = number == 0 ? name : name + "." + std::to_string(number);
    bool free = !exists(folder + "/" + base);
    for (const std::string& suffix : suffixes) free = free && !exists(folder + "/" + base + suffix);
    if (free) return base;
  }
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(folder, &entries);
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

FileWalk::FileWalk(const SpoolFolders& folders, const Options& options, Launcher& launcher,
                   Counters& counters, std::function<void(const std::string&)> show)
    : folders_(folders),
      options_(options),
      launcher_(launcher),
      counters_(counters),
      show_(std::move(show)) {}

std::string FileWalk::fileInWork() {
  const std::vector<std::string> names = namesIn(folders_.work);
  std::vector<std::string> files;
  for (const std::string& name : names) {
    if (name[0] == '.') continue;
    bool record = false;
    for (const std::string& file : files) record = record || startsWith(name, file + ".");
    if (!record) files.push_back(name);
  }
  for (const std::string& name : names) {
    // ".err.run": the standard error of a run that a kill kept from adding it to NAME.err.
    for (const char* kind :
         {kRanMarker, kMovingMarker, kProgressMarker, kRetryMarker, ".err.run"}) {
      if (name[0] != '.' || !endsWith(name, kind)) continue;
      const std::string file = name.substr(1, name.size() - 1 - std::strlen(kind));
      if (std::find(files.begin(), files.end(), file) == files.end()) {
        platform::removeFile((folders_.work + "/" + name).c_str());
      }
    }
  }
  return files.empty() ? std::string() : files.front();
}

bool FileWalk::ranBefore(const std::string& name) const { return exists(marker(name, kRanMarker)); }

// The walk at a glance. Its durable steps, in order, each made durable before the next:
//   1. tarVek runs on the file (repeatable: its bookings are stored once, its list keeps its days)
//   2. ".NAME.ran" notes that the run finished
//   3. the recalculation step reads the list (repeatable)
//   4. ".NAME.moving" notes where the file goes; the records move, ".NAME.ran" goes, the file
//      moves, ".NAME.moving" goes
// or, for a run that cannot succeed: NAME.reason beside the file, then 4. to failed/. A walk
// after a kill takes the first of these that applies, from the markers that are there.
WalkOutcome FileWalk::walk(const std::string& name) {
  // A move to done/ or failed/ that a kill cut short is finished first, to the path it noted.
  const std::string moving = readWholeFile(marker(name, kMovingMarker));
  if (!moving.empty() && moving.back() == '\n') {
    const std::string destination = moving.substr(0, moving.size() - 1);
    finishMove(name, destination);
    return startsWith(destination, folders_.failed + "/") ? WalkOutcome::kFailed
                                                          : WalkOutcome::kDone;
  }
  // The run finished before: only the recalculation step is left.
  if (ranBefore(name)) return recalculate(name);
  // A list without its run's mark is the list of a run that finished before its marker was
  // written: its days are kept for the recalculation step, never emptied by a rerun.
  if (launcher_.listOfAFinishedRun(folders_.work + "/" + name + kListSuffix)) {
    if (StepResult noted = noteRan(name); !noted.ok()) {
      logFailure(noted);
      return WalkOutcome::kRetry;
    }
    return recalculate(name);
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
  // A file whose last line is cut short is not run: its collector may not have finished it.
  if (lastLineCut(file)) {
    fail(name, kLastLineCutText, false);
    return WalkOutcome::kFailed;
  }
  platform::removeFile(tarvek.result.c_str());  // an earlier attempt's
  const ProgramEnd end = launcher_.runTarvek(tarvek);
  logFailure(end.started);
  const RunResult& result = end.result;
  countBookings(counters_, result);
  if (end.started.ok() && end.exitStatus == 0) {
    // 2. The run has finished: noted durably before anything else, since a rerun of a finished
    //    run would empty its list and lose the days the recalculation step has not read yet.
    if (StepResult noted = noteRan(name); !noted.ok()) {
      logFailure(noted);
      return WalkOutcome::kRetry;
    }
    return end.stopped ? WalkOutcome::kStopped : recalculate(name);
  }
  if (end.started.ok() && result.readable && result.exitStatus == 255 && !result.retry &&
      !end.stopped) {
    fail(name, result.stopText.empty() ? "tarVek ended with exit status 255" : result.stopText,
         true);
    return WalkOutcome::kFailed;
  }
  if (end.stopped) return WalkOutcome::kStopped;
  ++counters_.filesRetried;
  logLine(Priority::kError,
          "%s: tarVek ended with exit status %d%s%s; the file stays in %s for a retry",
          name.c_str(), end.exitStatus, result.stopText.empty() ? "" : ": ",
          result.stopText.c_str(), folders_.work.c_str());
  return WalkOutcome::kRetry;
}

StepResult FileWalk::noteRan(const std::string& name) {
  StepResult noted =
      writeMarker(folders_.work, "." + name + kRanMarker, "",
                  name + ": cannot note in " + folders_.work + " that tarVek has finished");
  if (noted.ok()) durable("run noted");
  return noted;
}

// 3. The recalculation step gets the list, as often as it takes: it must take the same list twice
//    without harm, since a kill after it and before the move below repeats it.
WalkOutcome FileWalk::recalculate(const std::string& name) {
  const std::string file = folders_.work + "/" + name;
  if (!options_.thenCommand.empty()) {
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
  // 4. The file and its records move to done/DATE/ (moveGroup says how, under a kill).
  const RunResult result = parseRunResult(readWholeFile(file + kResultSuffix));
  std::string destination;
  if (StepResult moved = moveGroup(name, folders_.done + "/" + todayText(), &destination);
      !moved.ok()) {
    logFailure(moved);
    return WalkOutcome::kRetry;
  }
  ++counters_.filesDone;
  counters_.lastSuccess = static_cast<long long>(nowSeconds());
  logLine(bookingsNotStored(result) == 0 ? Priority::kInfo : Priority::kWarning,
          "%s: done, in %s: %s", name.c_str(), destination.c_str(),
          bookingCountsText(result).c_str());
  return WalkOutcome::kDone;
}

// A run that cannot succeed: its reason beside it, then the file and its records to failed/.
void FileWalk::fail(const std::string& name, const std::string& reason, bool withResult) {
  // The reason first, so that it moves with the file (a kill before the move reruns the walk,
  // which writes it again).
  logFailure(writeDurably(folders_.work + "/" + name + kReasonSuffix, oneLine(reason) + "\n", false,
                          name + ": cannot write its reason"));
  durable("reason written");
  const std::string counts = withResult ? "; " + bookingCountsText(parseRunResult(readWholeFile(
                                                     folders_.work + "/" + name + kResultSuffix)))
                                        : "";
  std::string destination;
  if (StepResult moved = moveGroup(name, folders_.failed, &destination); !moved.ok()) {
    logFailure(moved);
    return;
  }
  ++counters_.filesFailed;
  anyFailed_ = true;
  logLine(Priority::kWarning, "%s: failed, in %s: %s%s", name.c_str(), destination.c_str(),
          oneLine(reason).c_str(), counts.c_str());
  runOnFailure(withResult ? destination + kResultSuffix : destination + kReasonSuffix, destination);
}

// Moves the file name and its records from work/ into folder under a name that takes nothing
// there; *destination: the file's new path.
StepResult FileWalk::moveGroup(const std::string& name, const std::string& folder,
                               std::string* destination) {
  if (StepResult made = makeFolder(folder); !made.ok()) return made;
  std::vector<std::string> suffixes;
  for (const std::string& entry : namesIn(folders_.work)) {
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
  finishMove(name, *destination);
  return StepResult();
}

// The records first and the file last: while the file is in work/, its move marker says where
// the rest went. Each rename is skipped when its target is there already (a move begun before a
// kill), so that finishing a move again is harmless.
void FileWalk::finishMove(const std::string& name, const std::string& destination) {
  const std::string folder = destination.substr(0, destination.rfind('/'));
  platform::makeFolders(folder);
  // b. The records, each a rename.
  for (const std::string& entry : namesIn(folders_.work)) {
    if (!startsWith(entry, name + ".")) continue;
    const std::string target = destination + entry.substr(name.size());
    if (exists(target)) continue;
    platform::renamePath(folders_.work + "/" + entry, target);
    platform::syncFolder(folder);
    durable("record moved");
  }
  // c. The run's marker goes: the move marker now says all that is left to do.
  platform::removeFile(marker(name, kRanMarker).c_str());
  platform::syncFolder(folders_.work);
  durable("run marker removed");
  // d. The file itself.
  if (exists(folders_.work + "/" + name) && !exists(destination)) {
    platform::renamePath(folders_.work + "/" + name, destination);
  }
  platform::syncFolder(folder);
  platform::syncFolder(folders_.work);
  durable("file moved");
  // e. The move marker goes: the file is in its folder, and work/ is empty of it.
  platform::removeFile(marker(name, kMovingMarker).c_str());
  platform::syncFolder(folders_.work);
  durable("move finished");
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
  ++counters_.filesFailed;
  anyFailed_ = true;
  logLine(Priority::kWarning, "%s: failed, in %s: %s", name.c_str(), destination.c_str(),
          reason.c_str());
  runOnFailure(destination + kReasonSuffix, destination);
}

}  // namespace spool
