// tarvek-admin dry-run end to end on real SQLite files: it foresees the counts of the run that
// follows it, and changes neither the database nor the recalculation list.
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_fixture.h"

namespace {

using SummaryRows = std::map<std::string, std::vector<std::string>>;

// The rows of a summary (schema or "total" -> its eight counts), from the lines between the
// column heading and the wall time, with or without the "tarVek: " prefix and the version.
SummaryRows summaryRows(const std::string& output) {
  SummaryRows rows;
  std::istringstream lines(output.substr(output.find("summary of the run")));
  std::string line;
  std::getline(lines, line);  // the title
  std::getline(lines, line);  // the column heading
  while (std::getline(lines, line) && line.find("wall time") == std::string::npos) {
    std::istringstream words(line.substr(line.find("  ")));
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() < 9) {
      ADD_FAILURE() << "not a summary row: " << line;
      continue;
    }
    std::string name = fields[0];
    for (std::size_t i = 1; i + 8 < fields.size(); ++i) name += " " + fields[i];
    rows[name] = std::vector<std::string>(fields.end() - 8, fields.end());
  }
  return rows;
}

// Everything stored in the schemas' booking tables.
std::vector<std::string> storedRows(const RunSetting& setting,
                                    const std::vector<std::string>& schemas) {
  std::vector<std::string> rows;
  for (const std::string& schema : schemas) {
    for (const std::string& row :
         setting.query(schema, "select * from Vkr321Bch order by 1, 2, 3, 4")) {
      rows.push_back(schema + ": " + row);
    }
  }
  return rows;
}

ProgramResult dryRun(const RunSetting& setting, const char* terminal = "T1") {
  return runProgram(builtProgram("tarvek-admin"),
                    {"dry-run", setting.settingsPath(), setting.bookingPath(), terminal});
}

void seed(const RunSetting& setting) {
  setting.query("WERK1",
                "insert into Vkr131FcdUeb values ('K01', 'G01');"
                "insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values "
                "('00000002', '2024-02-01 00:00:00', '2019-07-01 08:00:00', 100)");
}

TEST(DryRunTest, ForeseesTheCountsOfTheRunThatFollowsAndChangesNothing) {
  RunSetting setting({"VELMORANT", "WERK1"});
  seed(setting);
  const std::vector<std::string> schemas = {"VELMORANT", "WERK1"};
  setting.writeBookings({
      bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "  100", "K01"),  // translated
      bookingLine("WERK1", "00000002", "01.02.2024", "08:00", "  100", "K01"),  // stored already
      bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "100", "X"),      // repeats the first
      bookingLine("WERK1", "00000001", "1.2.2024", "7:30", "100.0", "X"),   // the same key again
      bookingLine("WERK1", "00000001", "01.02.2024", "07:31", "100", "X"),  // another minute
      bookingLine("DBO", "00000003", "02.02.2024", "09:00", "1", "P1"),     // into VELMORANT
      bookingLine("VELMORANT", "00000003", "02.02.2024", "09:00", "1",
                  "P1"),                                                    // repeats the DBO one
      bookingLine("dbo", "00000003", "02.02.2024", "09:00", "1", "P1"),     // no such schema
      bookingLine("NOSUCH", "00000004", "02.02.2024", "09:00", "1", "P1"),  // no such schema
  });
  writeFile(setting.recalcPath(), "WERK1               ,00000009,01.01.2024\r\n");
  const std::vector<std::string> before = storedRows(setting, schemas);

  ProgramResult dry = dryRun(setting);
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_EQ(storedRows(setting, schemas), before);
  EXPECT_EQ(readFile(setting.recalcPath()), "WERK1               ,00000009,01.01.2024\r\n");

  ProgramResult run = setting.run("T1");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  SummaryRows foreseen = summaryRows(dry.out);
  EXPECT_EQ(foreseen, summaryRows(run.err)) << dry.out << run.err;
  // written, duplicates, translated, not switched
  EXPECT_EQ(foreseen["total"], (std::vector<std::string>{"9", "3", "4", "2", "2", "0", "0", "0"}))
      << dry.out;
  EXPECT_EQ(dry.out.find("stopped"), std::string::npos) << dry.out;

  // The bookings that would not be stored, by position in the file, key and reason; duplicates of
  // stored bookings are only counted.
  EXPECT_NE(dry.out.find("\nbooking 3 (WERK1, 00000001, 01.02.2024, 07:30, 100): a duplicate: "
                         "booking 1 of the file would have written its key\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\nbooking 4 (WERK1, 00000001, 1.2.2024, 7:30, 100.0): a duplicate: "
                         "booking 1 of the file"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\nbooking 7 (VELMORANT, 00000003, 02.02.2024, 09:00, 1): a "
                         "duplicate: booking 6 of the file"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\nbooking 9 (NOSUCH, 00000004, 02.02.2024, 09:00, 1): schema "
                         "missing (sqlcode -1435: "),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\nbooking 8 (dbo, "), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("booking 2 ("), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Not foreseen: an insert refused by a unique key"), std::string::npos);

  // A second dry run after the run finds every booking stored or refused as before.
  ProgramResult again = dryRun(setting);
  EXPECT_EQ(summaryRows(again.out)["total"],
            (std::vector<std::string>{"9", "0", "7", "2", "2", "0", "0", "0"}))
      << again.out;
}

TEST(DryRunTest, ForeseesWhereARunStopsAndListsEveryBookingThatWouldFail) {
  RunSetting setting({"VELMORANT", "WERK1"});
  seed(setting);
  const std::vector<std::string> schemas = {"VELMORANT", "WERK1"};
  setting.writeBookings({
      bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01"),  // written
      bookingLine("WERK1", "00000002", "31.02.2024", "07:30", "1", "K01"),  // stops the run
      bookingLine("WERK1", "00000003", "01.02.2024", "25:00", "1", "K01"),  // not reached
      bookingLine("WERK1", "00000004", "01.02.2024", "07:30", "1x", "K01"),
      bookingLine("WERK1", "        ", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("DBO", "00000005", "01.02.2024", "07:30", "1", "K01"),  // written first
      bookingLine("VELMORANT", "00000005", "01.02.2024", "07:30", "1", "K01"),
  });
  const std::vector<std::string> before = storedRows(setting, schemas);
  ProgramResult dry = dryRun(setting);
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_EQ(storedRows(setting, schemas), before);

  ProgramResult run = setting.run("T1");
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_EQ(summaryRows(dry.out), summaryRows(run.err)) << dry.out << run.err;
  // VELMORANT comes first: the DBO booking is written, the next one repeats its key. In WERK1
  // the blank personnel number sorts first, so the run stops there, after its translation.
  EXPECT_EQ(summaryRows(dry.out)["total"],
            (std::vector<std::string>{"7", "1", "1", "1", "0", "0", "1", "4"}))
      << dry.out;
  EXPECT_NE(dry.out.find("\nstopped at booking 5 of the file: the insert would fail (sqlcode "
                         "-1400)\n"),
            std::string::npos)
      << dry.out;

  const char* kListed[] = {
      "\nbooking 5 (WERK1, , 01.02.2024, 07:30, 1): a blank personnel number (sqlcode -1400: "
      "ORA-01400: cannot insert NULL); a run stops here with 255, and the 4 bookings after it are "
      "not reached\n",
      "\nbooking 2 (WERK1, 00000002, 31.02.2024, 07:30, 1): not reached after the stop; would fail "
      "too: an impossible date (sqlcode -1839: ",
      "\nbooking 3 (WERK1, 00000003, 01.02.2024, 25:00, 1): not reached after the stop; would fail "
      "too: an impossible time (sqlcode -1850: ",
      "\nbooking 4 (WERK1, 00000004, 01.02.2024, 07:30, 1x): not reached after the stop; would "
      "fail too: a function type that is not a number (sqlcode -1722: ",
  };
  for (const char* line : kListed) {
    EXPECT_NE(dry.out.find(line), std::string::npos) << line << "\n" << dry.out;
  }
  EXPECT_EQ(dry.out.find("booking 1 ("), std::string::npos) << dry.out;
}

TEST(DryRunTest, RunsBesideARealRunWithoutDisturbingIt) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    char pnr[9];
    std::snprintf(pnr, sizeof pnr, "%08d", i);
    lines.push_back(bookingLine("VELMORANT", pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  setting.writeBookings(lines);
  StartOptions quiet;
  quiet.paths[1] = quiet.paths[2] = "/dev/null";
  pid_t run =
      startProgram(builtProgram("tarVek"),
                   {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, quiet);
  ASSERT_GE(run, 0);
  // The run takes 40 pauses of 15 ms; the dry runs read while it writes.
  for (int i = 0; i < 3; ++i) {
    ProgramResult dry = dryRun(setting);
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    std::vector<std::string> total = summaryRows(dry.out)["total"];
    ASSERT_EQ(total.size(), 8u) << dry.out;
    EXPECT_EQ(std::stoi(total[1]) + std::stoi(total[2]), 40) << dry.out;
  }
  EXPECT_EQ(waitForProgram(run), 0);
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"40"});
  std::string list = readFile(setting.recalcPath());
  EXPECT_EQ(list.size(), 40 * listLine(lines[0]).size());
}

TEST(DryRunTest, ChangesNoByteOfASchemaFileMadeElsewhere) {
  RunSetting setting({"WERK1"}, "WERK1");
  seed(setting);
  // A file whose administrator keeps the rollback journal (journal mode DELETE), not a log.
  setting.query("WERK1", "PRAGMA journal_mode=DELETE");
  const std::string file = setting.schemaFile("WERK1");
  const std::string before = readFile(file);
  ASSERT_FALSE(before.empty());
  setting.writeBookings({bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01"),
                         bookingLine("WERK1", "00000002", "01.02.2024", "08:00", "100", "K01")});
  ProgramResult result = dryRun(setting);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(summaryRows(result.out)["WERK1"],
            (std::vector<std::string>{"2", "1", "1", "2", "0", "0", "0", "0"}))
      << result.out;
  EXPECT_TRUE(readFile(file) == before) << "the dry run changed the schema file";
  EXPECT_FALSE(fileExists(file + "-wal"));
  EXPECT_FALSE(fileExists(file + "-shm"));
}

// What the database itself makes of bytes and schema names, foreseen as a run meets it: the
// dry run asks the server to convert the insert's texts into the database's character set, and
// remembers the keys per schema as the server holds it. SQLite stores every byte and holds `DW1`
// and `"dw1"` apart, and so does Oracle (through the stand-in client).
TEST(DryRunTest, ForeseesTheDatabasesCharacterSetAndSchemaNames) {
  SKIP_WITHOUT_TEST_SERVER();
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* terminal;
    // The finding on PostgreSQL, or nullptr for none; the run's exit status there.
    const char* postgresFinding;
    int postgresStatus;
    // The same on SQLite and Oracle.
    const char* sqliteFinding;
    int sqliteStatus;
  };
  const Case cases[] = {
      {"a byte that Windows-1252 leaves undefined, in the cost centre",
       {bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01", "K\x81")},
       "T1",
       "\nbooking 1 (WERK1, 00000001, 01.02.2024, 07:30, 1): a byte that the database's character "
       "set cannot take in the cost centre (sqlcode -12704: ORA-12704: character set mismatch); a "
       "run stops here with 255, and the 0 bookings after it are not reached\n",
       255,
       nullptr,
       0},
      {"the same in the terminal name, for every booking",
       {bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01"),
        bookingLine("WERK1", "00000002", "01.02.2024", "07:30", "1", "K01")},
       "T\x9D",
       "\nbooking 2 (WERK1, 00000002, 01.02.2024, 07:30, 1): not reached after the stop; would "
       "fail too: a byte that the database's character set cannot take in the terminal name "
       "(sqlcode -12704: ",
       255,
       nullptr,
       0},
      {"characters that Windows-1252 has",
       {bookingLine("WERK1", "M\xFCller", "01.02.2024", "07:30", "1", "K01", "K\xFC\x80")},
       "T\xE4",
       nullptr,
       0,
       nullptr,
       0},
      {"DW1 and \"dw1\": one schema on PostgreSQL, a missing one on SQLite",
       {bookingLine("DW1", "00000001", "01.02.2024", "07:30", "1", "K01"),
        bookingLine("\"dw1\"", "00000001", "01.02.2024", "07:30", "1", "K01")},
       "T1",
       "\nbooking 1 (DW1, 00000001, 01.02.2024, 07:30, 1): a duplicate: booking 2 of the file "
       "would have written its key\n",
       0,
       "\nbooking 2 (\"dw1\", 00000001, 01.02.2024, 07:30, 1): schema missing (sqlcode -1435: ",
       0},
  };
  for (const Case& c : cases) {
    for (RunBackend backend : {RunBackend::kPostgres, RunBackend::kSqlite, RunBackend::kOracle}) {
      const bool postgres = backend == RunBackend::kPostgres;
      SCOPED_TRACE(std::string(c.what) + (postgres                         ? " (PostgreSQL)"
                                          : backend == RunBackend::kSqlite ? " (SQLite)"
                                                                           : " (Oracle)"));
      RunSetting setting({"WERK1", "DW1"}, "WERK1", backend);
      setting.writeBookings(c.lines);
      ProgramResult dry = dryRun(setting, c.terminal);
      EXPECT_EQ(dry.exitStatus, 0) << dry.err;
      EXPECT_EQ(setting.query("WERK1", "select count(*) from Vkr321Bch"),
                std::vector<std::string>{"0"});
      const char* finding = postgres ? c.postgresFinding : c.sqliteFinding;
      if (finding != nullptr) {
        EXPECT_NE(dry.out.find(finding), std::string::npos) << finding << "\n" << dry.out;
      } else {
        EXPECT_EQ(dry.out.find("\nbooking "), std::string::npos) << dry.out;
      }

      ProgramResult run = setting.run(c.terminal);
      EXPECT_EQ(run.exitStatus, postgres ? c.postgresStatus : c.sqliteStatus) << run.err;
      EXPECT_EQ(summaryRows(dry.out), summaryRows(run.err)) << dry.out << run.err;
    }
  }
}

TEST(DryRunTest, CommandLineAndCannotRun) {
  RunSetting setting({"VELMORANT"});
  ProgramResult usage =
      runProgram(builtProgram("tarvek-admin"), {"dry-run", setting.settingsPath()});
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_NE(usage.err.find("usage: tarvek-admin dry-run SETTINGS BOOKINGS [TERMINAL]"),
            std::string::npos);

  ProgramResult noBookings = dryRun(setting);
  EXPECT_EQ(noBookings.exitStatus, 1);
  EXPECT_NE(noBookings.err.find("cannot open the booking file"), std::string::npos);

  writeFile(setting.bookingPath(), "");
  ProgramResult noSettings =
      runProgram(builtProgram("tarvek-admin"),
                 {"dry-run", setting.databaseDir() + "/x.ini", setting.bookingPath()});
  EXPECT_EQ(noSettings.exitStatus, 1);
  EXPECT_NE(noSettings.err.find("cannot read the settings file"), std::string::npos);

  ProgramResult empty = dryRun(setting);
  EXPECT_EQ(empty.exitStatus, 0) << empty.err;
  EXPECT_EQ(summaryRows(empty.out)["total"],
            (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "0"}));
}

// A booking file larger than the memory the program may have: the run and the dry run both name it
// and end with their failure status, instead of ending without a word. The file is sparse: its
// size alone asks for more room than the limit leaves.
TEST(DryRunTest, BookingFileLargerThanItsMemoryIsNamedLikeARunNamesIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
#endif
  RunSetting setting({"VELMORANT"});
  writeFile(setting.bookingPath(), "");
  std::filesystem::resize_file(setting.bookingPath(), std::uintmax_t{8} << 30);
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
  } kCases[] = {
      {"tarvek-admin", {"dry-run", setting.settingsPath(), setting.bookingPath()}, 1},
      {"tarVek", {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, 255},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> args = {"-c", "ulimit -v 1000000 && exec \"$@\"", "sh",
                                     builtProgram(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult result = runProgram("/bin/sh", args);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_NE(result.err.find("not enough memory for the bookings of " + setting.bookingPath()),
              std::string::npos)
        << result.err;
  }
}

}  // namespace
