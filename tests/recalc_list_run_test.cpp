// The run's hold on its recalculation list, end to end: the mark of an unfinished run and a mark
// that cannot be made, the lock against a second run, and the paths that must never be used as the
// list.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/run_fixture.h"

namespace {

const std::string kDone = "tarVek: Fertig.\n";

std::string markOf(const RunSetting& setting) { return setting.recalcPath() + ".run"; }

std::string booking(int pnr, const std::string& date = "01.02.2024") {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", pnr);
  return bookingLine("VELMORANT", text, date, "07:30", "1", "K01");
}

// Starts a run of 150 new bookings and, once it has marked its list, a second run on the list
// named by secondName; the second must refuse to start, naming the first run's process id when
// namesPid (its mark is found only through the list's own path), and the first must list every
// day.
void runSecondRunBesideTheFirst(std::string (*secondName)(const RunSetting&), bool namesPid) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines;
  for (int pnr = 1; pnr <= 150; ++pnr) lines.push_back(booking(pnr));
  setting.writeBookings(lines);
  writeFile(setting.recalcPath(), "");
  std::string listName = secondName(setting);

  // The first run takes 15 ms per booking; the second starts once the first has marked the list.
  ProgramResult first;
  std::thread firstRun([&] { first = setting.run(); });
  std::string pid;
  for (int waited = 0; waited < 1000 && pid.empty(); ++waited) {
    std::string mark = readFile(markOf(setting));
    if (!mark.empty() && mark.back() == '\n') pid = mark.substr(0, mark.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A settings file that does not exist: a second run that connected before it looked at the
  // list would say so.
  ProgramResult second = runProgram(builtProgram("tarVek"), {setting.bookingPath() + ".missing.ini",
                                                             setting.bookingPath(), listName});
  std::string listDuringFirst = readFile(setting.recalcPath());
  firstRun.join();

  ASSERT_FALSE(pid.empty()) << "the first run never marked the list";
  EXPECT_EQ(second.exitStatus, 255);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find(namesPid ? "in use by the run with process id " + pid : "in use by"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("connect"), std::string::npos) << second.err;

  EXPECT_EQ(first.exitStatus, 0) << first.err;
  std::string expected;
  for (const std::string& line : lines) expected += listLine(line);
  EXPECT_EQ(readFile(setting.recalcPath()), expected);
  EXPECT_EQ(expected.compare(0, listDuringFirst.size(), listDuringFirst), 0);
  EXPECT_FALSE(fileExists(markOf(setting)));
}

TEST(UnfinishedRunTest, ListOfAnUnfinishedRunIsKeptAndAppendedTo) {
  RunSetting setting({"VELMORANT"});
  const std::string earlier = "VELMORANT           ,00000009,31.01.2024\r\n";
  writeFile(setting.recalcPath(), earlier);
  writeFile(markOf(setting), "4242\n");
  setting.writeBookings({booking(1)});
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(readFile(setting.recalcPath()), earlier + listLine(booking(1)));
  EXPECT_NE(result.err.find("process id 4242 did not finish"), std::string::npos) << result.err;
  // The run finished, so its mark is gone, and the run after it empties the list as usual.
  EXPECT_FALSE(fileExists(markOf(setting)));
  ProgramResult next = setting.run();
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(readFile(setting.recalcPath()), "");
  EXPECT_EQ(next.err.find("did not finish"), std::string::npos) << next.err;
}

TEST(UnfinishedRunTest, StoppedRunLeavesItsMarkAndTheRerunKeepsItsLines) {
  RunSetting setting({"VELMORANT"});
  const std::string good = booking(1);
  const std::string bad = booking(2, "32.01.2024");
  const std::string later = booking(3);
  setting.writeBookings({good, bad, later});
  ProgramResult stopped = setting.run();
  ASSERT_EQ(stopped.exitStatus, 255);
  EXPECT_TRUE(fileExists(markOf(setting)));
  EXPECT_EQ(readFile(setting.recalcPath()), listLine(good));

  // The file is mended and run again: the first booking is a duplicate now, and its line stays.
  const std::string mended = booking(2);
  setting.writeBookings({good, mended, later});
  ProgramResult rerun = setting.run();
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(readFile(setting.recalcPath()), listLine(good) + listLine(mended) + listLine(later));
  EXPECT_FALSE(fileExists(markOf(setting)));
}

TEST(UnfinishedRunTest, RefusedConnectionLeavesTheMarksAsTheyWere) {
  RunSetting setting({"VELMORANT"}, "NICHTDA");
  writeFile(setting.recalcPath(), "old\r\n");
  setting.writeBookings({booking(1)});
  // No mark before: none after.
  ProgramResult refused = setting.run();
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_FALSE(fileExists(markOf(setting)));
  // The mark of an unfinished run stays for the run that can connect.
  writeFile(markOf(setting), "4242\n");
  refused = setting.run();
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_EQ(readFile(markOf(setting)), "4242\n");
  EXPECT_EQ(readFile(setting.recalcPath()), "old\r\n");
}

TEST(UnfinishedRunTest, ListThatIsNotARegularFileNeedsNoMark) {
  RunSetting setting({"VELMORANT"});
  setting.writeBookings({booking(1)});
  ProgramResult result = runProgram(builtProgram("tarVek"),
                                    {setting.settingsPath(), setting.bookingPath(), "/dev/null"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err.find("mark"), std::string::npos) << result.err;
  EXPECT_FALSE(fileExists("/dev/null.run"));
}

// Without its mark a list does not survive a kill: the rerun would empty it and lose the killed
// run's days. So a run whose mark cannot be made does not start.
TEST(UnfinishedRunTest, ListWithoutRoomForAMarkRefusesTheRun) {
  RunSetting setting({"VELMORANT"});
  setting.writeBookings({booking(1)});
  // A name of 255 bytes leaves no room for ".run": the list can be written, its mark cannot.
  std::string list = setting.databaseDir() + "/" + std::string(255, 'l');
  ProgramResult result =
      runProgram(builtProgram("tarVek"), {setting.settingsPath(), setting.bookingPath(), list});
  EXPECT_EQ(result.exitStatus, 255) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(
      result.err.find("cannot make the mark " + list + ".run of the recalculation list " + list +
                      " in the folder " + setting.databaseDir() + " (File name too long)"),
      std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("connect"), std::string::npos) << result.err;
  // The list that the run made for itself is gone again.
  EXPECT_FALSE(fileExists(list));
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"0"});
}

TEST(UnfinishedRunTest, FileThatIsNotAMarkIsLeftAloneAndRefusesTheRun) {
  RunSetting setting({"VELMORANT"});
  writeFile(setting.recalcPath(), "old\r\n");
  writeFile(markOf(setting), "notes of the operator\n");
  setting.writeBookings({booking(1)});
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(markOf(setting)), "notes of the operator\n");
  EXPECT_EQ(readFile(setting.recalcPath()), "old\r\n");
  EXPECT_NE(result.err.find("not a mark of this program"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("the run does not start"), std::string::npos) << result.err;
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"0"});
}

constexpr uid_t kNobody = 65534;

// Gives path and, for a folder, everything in it to the account nobody.
void giveToNobody(const std::string& path) {
  ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
  if (!std::filesystem::is_directory(path)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

// Runs tarVek with args as the account nobody (user and group 65534), as a service account runs
// it: the child of the test gives up root's rights before the program starts. Standard output and
// standard error are collected in files of dir. REQUIRES: the test runs as root.
ProgramResult runAsNobody(const std::vector<std::string>& args, const TempDir& dir) {
  const std::string program = builtProgram("tarVek");
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string outPath = dir.file("out");
  const std::string errPath = dir.file("err");
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ProgramResult result;
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "cannot create " << outPath << " or " << errPath;
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 ||
        setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out);
  close(err);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  result.exitStatus = waitForProgram(pid);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

TEST(UnfinishedRunTest, ListInAFolderWithoutWriteAccessRefusesTheRun) {
  // Root may write in any folder; the run must meet the folder as a service account does.
  if (geteuid() != 0) GTEST_SKIP() << "only root can start the run as another account";
  struct Case {
    const char* name;
    bool folderIsNobodys;  // else root's
    mode_t folderMode;
    bool refused;
  } cases[] = {
      {"a folder of root, mode 755", false, 0755, true},
      {"its own folder, mode 555", true, 0555, true},
      // The same setting with a folder that the account may write in: the run goes through.
      {"its own folder, mode 755", true, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSetting setting({"VELMORANT"});
    setting.writeBookings({booking(1)});
    // Everything of the run belongs to the account but the list's folder.
    giveToNobody(std::filesystem::path(setting.settingsPath()).parent_path());
    const std::string folder = setting.databaseDir() + "/../service";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string list = folder + "/tgb.txt";
    // Lines that the list holds already: a refused run leaves them as they are.
    const std::string earlier = "VELMORANT           ,00000009,31.01.2024\r\n";
    writeFile(list, earlier);
    giveToNobody(list);
    if (c.folderIsNobodys) giveToNobody(folder);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const std::string resolvedFolder = std::filesystem::canonical(folder).string();

    TempDir outputs;
    ProgramResult result =
        runAsNobody({setting.settingsPath(), setting.bookingPath(), list}, outputs);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    if (!c.refused) {
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(readFile(list), listLine(booking(1)));
      continue;
    }
    EXPECT_EQ(result.exitStatus, 255) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("in the folder " + resolvedFolder + " (Permission denied)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("the run does not start"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("connect"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(list), earlier);
    EXPECT_FALSE(fileExists(list + ".run"));
    EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"0"});
  }
}

TEST(UnfinishedRunTest, RerunThroughAnotherNameKeepsTheLines) {
  // The list of a killed run, named again through a symbolic link or a path of another form.
  struct Case {
    const char* name;
    std::string (*otherName)(const RunSetting&);
  } cases[] = {
      {"symbolic link",
       [](const RunSetting& s) {
         std::string link = s.databaseDir() + "/../other.txt";
         EXPECT_EQ(symlink(s.recalcPath().c_str(), link.c_str()), 0);
         return link;
       }},
      {"path through the folder itself",
       [](const RunSetting& s) { return s.databaseDir() + "/.././tgb.txt"; }},
  };
  for (const Case& c : cases) {
    RunSetting setting({"VELMORANT"});
    const std::string earlier = "VELMORANT           ,00000009,31.01.2024\r\n";
    writeFile(setting.recalcPath(), earlier);
    writeFile(markOf(setting), "4242\n");
    setting.writeBookings({booking(1)});
    ProgramResult result =
        runProgram(builtProgram("tarVek"),
                   {setting.settingsPath(), setting.bookingPath(), c.otherName(setting)});
    EXPECT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    EXPECT_EQ(readFile(setting.recalcPath()), earlier + listLine(booking(1))) << c.name;
    EXPECT_NE(result.err.find("process id 4242 did not finish"), std::string::npos)
        << c.name << ": " << result.err;
    EXPECT_FALSE(fileExists(markOf(setting))) << c.name;
  }
}

TEST(PlantedMarkTest, MarkThatIsNoRegularFileIsNeverFollowedAndRefusesTheRun) {
  struct Case {
    const char* name;
    // Puts something at the mark's name; returns the file that a followed link would reach.
    std::string (*plant)(const RunSetting&);
  } cases[] = {
      {"link to a file",
       [](const RunSetting& s) {
         std::string target = s.databaseDir() + "/precious.txt";
         writeFile(target, "31337");
         EXPECT_EQ(symlink(target.c_str(), markOf(s).c_str()), 0);
         return target;
       }},
      {"link to nowhere",
       [](const RunSetting& s) {
         std::string target = s.databaseDir() + "/planted.txt";
         EXPECT_EQ(symlink(target.c_str(), markOf(s).c_str()), 0);
         return target;
       }},
      {"folder",
       [](const RunSetting& s) {
         EXPECT_EQ(mkdir(markOf(s).c_str(), 0700), 0);
         return std::string();
       }},
      {"named pipe",
       [](const RunSetting& s) {
         EXPECT_EQ(mkfifo(markOf(s).c_str(), 0600), 0);
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    RunSetting setting({"VELMORANT"});
    writeFile(setting.recalcPath(), "old\r\n");
    setting.writeBookings({booking(1)});
    std::string target = c.plant(setting);
    std::string before = target.empty() ? "" : readFile(target);
    bool targetExisted = !target.empty() && fileExists(target);
    ProgramResult result = setting.run();
    EXPECT_EQ(result.exitStatus, 255) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_NE(result.err.find("the mark " + markOf(setting) + " of the recalculation list"),
              std::string::npos)
        << c.name << ": " << result.err;
    EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << c.name;
    struct stat planted {};
    EXPECT_EQ(lstat(markOf(setting).c_str(), &planted), 0) << c.name << ": the mark was removed";
    EXPECT_FALSE(S_ISREG(planted.st_mode)) << c.name;
    if (!target.empty()) {
      EXPECT_EQ(fileExists(target), targetExisted) << c.name;
      EXPECT_EQ(readFile(target), before) << c.name;
    }
    EXPECT_EQ(readFile(setting.recalcPath()), "old\r\n") << c.name;
    EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"0"})
        << c.name;
  }
}

TEST(SecondRunTest, SecondRunOnTheSameListRefusesToStart) {
  // The second run names the first run's list through a name of its own.
  struct Case {
    const char* name;
    std::string (*secondName)(const RunSetting&);
    bool namesPid;
  } cases[] = {
      {"the same name", [](const RunSetting& s) { return s.recalcPath(); }, true},
      {"a hard link",
       [](const RunSetting& s) {
         std::string other = s.databaseDir() + "/hard.txt";
         EXPECT_EQ(link(s.recalcPath().c_str(), other.c_str()), 0);
         return other;
       },
       false},
      {"a symbolic link",
       [](const RunSetting& s) {
         std::string other = s.databaseDir() + "/soft.txt";
         EXPECT_EQ(symlink(s.recalcPath().c_str(), other.c_str()), 0);
         return other;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runSecondRunBesideTheFirst(c.secondName, c.namesPid);
  }
}

TEST(WrongListTest, ListThatIsAnotherFileOfTheRunIsRefused) {
  struct Case {
    const char* name;
    std::string (*target)(const RunSetting&);  // the file that the list path reaches
    bool link;                                 // reached through a hard link of another name
    const char* reason;
  } cases[] = {
      {"booking file", [](const RunSetting& s) { return s.bookingPath(); }, false,
       "is the booking file"},
      {"booking file, linked", [](const RunSetting& s) { return s.bookingPath(); }, true,
       "is the booking file"},
      {"settings file", [](const RunSetting& s) { return s.settingsPath(); }, false,
       "is the settings file"},
      {"schema file", [](const RunSetting& s) { return s.schemaFile("VELMORANT"); }, false,
       "is a file of the database"},
      {"schema file, linked", [](const RunSetting& s) { return s.schemaFile("WERK1"); }, true,
       "is a file of the database"},
  };
  for (const Case& c : cases) {
    RunSetting setting({"VELMORANT", "WERK1"});
    setting.writeBookings({booking(1)});
    std::string target = c.target(setting);
    std::string listPath = target;
    if (c.link) {
      listPath = setting.recalcPath();
      ASSERT_EQ(link(target.c_str(), listPath.c_str()), 0) << c.name;
    }
    std::string before = readFile(target);
    ProgramResult result = runProgram(builtProgram("tarVek"),
                                      {setting.settingsPath(), setting.bookingPath(), listPath});
    EXPECT_EQ(result.exitStatus, 255) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
    // The run had connected: its summary follows, with nothing read.
    EXPECT_NE(result.err.find("tarVek: summary of the run"), std::string::npos)
        << c.name << ": " << result.err;
    EXPECT_LT(result.err.find(c.reason), result.err.find("summary of the run")) << c.name;
    EXPECT_EQ(readFile(target), before) << c.name;
    EXPECT_FALSE(fileExists(listPath + ".run")) << c.name;
    EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"0"})
        << c.name;
  }
}

TEST(WrongListTest, ListThatIsTheRunsOwnOutputIsRefused) {
  // Lines of the list in standard output or standard error would be read as the run's messages.
  struct Case {
    const char* name;
    bool toFiles;  // standard output and standard error go to files, else to pipes
    std::string (*list)(const std::string& outPath, const std::string& errPath);
    const char* reason;
  } cases[] = {
      {"standard output's file as /proc/self/fd/1", true,
       [](const std::string&, const std::string&) { return std::string("/proc/self/fd/1"); },
       "is the run's standard output"},
      {"standard output's file by its name", true,
       [](const std::string& out, const std::string&) { return out; },
       "is the run's standard output"},
      {"standard error's file by its name", true,
       [](const std::string&, const std::string& err) { return err; },
       "is the run's standard error"},
      {"standard output's pipe as /proc/self/fd/1", false,
       [](const std::string&, const std::string&) { return std::string("/proc/self/fd/1"); },
       "is the run's standard output"},
      {"standard error's pipe as /proc/self/fd/2", false,
       [](const std::string&, const std::string&) { return std::string("/proc/self/fd/2"); },
       "is the run's standard error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSetting setting({"VELMORANT"});
    setting.writeBookings({booking(1)});
    TempDir outputs;
    const std::string outPath = outputs.file("out");
    const std::string errPath = outputs.file("err");
    std::vector<std::string> args = {setting.settingsPath(), setting.bookingPath(),
                                     c.list(outPath, errPath)};
    // What the files held before the run: appended to as by ">>", never emptied.
    const std::string outBefore = c.toFiles ? "earlier output\n" : "";
    const std::string errBefore = c.toFiles ? "earlier diagnostics\n" : "";
    ProgramResult result;
    if (c.toFiles) {
      writeFile(outPath, outBefore);
      writeFile(errPath, errBefore);
      StartOptions options;
      options.descriptors[1] = open(outPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      options.descriptors[2] = open(errPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(options.descriptors[1], 0);
      ASSERT_GE(options.descriptors[2], 0);
      pid_t pid = startProgram(builtProgram("tarVek"), args, options);
      close(options.descriptors[1]);
      close(options.descriptors[2]);
      ASSERT_GE(pid, 0);
      result.exitStatus = waitForProgram(pid);
      result.out = readFile(outPath);
      result.err = readFile(errPath);
    } else {
      result = runProgram(builtProgram("tarVek"), args);
    }
    EXPECT_EQ(result.exitStatus, 255) << result.err;
    EXPECT_EQ(result.out, outBefore);
    EXPECT_EQ(result.err.compare(0, errBefore.size(), errBefore), 0) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    // The run had connected: its summary follows, with nothing read.
    EXPECT_LT(result.err.find(c.reason), result.err.find("summary of the run")) << result.err;
    EXPECT_FALSE(fileExists(outPath + ".run"));
    EXPECT_FALSE(fileExists(errPath + ".run"));
    EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"0"});
  }
}

}  // namespace
