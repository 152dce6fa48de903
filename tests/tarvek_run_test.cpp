// End-to-end tests: build/tarVek on real SQLite files and, for the transfer, on the tests' own
// PostgreSQL server as well; standard output compared byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/golden.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_fixture.h"

namespace {

const std::string kUsage =
    "Syntax: tarVek.exe [[VELMORANT-Ini-Datei] [Quelle] [TGB-Berechnungsdatei]] [Terminalname]\n\n";
const std::string kSorted = "tarVek-Tabelle sortiert.\n";
const std::string kDone = "tarVek: Fertig.\n";

// ---------------------------------------------------------------------------------------------
// The command line and the frame of a run.

TEST(RunFrameTest, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  writeFile(dir.file("tgb.txt"), "old line\r\n");
  const std::vector<std::vector<std::string>> calls = {
      {},
      // The version is shown in the summary of a run and by tarvek-admin --version: tarVek
      // itself has no options.
      {"--version"},
      {dir.file("a.ini"), dir.file("b.txt")},
      {dir.file("a.ini"), dir.file("b.txt"), dir.file("tgb.txt"), "T1", "extra"},
  };
  for (const std::vector<std::string>& args : calls) {
    ProgramResult result = runProgram(builtProgram("tarVek"), args);
    EXPECT_EQ(result.exitStatus, 255) << args.size() << " arguments";
    EXPECT_EQ(result.out, kUsage) << args.size() << " arguments";
    EXPECT_EQ(readFile(dir.file("tgb.txt")), "old line\r\n") << args.size() << " arguments";
  }
}

// A settings file that cannot be read refuses the run before it connects, and the list is left
// as it was.
TEST(RunFrameTest, RefusedConnectionTouchesNoFile) {
  TempDir dir;
  writeFile(dir.file("tgb.txt"), "old line\r\n");
  writeFile(dir.file("b.txt"), bookingLine("A", "1", "01.01.2024", "07:00", "1", "K01") + "\n");
  ProgramResult result = runProgram(
      builtProgram("tarVek"), {dir.file("missing.ini"), dir.file("b.txt"), dir.file("tgb.txt")});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(
      result.err.find("tarVek: cannot read the settings file " + dir.file("missing.ini") + ": "),
      std::string::npos)
      << result.err;
  EXPECT_EQ(readFile(dir.file("tgb.txt")), "old line\r\n");
}

TEST(RunFrameTest, RefusedSchemaAtConnectEndsTheRun) {
  RunSetting setting({"WERK1"}, "NICHTDA");
  writeFile(setting.recalcPath(), "old\r\n");
  setting.writeBookings({bookingLine("WERK1", "1", "01.01.2024", "07:00", "1", "K01")});
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("-1435"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(setting.recalcPath()), "old\r\n");
}

TEST(RunFrameTest, MissingBookingFileEmptiesListAndEnds) {
  RunSetting setting({"VELMORANT"});
  writeFile(setting.recalcPath(), "old line\r\n");
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kDone);
  EXPECT_TRUE(fileExists(setting.recalcPath()));
  EXPECT_EQ(readFile(setting.recalcPath()), "");
}

TEST(RunFrameTest, UnreadableBookingFileEndsAsEmptyAndSaysWhy) {
  RunSetting setting({"VELMORANT"});
  ProgramResult result =
      runProgram(builtProgram("tarVek"),
                 {setting.settingsPath(), setting.databaseDir(), setting.recalcPath()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, kSorted + kDone);
  EXPECT_NE(result.err.find("error reading the booking file"), std::string::npos) << result.err;
}

TEST(RunFrameTest, EmptyBookingFile) {
  RunSetting setting({"VELMORANT"});
  writeFile(setting.recalcPath(), "old line\r\n");
  writeFile(setting.bookingPath(), "");
  ProgramResult result = setting.run("T1");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kSorted + kDone);
  EXPECT_EQ(readFile(setting.recalcPath()), "");
}

TEST(RunFrameTest, ListThatCannotBeMadeRefusesTheRunBeforeItConnects) {
  RunSetting setting({"VELMORANT"});
  std::string line = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "100", "K01");
  setting.writeBookings({line});
  // A list in a folder that does not exist: the bookings would be stored with every day unlisted.
  ProgramResult result = runProgram(
      builtProgram("tarVek"),
      {setting.settingsPath(), setting.bookingPath(), setting.databaseDir() + "/no/such/tgb.txt"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("cannot create or open the recalculation list"), std::string::npos)
      << result.err;
  // Refused before connecting: no summary, nothing stored.
  EXPECT_EQ(result.err.find("summary"), std::string::npos) << result.err;
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"0"});
}

TEST(RunFrameTest, LongTerminalNameIsCut) {
  RunSetting setting({"VELMORANT"});
  std::string line = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "100", "K01");
  setting.writeBookings({line});
  std::string terminal(300, 't');
  ProgramResult result = setting.run(terminal.c_str());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.err.find("terminal name of 300 characters cut to 255"), std::string::npos);
  EXPECT_EQ(setting.query("VELMORANT", "select length(BchTrm) from Vkr321Bch"),
            std::vector<std::string>{"255"});
}

TEST(RunFrameTest, UnwritableStandardOutputIsReported) {
  RunSetting setting({"VELMORANT"});
  setting.writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01")});
  ProgramResult result = runProgram(
      "/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" \"$3\" > /dev/full", builtProgram("tarVek"),
                  setting.settingsPath(), setting.bookingPath(), setting.recalcPath()});
  EXPECT_EQ(result.exitStatus, 0);  // the run itself went through
  EXPECT_NE(result.err.find("standard output could not be written"), std::string::npos)
      << result.err;
}

// ---------------------------------------------------------------------------------------------
// The transfer.

// The transfer runs on every backend: each test body once on SQLite and once on PostgreSQL.
class BackendRunTest : public testing::TestWithParam<RunBackend> {
 protected:
  void SetUp() override {
    if (GetParam() == RunBackend::kPostgres) SKIP_WITHOUT_TEST_SERVER();
  }
};

using TransferTest = BackendRunTest;
using RestartTest = BackendRunTest;

TEST_P(TransferTest, OutcomesOfAMixedFile) {
  RunSetting setting({"VELMORANT", "WERK1", "WERK2"}, "VELMORANT", GetParam());
  setting.query("WERK1",
                "insert into Vkr131FcdUeb values ('K01', 'G01');"
                "insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values "
                "('00000002', '2024-02-01 00:00:00', '2019-07-01 08:00:00', 100)");
  const std::string werk1a =
      bookingLine("WERK1", "00000001", "01.02.2024", "16:00", "  101", "K01", "KST 1");
  const std::string werk1b =
      bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "  100", "K01", "KST 1");
  const std::string duplicate =
      bookingLine("WERK1", "00000002", "01.02.2024", "08:00", "  100", "X");
  const std::string dbo = bookingLine("DBO", "00000003", "02.02.2024", "09:00", "  100", "P1 ");
  const std::string dbox = bookingLine("DBOX", "00000004", "02.02.2024", "09:00", "  100", "P1 ");
  const std::string lowerDbo =
      bookingLine("dbo", "00000005", "02.02.2024", "09:00", "  100", "P1 ");
  const std::string missing1 = bookingLine("NOSUCH", "00000006", "02.02.2024", "09:00", "1", "P1");
  const std::string missing2 = bookingLine("NOSUCH", "00000007", "02.02.2024", "09:00", "1", "P1");
  const std::string werk2 = bookingLine("WERK2", "00000008", "03.02.2024", "10:00", "1", "K01");
  const std::vector<std::string> file = {werk1a,   werk1b,   duplicate, dbo,  dbox,
                                         lowerDbo, missing1, missing2,  werk2};
  setting.writeBookings(file);
  ProgramResult result = setting.run("T1");

  // Sorted: DBO and DBOX (both written as VELMORANT), NOSUCH twice (not switched), WERK1 (pnr 1 at
  // 07:30 and 16:00, translated and written; pnr 2, a duplicate), WERK2 (written), dbo (not
  // switched).
  EXPECT_TRUE(matchesGolden(result.out, "outcomes_of_a_mixed_file.out"));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(matchesGolden(readFile(setting.recalcPath()), "outcomes_of_a_mixed_file.list"));

  EXPECT_EQ(setting.query(
                "WERK1",
                "select BchPnr, BchVon, substr(cast(BchUhr as text), 12), BchFkt, BchFcd, BchTxt, "
                "BchSta, BchErf, BchTrm, BchKst from Vkr321Bch where BchPnr = '00000001' "
                "order by BchUhr"),
            (std::vector<std::string>{
                "00000001|2024-02-01 00:00:00|07:30:00|100|G01|NULL|1|QUOVARN|T1|KST 1",
                "00000001|2024-02-01 00:00:00|16:00:00|101|G01|NULL|1|QUOVARN|T1|KST 1"}));
  EXPECT_EQ(setting.query("VELMORANT", "select BchPnr, BchFcd, BchKst from Vkr321Bch order by 1"),
            (std::vector<std::string>{"00000003|P1|NULL", "00000004|P1|NULL"}));
}

TEST_P(TransferTest, LastEntryRepeatsItsListLine) {
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  const std::string first = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K");
  const std::string second = bookingLine("VELMORANT", "00000001", "01.02.2024", "12:00", "2", "K");
  const std::string third = bookingLine("VELMORANT", "00000001", "01.02.2024", "16:00", "2", "K");
  setting.writeBookings({first, second, third});
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The second booking of the day gets no line; the last entry of the table always gets one.
  EXPECT_TRUE(matchesGolden(readFile(setting.recalcPath()), "last_entry_listed_again.list"));
  EXPECT_TRUE(matchesGolden(result.out, "last_entry_listed_again.out"));
}

TEST_P(TransferTest, EmptyTerminalNameWithThreeArguments) {
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  setting.query("VELMORANT", "insert into Vkr131FcdUeb values ('K01', 'K01')");
  const std::string line = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01");
  setting.writeBookings({line});
  ProgramResult result = setting.run();
  // A code translated to itself still shows the translation message.
  EXPECT_TRUE(matchesGolden(result.out, "translated_to_itself.out"));
  EXPECT_EQ(setting.query("VELMORANT", "select BchTrm from Vkr321Bch"),
            std::vector<std::string>{"NULL"});
}

TEST_P(TransferTest, DuplicateKeyOnInsertIsSkipped) {
  // A booking table whose unique key is stricter than the booking key (one booking per employee
  // and day): the duplicate check finds no booking at 07:30, and the insert meets the key.
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  setting.query("VELMORANT",
                "create unique index OnePerDay on Vkr321Bch (BchPnr, BchVon);"
                "insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values "
                "('00000001', '2024-02-01 00:00:00', '2024-01-01 07:00:00', 1)");
  const std::string clash = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01");
  const std::string next = bookingLine("VELMORANT", "00000002", "01.02.2024", "07:30", "1", "K01");
  setting.writeBookings({clash, next});
  ProgramResult result = setting.run("T");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(matchesGolden(result.out, "insert_refused_by_a_unique_key.out"));
  EXPECT_TRUE(matchesGolden(readFile(setting.recalcPath()), "insert_refused_by_a_unique_key.list"));
}

TEST_P(TransferTest, FailedTranslationKeepsTheCodeAndIsNamedOnStandardError) {
  // Two rows for one code, and a new code longer than the 3 characters the lookup fetches: both
  // fail, are handled as no translation, and are named with their sqlcode.
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  setting.query("VELMORANT",
                "insert into Vkr131FcdUeb values ('K01', 'A01'), ('K01', 'B01'), "
                "('K02', 'LONGER7')");
  const std::string twoRows =
      bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01");
  const std::string tooLong =
      bookingLine("VELMORANT", "00000002", "01.02.2024", "07:30", "1", "K02");
  setting.writeBookings({twoRows, tooLong});
  // The dry run walks as the run does, and names the same failures.
  ProgramResult dry = runProgram(builtProgram("tarvek-admin"),
                                 {"dry-run", setting.settingsPath(), setting.bookingPath()});
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(matchesGolden(result.out, "failed_translation.out"));
  EXPECT_EQ(setting.query("VELMORANT", "select BchFcd from Vkr321Bch order by BchPnr"),
            (std::vector<std::string>{"K01", "K02"}));
  for (const char* expected :
       {"translation of function code 'K01' for booking 1 (VELMORANT           , 00000001, "
        "01.02.2024, 07:30) failed (sqlcode -1422)",
        "translation of function code 'K02' for booking 2 (VELMORANT           , 00000002, "
        "01.02.2024, 07:30) failed (sqlcode -1406)"}) {
    EXPECT_NE(result.err.find(expected), std::string::npos) << expected << "\n" << result.err;
    EXPECT_NE(dry.err.find(std::string("tarvek-admin dry-run: ") + expected), std::string::npos)
        << expected << "\n"
        << dry.err;
  }
}

// A last line that a collector has not finished (no line end, shorter than a booking) is read as
// the reading rules say, and named on standard error and in the summary, by the run and the dry
// run alike; standard output is what it always was.
TEST_P(TransferTest, LastLineCutShortIsNamed) {
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  const std::string whole = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01");
  const std::string cut =
      bookingLine("VELMORANT", "00000002", "01.02.2024", "07:31", "1", "K01").substr(0, 45);
  writeFile(setting.bookingPath(), whole + "\n" + cut);
  const std::string named =
      "the last line has no line end and is shorter than a booking: the "
      "file may still be being written";
  ProgramResult dry = runProgram(builtProgram("tarvek-admin"),
                                 {"dry-run", setting.settingsPath(), setting.bookingPath()});
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_NE(dry.err.find(setting.bookingPath() + ": " + named), std::string::npos) << dry.err;
  ProgramResult result = setting.run();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.err.find("tarVek: the booking file " + setting.bookingPath() + ": " + named),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("tarVek: booking file: " + named + "\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("tarVek: Fertig.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(named), std::string::npos) << result.out;

  // Whole files say nothing of it.
  setting.writeBookings({whole});
  ProgramResult complete = setting.run();
  EXPECT_EQ(complete.err.find(named), std::string::npos) << complete.err;
}

TEST_P(TransferTest, InsertErrorStopsTheRunWithEarlierBookingsKept) {
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  const std::string good = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01");
  const std::string bad = bookingLine("VELMORANT", "00000002", "32.01.2024", "07:30", "1", "K01");
  const std::string later = bookingLine("VELMORANT", "00000003", "01.02.2024", "07:30", "1", "K01");
  setting.writeBookings({later, bad, good});
  ProgramResult result = setting.run("T");
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_TRUE(matchesGolden(result.out, "insert_error_stops_the_run.out"));
  EXPECT_TRUE(matchesGolden(readFile(setting.recalcPath()), "insert_error_stops_the_run.list"));
  EXPECT_EQ(setting.query("VELMORANT", "select BchPnr from Vkr321Bch"),
            std::vector<std::string>{"00000001"});
}

// A schema without the booking table stops the run at its first booking's duplicate check with
// -942, also for a booking whose date does not convert: the table is found missing before the
// values are bound, on every backend alike (one golden file for all).
TEST_P(TransferTest, MissingBookingTableIsFoundBeforeABadDate) {
  RunSetting setting({"VELMORANT", "WERK1"}, "VELMORANT", GetParam());
  setting.query("WERK1", "drop table Vkr321Bch");
  const std::string good = bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01");
  const std::string bad = bookingLine("WERK1", "00000002", "32.02.2024", "07:30", "1", "K01");
  const std::string later = bookingLine("WERK1", "00000003", "01.02.2024", "07:30", "1", "K01");
  setting.writeBookings({bad, later, good});
  ProgramResult result = setting.run("T");
  EXPECT_EQ(result.exitStatus, 255) << result.err;
  EXPECT_TRUE(matchesGolden(result.out, "missing_booking_table.out"));
  EXPECT_TRUE(matchesGolden(readFile(setting.recalcPath()), "missing_booking_table.list"));
  EXPECT_NE(result.err.find("(sqlcode -942)"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("-1847"), std::string::npos) << result.err;
}

TEST_P(TransferTest, RerunFindsEveryBookingStored) {
  RunSetting setting({"VELMORANT", "WERK1"}, "VELMORANT", GetParam());
  const std::string a = bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01");
  const std::string b = bookingLine("VELMORANT", "00000002", "01.02.2024", "07:30", "1", "K01");
  setting.writeBookings({a, b});
  ASSERT_EQ(setting.run().exitStatus, 0);
  ProgramResult again = setting.run();
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_TRUE(matchesGolden(again.out, "rerun_finds_every_booking_stored.out"));
  EXPECT_EQ(readFile(setting.recalcPath()), "");
}

TEST_P(TransferTest, ArbitraryBytesAreHandledSafely) {
  // Binary junk: every byte value except Ctrl-Z, lines of every length. Its bookings are echoed,
  // sorted and refused at the schema switch or by the database's conversions (a junk schema that
  // begins with DBO reaches the insert and stops the run there); nothing crashes or overruns,
  // which the sanitizer build checks.
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  std::string junk;
  unsigned state = 7;
  for (int i = 0; i < 40000; ++i) {
    state = state * 1103515245u + 12345u;
    char byte = static_cast<char>(state >> 24);
    if (byte == '\x1A') byte = '\n';
    junk.push_back(byte);
  }
  writeFile(setting.bookingPath(), junk);
  ProgramResult result = setting.run("T");
  EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 255) << result.exitStatus;
  EXPECT_NE(result.out.find(" eingelesen.\ntarVek-Tabelle sortiert.\n"), std::string::npos);
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"0"});
}

// ---------------------------------------------------------------------------------------------
// A run killed at any moment and then run again stores every booking exactly once.

TEST_P(RestartTest, KilledRunsThenACompleteOne) {
  RunSetting setting({"VELMORANT", "WERK1", "WERK2"}, "VELMORANT", GetParam());
  std::vector<std::string> lines;
  const char* schemas[] = {"VELMORANT", "WERK1", "WERK2", "DBO"};
  for (int i = 0; i < 24; ++i) {
    char pnr[9], time[6];
    std::snprintf(pnr, sizeof pnr, "%08d", i % 7 + 1);
    std::snprintf(time, sizeof time, "%02d:%02d", 6 + i % 12, i);
    lines.push_back(bookingLine(schemas[i % 4], pnr, "0" + std::to_string(i % 5 + 1) + ".03.2024",
                                time, std::to_string(i % 3), "K01"));
  }
  setting.writeBookings(lines);
  std::string program = builtProgram("tarVek");
  for (int killAfterMs : {5, 40, 90, 150, 210, 260, 330}) {
    StartOptions options;
    options.paths[1] = "/dev/null";
    pid_t pid = startProgram(
        program, {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, options);
    ASSERT_GE(pid, 0);
    usleep(killAfterMs * 1000);
    kill(pid, SIGKILL);
    waitForProgram(pid);
  }
  ProgramResult last = setting.run();
  EXPECT_EQ(last.exitStatus, 0) << last.err;
  std::size_t stored = 0;
  for (const char* schema : {"VELMORANT", "WERK1", "WERK2"}) {
    std::vector<std::string> rows = setting.query(
        schema,
        "select count(*), count(distinct BchPnr || BchVon || substr(cast(BchUhr as text), 12) || "
        "BchFkt) from Vkr321Bch");
    ASSERT_EQ(rows.size(), 1u);
    std::size_t bar = rows[0].find('|');
    EXPECT_EQ(rows[0].substr(0, bar), rows[0].substr(bar + 1)) << schema << ": a booking twice";
    stored += std::stoul(rows[0].substr(0, bar));
  }
  EXPECT_EQ(stored, lines.size());
}

// A second session ends the run's session on the server after the third insert, while the run
// waits for a lock on the translation table of the next schema: the run stops at the duplicate
// check with 255, the three bookings before are committed and listed, and a rerun stores the rest
// with nothing twice.
TEST(PostgresFaultTest, ServerEndsTheSessionAfterTheThirdInsert) {
  SKIP_WITHOUT_TEST_SERVER();
  RunSetting setting({"VELMORANT", "WERK1"}, "VELMORANT", RunBackend::kPostgres);
  std::vector<std::string> lines;
  for (const char* pnr : {"00000001", "00000002", "00000003"}) {
    lines.push_back(bookingLine("VELMORANT", pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  for (const char* pnr : {"00000004", "00000005"}) {
    lines.push_back(bookingLine("WERK1", pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  setting.writeBookings(lines);
  PgTestConnection locker;
  locker.query("BEGIN; LOCK TABLE werk1.vkr131fcdueb IN ACCESS EXCLUSIVE MODE");
  ProgramResult stopped;
  std::thread run([&] { stopped = setting.run(); });
  // pg_stat_activity keeps its first picture for a whole transaction: the locker cannot watch.
  PgTestConnection observer;
  std::vector<PgRow> ended;
  for (int attempt = 0; attempt < 600 && ended.empty(); ++attempt) {
    ended = observer.query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'tarVek' AND datname = current_database() AND wait_event_type = 'Lock'");
    if (ended.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.join();
  locker.query("ROLLBACK");
  ASSERT_EQ(ended, (std::vector<PgRow>{{"t"}})) << "the run never waited for the lock";
  EXPECT_EQ(stopped.exitStatus, 255) << stopped.err;
  EXPECT_TRUE(matchesGolden(stopped.out, "server_ends_the_session.out"));
  EXPECT_TRUE(matchesGolden(readFile(setting.recalcPath()), "server_ends_the_session.list"));
  EXPECT_EQ(setting.query("VELMORANT", "select BchPnr from Vkr321Bch order by 1"),
            (std::vector<std::string>{"00000001", "00000002", "00000003"}));

  ProgramResult rerun = setting.run();
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_TRUE(matchesGolden(rerun.out, "server_ends_the_session_rerun.out"));
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(setting.query("WERK1", "select BchPnr from Vkr321Bch order by 1"),
            (std::vector<std::string>{"00000004", "00000005"}));
}

// A statement that waits past the time limit (TARVEK_STATEMENT_TIMEOUT, seconds) fails, and the
// run stops with 255 instead of waiting for ever.
ProgramResult runWithTimeLimit(const RunSetting& setting, const char* seconds) {
  return runProgram(builtProgram("tarVek"),
                    {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, "",
                    {std::string("TARVEK_STATEMENT_TIMEOUT=") + seconds});
}

std::vector<std::string> newBookings(const std::string& schema, int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    char pnr[16];
    std::snprintf(pnr, sizeof pnr, "%08d", i);
    lines.push_back(bookingLine(schema, pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  return lines;
}

// A lookup that meets a lock past the time limit got no answer: the run stops at the booking
// before its insert, so that neither an untranslated code nor a second copy is stored, and the
// rerun after the lock is gone stores it as it should be. Tried with the translation table
// locked, and with the booking table locked on a table without the unique key (where a run that
// went on would store the booking a second time).
TEST(PostgresTimeLimitTest, ALookupThatMeetsALockStopsTheRunBeforeTheInsert) {
  SKIP_WITHOUT_TEST_SERVER();
  const struct {
    const char* name;
    const char* lockedTable;
    bool withUniqueKey;
    const char* step;
    const char* stop;
  } kCases[] = {
      {"translation table", "werk1.vkr131fcdueb", true, "translation lookup",
       "stopped at booking 1 of the file: the translation lookup got no answer within the time "
       "limit"},
      {"booking table without key", "werk1.vkr321bch", false, "duplicate check",
       "stopped at booking 1 of the file: the duplicate check got no answer within the time "
       "limit"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunSetting setting({"WERK1"}, "WERK1", RunBackend::kPostgres);
    if (!c.withUniqueKey) setting.query("WERK1", "DROP INDEX vkr321bch_key");
    setting.query("WERK1", "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('K01', 'G01')");
    std::vector<std::string> lines = newBookings("WERK1", 2);
    // The first booking is stored already: the rerun must find it a duplicate.
    setting.writeBookings({lines[0]});
    ASSERT_EQ(setting.run().exitStatus, 0);
    setting.writeBookings(lines);
    PgTestConnection locker;
    locker.query(std::string("BEGIN; LOCK TABLE ") + c.lockedTable + " IN ACCESS EXCLUSIVE MODE");
    // The dry run foresees the stop where the run makes it.
    ProgramResult dry = runProgram(builtProgram("tarvek-admin"),
                                   {"dry-run", setting.settingsPath(), setting.bookingPath()}, "",
                                   {"TARVEK_STATEMENT_TIMEOUT=2"});
    EXPECT_EQ(dry.exitStatus, 1) << dry.err;
    EXPECT_NE(dry.out.find(std::string("booking 1 (WERK1, 00000001, 01.02.2024, 07:30, 1): the ") +
                           c.step + " got no answer; a run stops here with 255"),
              std::string::npos)
        << dry.out;
    ProgramResult stopped = runWithTimeLimit(setting, "2");
    locker.query("ROLLBACK");
    EXPECT_EQ(stopped.exitStatus, 255) << stopped.err;
    EXPECT_NE(stopped.err.find(c.stop), std::string::npos) << stopped.err;
    EXPECT_EQ(stopped.out.find("Buchungs-Fehler"), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find("tarVek: Fertig."), std::string::npos) << stopped.out;
    EXPECT_EQ(setting.query("WERK1", "select BchPnr, BchFcd from Vkr321Bch order by 1"),
              std::vector<std::string>{"00000001|G01"});

    ProgramResult rerun = setting.run();
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_NE(rerun.out.find("existiert schon"), std::string::npos) << rerun.out;
    EXPECT_EQ(setting.query("WERK1", "select BchPnr, BchFcd from Vkr321Bch order by 1"),
              (std::vector<std::string>{"00000001|G01", "00000002|G01"}));
  }
}

TEST(PostgresTimeLimitTest, TableLockedByAnotherSessionStopsTheRunAtTheLimit) {
  SKIP_WITHOUT_TEST_SERVER();
  RunSetting setting({"WERK1"}, "WERK1", RunBackend::kPostgres);
  setting.writeBookings(newBookings("WERK1", 2));
  PgTestConnection locker;
  locker.query("BEGIN; LOCK TABLE werk1.vkr321bch IN ACCESS EXCLUSIVE MODE");
  ProgramResult stopped = runWithTimeLimit(setting, "1");
  locker.query("ROLLBACK");
  EXPECT_EQ(stopped.exitStatus, 255) << stopped.err;
  // The duplicate check meets the lock first: the server's statement_timeout (-1013) or
  // lock_timeout (-54), whichever comes first, stops the run there, before any insert.
  const bool timedOut =
      stopped.err.find("the duplicate check got no answer within the time limit (sqlcode -1013)") !=
          std::string::npos ||
      stopped.err.find("the duplicate check got no answer within the time limit (sqlcode -54)") !=
          std::string::npos;
  EXPECT_TRUE(timedOut) << stopped.err;
  EXPECT_NE(stopped.err.find("stopped at booking 1 of the file: the duplicate check"),
            std::string::npos)
      << stopped.err;
  EXPECT_EQ(stopped.out.find("Buchungs-Fehler"), std::string::npos) << stopped.out;
  EXPECT_EQ(setting.query("WERK1", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"0"});
}

TEST(PostgresTimeLimitTest, ServerThatStopsAnsweringIsGivenUpAfterTheLimit) {
  SKIP_WITHOUT_TEST_SERVER();
  RunSetting setting({"WERK1"}, "WERK1", RunBackend::kPostgres);
  const std::vector<std::string> lines = newBookings("WERK1", 300);
  setting.writeBookings(lines);
  ProgramResult stopped;
  std::thread run([&] { stopped = runWithTimeLimit(setting, "1"); });
  // The run's server process is stopped once the run has stored a few bookings: it neither
  // answers nor lets its own time limits fire.
  PgTestConnection observer;
  std::vector<PgRow> backend;
  for (int attempt = 0; attempt < 600 && backend.empty(); ++attempt) {
    if (readFile(setting.recalcPath()).size() > 3 * listLine(lines[0]).size()) {
      backend = observer.query(
          "SELECT pid FROM pg_stat_activity WHERE application_name = 'tarVek' AND datname = "
          "current_database()");
    }
    if (backend.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(backend.size(), 1u);
  const pid_t serverProcess = std::stoi(*backend[0][0]);
  kill(serverProcess, SIGSTOP);
  run.join();
  kill(serverProcess, SIGCONT);
  observer.query("SELECT pg_terminate_backend(" + std::to_string(serverProcess) + ")");
  // The run ends by itself at the limit (the join above waits for it): -3156 names the limit.
  EXPECT_EQ(stopped.exitStatus, 255) << stopped.err;
  EXPECT_NE(stopped.err.find("sqlcode -3156"), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("no answer from the server within 6 s"), std::string::npos)
      << stopped.err;
  EXPECT_EQ(stopped.out.find("tarVek: Fertig."), std::string::npos);
  // What standard output reports as written is stored; the rerun stores the rest.
  std::size_t written = 0;
  for (std::size_t at = stopped.out.find(" geschrieben.\n"); at != std::string::npos;
       at = stopped.out.find(" geschrieben.\n", at + 1)) {
    ++written;
  }
  EXPECT_GE(std::stoul(setting.query("WERK1", "select count(*) from Vkr321Bch")[0]), written);
  ProgramResult rerun = setting.run();
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(setting.query("WERK1", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{std::to_string(lines.size())});
}

// A settings schema that PostgreSQL cuts to the 63 bytes it keeps of a name (counted in the
// database's encoding) is used as the server cuts it, and named on standard error once; standard
// output and the list are those of any other run.
TEST(PostgresSchemaNameTest, NameCutTo63BytesIsNamedOnStandardErrorOnce) {
  SKIP_WITHOUT_TEST_SERVER();
  const std::vector<std::string> lines = {
      bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("WERK1", "00000002", "01.02.2024", "07:30", "1", "K01")};
  std::string expectedOut, expectedList;
  {
    RunSetting plain({"WERK1"}, "WERK1", RunBackend::kPostgres);
    plain.writeBookings(lines);
    ProgramResult run = plain.run();
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    expectedOut = run.out;
    expectedList = readFile(plain.recalcPath());
  }
  struct Case {
    std::string schemaText;  // the settings' SCHEMA
    std::string serverName;  // the schema on the server, in UTF-8
    const char* note;        // on standard error, or nullptr for none
  };
  std::string umlauts31;
  for (int i = 0; i < 31; ++i) umlauts31 += "\xC3\x84";
  const Case cases[] = {
      {std::string(63, 'L'), std::string(63, 'l'), nullptr},
      {std::string(66, 'L'), std::string(63, 'l'),
       "schema LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL is cut to the 63 "
       "bytes that PostgreSQL keeps of a name: "
       "lllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll\n"},
      // 32 characters of two bytes each in UTF-8: the cut keeps 31 of them.
      {"\"" + std::string(32, '\xC4') + "\"", umlauts31,
       "schema \"\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4"
       "\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\" is cut "
       "to the "
       "63 bytes that PostgreSQL keeps of a name: "
       "\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4"
       "\\xC4"
       "\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\\xC4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schemaText);
    PgTestConnection setup;
    setup.query("SET client_encoding = 'UTF8'");
    const std::string schema = "\"" + c.serverName + "\"";
    setup.query("DROP SCHEMA IF EXISTS " + schema + "; CREATE SCHEMA " + schema);
    {
      RunSetting setting({"WERK1"}, c.schemaText, RunBackend::kPostgres);
      setting.writeBookings(lines);
      ProgramResult run = setting.run();
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_EQ(run.out, expectedOut);
      EXPECT_EQ(readFile(setting.recalcPath()), expectedList);
      const std::size_t at = run.err.find("is cut to");
      // The dry run lists what the run names.
      ProgramResult dry = runProgram(builtProgram("tarvek-admin"),
                                     {"dry-run", setting.settingsPath(), setting.bookingPath()});
      EXPECT_EQ(dry.exitStatus, 0) << dry.err;
      if (c.note == nullptr) {
        EXPECT_EQ(at, std::string::npos) << run.err;
        EXPECT_EQ(dry.out.find("is cut to"), std::string::npos) << dry.out;
      } else {
        EXPECT_NE(run.err.find(std::string("tarVek: ") + c.note), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("is cut to", at + 1), std::string::npos) << run.err;
        EXPECT_NE(dry.out.find(std::string("\n") + c.note), std::string::npos) << dry.out;
      }
    }
    setup.query("DROP SCHEMA " + schema);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, TransferTest,
                         testing::Values(RunBackend::kSqlite, RunBackend::kPostgres,
                                         RunBackend::kOracle),
                         backendName);
INSTANTIATE_TEST_SUITE_P(Backends, RestartTest,
                         testing::Values(RunBackend::kSqlite, RunBackend::kPostgres,
                                         RunBackend::kOracle),
                         backendName);

}  // namespace
