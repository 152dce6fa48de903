// tarvek-spool: its command line, the decisions it takes from a run's result, and whole spools
// run with the built tarVek on SQLite files: files taken, run, handed to the recalculation step
// and kept in done/ or failed/, and nothing lost or stored twice when the spool is killed.
#include "spool/spool.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/run_fixture.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The command line and the decisions

TEST(SpoolCommandTest, CommandsAreSplitAtBlanksWithoutAShell) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"/usr/bin/recalc", {"/usr/bin/recalc"}},
      {"recalc --mode  full\t-v", {"recalc", "--mode", "full", "-v"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {"'quoted words' stay", {"'quoted", "words'", "stay"}},
      {"a;b $HOME", {"a;b", "$HOME"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spool::splitCommand(c.text), c.words) << c.text;
}

TEST(SpoolCommandTest, CommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    bool good;
  } cases[] = {
      {{"--settings", "s.ini", "drain", "SP"}, true},
      {{"watch", "SP", "--settings", "s.ini", "--settle", "0.5", "--retry-limit", "2"}, true},
      {{"status", "SP"}, true},
      {{"drain", "SP"}, false},                                 // no settings
      {{"--settings", "s.ini", "fly", "SP"}, false},            // no such command
      {{"--settings", "s.ini", "drain"}, false},                // no folder
      {{"--settings", "s.ini", "drain", "SP", "more"}, false},  // one folder
      {{"--settings", "s.ini", "--settle", "-1", "drain", "SP"}, false},
      {{"--settings", "s.ini", "--retry-limit", "0", "drain", "SP"}, false},
      {{"--settings", "s.ini", "--then", " ", "drain", "SP"}, false},
      {{"--settings", "s.ini", "--colour", "x", "drain", "SP"}, false},
      {{"--settings"}, false},
      {{"requeue", "SP", "a.txt"}, true},
      {{"requeue", "SP", "a.txt", "b.txt"}, true},
      {{"requeue", "--all", "SP"}, true},
      {{"requeue", "SP"}, false},                    // no name
      {{"requeue", "SP", "a.txt", "--all"}, false},  // names and --all
      {{"--all", "status", "SP"}, false},
      {{"--settings", "s.ini", "--keep-days", "30", "drain", "SP"}, true},
      {{"--settings", "s.ini", "--keep-days", "0", "drain", "SP"}, false},
      {{"--settings", "s.ini", "--keep-days", "30d", "drain", "SP"}, false},
      {{"--settings", "s.ini", "--log", "spool.log", "drain", "SP"}, true},
  };
  for (const Case& c : cases) {
    spool::CommandLine commandLine;
    std::string problem;
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    EXPECT_EQ(spool::parseCommandLine(c.arguments, &commandLine, &problem), c.good)
        << shown << problem;
  }
  spool::CommandLine commandLine;
  std::string problem;
  ASSERT_TRUE(spool::parseCommandLine({"--settings", "s.ini", "--then", "recalc -x", "--terminal",
                                       "T01", "--metrics", "m.prom", "watch", "SP"},
                                      &commandLine, &problem));
  EXPECT_EQ(commandLine.mode, spool::Mode::kWatch);
  EXPECT_EQ(commandLine.folder, "SP");
  EXPECT_EQ(commandLine.options.thenCommand, (std::vector<std::string>{"recalc", "-x"}));
  EXPECT_EQ(commandLine.options.terminal, "T01");
  EXPECT_EQ(commandLine.options.settleSeconds, 10);
  EXPECT_EQ(commandLine.options.retryLimitSeconds, 300);
  ASSERT_TRUE(spool::parseCommandLine({"requeue", "SP", "a.txt", "b.txt"}, &commandLine, &problem));
  EXPECT_EQ(commandLine.mode, spool::Mode::kRequeue);
  EXPECT_EQ(commandLine.folder, "SP");
  EXPECT_EQ(commandLine.names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(SpoolCommandTest, NamesTheSpoolTakes) {
  struct Case {
    std::string name;
    bool taken;
  } cases[] = {{"b.txt", true},       {"buchungen", true}, {".b.txt", false}, {"b.tmp", false},
               {"b.txt.part", false}, {"b.tmp.txt", true}, {"tmp", true},     {"", false}};
  for (const Case& c : cases) EXPECT_EQ(spool::isCandidateName(c.name), c.taken) << c.name;
}

TEST(SpoolCommandTest, BackoffDoublesUpToTheLimitWithJitter) {
  struct Case {
    int attempt;
    double limit, jitter, seconds;
  } cases[] = {{1, 300, 0, 1},    {2, 300, 0, 2},      {5, 300, 0, 16},    {9, 300, 0, 256},
               {10, 300, 0, 300}, {1000, 300, 0, 300}, {3, 300, 0.5, 3.5}, {3, 2, 0.99, 1.505}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(spool::backoffSeconds(c.attempt, c.limit, c.jitter), c.seconds)
        << c.attempt << " " << c.jitter;
  }
}

TEST(SpoolCommandTest, RunResults) {
  struct Case {
    std::string text;
    bool readable;
    int exitStatus;
    bool retry;
    std::string stop;
  } cases[] = {
      {R"({"exitStatus":0,"retry":false,"stop":null,"total":{"written":4,"duplicates":1}})", true,
       0, false, ""},
      {R"({"exitStatus":255,"retry":true,"stop":{"booking":0,"step":"connect","sqlcode":-12541,
          "message":"no listener","signal":0}})",
       true, 255, true, "connect: no listener (sqlcode -12541)"},
      {R"({"exitStatus":255,"retry":false,"stop":{"booking":3,"step":"the insert failed",
          "sqlcode":-1722,"message":"ORA-01722:\ninvalid number","signal":0}})",
       true, 255, false, "booking 3: the insert failed: ORA-01722: invalid number (sqlcode -1722)"},
      {R"({"exitStatus":255,"retr)", false, 0, false, ""},  // cut short by a kill
      {"", false, 0, false, ""},
      {R"([1,2])", false, 0, false, ""},
      {R"({"exitStatus":"0"})", false, 0, false, ""},
  };
  for (const Case& c : cases) {
    spool::RunResult result = spool::parseRunResult(c.text);
    EXPECT_EQ(result.readable, c.readable) << c.text;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.text;
    EXPECT_EQ(result.retry, c.retry) << c.text;
    EXPECT_EQ(result.stopText, c.stop) << c.text;
  }
  spool::RunResult counted = spool::parseRunResult(cases[0].text);
  EXPECT_EQ(counted.bookings[0], 4u);
  EXPECT_EQ(counted.bookings[1], 1u);
}

TEST(SpoolCommandTest, CountersSurviveTheirFileAndShowAsMetrics) {
  spool::Counters counters;
  counters.filesDone = 7;
  counters.filesFailed = 2;
  counters.bookings[2] = 5;
  counters.thenRetries = 3;
  counters.lastSuccess = 1700000000;
  spool::Counters read = spool::parseCounters(spool::countersText(counters));
  EXPECT_EQ(spool::countersText(read), spool::countersText(counters));
  EXPECT_EQ(spool::countersText(spool::parseCounters("{\"files\":[1]}")),
            spool::countersText(spool::Counters()));
  spool::FolderGauges gauges;
  gauges.incomingFiles = 3;
  gauges.incomingOldestSeconds = 42.4;
  gauges.workFiles = 1;
  gauges.workOldestSeconds = 7;
  gauges.failedFiles = 2;
  const std::string metrics = spool::metricsText(read, gauges);
  for (const char* line :
       {"tarvek_spool_files_total{outcome=\"done\"} 7\n",
        "tarvek_spool_files_total{outcome=\"failed\"} 2\n",
        "tarvek_spool_bookings_total{outcome=\"not_switched\"} 5\n",
        "tarvek_spool_retries_total{step=\"then\"} 3\n",
        "tarvek_spool_last_success_timestamp_seconds 1700000000\n",
        "tarvek_spool_incoming_files 3\n", "tarvek_spool_incoming_oldest_age_seconds 42\n",
        "tarvek_spool_work_files 1\n", "tarvek_spool_work_oldest_age_seconds 7\n",
        "tarvek_spool_failed_files 2\n", "# TYPE tarvek_spool_failed_files gauge\n",
        "# TYPE tarvek_spool_bookings_total counter\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole spools

std::string spoolProgram() { return builtProgram("tarvek-spool"); }

// A spool folder beside a SQLite setting with the schema WERK1, and a recalculation step that
// records each list it is given (its path, then its lines) in then.log. While the file
// then.fails exists the step fails.
class SpoolSetting {
 public:
  SpoolSetting() : setting_({"WERK1"}, "WERK1") {
    writeFile(thenScript(),
              "#!/bin/sh\n"
              "[ -e '" +
                  dir_.file("then.fails") +
                  "' ] && exit 3\n"
                  "{ echo \"list $1 result=$TARVEK_RESULT\"; cat \"$1\"; } >> '" +
                  dir_.file("then.log") + "'\n");
    chmod(thenScript().c_str(), 0755);
    writeFile(failureScript(), "#!/bin/sh\necho \"$1\" >> '" + dir_.file("failure.log") + "'\n");
    chmod(failureScript().c_str(), 0755);
  }
  const RunSetting& setting() const { return setting_; }
  std::string spool() const { return dir_.file("spool"); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string thenScript() const { return dir_.file("then.sh"); }
  std::string failureScript() const { return dir_.file("failure.sh"); }
  std::string thenLog() const { return readFile(dir_.file("then.log")); }
  std::string failureLog() const { return readFile(dir_.file("failure.log")); }

  // The options of every run: the settings, the recalculation and failure steps, a short settle
  // time and short retries.
  std::vector<std::string> options() const {
    return {"--settings",    setting_.settingsPath(),
            "--then",        thenScript(),
            "--on-failure",  failureScript(),
            "--settle",      "1",
            "--retry-limit", "1",
            "--metrics",     dir_.file("spool.prom")};
  }
  ProgramResult drain() const {
    std::vector<std::string> arguments = options();
    arguments.insert(arguments.end(), {"drain", spool()});
    return runProgram(spoolProgram(), arguments);
  }
  // A watch with the options of every run and then moreOptions (a later value of an option wins),
  // with environment ("NAME=value") added to the test's.
  pid_t startWatch(const std::string& errPath, const std::vector<std::string>& moreOptions = {},
                   const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> arguments = options();
    arguments.insert(arguments.end(), moreOptions.begin(), moreOptions.end());
    arguments.insert(arguments.end(), {"watch", spool()});
    StartOptions start;
    start.paths[1] = errPath + ".out";
    start.paths[2] = errPath;
    start.defaultSignals = {SIGTERM, SIGINT, SIGPIPE};
    start.extraEnvironment = environment;
    return startProgram(spoolProgram(), arguments, start);
  }

  // Puts a complete file into incoming/ as a collector does: written under a temporary name,
  // renamed into place; old: its time lies before the settle time.
  void deliver(const std::string& name, const std::string& bytes, bool old = true) const {
    fs::create_directories(spool() + "/incoming");
    const std::string temporary = spool() + "/incoming/." + name + ".tmp";
    writeFile(temporary, bytes);
    if (old) {
      fs::last_write_time(temporary, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    fs::rename(temporary, spool() + "/incoming/" + name);
  }

  // The path of name in done/DATE/, empty when it is not there.
  std::string inDone(const std::string& name) const {
    std::error_code error;
    for (const fs::directory_entry& day : fs::directory_iterator(spool() + "/done", error)) {
      if (fs::exists(fs::symlink_status(day.path() / name))) return (day.path() / name).string();
    }
    return "";
  }
  std::uint64_t bookingsStored() const {
    return std::stoull(setting_.query("WERK1", "select count(*) from Vkr321Bch").at(0));
  }

 private:
  TempDir dir_;
  RunSetting setting_;
};

std::string bookings(int first, int count, const std::string& date = "01.03.2024") {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    char pnr[16];
    std::snprintf(pnr, sizeof pnr, "%08d", i);
    text += bookingLine("WERK1", pnr, date, "07:30", "1", "K01") + "\n";
  }
  return text;
}

// The day of each booking as its list line has it.
std::set<std::string> listLinesOf(const std::string& bookingText) {
  std::set<std::string> lines;
  std::istringstream in(bookingText);
  std::string line;
  while (std::getline(in, line)) lines.insert(listLine(line));
  return lines;
}

bool eventually(const std::function<bool()>& condition, int seconds = 60) {
  for (int tenths = 0; tenths < seconds * 10; ++tenths) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

std::size_t entriesIn(const std::string& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       ++it) {
    ++count;
  }
  return count;
}

TEST(SpoolRunTest, DrainRunsEachFileAndHandsItsListToTheRecalculation) {
  SpoolSetting spool;
  spool.deliver("a.txt", bookings(1, 3));
  spool.deliver("b.txt", bookings(10, 2, "02.03.2024"));
  ProgramResult drained = spool.drain();
  ASSERT_EQ(drained.exitStatus, 0) << drained.err;
  EXPECT_EQ(spool.bookingsStored(), 5u);
  for (const std::string name : {"a.txt", "b.txt"}) {
    const std::string done = spool.inDone(name);
    ASSERT_FALSE(done.empty()) << name << drained.err;
    for (const char* record : {"", ".list", ".out", ".err"}) {
      EXPECT_TRUE(fileExists(done + record)) << done << record;
    }
    EXPECT_NE(readFile(done + ".out").find("geschrieben."), std::string::npos);
  }
  // Each list reached the step with its days, from work/, with the result named.
  const std::string log = spool.thenLog();
  EXPECT_NE(log.find("list " + spool.spool() + "/work/a.txt.list result=" + spool.spool() +
                     "/work/a.txt.json\n"),
            std::string::npos)
      << log;
  std::set<std::string> expected = listLinesOf(bookings(1, 3));
  expected.merge(listLinesOf(bookings(10, 2, "02.03.2024")));
  for (const std::string& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(entriesIn(spool.spool() + "/incoming"), 0u);
  EXPECT_EQ(entriesIn(spool.spool() + "/work"), 0u);
  const std::string metrics = readFile(spool.path("spool.prom"));
  EXPECT_NE(metrics.find("tarvek_spool_files_total{outcome=\"done\"} 2\n"), std::string::npos)
      << metrics;

  ProgramResult status = runProgram(spoolProgram(), {"status", spool.spool()});
  EXPECT_EQ(status.exitStatus, 0);
  EXPECT_NE(status.out.find("running: none\n"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("last success: none"), std::string::npos) << status.out;
}

// The same bytes again, under the same name: every booking is a duplicate, the file is done, and
// the earlier file in done/ is kept.
TEST(SpoolRunTest, TheSameFileAgainIsDoneWithItsBookingsAsDuplicates) {
  SpoolSetting spool;
  spool.deliver("a.txt", bookings(1, 2));
  ASSERT_EQ(spool.drain().exitStatus, 0);
  spool.deliver("a.txt", bookings(1, 2));
  ProgramResult again = spool.drain();
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(spool.bookingsStored(), 2u);
  const std::string first = spool.inDone("a.txt");
  const std::string second = spool.inDone("a.txt.1");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty()) << again.err;
  EXPECT_NE(readFile(first + ".out").find("geschrieben."), std::string::npos);
  const std::string out = readFile(second + ".out");
  EXPECT_EQ(out.find("geschrieben."), std::string::npos) << out;
  EXPECT_NE(out.find("existiert schon"), std::string::npos) << out;
  EXPECT_EQ(readFile(first), readFile(second));
}

// The recalculation step fails: the file stays in work/, marked as run, and a later drain retries
// the step alone, with the days of the run, never tarVek (a rerun would empty the list).
TEST(SpoolRunTest, AFailingRecalculationKeepsTheFileAndIsRetriedWithItsDays) {
  SpoolSetting spool;
  writeFile(spool.path("then.fails"), "");
  spool.deliver("a.txt", bookings(1, 3));
  ProgramResult first = spool.drain();
  EXPECT_EQ(first.exitStatus, 75) << first.err;
  EXPECT_TRUE(fileExists(spool.spool() + "/work/a.txt"));
  EXPECT_TRUE(fileExists(spool.spool() + "/work/.a.txt.ran"));
  EXPECT_EQ(spool.bookingsStored(), 3u);
  const std::string out = readFile(spool.spool() + "/work/a.txt.out");
  ProgramResult stillFailing = spool.drain();
  EXPECT_EQ(stillFailing.exitStatus, 75) << stillFailing.err;
  EXPECT_EQ(readFile(spool.spool() + "/work/a.txt.out"), out);  // tarVek did not run again

  fs::remove(spool.path("then.fails"));
  ProgramResult second = spool.drain();
  ASSERT_EQ(second.exitStatus, 0) << second.err;
  const std::string done = spool.inDone("a.txt");
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(readFile(done + ".out"), out);
  const std::set<std::string> days = listLinesOf(bookings(1, 3));
  for (const std::string& line : days) {
    EXPECT_NE(readFile(done + ".list").find(line), std::string::npos) << line;
    EXPECT_NE(spool.thenLog().find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(fileExists(spool.spool() + "/work/.a.txt.ran"));
}

// A run that cannot reach its database leaves its file in work/ (drain: 75, without waiting); once
// the database is there again, the next drain stores it.
TEST(SpoolRunTest, AnUnreachableDatabaseLeavesTheFileForARetry) {
  SpoolSetting spool;
  const std::string good = readFile(spool.setting().settingsPath());
  ProgramResult settings =
      runProgram(builtProgram("tarvek-admin"),
                 {"settings", spool.setting().settingsPath(), "--net8",
                  "postgresql://127.0.0.1:1/nowhere", "--schema", "WERK1", "--login", "tarvek"},
                 "geheim\n");
  ASSERT_EQ(settings.exitStatus, 0) << settings.err;
  spool.deliver("a.txt", bookings(1, 2));
  ProgramResult unreachable = spool.drain();
  EXPECT_EQ(unreachable.exitStatus, 75) << unreachable.err;
  EXPECT_TRUE(fileExists(spool.spool() + "/work/a.txt"));
  EXPECT_EQ(entriesIn(spool.spool() + "/failed"), 0u);

  writeFile(spool.setting().settingsPath(), good);
  ProgramResult reached = spool.drain();
  ASSERT_EQ(reached.exitStatus, 0) << reached.err;
  EXPECT_EQ(spool.bookingsStored(), 2u);
  for (const std::string& line : listLinesOf(bookings(1, 2))) {
    EXPECT_NE(spool.thenLog().find(line), std::string::npos) << line;
  }
}

// A run that cannot succeed without someone changing something (its settings file is missing)
// goes to failed/ with its reason, and the failure step is given its result.
TEST(SpoolRunTest, ARunThatCannotSucceedGoesToFailedWithItsReason) {
  SpoolSetting spool;
  std::vector<std::string> arguments = spool.options();
  arguments[1] = spool.path("no-such-settings.ini");
  arguments.insert(arguments.end(), {"drain", spool.spool()});
  spool.deliver("a.txt", bookings(1, 2));
  ProgramResult drained = runProgram(spoolProgram(), arguments);
  EXPECT_EQ(drained.exitStatus, 1) << drained.err;
  const std::string failed = spool.spool() + "/failed/a.txt";
  ASSERT_TRUE(fileExists(failed)) << drained.err;
  const std::string reason = readFile(failed + ".reason");
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), reason.size() - 1) << reason;
  EXPECT_TRUE(fileExists(failed + ".json"));
  EXPECT_EQ(spool.failureLog(), failed + ".json\n");
  EXPECT_EQ(spool.thenLog(), "");
  ProgramResult status = runProgram(spoolProgram(), {"status", spool.spool()});
  EXPECT_NE(status.out.find("failed: 1\n  a.txt: " + reason), std::string::npos) << status.out;
}

// A file whose fourth booking cannot be stored (the date 32.01.2024) fails after its first three
// were stored: their days reach the recalculation step before the file goes to failed/ (and
// again, after a wait, while the step fails), and its list in failed/ holds them.
TEST(SpoolRunTest, AFailedFilesStoredDaysReachTheRecalculation) {
  SpoolSetting spool;
  const std::string stored = bookings(1, 3);
  spool.deliver("a.txt", stored + bookings(4, 1, "32.01.2024") + bookings(5, 1));
  writeFile(spool.path("then.fails"), "");
  ProgramResult drained = spool.drain();
  EXPECT_EQ(drained.exitStatus, 75) << drained.err;
  EXPECT_TRUE(fileExists(spool.spool() + "/work/a.txt")) << drained.err;
  EXPECT_EQ(spool.failureLog(), "");
  fs::remove(spool.path("then.fails"));
  drained = spool.drain();
  EXPECT_EQ(drained.exitStatus, 1) << drained.err;
  EXPECT_EQ(spool.bookingsStored(), 3u);
  const std::string failed = spool.spool() + "/failed/a.txt";
  ASSERT_TRUE(fileExists(failed)) << drained.err;
  EXPECT_NE(readFile(failed + ".reason").find("booking 4"), std::string::npos)
      << readFile(failed + ".reason");
  const std::string log = spool.thenLog();
  EXPECT_NE(log.find("list " + spool.spool() + "/work/a.txt.list"), std::string::npos) << log;
  for (const std::string& line : listLinesOf(stored)) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_NE(readFile(failed + ".list").find(line), std::string::npos) << line;
  }
  EXPECT_EQ(spool.failureLog(), failed + ".json\n");
  EXPECT_EQ(entriesIn(spool.spool() + "/work"), 0u);
}

// A collector that keeps its file open writes five bookings, stands still for longer than the
// settle time and writes five more: the spool does not take the file while it is held open for
// writing, and takes all ten once the collector has closed it.
TEST(SpoolRunTest, AFileHeldOpenForWritingIsNotTaken) {
  SpoolSetting spool;
  fs::create_directories(spool.spool() + "/incoming");
  const std::string path = spool.spool() + "/incoming/a.txt";
  const int collector = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(collector, 0);
  const std::string first = bookings(1, 5), second = bookings(6, 5);
  auto writeAndAge = [&](const std::string& text) {
    ASSERT_EQ(write(collector, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  };
  writeAndAge(first);
  ProgramResult drained = spool.drain();
  EXPECT_EQ(drained.exitStatus, 0) << drained.err;
  EXPECT_TRUE(fileExists(path)) << drained.err;
  EXPECT_EQ(spool.bookingsStored(), 0u);
  writeAndAge(second);
  ASSERT_EQ(close(collector), 0);
  drained = spool.drain();
  EXPECT_EQ(drained.exitStatus, 0) << drained.err;
  EXPECT_EQ(spool.bookingsStored(), 10u);
  EXPECT_EQ(readFile(spool.inDone("a.txt")), first + second);
}

// What arrives in work/ in place of the file that the inbox saw (a symbolic link or a pipe that
// took its name between the look and the claim's rename) is looked at without following it and
// without blocking: it goes to failed/ untouched, with its reason, and the spool goes on.
TEST(SpoolRunTest, ALinkOrAPipeInPlaceOfTheClaimedFileFailsWithoutBlocking) {
  SpoolSetting spool;
  const std::string work = spool.spool() + "/work";
  fs::create_directories(work);
  ASSERT_EQ(mkfifo((work + "/pipe.txt").c_str(), 0600), 0);
  writeFile(spool.path("elsewhere.txt"), bookings(1, 2));
  fs::create_symlink(spool.path("elsewhere.txt"), work + "/link.txt");
  spool.deliver("b.txt", bookings(3, 1));
  ProgramResult drained = spool.drain();
  EXPECT_EQ(drained.exitStatus, 1) << drained.err;
  for (const char* name : {"pipe.txt", "link.txt"}) {
    const std::string failed = spool.spool() + "/failed/" + name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(failed))) << name << drained.err;
    EXPECT_NE(readFile(failed + ".reason").find("not a regular file"), std::string::npos) << name;
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(spool.spool() + "/failed/pipe.txt")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(spool.spool() + "/failed/link.txt")));
  EXPECT_EQ(spool.bookingsStored(), 1u);  // b.txt's alone: the link was never followed
  EXPECT_FALSE(spool.inDone("b.txt").empty()) << drained.err;
  EXPECT_EQ(entriesIn(work), 0u);
}

// done/ on a file system of its own (a tmpfs mounted on it in a mount namespace, as root): a move
// there is a copy, made durable, then the removal of the file in work/. When the archive is full
// the file stays in work/ with its records, the drain says why and ends with 75, and the next
// drain goes on with the move alone: the recalculation step is not run again, the file is counted
// done once, when it is there.
TEST(SpoolRunTest, DoneOnAFileSystemOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system on done/ needs root";
  ProgramResult probe = runProgram("/usr/bin/unshare", {"-m", "true"});
  if (probe.exitStatus != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
  SpoolSetting spool;
  const std::string bytes = bookings(1, 3);
  spool.deliver("a.txt", bytes);
  fs::create_directories(spool.spool() + "/done");
  std::string drain = "'" + spoolProgram() + "'";
  for (const std::string& option : spool.options()) drain += " '" + option + "'";
  drain += " drain '" + spool.spool() + "'";
  // Each drain's exit status and standard error in turn; what done/ holds is copied out before
  // the namespace and its mount end.
  const std::string script =
      "set -u\n"
      "mount -t tmpfs -o size=4k,mode=755 archive '" +
      spool.spool() +
      "/done' || exit 90\n"
      "for i in 1 2; do " +
      drain + " 2>> '" + spool.path("drains.err") + "'; echo $? >> '" + spool.path("drains") +
      "'; done\n"
      "mount -o remount,size=1m '" +
      spool.spool() + "/done' || exit 91\n" + drain + " 2>> '" + spool.path("drains.err") +
      "'; echo $? >> '" + spool.path("drains") +
      "'\n"
      "cp -a '" +
      spool.spool() + "/done' '" + spool.path("archive") + "'\n";
  ProgramResult ran =
      runProgram("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script});
  ASSERT_EQ(ran.exitStatus, 0) << ran.err;
  const std::string errors = readFile(spool.path("drains.err"));
  EXPECT_EQ(readFile(spool.path("drains")), "75\n75\n0\n") << errors;
  EXPECT_NE(errors.find("a.txt: cannot move"), std::string::npos) << errors;
  EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("a.txt: done"), errors.rfind("a.txt: done")) << errors;
  EXPECT_NE(errors.find("a.txt: done"), std::string::npos) << errors;
  // The step ran once, with the file's days.
  const std::string log = spool.thenLog();
  EXPECT_EQ(log.find("result="), log.rfind("result=")) << log;
  EXPECT_EQ(entriesIn(spool.spool() + "/work"), 0u);
  std::string copied;
  for (const fs::directory_entry& day : fs::directory_iterator(spool.path("archive"))) {
    if (fs::exists(day.path() / "a.txt")) copied = (day.path() / "a.txt").string();
  }
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(readFile(copied), bytes);
  for (const std::string& line : listLinesOf(bytes)) {
    EXPECT_NE(readFile(copied + ".list").find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(fileExists(copied + ".json"));
  EXPECT_FALSE(fileExists(fs::path(copied).parent_path().string() + "/.moving-in"));
  const std::string metrics = readFile(spool.path("spool.prom"));
  EXPECT_NE(metrics.find("tarvek_spool_files_total{outcome=\"done\"} 1\n"), std::string::npos)
      << metrics;
}

// tarVek killed at each of its first calls of the system calls that make, sync and remove its
// files (strace's fault injection), and drained again: a run killed before it finished is run
// again, never taken as finished (a list without its mark, made just before the kill, is no sign
// of a finished run), so that each file's bookings are stored once and every day is handed on.
TEST(SpoolRunTest, TarvekKilledAtEachOfItsFileCallsLosesNothing) {
  SKIP_UNDER_SANITIZERS();
  REQUIRE_STRACE();
  SpoolSetting spool;
  // A spool of its own beside a tarVek that is the real one under strace while the file "inject"
  // names the fault.
  const std::string bin = spool.path("bin");
  fs::create_directories(bin);
  fs::copy_file(spoolProgram(), bin + "/tarvek-spool");
  const std::string inject = spool.path("inject");
  writeFile(bin + "/tarVek",
            "#!/bin/sh\n"
            "[ -e '" +
                inject + "' ] || exec '" + builtProgram("tarVek") +
                "' \"$@\"\n"
                "exec strace -f -qq -o /dev/null -e inject=\"$(cat '" +
                inject + "')\" '" + builtProgram("tarVek") + "' \"$@\"\n");
  chmod((bin + "/tarVek").c_str(), 0755);
  auto drain = [&] {
    std::vector<std::string> arguments = spool.options();
    arguments.insert(arguments.end(), {"drain", spool.spool()});
    return runProgram(bin + "/tarvek-spool", arguments);
  };
  std::string all;
  int files = 0, kills = 0;
  for (const char* call : {"openat", "unlink", "unlinkat", "rename", "renameat2", "fsync",
                           "fdatasync", "flock", "fcntl", "ftruncate", "write"}) {
    int at = 1;
    for (; at <= 400; ++at) {
      SCOPED_TRACE(std::string("killed at call ") + std::to_string(at) + " of " + call);
      const std::string name = std::string(call) + "-" + std::to_string(at) + ".txt";
      const std::string text = bookings(1000 + files * 5, 5);
      ++files;
      all += text;
      spool.deliver(name, text);
      writeFile(inject, std::string(call) + ":signal=KILL:when=" + std::to_string(at));
      const ProgramResult killed = drain();
      fs::remove(inject);
      const bool hit = killed.exitStatus != 0;
      if (hit) {
        ++kills;
        const ProgramResult again = drain();
        ASSERT_EQ(again.exitStatus, 0) << killed.err << again.err;
      }
      ASSERT_FALSE(spool.inDone(name).empty()) << killed.err;
      ASSERT_EQ(spool.bookingsStored(), static_cast<std::uint64_t>(files * 5)) << killed.err;
      if (!hit) break;  // the run made fewer such calls
    }
    std::printf("killed at each of %d calls of %s\n", at - 1, call);
  }
  EXPECT_GT(kills, 20);
  EXPECT_EQ(spool.setting()
                .query("WERK1", "select count(*) from (select distinct BchPnr from Vkr321Bch)")
                .at(0),
            std::to_string(files * 5));
  const std::string log = spool.thenLog();
  for (const std::string& line : listLinesOf(all)) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(entriesIn(spool.spool() + "/failed"), 0u);
}

// What is no complete regular file: names of files still being written are left alone, a file
// whose last line is cut short and anything that is no regular file go to failed/.
TEST(SpoolRunTest, OnlyCompleteRegularFilesAreRun) {
  SpoolSetting spool;
  fs::create_directories(spool.spool() + "/incoming");
  for (const char* name : {".hidden", "x.tmp", "y.part"}) {
    writeFile(spool.spool() + "/incoming/" + name, bookings(50, 1));
    fs::last_write_time(spool.spool() + "/incoming/" + name,
                        fs::file_time_type::clock::now() - std::chrono::minutes(1));
  }
  writeFile(spool.path("target.txt"), bookings(60, 1));
  fs::create_symlink(spool.path("target.txt"), spool.spool() + "/incoming/link.txt");
  fs::create_directory(spool.spool() + "/incoming/folder");
  const std::string full = bookings(70, 2);
  spool.deliver("cut.txt", full.substr(0, full.size() - 20));
  ProgramResult drained = spool.drain();
  EXPECT_EQ(drained.exitStatus, 1) << drained.err;
  for (const char* name : {".hidden", "x.tmp", "y.part"}) {
    EXPECT_TRUE(fileExists(spool.spool() + "/incoming/" + name)) << name;
  }
  const std::string failed = spool.spool() + "/failed/";
  EXPECT_TRUE(fs::is_symlink(failed + "link.txt"));
  EXPECT_NE(readFile(failed + "link.txt.reason").find("symbolic link"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(failed + "folder"));
  EXPECT_EQ(readFile(failed + "cut.txt.reason"),
            std::string("the last line has no line end and is shorter than a booking: the file may "
                        "still be being written\n"));
  EXPECT_FALSE(fileExists(failed + "cut.txt.out"));  // never run
  EXPECT_EQ(readFile(spool.path("target.txt")), bookings(60, 1));
  EXPECT_EQ(spool.bookingsStored(), 0u);
  const std::string failures = spool.failureLog();
  EXPECT_NE(failures.find(failed + "cut.txt.reason\n"), std::string::npos) << failures;
}

// watch: a file written in pieces is taken once it has settled, whole; a file renamed in complete
// is taken at once; a second spool on the folder refuses naming the first; SIGTERM ends it with 0.
TEST(SpoolRunTest, WatchTakesSettledFilesAndEndsOnRequest) {
  SpoolSetting spool;
  const std::string err = spool.path("watch.err");
  pid_t watch = spool.startWatch(err, {"--settle", "4"});
  ASSERT_GT(watch, 0);
  ASSERT_TRUE(eventually([&] {
    return readFile(spool.spool() + "/.lock") == std::to_string(watch) + "\n";
  })) << readFile(err);

  ProgramResult second = spool.drain();
  EXPECT_EQ(second.exitStatus, 75);
  EXPECT_NE(second.err.find("process id " + std::to_string(watch)), std::string::npos)
      << second.err;

  // Written in pieces, each cut in the middle of a line, well within the settle time (the last
  // --settle given counts), so that a slow machine does not let a piece settle on its own.
  const std::string pieces = bookings(1, 3);
  const std::string growing = spool.spool() + "/incoming/growing.txt";
  for (std::size_t at = 0; at < pieces.size(); at += pieces.size() / 3 + 1) {
    std::ofstream(growing, std::ios::app | std::ios::binary)
        << pieces.substr(at, pieces.size() / 3 + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(eventually([&] { return !spool.inDone("growing.txt").empty(); })) << readFile(err);
  EXPECT_EQ(readFile(spool.inDone("growing.txt")), pieces);

  spool.deliver("renamed.txt", bookings(20, 2));
  ASSERT_TRUE(eventually([&] { return !spool.inDone("renamed.txt").empty(); })) << readFile(err);
  EXPECT_EQ(spool.bookingsStored(), 5u);

  kill(watch, SIGTERM);
  EXPECT_EQ(waitForProgram(watch), 0) << readFile(err);
  EXPECT_TRUE(spool.failureLog().empty());
}

// A watch killed (SIGKILL) at random moments while files arrive, then a drain: every file is done,
// every booking stored once, and every day reached the recalculation step.
TEST(SpoolRunTest, KilledAtAnyMomentNothingIsLostOrDoneTwice) {
  SpoolSetting spool;
  // TARVEK_TEST_SEED=N replays a round.
  const char* given = std::getenv("TARVEK_TEST_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                         : std::random_device{}();
  std::printf("seed %u (TARVEK_TEST_SEED=%u replays it), folder %s\n", seed, seed,
              spool.path("").c_str());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> wait(0, 400);
  std::string all;
  const int kFiles = 12;
  for (int file = 0; file < kFiles; ++file) {
    const std::string text = bookings(100 + file * 20, 20, file % 2 ? "03.03.2024" : "04.03.2024");
    all += text;
    spool.deliver("f" + std::to_string(file) + ".txt", text);
    pid_t watch = spool.startWatch(spool.path("watch.err"));
    ASSERT_GT(watch, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
    kill(watch, SIGKILL);
    EXPECT_EQ(waitForProgram(watch), 128 + SIGKILL);
  }
  ProgramResult drained;
  ASSERT_TRUE(eventually([&] {
    drained = spool.drain();
    return drained.exitStatus == 0;
  })) << drained.exitStatus
      << drained.err;
  EXPECT_EQ(spool.bookingsStored(), static_cast<std::uint64_t>(kFiles * 20));
  EXPECT_EQ(spool.setting()
                .query("WERK1", "select count(*) from (select distinct BchPnr from Vkr321Bch)")
                .at(0),
            std::to_string(kFiles * 20));
  for (int file = 0; file < kFiles; ++file) {
    EXPECT_FALSE(spool.inDone("f" + std::to_string(file) + ".txt").empty()) << file;
  }
  EXPECT_EQ(entriesIn(spool.spool() + "/work"), 0u);
  EXPECT_EQ(entriesIn(spool.spool() + "/failed"), 0u);
  const std::string log = spool.thenLog();
  for (const std::string& line : listLinesOf(all)) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// What a kill leaves half-written (the temporary files of the spool's durable writes, the
// temporary copy of a move to another file system) is removed when the spool starts.
TEST(SpoolRunTest, AStartRemovesWhatAKillLeftHalfWritten) {
  SpoolSetting spool;
  const std::string root = spool.spool();
  for (const char* folder : {"work", "done/2024-03-01", "failed"}) {
    fs::create_directories(root + "/" + folder);
  }
  const std::vector<std::string> leftovers = {
      "work/.f1.txt.ran.tmp-XSd6md",    "work/.f2.txt.moving.tmp-Aahq9L",
      "work/.f3.txt.moving.tmp-b2c3d4", ".state.json.tmp-Q1w2E3",
      "done/2024-03-01/.moving-in",     "failed/.moving-in"};
  for (const std::string& leftover : leftovers) writeFile(root + "/" + leftover, "half");
  spool.deliver("a.txt", bookings(1, 1));
  ProgramResult drained = spool.drain();
  EXPECT_EQ(drained.exitStatus, 0) << drained.err;
  for (const std::string& leftover : leftovers) {
    EXPECT_FALSE(fs::exists(root + "/" + leftover)) << leftover;
  }
  EXPECT_EQ(entriesIn(root + "/work"), 0u);
  EXPECT_FALSE(spool.inDone("a.txt").empty());
}

// ---------------------------------------------------------------------------------------------
// The service manager

// A datagram socket in the place of the service manager's (NOTIFY_SOCKET): it collects the lines
// that the spool sends, in the order they come.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    descriptor_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(descriptor_, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path) << path;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << path << ": " << std::strerror(errno);
    // One receive waits this long at most, so that receiveUntil keeps to its bound.
    timeval wait{0, 200000};
    setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~NotifySocket() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Receives until condition holds for the lines received so far; false when it still does not
  // after seconds (a bound on the waiting only).
  bool receiveUntil(const std::function<bool(const std::vector<std::string>&)>& condition,
                    int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition(lines_)) {
      if (std::chrono::steady_clock::now() > end) return false;
      char buffer[4096];
      const ssize_t got = recv(descriptor_, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      std::istringstream message(std::string(buffer, static_cast<std::size_t>(got)));
      std::string line;
      while (std::getline(message, line)) lines_.push_back(line);
    }
    return true;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  std::string shown() const {
    std::string text = "received:\n";
    for (const std::string& line : lines_) text += "  " + line + "\n";
    return text;
  }

 private:
  int descriptor_ = -1;
  std::vector<std::string> lines_;
};

// The position of the first line for which matches holds, lines.size() when there is none.
std::size_t firstLine(const std::vector<std::string>& lines,
                      const std::function<bool(const std::string&)>& matches) {
  return static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(), matches) -
                                  lines.begin());
}

// Under a service manager with a watchdog, watch reports READY=1 once it watches, a status that
// names the file it runs, WATCHDOG=1 again and again, and STOPPING=1 when SIGTERM ends it.
TEST(SpoolRunTest, WatchReportsToTheServiceManager) {
  SpoolSetting spool;
  NotifySocket manager(spool.path("notify"));
  // The watchdog is meant for the spool: WATCHDOG_PID, which would name it, is left out (its
  // process id is not known before it starts), and nothing of the test's own environment counts.
  for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
    unsetEnvironment(name);
  }
  const std::string err = spool.path("watch.err");
  pid_t watch =
      spool.startWatch(err, {}, {"NOTIFY_SOCKET=" + spool.path("notify"), "WATCHDOG_USEC=2000000"});
  ASSERT_GT(watch, 0);
  auto isReady = [](const std::string& line) { return line == "READY=1"; };
  auto namesTheFile = [](const std::string& line) {
    return line.rfind("STATUS=", 0) == 0 && line.find("a.txt") != std::string::npos;
  };
  auto watchdogPings = [](const std::vector<std::string>& lines) {
    return std::count(lines.begin(), lines.end(), "WATCHDOG=1");
  };
  EXPECT_TRUE(manager.receiveUntil([&](const std::vector<std::string>& lines) {
    return firstLine(lines, isReady) < lines.size();
  })) << manager.shown()
      << readFile(err);

  spool.deliver("a.txt", bookings(1, 3));
  EXPECT_TRUE(manager.receiveUntil([&](const std::vector<std::string>& lines) {
    return firstLine(lines, namesTheFile) < lines.size();
  })) << manager.shown()
      << readFile(err);
  ASSERT_TRUE(eventually([&] { return !spool.inDone("a.txt").empty(); })) << readFile(err);
  EXPECT_LT(firstLine(manager.lines(), isReady), firstLine(manager.lines(), namesTheFile))
      << manager.shown();
  EXPECT_TRUE(manager.receiveUntil([&](const std::vector<std::string>& lines) {
    return watchdogPings(lines) >= 2;
  })) << manager.shown();

  kill(watch, SIGTERM);
  EXPECT_EQ(waitForProgram(watch), 0) << readFile(err);
  EXPECT_TRUE(manager.receiveUntil(
      [&](const std::vector<std::string>& lines) {
        return firstLine(lines, [](const std::string& line) { return line == "STOPPING=1"; }) <
               lines.size();
      },
      10))
      << manager.shown();
}

// Under a service manager, the status line follows a run's progress: "NAME: booking N of M", from
// the progress channel that the run writes for the spool (a run of 150 new bookings takes longer
// than the second between two looks at it).
TEST(SpoolRunTest, WatchShowsTheRunsProgress) {
  SpoolSetting spool;
  NotifySocket manager(spool.path("notify"));
  for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
    unsetEnvironment(name);
  }
  const std::string err = spool.path("watch.err");
  pid_t watch = spool.startWatch(err, {}, {"NOTIFY_SOCKET=" + spool.path("notify")});
  ASSERT_GT(watch, 0);
  spool.deliver("big.txt", bookings(1, 150));
  auto showsProgress = [](const std::string& line) {
    return line.rfind("STATUS=big.txt: booking ", 0) == 0 && line.size() > std::strlen(" of 150") &&
           line.compare(line.size() - std::strlen(" of 150"), std::string::npos, " of 150") == 0;
  };
  EXPECT_TRUE(manager.receiveUntil([&](const std::vector<std::string>& lines) {
    return firstLine(lines, showsProgress) < lines.size();
  })) << manager.shown()
      << readFile(err);
  ASSERT_TRUE(eventually([&] { return !spool.inDone("big.txt").empty(); })) << readFile(err);
  kill(watch, SIGTERM);
  EXPECT_EQ(waitForProgram(watch), 0) << readFile(err);
  // The progress file is the spool's own, gone with the run.
  EXPECT_EQ(entriesIn(spool.spool() + "/work"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Real runs of tarVek: their results counted, their progress channel

// The bookings of a run on SQLite: new, a duplicate within the file, and one of a schema that does
// not exist.
std::vector<std::string> mixedBookings() {
  return {bookingLine("WERK1", "00000001", "01.03.2024", "07:30", "1", "K01"),
          bookingLine("WERK1", "00000002", "01.03.2024", "07:30", "1", "K01"),
          bookingLine("WERK1", "00000002", "01.03.2024", "07:30", "1", "K01"),
          bookingLine("NIRGENDS", "00000003", "01.03.2024", "07:30", "1", "K01"),
          bookingLine("WERK1", "00000004", "02.03.2024", "07:30", "1", "K01")};
}

// A real result of tarVek, read as the spool reads it, counted and shown as metrics: each outcome
// under its label, so that a result key renamed on one side alone fails here.
TEST(SpoolResultTest, ARealRunsResultCountsAsItsMetrics) {
  RunSetting setting({"WERK1"}, "WERK1");
  setting.writeBookings(mixedBookings());
  TempDir dir;
  const std::string resultPath = dir.file("result.json");
  ProgramResult run = runProgram(
      builtProgram("tarVek"), {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()},
      "", {"TARVEK_RESULT=" + resultPath});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const spool::RunResult result = spool::parseRunResult(readFile(resultPath));
  ASSERT_TRUE(result.readable) << readFile(resultPath);
  EXPECT_EQ(result.exitStatus, 0);
  spool::Counters counters;
  spool::countBookings(counters, result);
  spool::countBookings(counters, result);  // two runs' worth
  const spool::Counters kept = spool::parseCounters(spool::countersText(counters));
  const std::string metrics = spool::metricsText(kept, spool::FolderGauges());
  for (const char* line : {"tarvek_spool_bookings_total{outcome=\"written\"} 6\n",
                           "tarvek_spool_bookings_total{outcome=\"duplicates\"} 2\n",
                           "tarvek_spool_bookings_total{outcome=\"not_switched\"} 2\n",
                           "tarvek_spool_bookings_total{outcome=\"refused\"} 0\n",
                           "tarvek_spool_bookings_total{outcome=\"failed\"} 0\n",
                           "tarvek_spool_bookings_total{outcome=\"not_reached\"} 0\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics << readFile(resultPath);
  }
}

// Every text of a run with its folder's path replaced, and the summary's wall time left out.
std::string withoutPathAndTime(std::string text, const std::string& folder) {
  for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
    text.replace(at, folder.size(), "FOLDER");
  }
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.find("wall time") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// The progress channel: a run with TARVEK_PROGRESS writes "booking N of M" lines to it, from
// "booking 0 of M" on, and its standard output, standard error, list and result are those of the
// same run without it.
TEST(SpoolResultTest, TheProgressChannelLeavesTheRunAsItIs) {
  struct Run {
    RunSetting setting{{"WERK1"}, "WERK1"};
    TempDir dir;
    ProgramResult result;
  } plain, watched;
  std::string progress;
  for (Run* run : {&plain, &watched}) {
    run->setting.writeBookings(mixedBookings());
    std::vector<std::string> environment = {"TARVEK_RESULT=" + run->dir.file("result.json")};
    if (run == &watched) environment.push_back("TARVEK_PROGRESS=" + run->dir.file("progress"));
    run->result = runProgram(
        builtProgram("tarVek"),
        {run->setting.settingsPath(), run->setting.bookingPath(), run->setting.recalcPath()}, "",
        environment);
    ASSERT_EQ(run->result.exitStatus, 0) << run->result.err;
  }
  auto same = [&](const std::string& plainText, const std::string& watchedText) {
    EXPECT_EQ(withoutPathAndTime(plainText, plain.setting.settingsPath().substr(
                                                0, plain.setting.settingsPath().rfind('/'))),
              withoutPathAndTime(watchedText, watched.setting.settingsPath().substr(
                                                  0, watched.setting.settingsPath().rfind('/'))));
  };
  same(plain.result.out, watched.result.out);
  same(plain.result.err, watched.result.err);
  same(readFile(plain.setting.recalcPath()), readFile(watched.setting.recalcPath()));
  same(readFile(plain.dir.file("result.json")), readFile(watched.dir.file("result.json")));
  EXPECT_FALSE(fileExists(plain.dir.file("progress")));
  progress = readFile(watched.dir.file("progress"));
  EXPECT_EQ(progress.rfind("booking 0 of 5\n", 0), 0u) << progress;
  std::istringstream lines(progress);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("booking ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.find(" of ")), " of 5") << line;
  }
}

// ---------------------------------------------------------------------------------------------
// The database down while files wait

// The path of a program found in PATH, "" when there is none.
std::string programInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A PostgreSQL server of this test's own, which it stops and starts again: tarvek-test-postgres
// with a state folder of its own (the other tests share the fixture's server, which stays up).
// Without server binaries its state says why (the test skips); under CI=true it fails instead.
class OwnPostgresServer {
 public:
  OwnPostgresServer() {
    ProgramResult started =
        runProgram(builtProgram("tarvek-test-postgres"), {"start", state_.path()});
    EXPECT_EQ(started.exitStatus, 0) << started.out << started.err;
    std::ifstream file(state_.file("server"));
    std::string line;
    while (std::getline(file, line)) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  ~OwnPostgresServer() {
    ProgramResult stopped =
        runProgram(builtProgram("tarvek-test-postgres"), {"stop", state_.path()});
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
  }
  OwnPostgresServer(const OwnPostgresServer&) = delete;
  OwnPostgresServer& operator=(const OwnPostgresServer&) = delete;

  std::string value(const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
  }
  bool running() const { return value("status") == "running"; }
  std::string uri() const {
    return "postgresql://" + value("host") + ":" + value("port") + "/" + value("database");
  }

  // pg_ctl stop and start, on the same port, as the account that runs the server.
  void stop() const {
    ProgramResult stopped = pgCtl({"stop", "-D", value("folder") + "/data", "-m", "fast", "-w"});
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.out << stopped.err;
  }
  void start() const {
    ProgramResult started =
        pgCtl({"start", "-D", value("folder") + "/data", "-l", value("folder") + "/server.log",
               "-w", "-t", "60", "-o", "-p " + value("port")});
    EXPECT_EQ(started.exitStatus, 0)
        << started.out << started.err << readFile(value("folder") + "/server.log");
  }

  // The first column of the first row of sql, run as the test role.
  std::string queryValue(const std::string& sql) const {
    const std::string host = value("host"), port = value("port"), database = value("database"),
                      user = value("user"), password = value("password");
    const char* keywords[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {host.c_str(), port.c_str(),     database.c_str(),
                            user.c_str(), password.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 0);
    std::string result;
    if (PQstatus(connection) != CONNECTION_OK) {
      ADD_FAILURE() << PQerrorMessage(connection);
    } else {
      PGresult* rows = PQexec(connection, sql.c_str());
      if (PQresultStatus(rows) == PGRES_TUPLES_OK && PQntuples(rows) > 0) {
        result = PQgetvalue(rows, 0, 0);
      } else {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(rows);
      }
      PQclear(rows);
    }
    PQfinish(connection);
    return result;
  }

 private:
  ProgramResult pgCtl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {value("bin") + "/pg_ctl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (value("run_as").empty()) {
      return runProgram(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    }
    command.insert(command.begin(), {"-u", value("run_as"), "--"});
    return runProgram(programInPath("runuser"), command);
  }

  TempDir state_;
  std::map<std::string, std::string> values_;
};

// A counter's value in the metrics text, -1 when it is not there.
long long metricValue(const std::string& metrics, const std::string& name) {
  const std::size_t at = metrics.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + name.size() + 2));
}

// The database goes down while files wait: a drain leaves the file it took in work/ (75), a
// watch started meanwhile tries it again and again after growing waits, and once the server is
// back the watch stores every booking once and hands every day to the recalculation step.
TEST(SpoolRunTest, FilesWaitOutADatabaseThatIsDown) {
  OwnPostgresServer server;
  if (!server.running()) {
    ASSERT_EQ(server.value("status"), "skipped") << "the test's PostgreSQL server did not start";
    GTEST_SKIP() << "no PostgreSQL: " << server.value("reason");
  }
  SpoolSetting spool;
  const std::string settingsPath = spool.setting().settingsPath();
  ProgramResult settings = runProgram(builtProgram("tarvek-admin"),
                                      {"settings", settingsPath, "--net8", server.uri(), "--schema",
                                       "WERK1", "--login", server.value("user")},
                                      server.value("password") + "\n");
  ASSERT_EQ(settings.exitStatus, 0) << settings.err;
  ProgramResult init = runProgram(builtProgram("tarvek-admin"),
                                  {"init-db", "--settings", settingsPath, server.uri(), "WERK1"});
  ASSERT_EQ(init.exitStatus, 0) << init.err;
  const std::string first = bookings(1, 3), second = bookings(10, 2, "02.03.2024");
  spool.deliver("a.txt", first);
  spool.deliver("b.txt", second);
  server.stop();

  ProgramResult down = spool.drain();
  EXPECT_EQ(down.exitStatus, 75) << down.err;
  EXPECT_TRUE(fileExists(spool.spool() + "/work/a.txt") ||
              fileExists(spool.spool() + "/work/b.txt"))
      << down.err;
  EXPECT_EQ(entriesIn(spool.spool() + "/incoming"), 1u);
  EXPECT_EQ(entriesIn(spool.spool() + "/failed"), 0u);

  const std::string err = spool.path("watch.err");
  pid_t watch = spool.startWatch(err, {"--retry-limit", "2"});
  ASSERT_GT(watch, 0);
  // Two retries of the watch, each after its wait, while the server is down.
  const std::string retries = "tarvek_spool_retries_total{step=\"run\"}";
  EXPECT_TRUE(eventually([&] {
    return metricValue(readFile(spool.path("spool.prom")), retries) >= 2;
  })) << readFile(spool.path("spool.prom"))
      << readFile(err);
  EXPECT_TRUE(spool.inDone("a.txt").empty());
  EXPECT_TRUE(spool.inDone("b.txt").empty());
  EXPECT_EQ(entriesIn(spool.spool() + "/failed"), 0u);

  server.start();
  EXPECT_TRUE(eventually([&] {
    return !spool.inDone("a.txt").empty() && !spool.inDone("b.txt").empty();
  })) << readFile(err);
  kill(watch, SIGTERM);
  EXPECT_EQ(waitForProgram(watch), 0) << readFile(err);
  EXPECT_EQ(server.queryValue("select count(*) from werk1.vkr321bch"), "5");
  EXPECT_EQ(server.queryValue("select count(distinct bchpnr) from werk1.vkr321bch"), "5");
  const std::string log = spool.thenLog();
  for (const std::string& line : listLinesOf(first + second)) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(entriesIn(spool.spool() + "/work"), 0u);
  EXPECT_EQ(entriesIn(spool.spool() + "/failed"), 0u);
}

}  // namespace
