// The loop of drain (spool/spool_loop.h) over a scripted inbox and launcher: which file is taken
// when, and the exit status. No process is started; spool_test.cpp runs whole spools.
#include "spool/spool_loop.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/scripted_spool.h"

namespace {

using namespace scripted_spool;

// A drain over a scripted inbox and launcher: the file left in work/ first, then the inbox's files
// in turn, each walked to its end; a failed file does not stop the others, and a file left for a
// retry ends the drain with it still in work/ and nothing more claimed.
TEST(SpoolLoopTest, ADrainTakesTheFileInWorkFirstThenTheInboxInTurn) {
  struct Case {
    const char* name;
    bool fileInWork;  // work/a.txt is there from an earlier spool
    std::vector<ScriptedRun> runs;
    int exitStatus;
    std::vector<std::string> claimed;
    std::vector<std::string> done, failed, inWork;
  } cases[] = {
      {"two files done", false, {{0}}, 0, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}, {}, {}},
      {"the file in work/ first", true, {{0}}, 0, {"b.txt"}, {"a.txt", "b.txt"}, {}, {}},
      {"one fails, the next is done",
       false,
       {{255, false, "booking 1: the insert failed"}, {0}},
       1,
       {"a.txt", "b.txt"},
       {"b.txt"},
       {"a.txt", "a.txt.err", "a.txt.json", "a.txt.list", "a.txt.list.run", "a.txt.out",
        "a.txt.reason"},
       {}},
      {"a retry ends the drain",
       false,
       {{255, true, "connect: no listener"}},
       75,
       {"a.txt"},
       {},
       {},
       {"a.txt", "a.txt.err", "a.txt.json", "a.txt.list", "a.txt.list.run", "a.txt.out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const spool::SpoolFolders folders(dir.path());
    for (const std::string& folder : {folders.work, folders.done, folders.failed}) {
      fs::create_directories(folder);
    }
    ScriptedInbox inbox;
    if (c.fileInWork) {
      writeText(folders.work + "/a.txt", "booking 1\n");
    } else {
      inbox.files.emplace_back("a.txt", "booking 1\n");
    }
    inbox.files.emplace_back("b.txt", "booking 2\n");
    spool::Options options;
    options.thenCommand = {"then"};
    options.onFailureCommand = {"on-failure"};
    KillSwitch kills;
    ScriptedLauncher launcher(kills, c.runs, {});
    spool::SpoolLoop loop(folders, options, false);
    EXPECT_EQ(loop.run(inbox, launcher), c.exitStatus);
    EXPECT_EQ(inbox.claimed, c.claimed);
    std::vector<std::string> done;
    for (const fs::directory_entry& day : fs::directory_iterator(folders.done)) {
      for (const fs::directory_entry& file : fs::directory_iterator(day.path())) {
        const std::string name = file.path().filename().string();
        if (name.find('.', name.find('.') + 1) == std::string::npos) done.push_back(name);
      }
    }
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(namesIn(folders.failed), c.failed);
    EXPECT_EQ(namesIn(folders.work), c.inWork);
    // Each file done had its own days handed on.
    for (const std::string& name : c.done) {
      EXPECT_NE(std::find(launcher.listsHanded.begin(), launcher.listsHanded.end(),
                          "day of " + name + "\n"),
                launcher.listsHanded.end())
          << name;
    }
  }
}

}  // namespace
