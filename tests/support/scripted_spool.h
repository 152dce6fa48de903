// The spool's launcher and inbox, scripted, for the tests of the walk of a file and of the loop of
// drain (spool/spool_walk_test.cpp, spool/spool_loop_test.cpp), as walk_test scripts the database:
// a launcher that stands in for tarVek and the spool's commands, keeping what a database would
// (which files' bookings are stored), an inbox of files given by name and bytes, and a kill switch
// that stops a walk after any of its steps as a kill of the spool would.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "spool/inbox.h"
#include "spool/launcher.h"
#include "spool/spool_files.h"
#include "tests/support/process.h"

namespace scripted_spool {

namespace fs = std::filesystem;

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Killed {};

// Where the walk and the scripted programs report their steps; kills at step number killAt
// (1, 2, ...; 0: never) and counts them.
struct KillSwitch {
  int killAt = 0;
  int steps = 0;
  std::vector<std::string> names;
  void step(const char* name) {
    ++steps;
    names.push_back(name);
    if (steps == killAt) throw Killed();
  }
};

// How one scripted run of tarVek ends.
struct ScriptedRun {
  ScriptedRun(int exitStatus, bool retry = false, std::string stop = "")
      : exitStatus(exitStatus), retry(retry), stop(std::move(stop)) {}
  int exitStatus;    // 0, 255, or 137 (killed: no result)
  bool retry;        // the result's "retry" for 255
  std::string stop;  // the result's stop text
};

// tarVek and the commands, scripted. The file's one booking is stored by the first run that gets
// to it (the database keeps it); a run lists its day only when it stores it, and empties the list
// first unless the list's mark (LIST.run) says an earlier run was cut short, as tarVek does.
class ScriptedLauncher final : public spool::Launcher {
 public:
  ScriptedLauncher(KillSwitch& kills, std::vector<ScriptedRun> runs, std::vector<int> thenEnds)
      : kills_(kills), runs_(std::move(runs)), thenEnds_(std::move(thenEnds)) {}

  bool held = false;                  // an earlier run holds the list
  std::set<std::string> storedFiles;  // the files whose bookings the database holds
  int tarvekRuns = 0;
  int finishedRuns = 0;                  // runs that ended with 0
  bool ranAfterFinish = false;           // a run after one that finished: must never happen
  std::vector<std::string> listsHanded;  // what the recalculation step read, each time
  std::vector<std::string> failureArguments;

  bool listHeldByAnotherRun(const std::string&) override { return held; }
  bool listOfAFinishedRun(const std::string& list) override {
    return spool::exists(list) && !spool::exists(list + ".run");
  }
  spool::ProgramEnd runTarvek(const spool::TarvekRun& run) override {
    if (finishedRuns > 0) ranAfterFinish = true;
    const ScriptedRun script = runs_[std::min<std::size_t>(tarvekRuns, runs_.size() - 1)];
    ++tarvekRuns;
    if (!spool::exists(run.list + ".run")) writeText(run.list, "");
    writeText(run.list + ".run", "");
    writeText(run.out, "out\n");
    writeText(run.err, "err\n");
    kills_.step("run started");
    if (storedFiles.insert(run.name).second) {
      std::ofstream(run.list, std::ios::app | std::ios::binary) << "day of " << run.name << "\n";
      kills_.step("run stored its booking");
    }
    spool::ProgramEnd end;
    end.exitStatus = script.exitStatus;
    if (script.exitStatus == 137) return end;  // killed: no result
    end.result.readable = true;
    end.result.exitStatus = script.exitStatus;
    end.result.retry = script.retry;
    end.result.stopText = script.stop;
    writeText(run.result, "{}\n");
    if (script.exitStatus == 0) {
      fs::remove(run.list + ".run");
      ++finishedRuns;
    }
    kills_.step("run ended");
    return end;
  }
  spool::ProgramEnd runCommand(const spool::CommandRun& run) override {
    spool::ProgramEnd end;
    if (run.command[0] == "on-failure") {
      failureArguments.push_back(run.argument);
      end.exitStatus = 0;
      return end;
    }
    listsHanded.push_back(readText(run.argument));
    end.exitStatus = thenEnds_.empty() ? 0 : thenEnds_.front();
    if (!thenEnds_.empty()) thenEnds_.erase(thenEnds_.begin());
    kills_.step("recalculation step ended");
    return end;
  }

 private:
  KillSwitch& kills_;
  std::vector<ScriptedRun> runs_;
  std::vector<int> thenEnds_;
};

// A spool folder with one file in work/, and the walks over it.

// The inbox and the loop of drain

// The inbox, scripted: files by name with their bytes, all settled, taken in their order; claim
// writes the file at its path in work/; reject writes what it was at its path in failed/.
class ScriptedInbox final : public spool::Inbox {
 public:
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> claimed, rejected;
  spool::InboxLook look() override {
    spool::InboxLook look;
    look.waiting = files.size();
    if (!files.empty()) look.next = files.front().first;
    return look;
  }
  StepResult claim(const std::string& name, const std::string& path) override {
    EXPECT_EQ(name, files.front().first);
    writeText(path, files.front().second);
    files.erase(files.begin());
    claimed.push_back(name);
    return StepResult();
  }
  StepResult reject(const std::string& name, const std::string& path) override {
    rejected.push_back(name);
    writeText(path, "what it was\n");
    return StepResult();
  }
  void waitForChange(int) override {}
};

// A drain over a scripted inbox and launcher: the file left in work/ first, then the inbox's files
// in turn, each walked to its end; a failed file does not stop the others, and a file left for a

}  // namespace scripted_spool
