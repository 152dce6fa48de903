// tarvek-spool as a service that an administrator looks after: the priority of each line in the
// journal, the records of the runs of a file kept one after the other, the gauges of the metrics
// as the folders are, the way back from failed/, the limit to what done/ keeps, and a status that
// nothing in the folder can hang or mislead. The built programs on SQLite files.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "spool/command_line.h"
#include "spool/counters.h"
#include "spool/done_limit.h"
#include "spool/journal.h"
#include "spool/spool_lock.h"
#include "tests/support/process.h"
#include "tests/support/run_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string spoolProgram() { return builtProgram("tarvek-spool"); }

std::string bookings(int first, int count, const std::string& schema = "WERK1") {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    char pnr[16];
    std::snprintf(pnr, sizeof pnr, "%08d", i);
    text += bookingLine(schema, pnr, "01.03.2024", "07:30", "1", "K01") + "\n";
  }
  return text;
}

// A spool folder beside a SQLite setting with the schema WERK1.
class ServiceSpool {
 public:
  ServiceSpool() : setting_({"WERK1"}, "WERK1") {}
  std::string spool() const { return dir_.file("spool"); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  const RunSetting& setting() const { return setting_; }

  // Puts a complete file into incoming/, its time a minute back: it has settled.
  void deliver(const std::string& name, const std::string& bytes) const {
    fs::create_directories(spool() + "/incoming");
    const std::string temporary = spool() + "/incoming/." + name + ".tmp";
    writeFile(temporary, bytes);
    fs::last_write_time(temporary, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    fs::rename(temporary, spool() + "/incoming/" + name);
  }
  std::vector<std::string> options(const std::string& settings = "") const {
    return {"--settings",    settings.empty() ? setting_.settingsPath() : settings,
            "--settle",      "1",
            "--retry-limit", "1"};
  }
  // A drain with the options and more, its standard error in the file errPath, with environment
  // added.
  int drain(const std::vector<std::string>& more, const std::string& errPath,
            const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> arguments = more;
    arguments.insert(arguments.end(), {"drain", spool()});
    StartOptions start;
    start.paths[1] = errPath + ".out";
    start.paths[2] = errPath;
    start.extraEnvironment = environment;
    return waitForProgram(startProgram(spoolProgram(), arguments, start));
  }

 private:
  TempDir dir_;
  RunSetting setting_;
};

// ---------------------------------------------------------------------------------------------
// The journal

TEST(SpoolJournalTest, LinesCarryTheirPriorityForTheJournalAlone) {
  struct Row {
    spool::Priority priority;
    std::string text;
    bool toJournal;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {spool::Priority::kInfo, "a.txt: done", true, "<6>a.txt: done"},
      {spool::Priority::kWarning, "a.txt: failed", true, "<4>a.txt: failed"},
      {spool::Priority::kError, "one\ntwo", true, "<3>one\n<3>two"},
      {spool::Priority::kError, "one\ntwo", false, "one\ntwo"},
      {spool::Priority::kInfo, "a.txt: done", false, "a.txt: done"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(spool::journalText(row.priority, row.text, row.toJournal), row.expected) << row.text;
  }
}

// The identity that JOURNAL_STREAM gives for the file at path: "DEVICE:INODE".
std::string journalStreamOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "";
  return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(status.st_ino));
}

// A file whose bookings were all stored at info, one with a booking not stored at warning, a file
// that went to failed/ at warning, each with its counts; without the journal (JOURNAL_STREAM
// unset, or naming another file than standard error) plain lines.
TEST(SpoolJournalTest, EachFilesLineHasThePriorityOfItsOutcome) {
  ServiceSpool spool;
  spool.deliver("good.txt", bookings(1, 2));
  spool.deliver("partly.txt", bookings(10, 1) + bookings(11, 1, "NOSUCH"));
  const std::string err = spool.path("drain.err");
  writeFile(err, "");
  EXPECT_EQ(spool.drain(spool.options(), err, {"JOURNAL_STREAM=" + journalStreamOf(err)}), 0)
      << readFile(err);
  const std::string journal = readFile(err);
  EXPECT_NE(journal.find("<6>good.txt: done, in " + spool.spool() + "/done/"), std::string::npos)
      << journal;
  EXPECT_NE(journal.find(": 2 written, 0 duplicates, 0 not switched, 0 refused (-1), 0 failed, 0 "
                         "not reached\n"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("<4>partly.txt: done, in "), std::string::npos) << journal;
  EXPECT_NE(journal.find("1 written, 0 duplicates, 1 not switched"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("tarvek-spool: "), std::string::npos) << journal;

  spool.deliver("bad.txt", bookings(20, 1));
  writeFile(err, "");
  EXPECT_EQ(spool.drain(spool.options(spool.path("no-such.ini")), err,
                        {"JOURNAL_STREAM=" + journalStreamOf(err)}),
            1);
  const std::string failed = readFile(err);
  EXPECT_NE(failed.find("<4>bad.txt: failed, in " + spool.spool() + "/failed/bad.txt: "),
            std::string::npos)
      << failed;
  EXPECT_NE(failed.find("0 written"), std::string::npos) << failed;

  for (const std::string& stream : {std::string(), journalStreamOf(spool.path("other"))}) {
    writeFile(spool.path("other"), "");
    spool.deliver("plain.txt", bookings(30, 1));
    writeFile(err, "");
    EXPECT_EQ(spool.drain(spool.options(), err,
                          stream.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{"JOURNAL_STREAM=" + stream}),
              0);
    const std::string plain = readFile(err);
    EXPECT_NE(plain.find("tarvek-spool: plain.txt: done, in "), std::string::npos) << plain;
    EXPECT_EQ(plain.find("<"), std::string::npos) << plain;
  }
}

// A step tried again keeps what the earlier tries wrote on standard error, each later one after a
// line that says when it started.
TEST(SpoolJournalTest, ARerunAddsToTheRecordOfStandardError) {
  ServiceSpool spool;
  const std::string step = spool.path("then.sh");
  writeFile(step, "#!/bin/sh\necho \"try $(cat '" + spool.path("tries") +
                      "' 2>/dev/null | wc -l)\" >&2\n" + "echo x >> '" + spool.path("tries") +
                      "'\n[ -e '" + spool.path("ok") + "' ] || exit 3\n");
  chmod(step.c_str(), 0755);
  std::vector<std::string> options = spool.options();
  options.insert(options.end(), {"--then", step});
  spool.deliver("a.txt", bookings(1, 1));
  const std::string err = spool.path("drain.err");
  EXPECT_EQ(spool.drain(options, err), 75) << readFile(err);
  EXPECT_EQ(spool.drain(options, err), 75) << readFile(err);
  writeFile(spool.path("ok"), "");
  EXPECT_EQ(spool.drain(options, err), 0) << readFile(err);
  std::string kept;
  for (const fs::directory_entry& day : fs::directory_iterator(spool.spool() + "/done")) {
    kept = readFile((day.path() / "a.txt.then.err").string());
  }
  const std::string runLine = "--- run of ";
  const std::size_t first = kept.find(runLine);
  const std::size_t second = kept.find(runLine, first + 1);
  ASSERT_NE(second, std::string::npos) << kept;
  EXPECT_EQ(kept.substr(0, first), "try 0\n") << kept;
  EXPECT_EQ(kept.substr(kept.find('\n', first) + 1, second - kept.find('\n', first) - 1), "try 1\n")
      << kept;
  EXPECT_EQ(kept.substr(kept.find('\n', second) + 1), "try 2\n") << kept;
  EXPECT_EQ(kept.find(runLine, second + 1), std::string::npos) << kept;
}

// ---------------------------------------------------------------------------------------------
// The gauges

std::string metricValue(const std::string& metrics, const std::string& name) {
  const std::size_t at = metrics.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + name.size() + 2;
  return metrics.substr(start, metrics.find('\n', start) - start);
}

// promtool check metrics on the file, when promtool is installed (CI has it).
void checkWithPromtool(const std::string& path) {
  if (!fileExists("/usr/bin/promtool")) return;
  const std::string command = "/usr/bin/promtool check metrics < '" + path + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << readFile(path);
}

// The gauges say what the folders hold when the file is written: a file taken from incoming/
// while another still settles, a file left in work/, files in failed/.
TEST(SpoolGaugeTest, TheGaugesAreTheFoldersAtEachWrite) {
  ServiceSpool spool;
  const std::string metrics = spool.path("spool.prom");
  spool.deliver("old.txt", bookings(1, 1));
  writeFile(spool.spool() + "/incoming/new.txt", bookings(2, 1));  // written now: settles for 40 s
  const std::string failing = spool.path("then.sh");
  writeFile(failing, "#!/bin/sh\nexit 4\n");
  chmod(failing.c_str(), 0755);
  std::vector<std::string> options = spool.options();
  options.insert(options.end(), {"--settle", "40", "--metrics", metrics, "--then", failing});
  EXPECT_EQ(spool.drain(options, spool.path("drain.err")), 75) << readFile(spool.path("drain.err"));
  std::string text = readFile(metrics);
  EXPECT_EQ(metricValue(text, "tarvek_spool_incoming_files"), "1") << text;
  EXPECT_LT(std::stod(metricValue(text, "tarvek_spool_incoming_oldest_age_seconds")), 30) << text;
  EXPECT_EQ(metricValue(text, "tarvek_spool_work_files"), "1") << text;
  EXPECT_GE(std::stod(metricValue(text, "tarvek_spool_work_oldest_age_seconds")), 59) << text;
  EXPECT_EQ(metricValue(text, "tarvek_spool_failed_files"), "0") << text;
  checkWithPromtool(metrics);

  // The file in work/ done, the other one failed (no settings): failed/ holds one.
  std::vector<std::string> failOptions = spool.options(spool.path("no-such.ini"));
  failOptions.insert(failOptions.end(), {"--settle", "0", "--metrics", metrics});
  EXPECT_EQ(spool.drain(failOptions, spool.path("drain.err")), 1);
  text = readFile(metrics);
  EXPECT_EQ(metricValue(text, "tarvek_spool_incoming_files"), "0") << text;
  EXPECT_EQ(metricValue(text, "tarvek_spool_incoming_oldest_age_seconds"), "0") << text;
  EXPECT_EQ(metricValue(text, "tarvek_spool_work_files"), "0") << text;
  EXPECT_EQ(metricValue(text, "tarvek_spool_failed_files"), "1") << text;
  checkWithPromtool(metrics);
}

// ---------------------------------------------------------------------------------------------
// requeue

ProgramResult spoolCommand(const std::vector<std::string>& arguments) {
  return runProgram(spoolProgram(), arguments);
}

// A file that failed for want of its settings goes back for a new run once they are there; its
// earlier records are kept in failed/requeued/, and the new run's are beside it again.
TEST(SpoolRequeueTest, AFailedFileRunsAgainWithItsEarlierRecordsKeptApart) {
  ServiceSpool spool;
  spool.deliver("a.txt", bookings(1, 2));
  spool.deliver("b.txt", bookings(3, 1));
  const std::string err = spool.path("drain.err");
  EXPECT_EQ(spool.drain(spool.options(spool.path("no-such.ini")), err), 1) << readFile(err);
  const std::string failed = spool.spool() + "/failed/";
  ASSERT_TRUE(fileExists(failed + "a.txt.reason"));
  const std::string reason = readFile(failed + "a.txt.reason");

  {
    // Never beside a running spool: the lock is held.
    spool::SpoolLock lock;
    ASSERT_TRUE(lock.take(spool.spool()).ok());
    ProgramResult refused = spoolCommand({"requeue", spool.spool(), "a.txt"});
    EXPECT_EQ(refused.exitStatus, 75) << refused.err;
    EXPECT_NE(refused.err.find("in use by another tarvek-spool"), std::string::npos) << refused.err;
    EXPECT_TRUE(fileExists(failed + "a.txt"));
  }
  struct Row {
    std::vector<std::string> names;
    int exitStatus;
    std::string said;
  };
  writeFile(spool.spool() + "/incoming/b.txt", "another b\n");  // takes b.txt's name
  const std::vector<Row> rows = {
      {{"a.txt"}, 0, "a.txt: back in " + spool.spool() + "/incoming"},
      {{"a.txt"}, 1, "a.txt: no file of that name in " + spool.spool() + "/failed"},
      {{"b.txt"}, 1, "b.txt: the name is taken in " + spool.spool() + "/incoming"},
      {{"../a.txt"}, 1, "../a.txt: no file of that name"},
      {{"requeued"}, 1, "requeued: no file of that name"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> arguments = {"requeue", spool.spool()};
    arguments.insert(arguments.end(), row.names.begin(), row.names.end());
    ProgramResult requeued = spoolCommand(arguments);
    EXPECT_EQ(requeued.exitStatus, row.exitStatus) << row.names[0] << requeued.err;
    EXPECT_NE((requeued.out + requeued.err).find(row.said), std::string::npos)
        << row.names[0] << requeued.out << requeued.err;
  }
  EXPECT_FALSE(fileExists(failed + "a.txt"));
  EXPECT_TRUE(fileExists(spool.spool() + "/incoming/a.txt"));
  EXPECT_EQ(readFile(failed + "requeued/a.txt.reason"), reason);
  EXPECT_TRUE(fileExists(failed + "requeued/a.txt.err"));
  EXPECT_TRUE(fileExists(failed + "b.txt"));  // its name was taken: it stays

  fs::remove(spool.spool() + "/incoming/b.txt");
  EXPECT_EQ(spool.drain(spool.options(), err), 0) << readFile(err);
  EXPECT_EQ(spool.setting().query("WERK1", "select count(*) from Vkr321Bch").at(0), "2");
  ProgramResult status = spoolCommand({"status", spool.spool()});
  EXPECT_NE(status.out.find("failed: 1\n  b.txt: "), std::string::npos) << status.out;

  // --all; b.txt fails again, and its second records are kept beside the first.
  ProgramResult all = spoolCommand({"requeue", "--all", spool.spool()});
  EXPECT_EQ(all.exitStatus, 0) << all.err;
  EXPECT_EQ(spool.drain(spool.options(spool.path("no-such.ini")), err), 1);
  EXPECT_EQ(spoolCommand({"requeue", "--all", spool.spool()}).exitStatus, 0);
  EXPECT_TRUE(fileExists(failed + "requeued/b.txt.reason"));
  EXPECT_TRUE(fileExists(failed + "requeued/b.txt.1.reason"));
  EXPECT_EQ(spool.drain(spool.options(), err), 0) << readFile(err);
  EXPECT_EQ(spool.setting().query("WERK1", "select count(*) from Vkr321Bch").at(0), "3");
}

// ---------------------------------------------------------------------------------------------
// --keep-days

TEST(SpoolKeepDaysTest, DaysBefore) {
  struct Row {
    std::string date;
    int days;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"2024-03-01", 1, "2024-02-29"},
      {"2023-03-01", 1, "2023-02-28"},
      {"2024-01-01", 30, "2023-12-02"},
      {"2024-12-31", 366, "2023-12-31"},
      {"2024-13-01", 1, ""},
      {"20240301", 1, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(spool::daysBefore(row.date, row.days), row.expected) << row.date << " " << row.days;
  }
}

// Folders of done/ older than the days kept go; today's, the kept days', other names and links
// stay; and nothing goes while a move into done/ is under way.
TEST(SpoolKeepDaysTest, OnlyOldDaysOfDoneGoAndNeverDuringAMove) {
  ServiceSpool spool;
  const std::string done = spool.spool() + "/done/";
  for (const char* day : {"2024-02-01", "2024-02-28", "2024-02-29", "2024-03-10", "archive"}) {
    fs::create_directories(done + day);
    writeFile(done + day + "/x.txt", "x\n");
  }
  fs::create_directories(spool.path("elsewhere"));
  fs::create_directory_symlink(spool.path("elsewhere"), done + "2024-01-01");
  fs::create_directories(spool.spool() + "/work");
  writeFile(spool.spool() + "/work/.x.txt.moving", done + "2024-02-01/x.txt\n");
  EXPECT_EQ(spool::removeOldDone(spool.spool(), 10, "2024-03-10"), 0);
  EXPECT_TRUE(fs::exists(done + "2024-02-01"));

  fs::remove(spool.spool() + "/work/.x.txt.moving");
  EXPECT_EQ(spool::removeOldDone(spool.spool(), 10, "2024-03-10"), 2);
  for (const char* gone : {"2024-02-01", "2024-02-28"}) EXPECT_FALSE(fs::exists(done + gone));
  for (const char* kept : {"2024-02-29", "2024-03-10", "archive", "2024-01-01"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(done + kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(spool.path("elsewhere")));
  EXPECT_EQ(spool::removeOldDone(spool.spool(), 0, "2024-03-10"), 0);

  // A drain with --keep-days removes them too, after the file it took went to done/ today.
  fs::create_directories(done + "2001-01-01");
  spool.deliver("a.txt", bookings(1, 1));
  std::vector<std::string> options = spool.options();
  options.insert(options.end(), {"--keep-days", "1"});
  const std::string err = spool.path("drain.err");
  EXPECT_EQ(spool.drain(options, err), 0) << readFile(err);
  EXPECT_FALSE(fs::exists(done + "2001-01-01")) << readFile(err);
  EXPECT_NE(readFile(err).find("removed " + done + "2001-01-01: older than 1 days"),
            std::string::npos)
      << readFile(err);
}

// ---------------------------------------------------------------------------------------------
// status

// Runs status on folder, killed (and the test failed) if it has not ended within a minute;
// prefix: a command that runs it (another account), empty for none.
ProgramResult statusOf(const std::string& folder, const std::vector<std::string>& prefix = {}) {
  const std::string out = folder + ".status.out", err = folder + ".status.err";
  std::vector<std::string> arguments = prefix;
  arguments.insert(arguments.end(), {spoolProgram(), "status", folder});
  StartOptions start;
  start.paths[1] = out;
  start.paths[2] = err;
  const pid_t pid = startProgram(
      arguments[0], std::vector<std::string>(arguments.begin() + 1, arguments.end()), start);
  // A guard against a hang alone: status must end long before it.
  int status = 0;
  bool ended = false;
  for (int tenths = 0; tenths < 600 && !ended; ++tenths) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ProgramResult result;
  if (!ended) {
    kill(pid, SIGKILL);
    waitForProgram(pid);
    ADD_FAILURE() << "status did not end within a minute";
  } else {
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

// What a collector can put in failed/ (it writes incoming/, and what it puts there can end up in
// failed/): a FIFO and a link to /dev/zero as reasons end no status, a link to a file of root's is
// not followed, and a reason of many lines or of megabytes gives its first line.
TEST(SpoolStatusTest, NothingInFailedHangsOrMisleadsStatus) {
  ServiceSpool spool;
  const std::string failed = spool.spool() + "/failed/";
  for (const char* folder : {"incoming", "work", "failed"}) {
    fs::create_directories(spool.spool() + "/" + folder);
  }
  writeFile(spool.path("secret"), "the line of a file of root's\n");
  chmod(spool.path("secret").c_str(), 0600);
  for (const char* name : {"f", "z", "s", "r", "big"}) writeFile(failed + name, "x\n");
  ASSERT_EQ(mkfifo((failed + "f.reason").c_str(), 0666), 0);
  fs::create_symlink("/dev/zero", failed + "z.reason");
  fs::create_symlink(spool.path("secret"), failed + "s.reason");
  writeFile(failed + "r.reason", "the run's reason\nand a second line\n");
  writeFile(failed + "big.reason", std::string(3 << 20, 'b') + "\n");
  ProgramResult status = statusOf(spool.spool());
  EXPECT_EQ(status.exitStatus, 0) << status.err;
  for (const char* line :
       {"failed: 5\n", "  f: (its reason file is no regular file, and is not read)\n",
        "  z: (its reason file is no regular file, and is not read)\n",
        "  s: (its reason file is no regular file, and is not read)\n",
        "  r: the run's reason\n"}) {
    EXPECT_NE(status.out.find(line), std::string::npos) << line << status.out;
  }
  EXPECT_EQ(status.out.find("root's"), std::string::npos) << status.out;
  EXPECT_LT(status.out.size(), 8000u);
}

// A spool whose folders are damaged is said to be so, by name, with a status that is not 0;
// never counted as empty.
TEST(SpoolStatusTest, ADamagedSpoolIsNamedNotCountedAsEmpty) {
  struct Row {
    std::string damage;
    std::function<void(const std::string&)> make;
    std::string said;
  };
  const std::vector<Row> rows = {
      {"work/ a dangling link",
       [](const std::string& spool) {
         fs::remove(spool + "/work");
         fs::create_symlink(spool + "/nowhere", spool + "/work");
       },
       "/work is no folder"},
      {"failed/ a file",
       [](const std::string& spool) {
         fs::remove(spool + "/failed");
         writeFile(spool + "/failed", "");
       },
       "/failed is no folder"},
      {"incoming/ missing", [](const std::string& spool) { fs::remove(spool + "/incoming"); },
       "the folder %/incoming is missing"},
      {"no spool at all", [](const std::string& spool) { fs::remove_all(spool); },
       "/incoming is missing"},
  };
  for (const Row& row : rows) {
    ServiceSpool spool;
    for (const char* folder : {"incoming", "work", "failed", "done"}) {
      fs::create_directories(spool.spool() + "/" + folder);
    }
    row.make(spool.spool());
    ProgramResult status = statusOf(spool.spool());
    EXPECT_NE(status.exitStatus, 0) << row.damage << status.out;
    std::string said = row.said;
    if (said.find('%') != std::string::npos) said.replace(said.find('%'), 1, spool.spool());
    EXPECT_NE(status.err.find(said), std::string::npos) << row.damage << status.err;
    EXPECT_EQ(status.out, "") << row.damage;  // no counts at all
  }
}

// incoming/ that status may not read, as another account than its owner: said, by name. Needs root
// to run status as another account (setpriv).
TEST(SpoolStatusTest, AnUnreadableFolderIsNamedAsAnotherAccount) {
  if (geteuid() != 0 || !fileExists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "runs status as another account: needs root and setpriv";
  }
  ServiceSpool spool;
  for (const char* folder : {"incoming", "work", "failed"}) {
    fs::create_directories(spool.spool() + "/" + folder);
  }
  // The account nobody reaches the spool and the program, and reads work/ and failed/ alone.
  for (fs::path up = spool.spool(); up != up.root_path(); up = up.parent_path()) {
    fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(spool.spool(), fs::perms::others_read, fs::perm_options::add);
  for (const char* folder : {"work", "failed"}) {
    fs::permissions(spool.spool() + "/" + folder, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  fs::permissions(spool.spool() + "/incoming", fs::perms::owner_all);
  ProgramResult status = statusOf(
      spool.spool(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_NE(status.exitStatus, 0) << status.out << status.err;
  EXPECT_NE(status.err.find("cannot read the folder " + spool.spool() + "/incoming"),
            std::string::npos)
      << status.err;
}

// A file in work/: the reason of its last try, and when the next comes.
TEST(SpoolStatusTest, AFileInWorkShowsItsLastTryAndTheNext) {
  ServiceSpool spool;
  const std::string failing = spool.path("then.sh");
  writeFile(failing, "#!/bin/sh\necho 'the recalculation server is down' >&2\nexit 4\n");
  chmod(failing.c_str(), 0755);
  std::vector<std::string> options = spool.options();
  options.insert(options.end(), {"--then", failing});
  spool.deliver("a.txt", bookings(1, 1));
  EXPECT_EQ(spool.drain(options, spool.path("drain.err")), 75);
  ProgramResult status = statusOf(spool.spool());
  EXPECT_EQ(status.exitStatus, 0) << status.err;
  EXPECT_NE(status.out.find("working in work: 1\n  a.txt: tarVek has finished; the recalculation "
                            "step is left (it said: the recalculation server is down); next try at "
                            "the next drain or watch\n"),
            std::string::npos)
      << status.out;
}

// ---------------------------------------------------------------------------------------------
// --log

// A drain's lines go to the log file with their time; a log past its limit is moved to FILE.1
// first, the one there replaced.
TEST(SpoolLogTest, TheLogIsAppendedToAndMovedAsideWhenFull) {
  ServiceSpool spool;
  const std::string log = spool.path("spool.log");
  writeFile(log, "an earlier drain\n");
  writeFile(log + ".1", "the oldest\n");
  spool.deliver("a.txt", bookings(1, 1));
  std::vector<std::string> options = spool.options();
  options.insert(options.end(), {"--log", log});
  const std::string err = spool.path("drain.err");
  EXPECT_EQ(spool.drain(options, err), 0) << readFile(log);
  EXPECT_EQ(readFile(err), "");
  std::string text = readFile(log);
  EXPECT_EQ(text.rfind("an earlier drain\n", 0), 0u) << text;
  EXPECT_NE(text.find(" tarvek-spool: a.txt: done, in "), std::string::npos) << text;
  EXPECT_EQ(text[17 + 4], '-') << text;  // the line starts with its date
  EXPECT_EQ(readFile(log + ".1"), "the oldest\n");

  const std::string full(spool::kLogLimit, 'x');
  writeFile(log, full);
  spool.deliver("b.txt", bookings(2, 1));
  EXPECT_EQ(spool.drain(options, err), 0) << readFile(log);
  EXPECT_EQ(readFile(log + ".1"), full);
  text = readFile(log);
  EXPECT_NE(text.find(" tarvek-spool: b.txt: done, in "), std::string::npos) << text;
  EXPECT_LT(text.size(), 1000u);

  // A log that cannot be opened: said on standard error, and nothing is taken.
  spool.deliver("c.txt", bookings(3, 1));
  options.back() = spool.path("no-such-folder/spool.log");
  EXPECT_EQ(spool.drain(options, err), 2);
  EXPECT_NE(readFile(err).find("cannot open the log " + spool.path("no-such-folder/spool.log")),
            std::string::npos)
      << readFile(err);
  EXPECT_TRUE(fileExists(spool.spool() + "/incoming/c.txt"));
}

}  // namespace
