// The walk of a file through work/ (spool/walk.h), rule by rule: a scripted launcher stands in for
// tarVek and the spool's commands, keeping what a database would (whether the file's bookings are
// stored), and work/, done/ and failed/ are real folders in a temporary one. No process is
// started: each case takes milliseconds. A scripted kill stops the walk after any of its durable
// steps, or the run in the middle; a new walk over what was left must end as one without the kill.
// spool_test.cpp runs whole spools with the built programs.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "spool/spool_files.h"
#include "spool/walk.h"
#include "tarvekSQL/booking_file.h"
#include "tests/support/process.h"
#include "tests/support/scripted_spool.h"

namespace {

using namespace scripted_spool;

// A spool folder with one file in work/, and the walks over it, each as a spool that starts anew
// makes it.
class WalkSetting {
 public:
  explicit WalkSetting(const std::string& bookings = "booking 1\n") : folders_(dir_.path()) {
    for (const std::string& folder : {folders_.work, folders_.done, folders_.failed}) {
      fs::create_directories(folder);
    }
    writeText(folders_.work + "/a.txt", bookings);
    options_.thenCommand = {"then"};
    options_.onFailureCommand = {"on-failure"};
  }
  spool::Options& options() { return options_; }
  const spool::SpoolFolders& folders() const { return folders_; }

  // One walk, as a spool that starts anew makes it: the file in work/ walked once.
  spool::WalkOutcome walkOnce(ScriptedLauncher& launcher, KillSwitch& kills) {
    spool::FileWalk walk(folders_, options_, launcher, counters_, [](const std::string&) {});
    walk.afterEachDurableStep([&kills](const char* step) { kills.step(step); });
    const std::string name = walk.fileInWork();
    EXPECT_EQ(name, "a.txt");
    return walk.walk(name);
  }
  // Walks until work/ is empty (each walk a new spool); the outcome of the last walk.
  spool::WalkOutcome walkToTheEnd(ScriptedLauncher& launcher, KillSwitch& kills) {
    spool::WalkOutcome outcome = spool::WalkOutcome::kRetry;
    for (int walks = 0; walks < 8; ++walks) {
      spool::FileWalk walk(folders_, options_, launcher, counters_, [](const std::string&) {});
      walk.afterEachDurableStep([&kills](const char* step) { kills.step(step); });
      const std::string name = walk.fileInWork();
      if (name.empty()) return outcome;
      outcome = walk.walk(name);
    }
    ADD_FAILURE() << "the file is still in work/ after 8 walks";
    return outcome;
  }

  // The file's path in done/DATE/, empty when it is not there.
  std::string inDone(const std::string& name = "a.txt") const {
    for (const fs::directory_entry& day : fs::directory_iterator(folders_.done)) {
      if (fs::exists(day.path() / name)) return (day.path() / name).string();
    }
    return "";
  }
  std::vector<std::string> namesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  const spool::Counters& counters() const { return counters_; }

 private:
  TempDir dir_;
  spool::SpoolFolders folders_;
  spool::Options options_;
  spool::Counters counters_;
};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// ---------------------------------------------------------------------------------------------
// The rules, one walk or two each

TEST(SpoolWalkTest, TheRules) {
  using spool::WalkOutcome;
  struct Case {
    const char* name;
    std::vector<ScriptedRun> runs;
    std::vector<int> thenEnds;
    std::vector<WalkOutcome> outcomes;  // of each walk in turn
    int tarvekRuns;
    int recalculations;
    bool done;  // else failed
  } cases[] = {
      {"a run that finishes is handed on and done", {{0}}, {}, {WalkOutcome::kDone}, 1, 1, true},
      {"a run that cannot succeed hands on the days it stored and fails",
       {{255, false, "booking 2: the insert failed"}},
       {},
       {WalkOutcome::kFailed},
       1,
       1,
       false},
      {"a failed file's days are handed on, as often as the step takes, before it fails",
       {{255, false, "booking 2: the insert failed"}},
       {3, 0},
       {WalkOutcome::kRetry, WalkOutcome::kFailed},
       1,
       2,
       false},
      {"a run that may succeed later is tried again",
       {{255, true, "connect: no listener"}, {0}},
       {},
       {WalkOutcome::kRetry, WalkOutcome::kDone},
       2,
       1,
       true},
      {"a run killed without a result is tried again",
       {{137}, {0}},
       {},
       {WalkOutcome::kRetry, WalkOutcome::kDone},
       2,
       1,
       true},
      {"a failing recalculation step is tried again alone",
       {{0}},
       {3, 3, 0},
       {WalkOutcome::kRetry, WalkOutcome::kRetry, WalkOutcome::kDone},
       1,
       3,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkSetting setting;
    KillSwitch kills;
    ScriptedLauncher launcher(kills, c.runs, c.thenEnds);
    for (WalkOutcome expected : c.outcomes) {
      EXPECT_EQ(setting.walkOnce(launcher, kills), expected);
    }
    EXPECT_EQ(launcher.tarvekRuns, c.tarvekRuns);
    EXPECT_FALSE(launcher.ranAfterFinish);
    ASSERT_EQ(launcher.listsHanded.size(), static_cast<std::size_t>(c.recalculations));
    for (const std::string& list : launcher.listsHanded) EXPECT_EQ(list, "day of a.txt\n");
    EXPECT_EQ(setting.namesIn(setting.folders().work), std::vector<std::string>{});
    if (c.done) {
      const std::string done = setting.inDone();
      ASSERT_FALSE(done.empty());
      for (const char* record : {".list", ".out", ".err", ".json"}) {
        EXPECT_TRUE(fs::exists(done + record)) << record;
      }
      EXPECT_EQ(readText(done + ".list"), "day of a.txt\n");
      EXPECT_EQ(setting.counters().filesDone, 1u);
      EXPECT_TRUE(launcher.failureArguments.empty());
    } else {
      const std::string failed = setting.folders().failed + "/a.txt";
      EXPECT_EQ(readText(failed + ".reason"), c.runs[0].stop + "\n");
      EXPECT_EQ(launcher.failureArguments, std::vector<std::string>{failed + ".json"});
      EXPECT_EQ(setting.counters().filesFailed, 1u);
    }
  }
}

// A file whose last line is cut short is never run: it fails with the reason that says so, and
// the failure command gets the reason, there being no result.
TEST(SpoolWalkTest, AFileCutShortFailsWithoutARun) {
  WalkSetting setting("booking 1\nboo");
  KillSwitch kills;
  ScriptedLauncher launcher(kills, {{0}}, {});
  EXPECT_EQ(setting.walkOnce(launcher, kills), spool::WalkOutcome::kFailed);
  EXPECT_EQ(launcher.tarvekRuns, 0);
  const std::string failed = setting.folders().failed + "/a.txt";
  EXPECT_EQ(readText(failed + ".reason"), std::string(kLastLineCutText) + "\n");
  EXPECT_EQ(launcher.failureArguments, std::vector<std::string>{failed + ".reason"});
}

// A run of an earlier spool that still holds the list is let finish: no run, a retry.
TEST(SpoolWalkTest, AListHeldByAnEarlierRunIsWaitedFor) {
  WalkSetting setting;
  KillSwitch kills;
  ScriptedLauncher launcher(kills, {{0}}, {});
  launcher.held = true;
  EXPECT_EQ(setting.walkOnce(launcher, kills), spool::WalkOutcome::kRetry);
  EXPECT_EQ(launcher.tarvekRuns, 0);
  launcher.held = false;
  EXPECT_EQ(setting.walkOnce(launcher, kills), spool::WalkOutcome::kDone);
  EXPECT_EQ(launcher.tarvekRuns, 1);
}

// Without a recalculation step a finished run goes to done/ at once; a name taken there gets .1,
// the file before it kept.
TEST(SpoolWalkTest, WithoutARecalculationStepAndUnderATakenName) {
  WalkSetting setting;
  setting.options().thenCommand.clear();
  KillSwitch kills;
  ScriptedLauncher launcher(kills, {{0}}, {});
  EXPECT_EQ(setting.walkOnce(launcher, kills), spool::WalkOutcome::kDone);
  EXPECT_TRUE(launcher.listsHanded.empty());
  writeText(setting.folders().work + "/a.txt", "booking 1\n");
  launcher.finishedRuns = 0;  // a new file under the same name
  EXPECT_EQ(setting.walkOnce(launcher, kills), spool::WalkOutcome::kDone);
  EXPECT_FALSE(setting.inDone("a.txt").empty());
  EXPECT_FALSE(setting.inDone("a.txt.1").empty());
  EXPECT_FALSE(setting.inDone("a.txt.1.list").empty());
}

// ---------------------------------------------------------------------------------------------
// Killed at every step

// For each way of a file, the walk is killed at each of its steps in turn (the durable steps of
// the walk and, within a run, after it stored its booking), and new walks go on from what is left:
// the file ends in the folder the walk without a kill takes it to, once, with its records; tarVek
// never runs again after a run that finished; and every list the recalculation step is given holds
// the file's day.
TEST(SpoolWalkTest, KilledAtEveryStepTheFileEndsWhereItShould) {
  struct Case {
    const char* name;
    std::vector<ScriptedRun> runs;
    std::vector<int> thenEnds;
    bool done;
  } cases[] = {
      {"done", {{0}}, {}, true},
      {"failed", {{255, false, "booking 2: the insert failed"}}, {}, false},
      {"failed, the recalculation step failing once",
       {{255, false, "booking 2: the insert failed"}},
       {3, 0},
       false},
      {"retried, then done", {{255, true, "connect: no listener"}, {0}}, {}, true},
      {"the recalculation step failing once", {{0}}, {3, 0}, true},
  };
  for (const Case& c : cases) {
    // The steps of the walk without a kill.
    int steps = 0;
    {
      WalkSetting setting;
      KillSwitch kills;
      ScriptedLauncher launcher(kills, c.runs, c.thenEnds);
      setting.walkToTheEnd(launcher, kills);
      steps = kills.steps;
      ASSERT_GT(steps, 3) << c.name;
    }
    for (int killAt = 1; killAt <= steps; ++killAt) {
      WalkSetting setting;
      KillSwitch kills;
      kills.killAt = killAt;
      ScriptedLauncher launcher(kills, c.runs, c.thenEnds);
      try {
        setting.walkToTheEnd(launcher, kills);
      } catch (const Killed&) {
      }
      const std::string killedAt = kills.names.empty() ? "" : kills.names.back();
      SCOPED_TRACE(std::string(c.name) + ", killed after step " + std::to_string(killAt) + " (" +
                   killedAt + "); steps: " + joined(kills.names));
      kills.killAt = 0;
      setting.walkToTheEnd(launcher, kills);
      EXPECT_EQ(setting.namesIn(setting.folders().work), std::vector<std::string>{});
      EXPECT_FALSE(launcher.ranAfterFinish);
      EXPECT_EQ(launcher.storedFiles, std::set<std::string>{"a.txt"});
      for (const std::string& list : launcher.listsHanded) EXPECT_EQ(list, "day of a.txt\n");
      const std::string done = setting.inDone();
      const std::string failed = setting.folders().failed + "/a.txt";
      if (c.done) {
        ASSERT_FALSE(done.empty());
        EXPECT_FALSE(launcher.listsHanded.empty());
        EXPECT_EQ(readText(done + ".list"), "day of a.txt\n");
        EXPECT_EQ(readText(done), "booking 1\n");
        EXPECT_FALSE(fs::exists(failed));
      } else {
        EXPECT_TRUE(done.empty());
        EXPECT_EQ(readText(failed), "booking 1\n");
        EXPECT_EQ(readText(failed + ".reason"), c.runs[0].stop + "\n");
        EXPECT_EQ(readText(failed + ".list"), "day of a.txt\n");
        EXPECT_FALSE(launcher.listsHanded.empty());
        EXPECT_LE(launcher.failureArguments.size(), 1u);
      }
      // Nothing of the file is left twice: one file and one of each record in its folder.
      const std::vector<std::string> kept = setting.namesIn(
          c.done ? fs::path(done).parent_path().string() : setting.folders().failed);
      for (const std::string& name : kept) {
        EXPECT_TRUE(spool::startsWith(name, "a.txt")) << name;
        EXPECT_FALSE(spool::startsWith(name, "a.txt.1")) << name;
      }
    }
  }
}

// What an inbox cannot give to a run goes to failed/ with its reason, and the failure command is
// given the reason.
TEST(SpoolWalkTest, WhatTheInboxCannotGiveToARunFails) {
  WalkSetting setting;
  KillSwitch kills;
  ScriptedLauncher launcher(kills, {{0}}, {});
  ScriptedInbox inbox;
  spool::Counters counters;
  spool::FileWalk walk(setting.folders(), setting.options(), launcher, counters,
                       [](const std::string&) {});
  walk.reject(inbox, "link.txt", "a symbolic link, which the spool never follows");
  const std::string failed = setting.folders().failed + "/link.txt";
  EXPECT_EQ(inbox.rejected, std::vector<std::string>{"link.txt"});
  EXPECT_EQ(readText(failed + ".reason"), "a symbolic link, which the spool never follows\n");
  EXPECT_EQ(launcher.failureArguments, std::vector<std::string>{failed + ".reason"});
  EXPECT_EQ(counters.filesFailed, 1u);
  EXPECT_TRUE(walk.anyFailed());
}

}  // namespace
