// Faults as they happen to users, on the embedded database: a disk that fills up (a file-size
// limit, RLIMIT_FSIZE, with SIGXFSZ ignored), a reader of standard output that goes away, a limit
// of open files (a low soft one, and one too low for the run), and failures that must be named on
// standard error. After each, the database, the recalculation list and standard output are
// checked.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/run_fixture.h"

extern char** environ;

namespace {

const std::string kDone = "tarVek: Fertig.\n";

// Runs the program with its files limited to `bytes` bytes, as a disk that fills up. SIGXFSZ keeps
// its default action, which kills the process: the run must turn the limit into a failed write
// itself. The limit is set in this process for the spawn only; the child keeps it.
ProgramResult runWithFileSizeLimit(const std::vector<std::string>& args, rlim_t bytes) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited{bytes, saved.rlim_max};
  sighandler_t savedHandler = signal(SIGXFSZ, SIG_DFL);
  setrlimit(RLIMIT_FSIZE, &limited);
  ProgramResult result = runProgram(builtProgram("tarVek"), args);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);
  return result;
}

std::vector<std::string> bookingsOfOneSchema(const std::string& schema, int count,
                                             const std::string& costCentre = "") {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    char pnr[16];
    std::snprintf(pnr, sizeof pnr, "%08d", i);
    lines.push_back(bookingLine(schema, pnr, "01.02.2024", "07:30", "1", "K01", costCentre));
  }
  return lines;
}

// The personnel numbers stored in a schema, each once.
std::multiset<std::string> storedPnrs(const RunSetting& setting, const std::string& schema) {
  std::vector<std::string> rows = setting.query(schema, "select BchPnr from Vkr321Bch");
  return {rows.begin(), rows.end()};
}

// The personnel numbers that standard output reports as written.
std::multiset<std::string> writtenPnrs(const std::string& out) {
  std::multiset<std::string> pnrs;
  for (std::size_t end = out.find(" geschrieben.\n"); end != std::string::npos;
       end = out.find(" geschrieben.\n", end + 1)) {
    std::size_t start = out.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    pnrs.insert(out.substr(start + 22, 8));  // after "schema, "
  }
  return pnrs;
}

// Every stored booking's employee-day has a line in the list.
void expectEveryStoredBookingListed(const RunSetting& setting, const std::string& schema) {
  std::string list = readFile(setting.recalcPath());
  for (const std::string& pnr : storedPnrs(setting, schema)) {
    std::string padded = schema;
    padded.resize(20, ' ');
    EXPECT_NE(list.find(padded + "," + pnr + ",01.02.2024\r\n"), std::string::npos)
        << pnr << " is stored but not listed";
  }
}

TEST(FullDiskTest, FailedCommitStopsTheRunAndNothingWrittenIsLost) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 40);
  setting.writeBookings(lines);
  // The database's write-ahead log outgrows 100 KiB after a dozen commits.
  ProgramResult full = runWithFileSizeLimit(
      {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, 100 * 1024);
  EXPECT_EQ(full.exitStatus, 255) << full.err;
  // Standard output ends with the insert-error message of the booking whose commit failed, and
  // every booking reported as written is stored and listed.
  EXPECT_NE(full.out.find(" SQL-Fehler: -20000\n\n---\n"), std::string::npos) << full.out;
  EXPECT_EQ(full.out.find(kDone), std::string::npos);
  std::multiset<std::string> written = writtenPnrs(full.out);
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), lines.size());
  EXPECT_EQ(storedPnrs(setting, "VELMORANT"), written);
  expectEveryStoredBookingListed(setting, "VELMORANT");
  EXPECT_NE(full.err.find("commit of booking " + std::to_string(written.size() + 1) + " "),
            std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("sqlcode -20000"), std::string::npos) << full.err;

  // With room again, a rerun stores the rest, each booking once.
  ProgramResult rerun = setting.run();
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(storedPnrs(setting, "VELMORANT").size(), lines.size());
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size());
  // The stopped run left its mark, so the rerun kept the stopped run's lines: every stored
  // booking's day is in the list that the recalculation reads next.
  EXPECT_NE(rerun.err.find("did not finish"), std::string::npos) << rerun.err;
  expectEveryStoredBookingListed(setting, "VELMORANT");
}

// Runs tarVek on the setting under strace with a fault injected into the reads of the booking
// file (an `inject=read:...` expression).
ProgramResult runWithReadFault(const RunSetting& setting, const std::string& injection) {
  return runProgram(
      straceProgram(),
      {"-f", "-o", "/dev/null", "-P", setting.bookingPath(), "-e", injection,
       builtProgram("tarVek"), setting.settingsPath(), setting.bookingPath(), setting.recalcPath()},
      "",
      // A sanitizer build's leak check cannot run under strace, which traces the run.
      {"ASAN_OPTIONS=detect_leaks=0"});
}

TEST(ReadErrorTest, ReadErrorInTheBookingFileStopsTheRunBeforeAnyTransfer) {
  REQUIRE_STRACE();
  RunSetting setting({"VELMORANT"});
  // Some 90 KiB in long lines (the cost centre is cut to 30 characters): more than one read of the
  // file, so the second read fails in the middle of it.
  std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 200, std::string(400, 'k'));
  setting.writeBookings(lines);
  writeFile(setting.recalcPath(), "old\r\n");
  ProgramResult failed = runWithReadFault(setting, "inject=read:error=EIO:when=2");
  EXPECT_EQ(failed.exitStatus, 255) << failed.err;
  // The bookings read before the error are echoed; none is sorted or transferred.
  EXPECT_NE(failed.out.find(" eingelesen.\n"), std::string::npos);
  EXPECT_EQ(failed.out.find("tarVek-Tabelle sortiert."), std::string::npos);
  EXPECT_EQ(failed.out.find(" geschrieben."), std::string::npos);
  EXPECT_EQ(storedPnrs(setting, "VELMORANT").size(), 0u);
  EXPECT_NE(failed.err.find("error reading the booking file"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("stopped before the transfer: the booking file could not be read"),
            std::string::npos)
      << failed.err;

  // The rerun on a readable disk transfers the whole file.
  ProgramResult rerun = setting.run();
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(storedPnrs(setting, "VELMORANT").size(), lines.size());
}

TEST(GrowingFileTest, BookingFileThatGrowsWhileItIsReadIsNamed) {
  REQUIRE_STRACE();
  RunSetting setting({"VELMORANT"});
  // The first booking in the table's order cannot be inserted, so the run stops right after
  // reading. Long lines make the file need more than one read.
  std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 200, std::string(400, 'k'));
  lines.push_back(bookingLine("VELMORANT", "00000000", "32.01.2024", "07:30", "1", "K01"));
  setting.writeBookings(lines);
  // The collector goes on appending while the run reads; its first line is there before the run
  // starts, and the second read of the file waits half a second, so the file surely grows while
  // the run is in the middle of it.
  std::atomic<bool> running{true};
  std::atomic<bool> started{false};
  std::thread collector([&] {
    int file = open(setting.bookingPath().c_str(), O_WRONLY | O_APPEND);
    std::string line = lines[0] + "\n";
    while (running) {
      if (write(file, line.data(), line.size()) < 0) break;
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(file);
    started = true;
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ProgramResult result = runWithReadFault(setting, "inject=read:delay_enter=500000:when=2");
  running = false;
  collector.join();
  EXPECT_EQ(result.exitStatus, 255) << result.err;
  EXPECT_NE(result.err.find("changed while it was read"), std::string::npos) << result.err;

  // A file that stays as it is gets no such line, however slowly it is read.
  setting.writeBookings(lines);
  ProgramResult still = runWithReadFault(setting, "inject=read:delay_enter=500000:when=2");
  EXPECT_EQ(still.exitStatus, 255) << still.err;
  EXPECT_EQ(still.err.find("changed while it was read"), std::string::npos) << still.err;
}

TEST(FullDiskTest, ListLineThatCannotBeWrittenLeavesItsBookingUncommitted) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 40);
  setting.writeBookings(lines);
  // The list of an unfinished run is kept and appended to; it fills the disk after two more lines.
  const std::string kept(200 * 1024 - 100, 'x');
  writeFile(setting.recalcPath(), kept);
  writeFile(setting.recalcPath() + ".run", "4242\n");
  ProgramResult full = runWithFileSizeLimit(
      {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, 200 * 1024);
  EXPECT_EQ(full.exitStatus, 255) << full.err;
  EXPECT_EQ(full.out.find(kDone), std::string::npos);
  // Two bookings are written, stored and listed; the third is neither stored nor reported.
  EXPECT_EQ(writtenPnrs(full.out), (std::multiset<std::string>{"00000001", "00000002"}));
  EXPECT_EQ(storedPnrs(setting, "VELMORANT"), writtenPnrs(full.out));
  EXPECT_EQ(readFile(setting.recalcPath()), kept + listLine(lines[0]) + listLine(lines[1]));
  EXPECT_NE(full.err.find("line lost: " + listLine(lines[2]).substr(0, 38)), std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("stopped at booking 3 of the file: the recalculation list could not be "
                          "written\n"),
            std::string::npos)
      << full.err;

  // With room again, the rerun stores and lists the rest.
  ProgramResult rerun = setting.run();
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(storedPnrs(setting, "VELMORANT").size(), lines.size());
  expectEveryStoredBookingListed(setting, "VELMORANT");
}

// Starts tarVek on setting's files, its standard output and error into files (fully buffered, as
// under a scheduler) and the termination signals at their default, and returns its process id once
// the list holds five days of lines (the five first bookings are stored), or -1.
pid_t startRunUntilFiveAreListed(const RunSetting& setting, const std::vector<std::string>& lines,
                                 const std::string& outPath, const std::string& errPath) {
  StartOptions options;
  options.paths[1] = outPath;
  options.paths[2] = errPath;
  options.defaultSignals = {SIGTERM, SIGINT, SIGHUP};
  pid_t pid =
      startProgram(builtProgram("tarVek"),
                   {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, options);
  for (int waited = 0; pid >= 0 && waited < 2000; ++waited) {
    if (readFile(setting.recalcPath()).size() >= 5 * listLine(lines[0]).size()) break;
    usleep(2000);
  }
  return pid;
}

// A termination request (SIGTERM from a scheduler, SIGINT from the terminal, SIGHUP from a closed
// session) ends the run in order: the booking it is on is finished, standard output is written
// out, the summary says why, the exit status is 255 and the list's mark stays.
TEST(StopSignalTest, SignalEndsTheRunAfterTheBookingItIsOn) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    RunSetting setting({"VELMORANT"});
    std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 150);
    setting.writeBookings(lines);
    TempDir dir;
    const std::string outPath = dir.file("out");
    const std::string errPath = dir.file("err");
    // The signal comes once a few bookings are stored.
    pid_t pid = startRunUntilFiveAreListed(setting, lines, outPath, errPath);
    ASSERT_GE(pid, 0);
    kill(pid, signal);
    const int status = waitForProgram(pid);

    // 128 + the signal's number if the signal had ended it.
    ASSERT_EQ(status, 255);
    const std::string out = readFile(outPath);
    const std::string err = readFile(errPath);
    std::multiset<std::string> written = writtenPnrs(out);
    EXPECT_GE(written.size(), 5u);
    EXPECT_LT(written.size(), lines.size());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find(kDone), std::string::npos);
    EXPECT_EQ(storedPnrs(setting, "VELMORANT"), written);
    expectEveryStoredBookingListed(setting, "VELMORANT");
    EXPECT_NE(err.find("tarVek: summary of the run"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped by signal " + std::to_string(signal) + " before booking " +
                       std::to_string(written.size() + 1) + " of the file"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fileExists(setting.recalcPath() + ".run"));

    ProgramResult rerun = setting.run();
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_EQ(storedPnrs(setting, "VELMORANT").size(), lines.size());
    expectEveryStoredBookingListed(setting, "VELMORANT");
  }
}

// Two quick termination requests (Ctrl-C pressed twice, a service manager's stop and its kill
// after it) end the process at once, or a kill does: whatever was committed by then has its
// written line on standard output, which a downstream program reads, but for the one booking
// whose commit the end may meet before its line is out (before, every line still in the buffer
// was lost).
TEST(StopSignalTest, EveryCommittedBookingHasItsLineWhateverEndsTheRun) {
  const struct {
    const char* name;
    std::vector<int> signals;
  } kCases[] = {
      {"two SIGTERMs", {SIGTERM, SIGTERM}},
      {"two SIGINTs", {SIGINT, SIGINT}},
      {"SIGKILL", {SIGKILL}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunSetting setting({"VELMORANT"});
    std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 150);
    setting.writeBookings(lines);
    TempDir dir;
    const std::string outPath = dir.file("out");
    pid_t pid = startRunUntilFiveAreListed(setting, lines, outPath, dir.file("err"));
    ASSERT_GE(pid, 0);
    for (int signal : c.signals) kill(pid, signal);
    waitForProgram(pid);
    const std::multiset<std::string> stored = storedPnrs(setting, "VELMORANT");
    // A day is listed before its booking is stored: the fifth may still be on its way.
    EXPECT_GE(stored.size(), 4u);
    // Every written line is a stored booking, and every stored booking has its line but at most
    // the one whose commit the end met before its line was written out (the last one).
    const std::multiset<std::string> written = writtenPnrs(readFile(outPath));
    EXPECT_TRUE(std::includes(stored.begin(), stored.end(), written.begin(), written.end()));
    EXPECT_LE(stored.size() - written.size(), 1u);
    if (stored.size() != written.size()) {
      EXPECT_TRUE(written.empty() || *written.rbegin() < *stored.rbegin());
    }
    expectEveryStoredBookingListed(setting, "VELMORANT");

    ProgramResult rerun = setting.run();
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_EQ(storedPnrs(setting, "VELMORANT").size(), lines.size());
  }
}

TEST(ClosedOutputTest, RunGoesOnWhenTheReaderOfStandardOutputGoesAway) {
  // More output than the 64 KiB buffer before the transfer begins: the echo of 700 bookings of a
  // schema that does not exist, then three that are stored.
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = bookingsOfOneSchema("NICHTDA", 700, std::string(30, 'k'));
  std::vector<std::string> stored = bookingsOfOneSchema("VELMORANT", 3);
  lines.insert(lines.end(), stored.begin(), stored.end());
  setting.writeBookings(lines);

  // Standard output is a pipe whose reading end is closed before the run starts, as after
  // `tarVek ... | head -3` once head has its three lines.
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  TempDir dir;
  std::string errorPath = dir.file("err");
  StartOptions options;
  options.descriptors[1] = output[1];
  options.paths[2] = errorPath;
  // The test process ignores SIGPIPE; the run must not rely on inheriting that.
  options.defaultSignals = {SIGPIPE};
  pid_t pid =
      startProgram(builtProgram("tarVek"),
                   {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, options);
  ASSERT_GE(pid, 0);
  close(output[1]);
  const int status = waitForProgram(pid);

  // 128 + the signal's number if a signal had ended it.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(storedPnrs(setting, "VELMORANT"),
            (std::multiset<std::string>{"00000001", "00000002", "00000003"}));
  EXPECT_EQ(readFile(setting.recalcPath()),
            listLine(stored[0]) + listLine(stored[1]) + listLine(stored[2]));
  std::string diagnostics = readFile(errorPath);
  EXPECT_NE(diagnostics.find("standard output could not be written completely"), std::string::npos)
      << diagnostics;
}

TEST(DescriptorLimitTest, RunRaisesItsSoftLimitToTheHardOne) {
  // With a soft limit of 7 open files, the connection and the run's own files leave none for the
  // booking file; the run may use what the hard limit allows.
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 3);
  setting.writeBookings(lines);
  ProgramResult result =
      runProgram("/bin/sh", {"-c", "ulimit -S -n 7 && exec \"$0\" \"$1\" \"$2\" \"$3\"",
                             builtProgram("tarVek"), setting.settingsPath(), setting.bookingPath(),
                             setting.recalcPath()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(storedPnrs(setting, "VELMORANT"),
            (std::multiset<std::string>{"00000001", "00000002", "00000003"}));
  EXPECT_EQ(readFile(setting.recalcPath()),
            listLine(lines[0]) + listLine(lines[1]) + listLine(lines[2]));
}

// Keeps the descriptors of the test process (and those it inherited, as from ctest) from the
// programs it starts, so that a run under a limit of open files counts its own alone.
void keepOwnDescriptorsFromPrograms() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int descriptor = std::atoi(entry.path().filename().c_str());
    if (descriptor > 2) fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
  }
}

TEST(DescriptorLimitTest, RunBelowWhatItNeedsStopsAndTheRerunCompletesTheList) {
  // The sanitizers' runtimes open files of their own (the process's memory map) to check a call,
  // and below the run's own needs they report what they could not read as a fault.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own below the run's limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  GTEST_SKIP() << "the sanitizers need descriptors of their own below the run's limit";
#endif
#endif
  // A run over two schemas of the embedded database needs 12 descriptors (docs/running.md). Below
  // that it stops where a file cannot be opened; every stored booking is listed, and a rerun under
  // a normal limit stores and lists the rest. The limit holds for the soft and the hard value, so
  // the run cannot raise it.
  struct Case {
    int limit;
    const char* stop;  // what standard error says of the stop; nullptr: the run goes through
  } cases[] = {
      {12, nullptr},
      {11, "stopped at booking 4 of the file: the recalculation list could not be written"},
      {10, "stopped at booking 4 of the file: the schema switch failed (sqlcode -20000)"},
      {8, "stopped before the transfer: no file descriptor was left for the booking file"},
      {6, "cannot connect to the database"},
  };
  keepOwnDescriptorsFromPrograms();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    RunSetting setting({"VELMORANT", "WERK1"});
    std::vector<std::string> lines = bookingsOfOneSchema("VELMORANT", 3);
    for (const std::string& line : bookingsOfOneSchema("WERK1", 3)) lines.push_back(line);
    setting.writeBookings(lines);
    std::string all;
    for (const std::string& line : lines) all += listLine(line);
    ProgramResult limited = runProgram(
        "/bin/sh", {"-c", "ulimit -n " + std::to_string(c.limit) + " && exec \"$0\" \"$@\"",
                    builtProgram("tarVek"), setting.settingsPath(), setting.bookingPath(),
                    setting.recalcPath()});
    if (c.stop == nullptr) {
      EXPECT_EQ(limited.exitStatus, 0) << limited.err;
      EXPECT_EQ(readFile(setting.recalcPath()), all);
      continue;
    }
    EXPECT_EQ(limited.exitStatus, 255) << limited.err;
    EXPECT_NE(limited.err.find(c.stop), std::string::npos) << limited.err;
    // The list holds the lines of the stored bookings, and nothing else.
    std::string listed;
    std::size_t stored = 0;
    for (const char* schema : {"VELMORANT", "WERK1"}) {
      std::multiset<std::string> pnrs = storedPnrs(setting, schema);
      stored += pnrs.size();
      for (const std::string& line : lines) {
        if (line.compare(0, std::strlen(schema), schema) == 0 && pnrs.count(line.substr(20, 8))) {
          listed += listLine(line);
        }
      }
    }
    EXPECT_EQ(readFile(setting.recalcPath()), listed);
    EXPECT_LT(stored, lines.size());

    ProgramResult rerun = setting.run();
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_EQ(storedPnrs(setting, "VELMORANT"),
              (std::multiset<std::string>{"00000001", "00000002", "00000003"}));
    EXPECT_EQ(storedPnrs(setting, "WERK1"),
              (std::multiset<std::string>{"00000001", "00000002", "00000003"}));
    EXPECT_EQ(readFile(setting.recalcPath()), all);
  }
}

TEST(DiagnosticsTest, FailedSwitchAndInsertAreNamedWithTheDatabasesReason) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> missing = bookingsOfOneSchema("NICHTDA", 3);
  const std::string clash = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01");
  const std::string bad = bookingLine("VELMORANT", "00000002", "32.01.2024", "07:30", "1", "K01");
  // A unique key stricter than the booking key (one booking per employee and day): the duplicate
  // check finds no booking at 07:30, and the insert meets the key.
  setting.query("VELMORANT",
                "create unique index OnePerDay on Vkr321Bch (BchPnr, BchVon);"
                "insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values "
                "('00000001', '2024-02-01 00:00:00', '2024-01-01 07:00:00', 1)");
  setting.writeBookings({missing[0], missing[1], missing[2], clash, bad});
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 255);
  // Standard output shows the switch message once per booking; standard error names the schema
  // once, with the sqlcode and the reason.
  std::size_t switches = 0;
  for (std::size_t at = result.out.find("- Schema konnte nicht gewechselt werden: NICHTDA");
       at != std::string::npos;
       at = result.out.find("- Schema konnte nicht gewechselt werden: NICHTDA", at + 1)) {
    ++switches;
  }
  EXPECT_EQ(switches, 3u);
  struct Expected {
    const char* text;
    std::size_t times;
  } expected[] = {
      {"cannot switch to schema NICHTDA", 1},
      {"(sqlcode -1435): ORA-01435", 1},
      {"insert of booking 4 (VELMORANT           , 00000001, 01.02.2024, 07:30) failed "
       "(sqlcode -1): ORA-00001",
       1},
      {"insert of booking 5 (VELMORANT           , 00000002, 32.01.2024, 07:30) failed "
       "(sqlcode -1847): ORA-01847",
       1},
  };
  for (const Expected& e : expected) {
    std::size_t times = 0;
    for (std::size_t at = result.err.find(e.text); at != std::string::npos;
         at = result.err.find(e.text, at + 1)) {
      ++times;
    }
    EXPECT_EQ(times, e.times) << e.text << "\n" << result.err;
  }
}

}  // namespace
