// The walk of one file through work/ to done/DATE/ or failed/: the spool's rules for a file, in
// the order of its durable steps, each safe under a kill at any moment (docs/spool.md, A file's
// way, Killed at any moment). What starts the runs sits behind the Launcher (spool/launcher.h),
// where the files come from behind the Inbox (spool/inbox.h): the walk starts from work/, which
// the spool's loop (spool/spool.cpp) fills from the inbox one file at a time.
//
// In work/ the walk's own markers start with a dot: ".NAME.ran" (tarVek's run has finished, only
// the recalculation step is left) and ".NAME.moving" (the file and its records are on their way
// to the path that the marker names). A walk that a kill cut short goes on from what they say.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "spool/command_line.h"
#include "spool/counters.h"
#include "spool/inbox.h"
#include "spool/launcher.h"
#include "spool/work_folder.h"

namespace spool {

enum class WalkOutcome {
  kDone,     // the file is in done/DATE/
  kFailed,   // the file is in failed/ with its reason
  kRetry,    // the file stays in work/: its run, or its recalculation step, is tried again
  kStopped,  // a termination request came: the file stays in work/ for the next start
};

class FileWalk {
 public:
  // options: the recalculation step and the failure command; counters: counted as files end;
  // show: the status line's text.
  FileWalk(const SpoolFolders& folders, const Options& options, Launcher& launcher,
           Counters& counters, std::function<void(const std::string&)> show);

  // Called with the step's name after each durable step of the walk. Nothing in the spool; a test
  // stops the walk there as a kill would.
  void afterEachDurableStep(std::function<void(const char* step)> hook) { hook_ = std::move(hook); }

  // The file in work/ to go on with: the names in work/ that start with no dot and are no record
  // of another such name, the first by name. Markers of a file that is gone are removed.
  std::string fileInWork();
  // Removes what a kill of an earlier spool left half-written: the temporary files of the spool's
  // durable writes in work/ (".NAME.ran.tmp-XXXXXX", "NAME.reason.tmp-XXXXXX") and in the spool's
  // folder (".state.json.tmp-XXXXXX"), and the temporary copy of a move to another file system
  // (".moving-in" in done/DATE/ and failed/). Called when the spool starts, before any walk; a
  // run of tarVek that a killed spool left running keeps its own files.
  void removeLeftovers();
  // Whether name's run of tarVek has finished and only its recalculation step (and its move) is
  // left.
  bool ranBefore(const std::string& name) const;

  // Walks the file name in work/ on from where it is, to its end or to a retry.
  WalkOutcome walk(const std::string& name);

  // What the inbox found but cannot give to a run (a symbolic link, a folder): moved to failed/
  // with its reason, as a file that failed.
  void reject(Inbox& inbox, const std::string& name, const std::string& reason);

  // Whether a file went to failed/ since the walk was made.
  bool anyFailed() const { return anyFailed_; }

 private:
  WalkOutcome run(const std::string& name);
  WalkOutcome ranToItsEnd(const std::string& name);
  WalkOutcome cannotSucceed(const std::string& name, const RunResult& result);
  WalkOutcome recalculate(const std::string& name);
  StepResult noteRan(const std::string& name);
  StepResult writeReason(const std::string& name, const std::string& reason);
  WalkOutcome fail(const std::string& name, const std::string& reason);
  WalkOutcome moveToFailed(const std::string& name, const std::string& reason, bool withResult);
  WalkOutcome doneIn(const std::string& name, const std::string& destination);
  WalkOutcome failedIn(const std::string& name, const std::string& destination,
                       const std::string& reason, bool withResult);
  StepResult moveGroup(const std::string& name, const std::string& folder,
                       std::string* destination);
  StepResult finishMove(const std::string& name, const std::string& destination);
  void runOnFailure(const std::string& argument, const std::string& outPrefix);
  void durable(const char* step) {
    if (hook_) hook_(step);
  }
  std::string marker(const std::string& name, const char* kind) const {
    return folders_.work + "/." + name + kind;
  }

  const SpoolFolders folders_;
  const Options& options_;
  Launcher& launcher_;
  Counters& counters_;
  const std::function<void(const std::string&)> show_;
  std::function<void(const char*)> hook_;
  bool anyFailed_ = false;
};

}  // namespace spool
