// The platform layer's calls of the spool, on the platform the test runs on: a child started with
// its arguments, environment and output files, waited for and asked to stop; renames, folders
// made, listed and watched. The child is this test program itself, started with --act-as-child,
// so that the same test runs on POSIX systems and, under Wine or on Windows, on Windows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tests/support/process.h"

namespace {

constexpr const char* kActAsChild = "--act-as-child";

// The child's ways, chosen by its first argument after --act-as-child:
//   report STATUS ARGUMENT...   writes each ARGUMENT as <ARGUMENT> on a line of standard output,
//                               the test's variables and what standard input gave on standard
//                               error, and exits with STATUS (a number, -1 among them)
//   await-stop READY QUIET      watches for stop requests and the folder QUIET, makes the file
//                               READY, and waits in awaitFolderChange until a stop request ends
//                               the wait: writes "stopped by N" and exits with 3 (99 when the
//                               wait ended otherwise)
int actAsChild(int argc, char** argv) {
  const std::string way = argc > 2 ? argv[2] : "";
  if (way == "report" && argc > 3) {
    for (int i = 4; i < argc; ++i) std::printf("<%s>\n", argv[i]);
    for (const char* name :
         {"TARVEK_SPOOL_TEST_ADDED", "TARVEK_SPOOL_TEST_REPLACED", "TARVEK_SPOOL_TEST_INHERITED"}) {
      const char* value = std::getenv(name);
      std::fprintf(stderr, "%s=%s\n", name, value != nullptr ? value : "(unset)");
    }
    std::fprintf(stderr, "input: %s\n", std::getchar() == EOF ? "empty" : "not empty");
    return std::atoi(argv[3]);
  }
  if (way == "await-stop" && argc == 5) {
    platform::watchForStopRequests();
    void* watch = platform::watchFolder(argv[4]);
    std::FILE* ready = std::fopen(argv[3], "wb");
    if (watch == nullptr || ready == nullptr) return 98;
    std::fclose(ready);
    // Nothing changes in the quiet folder: a stop request ends the wait, long before its time.
    platform::awaitFolderChange(watch, 300000);
    platform::unwatchFolder(watch);
    std::printf("stopped by %d\n", platform::stopRequest());
    return platform::stopRequest() != 0 ? 3 : 99;
  }
  std::fprintf(stderr, "unknown child's way\n");
  return 97;
}

// This test program, by the path that programFolder gives (without .exe on Windows: startChild
// adds it).
std::string thisProgram() { return platform::programFolder() + "/platform_spool_test"; }

// The lines of text, without the CR that Windows writes before each LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Runs the child in its report way and returns its exit status, or -1 after a test failure.
int runReportingChild(const TempDir& dir, const std::string& status,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> childArguments = {kActAsChild, "report", status};
  childArguments.insert(childArguments.end(), arguments.begin(), arguments.end());
  platform::ChildProcess child;
  std::string reason;
  if (!platform::startChild(thisProgram(), childArguments, extraEnvironment, dir.file("out"),
                            dir.file("err"), &child, &reason)) {
    ADD_FAILURE() << "startChild: " << reason;
    return -1;
  }
  EXPECT_GT(child.id, 0);
  int exitStatus = -1;
  if (!platform::waitChild(child, -1, &exitStatus)) ADD_FAILURE() << "waitChild without an end";
  return exitStatus;
}

TEST(StartChild, GivesTheChildItsArgumentsEnvironmentAndFiles) {
  TempDir dir;
  setEnvironment("TARVEK_SPOOL_TEST_INHERITED", "from the parent");
  setEnvironment("TARVEK_SPOOL_TEST_REPLACED", "the parent's");
  // Arguments as a command line must carry them on Windows: blanks, quotes, backslashes before a
  // quote and at the end, an empty one.
  const std::vector<std::string> arguments = {
      "plain",    "two words", "",       "a\"quote",   "\"",        "back\\slash",
      "end\\",    "end \\",    "\\\\\"", "tab\there",  "C:\\a b\\", "--settings=x y",
      "a\\\\b c", "\\\"\\",    "%PATH%", "semi;colon", "100%",      "*.txt"};
  const int exitStatus = runReportingChild(
      dir, "7", arguments,
      {"TARVEK_SPOOL_TEST_ADDED=a value = with equals", "TARVEK_SPOOL_TEST_REPLACED=the child's"});
  EXPECT_EQ(exitStatus, 7);
  const std::vector<std::string> out = linesOf(readFile(dir.file("out")));
  ASSERT_EQ(out.size(), arguments.size()) << readFile(dir.file("out"));
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(out[i], "<" + arguments[i] + ">") << "argument " << i;
  }
  const std::vector<std::string> expectedErr = {
      "TARVEK_SPOOL_TEST_ADDED=a value = with equals", "TARVEK_SPOOL_TEST_REPLACED=the child's",
      "TARVEK_SPOOL_TEST_INHERITED=from the parent", "input: empty"};
  EXPECT_EQ(linesOf(readFile(dir.file("err"))), expectedErr);
  unsetEnvironment("TARVEK_SPOOL_TEST_INHERITED");
  unsetEnvironment("TARVEK_SPOOL_TEST_REPLACED");
}

TEST(StartChild, EmptiesOutputFilesThatExist) {
  TempDir dir;
  writeFile(dir.file("out"), "an earlier run's output, longer than this one's\n");
  writeFile(dir.file("err"), "an earlier run's error output, longer than this one's\n");
  EXPECT_EQ(runReportingChild(dir, "0", {"x"}, {}), 0);
  EXPECT_EQ(linesOf(readFile(dir.file("out"))), std::vector<std::string>{"<x>"});
  EXPECT_EQ(linesOf(readFile(dir.file("err"))).size(), 4u) << readFile(dir.file("err"));
}

TEST(WaitChild, GivesTheExitStatusAsAByte) {
  struct Case {
    const char* exitCode;
    int exitStatus;
  };
  const Case cases[] = {{"0", 0}, {"1", 1}, {"42", 42}, {"255", 255}, {"-1", 255}, {"256", 0}};
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_EQ(runReportingChild(dir, c.exitCode, {}, {}), c.exitStatus) << "exit " << c.exitCode;
  }
}

TEST(StartChild, RefusesAProgramThatIsNotThere) {
  TempDir dir;
  platform::ChildProcess child;
  std::string reason;
  EXPECT_FALSE(platform::startChild(dir.file("no-such-program"), {}, {}, dir.file("out"),
                                    dir.file("err"), &child, &reason));
  EXPECT_FALSE(reason.empty());
}

TEST(AskChildToStop, EndsTheChildsWaitAsATerminationRequestDoes) {
  TempDir dir;
  const std::string ready = dir.file("ready");
  ASSERT_TRUE(platform::makeFolders(dir.file("quiet")));
  void* watch = platform::watchFolder(dir.path());
  ASSERT_NE(watch, nullptr);
  platform::ChildProcess child;
  std::string reason;
  ASSERT_TRUE(platform::startChild(thisProgram(),
                                   {kActAsChild, "await-stop", ready, dir.file("quiet")}, {},
                                   dir.file("out"), dir.file("err"), &child, &reason))
      << reason;
  // The child is ready once it has made its file; a child that ended before is a failure.
  int exitStatus = -1;
  while (!fileExists(ready)) {
    ASSERT_FALSE(platform::waitChild(child, 0, &exitStatus))
        << "the child ended with " << exitStatus << ": " << readFile(dir.file("err"));
    platform::awaitFolderChange(watch, 1000);
  }
  platform::unwatchFolder(watch);
  EXPECT_FALSE(platform::waitChild(child, 0, &exitStatus)) << "the child did not wait";
  platform::askChildToStop(child);
  // Bounded, so that a request that never arrives fails the test instead of hanging it.
  ASSERT_TRUE(platform::waitChild(child, 120000, &exitStatus)) << "the child did not stop";
  EXPECT_EQ(exitStatus, 3) << readFile(dir.file("out")) << readFile(dir.file("err"));
  const std::vector<std::string> out = linesOf(readFile(dir.file("out")));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("stopped by ") && out[0] != "stopped by 0") << out[0];
}

TEST(ProgramFolder, HoldsThisProgram) {
  const std::string folder = platform::programFolder();
  EXPECT_TRUE(platform::isFolder(folder.c_str())) << folder;
  EXPECT_TRUE(platform::isRegularFile(thisProgram().c_str()) ||
              platform::isRegularFile((thisProgram() + ".exe").c_str()))
      << folder;
}

TEST(RenamePath, RenamesAndReplaces) {
  struct Case {
    const char* what;
    bool fromExists;
    bool toExists;
    bool renamed;
  };
  const Case cases[] = {
      {"to a new name", true, false, true},
      {"over a file", true, true, true},
      {"of nothing", false, false, false},
      {"of nothing over a file", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.fromExists) writeFile(dir.file("from"), "the new content");
    if (c.toExists) writeFile(dir.file("to"), "the old content, which is longer");
    const platform::SystemResult renamed = platform::renamePath(dir.file("from"), dir.file("to"));
    EXPECT_EQ(renamed.ok(), c.renamed);
    // A failure says why, from the call itself.
    if (!c.renamed) {
      EXPECT_TRUE(renamed.isNotFound()) << renamed.text();
    }
    EXPECT_FALSE(fileExists(dir.file("from")));
    EXPECT_EQ(fileExists(dir.file("to")), c.fromExists || c.toExists);
    const char* content = c.fromExists ? "the new content" : "the old content, which is longer";
    if (c.fromExists || c.toExists) {
      EXPECT_EQ(readFile(dir.file("to")), content);
    }
  }
}

TEST(RenamePath, MovesAFileIntoAnotherFolder) {
  TempDir dir;
  ASSERT_TRUE(platform::makeFolders(dir.file("done/2024-05-01")));
  writeFile(dir.file("bookings.txt"), "bookings");
  EXPECT_TRUE(platform::renamePath(dir.file("bookings.txt"), dir.file("done/2024-05-01/b.txt")));
  EXPECT_EQ(readFile(dir.file("done/2024-05-01/b.txt")), "bookings");
}

TEST(MakeFolders, MakesMissingParentsAndRefusesAFile) {
  struct Case {
    const char* folder;
    bool made;
  };
  const Case cases[] = {
      {"one", true},     {"one/two/three", true}, {"one/two/three/", true},
      {"a-file", false}, {"a-file/below", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    writeFile(dir.file("a-file"), "x");
    EXPECT_EQ(platform::makeFolders(dir.file(c.folder)).ok(), c.made);
    EXPECT_EQ(platform::isFolder(dir.file(c.folder).c_str()), c.made);
    // A second time: there already.
    EXPECT_EQ(platform::makeFolders(dir.file(c.folder)).ok(), c.made);
  }
}

TEST(SyncFolder, SyncsAFolderAndRefusesWhatIsNone) {
  TempDir dir;
  EXPECT_TRUE(platform::syncFolder(dir.path()));
  EXPECT_FALSE(platform::syncFolder(dir.file("missing")));
}

TEST(ListFolder, GivesEachEntryWithItsKindSizeAndTime) {
  TempDir dir;
  const long long before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  writeFile(dir.file("bookings.txt"), "12345");
  writeFile(dir.file("empty"), "");
  ASSERT_TRUE(platform::makeFolders(dir.file("sub")));
  std::error_code error;
  std::filesystem::create_symlink(dir.file("bookings.txt"), dir.file("link"), error);
  const bool linked = !error;

  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::listFolder(dir.path(), &entries));
  EXPECT_EQ(entries.size(), linked ? 4u : 3u);
  const long long minute = 60LL * 1000 * 1000 * 1000;
  for (const platform::FolderEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    if (entry.name == "bookings.txt" || entry.name == "empty") {
      EXPECT_EQ(entry.kind, platform::PathKind::kRegular);
      EXPECT_FALSE(entry.isLink);
      EXPECT_EQ(entry.size, entry.name == "empty" ? 0u : 5u);
      // Since the epoch in nanoseconds: within a minute of the clock (file systems keep times
      // less finely than the clock).
      EXPECT_GT(entry.modifiedNanoseconds, before - minute);
      EXPECT_LT(entry.modifiedNanoseconds, before + minute);
    } else if (entry.name == "sub") {
      EXPECT_EQ(entry.kind, platform::PathKind::kOther);
      EXPECT_FALSE(entry.isLink);
    } else if (entry.name == "link") {
      EXPECT_EQ(entry.kind, platform::PathKind::kOther);
      EXPECT_TRUE(entry.isLink);
    } else {
      ADD_FAILURE() << "an entry that is not there";
    }
  }
  ASSERT_TRUE(platform::listFolder(dir.file("sub"), &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(platform::listFolder(dir.file("missing"), &entries));
  EXPECT_FALSE(platform::listFolder(dir.file("bookings.txt"), &entries));
}

TEST(WatchFolder, ReportsWhatArrivesOrChanges) {
  struct Case {
    const char* what;
    void (*change)(const TempDir& dir);
  };
  const Case cases[] = {
      {"a file made", [](const TempDir& dir) { writeFile(dir.file("watched/new"), "x"); }},
      {"a file renamed into it",
       [](const TempDir& dir) {
         EXPECT_TRUE(platform::renamePath(dir.file("outside"), dir.file("watched/arrived")));
       }},
      {"a file written to",
       [](const TempDir& dir) {
         platform::FileHandle file = platform::openForAppend(dir.file("watched/old").c_str());
         ASSERT_NE(file, platform::kNoFile);
         EXPECT_TRUE(platform::writeAll(file, "more", 4));
         platform::closeFile(file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(platform::makeFolders(dir.file("watched")));
    writeFile(dir.file("watched/old"), "old");
    writeFile(dir.file("outside"), "outside");
    void* watch = platform::watchFolder(dir.file("watched"));
    ASSERT_NE(watch, nullptr);
    // Nothing happens in it.
    EXPECT_FALSE(platform::awaitFolderChange(watch, 0));
    EXPECT_FALSE(platform::awaitFolderChange(watch, 50));
    // A change made before the wait is reported by it.
    c.change(dir);
    EXPECT_TRUE(platform::awaitFolderChange(watch, 120000));
    platform::unwatchFolder(watch);
  }
}

TEST(WatchFolder, RefusesAFolderThatIsNotThere) {
  TempDir dir;
  EXPECT_EQ(platform::watchFolder(dir.file("missing")), nullptr);
}

TEST(ServiceManager, IsSilentWithoutOne) {
  unsetEnvironment("NOTIFY_SOCKET");
  unsetEnvironment("WATCHDOG_USEC");
  platform::notifyServiceManager("READY=1");
  EXPECT_EQ(platform::watchdogMicroseconds(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kActAsChild) == 0) return actAsChild(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
