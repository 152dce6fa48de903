/*
 * Moves files from failed/ back to incoming/ so that the spool runs them again, holding the spool
 * lock so that no spool runs on the folder meanwhile. A file of failed/ is recognised by its
 * reason record, and failedFiles lists such names. requeueOne moves each file's records into
 * failed/'s requeued folder, the reason last, before it moves the file itself. requeueFailed goes
 * through the given names or all of them and reports each success on the console.
 */
#include "spool/requeue.h"

#include <algorithm>

#include "common/console.h"
#include "platform/platform.h"
#include "spool/journal.h"
#include "spool/spool.h"
#include "spool/spool_files.h"
#include "spool/spool_lock.h"
#include "spool/walk.h"
#include "spool/work_folder.h"

namespace spool {

namespace {

// What follows a file's name for its records in failed/: those of its run, its recalculation step
// and its failure command.
const char* const kRecordSuffixes[] = {
    kReasonSuffix, kListSuffix, kOutSuffix,        kErrSuffix,        kResultSuffix,
    ".then.out",   ".then.err", ".on-failure.out", ".on-failure.err",
};

// Only the suffixes in the table count; other entries that start with the name and a dot stay in
// failed/.
bool isRecordSuffix(const std::string& suffix) {
  return std::find(std::begin(kRecordSuffixes), std::end(kRecordSuffixes), suffix) !=
         std::end(kRecordSuffixes);
}

StepResult moveDurably(const std::string& from, const std::string& to) {
  if (platform::SystemResult moved = platform::moveFileDurably(from, to); !moved.ok()) {
    return systemRefusal(moved, "cannot move " + from + " to " + to);
  }
  return StepResult();
}

// Moves one file of failed/ back to incoming/, its records to failed/requeued/ first.
StepResult requeueOne(const SpoolFolders& folders, const std::string& name) {
  const std::string file = folders.failed + "/" + name;
  // The name must be one plain entry with both its reason record and the file present; otherwise
  // it is refused as unknown.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.' ||
      !exists(file + kReasonSuffix) || !exists(file)) {
    return StepResult::refused(name + ": no file of that name in " + folders.failed);
  }
  // Refusing before anything moves keeps the file and all its records in failed/ when incoming/
  // already holds the name.
  if (exists(folders.incoming + "/" + name)) {
    return StepResult::refused(name + ": the name is taken in " + folders.incoming +
                               "; the file stays in " + folders.failed);
  }
  const std::string kept = folders.failed + "/" + kRequeuedFolder;
  if (StepResult made = makeFolder(kept); !made.ok()) return made;
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(folders.failed, &entries);
  // In the requeued folder, the records are named after base, the name freeName yields for these
  // suffixes, not directly after name.
  const std::string base =
      freeName(kept, name, {std::begin(kRecordSuffixes), std::end(kRecordSuffixes)});
  // The reason last of the records: while it is there, the file is one of failed/ and a second
  // requeue after a kill finds it.
  std::vector<std::string> suffixes;
  for (const platform::FolderEntry& entry : entries) {
    if (!startsWith(entry.name, name + ".")) continue;
    const std::string suffix = entry.name.substr(name.size());
    if (isRecordSuffix(suffix) && suffix != kReasonSuffix) suffixes.push_back(suffix);
  }
  suffixes.push_back(kReasonSuffix);
  for (const std::string& suffix : suffixes) {
    if (StepResult moved = moveDurably(file + suffix, kept + "/" + base + suffix); !moved.ok()) {
      return moved;
    }
  }
  // The file moves last, after its reason record; any earlier move that fails returns first, so
  // the file stays in failed/.
  return moveDurably(file, folders.incoming + "/" + name);
}

}  // namespace

std::vector<std::string> failedFiles(const std::string& failedFolder) {
  std::vector<platform::FolderEntry> entries;
  platform::listFolder(failedFolder, &entries);
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : entries) {
    // Names come from the reason records, not from the files, and are sorted so that requeueing
    // all goes in name order.
    if (entry.name[0] == '.' || !endsWith(entry.name, kReasonSuffix)) continue;
    names.push_back(entry.name.substr(0, entry.name.size() - std::string(kReasonSuffix).size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

int requeueFailed(const std::string& folder, const std::vector<std::string>& names, bool all) {
  const SpoolFolders folders(folder);
  SpoolLock lock;
  // The lock is held for the whole requeue; when it cannot be taken, the answer is kExitTryLater
  // and nothing moves.
  if (StepResult locked = lock.take(folders.spool); !locked.ok()) {
    logFailure(locked);
    logLine(Priority::kError,
            "files are requeued while no spool runs on the folder: stop it first");
    return kExitTryLater;
  }
  if (StepResult made = makeFolder(folders.incoming); !made.ok()) {
    logFailure(made);
    return kExitFailed;
  }
  int status = kExitDone;
  // One refused file does not stop the rest; any failure makes the status kExitFailed.
  for (const std::string& name : all ? failedFiles(folders.failed) : names) {
    if (StepResult moved = requeueOne(folders, name); !moved.ok()) {
      logFailure(moved);
      status = kExitFailed;
      continue;
    }
    printMessage("%s: back in %s, its earlier records in %s/%s\n", name.c_str(),
                 folders.incoming.c_str(), folders.failed.c_str(), kRequeuedFolder);
  }
  return status;
}

}  // namespace spool
