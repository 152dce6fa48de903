// What the programs read from the catalogue about a booking table that a database administrator
// made: the unique key on the duplicate check's columns (tarvek-admin check; the run's warning)
// and the declared lengths and NOT NULL columns (the dry run's foresight), on every backend.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_fixture.h"

namespace {

// A booking table as an administrator may make it, with plain SQL that every backend takes; its
// last columns as given.
constexpr char kMiddleColumns[] =
    "BchTxt text, BchSta numeric, BchDat timestamp(6), BchErf varchar(10)";

std::string administratorTable(const std::string& lastColumns = "BchTrm text, BchKst text",
                               const std::string& middleColumns = kMiddleColumns) {
  return "DROP TABLE Vkr321Bch; CREATE TABLE Vkr321Bch (BchPnr varchar(8) NOT NULL, "
         "BchVon timestamp(0) NOT NULL, BchUhr timestamp(0) NOT NULL, BchFkt numeric NOT NULL, "
         "BchFcd varchar(3), " +
         middleColumns + ", " + lastColumns + ")";
}

constexpr char kKeyLine[] = "unique key on BchPnr, BchVon, BchUhr, BchFkt (Vkr321Bch): ";
constexpr char kNoKeyWarning[] =
    "the booking table Vkr321Bch has no unique key on BchPnr, BchVon, BchUhr, BchFkt";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class BookingTableShapeTest : public testing::TestWithParam<RunBackend> {
 protected:
  void SetUp() override {
    if (GetParam() == RunBackend::kPostgres) SKIP_WITHOUT_TEST_SERVER();
  }
};

TEST_P(BookingTableShapeTest, CheckSaysWhetherTheBookingTableHasTheUniqueKey) {
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  ProgramResult keyed = runProgram(builtProgram("tarvek-admin"), {"check", setting.settingsPath()});
  EXPECT_EQ(keyed.exitStatus, 0) << keyed.err;
  std::size_t line = keyed.out.find(kKeyLine);
  ASSERT_NE(line, std::string::npos) << keyed.out;
  std::string key = keyed.out.substr(line + std::strlen(kKeyLine));
  key = key.substr(0, key.find('\n'));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(key, "vkr321bch_key");
  EXPECT_EQ(keyed.err.find("unique key"), std::string::npos) << keyed.err;

  setting.query("VELMORANT", administratorTable());
  ProgramResult keyless =
      runProgram(builtProgram("tarvek-admin"), {"check", setting.settingsPath()});
  EXPECT_EQ(keyless.exitStatus, 0) << keyless.err;
  EXPECT_NE(keyless.out.find(std::string(kKeyLine) + "none\n"), std::string::npos) << keyless.out;
  EXPECT_NE(keyless.err.find("schema VELMORANT: " + std::string(kNoKeyWarning)), std::string::npos)
      << keyless.err;

  setting.query("VELMORANT", "DROP TABLE Vkr321Bch");
  ProgramResult missing =
      runProgram(builtProgram("tarvek-admin"), {"check", setting.settingsPath()});
  EXPECT_NE(missing.out.find(std::string(kKeyLine) + "cannot tell: "), std::string::npos)
      << missing.out;
  EXPECT_EQ(missing.out.find(std::string(kKeyLine) + "none"), std::string::npos) << missing.out;
  EXPECT_NE(missing.err.find("schema VELMORANT: cannot tell whether the booking table"),
            std::string::npos)
      << missing.err;
}

// A run names a schema whose booking table lacks the key on standard error, once however many of
// its bookings it transfers; standard output and the list are those of a run on a table with the
// key.
TEST_P(BookingTableShapeTest, RunNamesASchemaWithoutTheKeyOnceAndChangesNothingElse) {
  const std::vector<std::string> lines = {
      bookingLine("DBOALT", "00000001", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("VELMORANT", "00000002", "01.02.2024", "07:31", "1", "K01"),
      bookingLine("WERK1", "00000003", "01.02.2024", "07:32", "1", "K01"),
      bookingLine("WERK1", "00000004", "01.02.2024", "07:33", "1", "K01"),
      bookingLine("WERK1", "00000004", "01.02.2024", "16:00", "2", "K01"),
  };
  RunSetting setting({"VELMORANT", "WERK1"}, "VELMORANT", GetParam());
  setting.writeBookings(lines);
  ProgramResult withKey = setting.run("T1");
  EXPECT_EQ(withKey.exitStatus, 0) << withKey.err;
  const std::string keyedList = readFile(setting.recalcPath());

  // The same tables without the key, and no bookings stored.
  setting.query("WERK1", administratorTable());
  setting.query("VELMORANT", administratorTable());
  ProgramResult withoutKey = setting.run("T1");
  EXPECT_EQ(withoutKey.exitStatus, 0) << withoutKey.err;
  EXPECT_EQ(withoutKey.out, withKey.out);
  EXPECT_EQ(readFile(setting.recalcPath()), keyedList);
  EXPECT_EQ(occurrences(withKey.err, kNoKeyWarning), 0u) << withKey.err;
  // VELMORANT is switched to twice (the DBO booking, then its own), WERK1 once: each named once.
  EXPECT_EQ(occurrences(withoutKey.err, "schema WERK1: " + std::string(kNoKeyWarning)), 1u)
      << withoutKey.err;
  EXPECT_EQ(occurrences(withoutKey.err, "schema VELMORANT: " + std::string(kNoKeyWarning)), 1u)
      << withoutKey.err;
}

// Two runs of the same file at the same time on a table without the key: each says so (what the
// warning is for: the bookings may be stored twice).
TEST_P(BookingTableShapeTest, TwoRunsAtOnceOnATableWithoutTheKeyAreWarned) {
  RunSetting setting({"VELMORANT"}, "VELMORANT", GetParam());
  setting.query("VELMORANT", administratorTable());
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    char pnr[9];
    std::snprintf(pnr, sizeof pnr, "%08d", i + 1);
    lines.push_back(bookingLine("VELMORANT", pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  setting.writeBookings(lines);
  TempDir outputs;
  std::vector<pid_t> runs;
  for (int run = 0; run < 2; ++run) {
    StartOptions options;
    options.paths[0] = "/dev/null";
    options.paths[1] = outputs.file("out" + std::to_string(run));
    options.paths[2] = outputs.file("err" + std::to_string(run));
    runs.push_back(startProgram(builtProgram("tarVek"),
                                {setting.settingsPath(), setting.bookingPath(),
                                 outputs.file("list" + std::to_string(run)), "T1"},
                                options));
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(waitForProgram(runs[run]), 0);
    std::string err = readFile(outputs.file("err" + std::to_string(run)));
    EXPECT_EQ(occurrences(err, "schema VELMORANT: " + std::string(kNoKeyWarning)), 1u) << err;
  }
  // Every booking is stored at least once; without the key nothing keeps the second copy out.
  EXPECT_GE(setting.query("VELMORANT", "select count(*) from Vkr321Bch").at(0), "20");
}

// The dry run reads the declared lengths and NOT NULL columns of the booking table once per
// schema and foresees what the insert would refuse, with the sqlcode that the run gets. SQLite
// keeps any length, so a long value is no finding there; a NOT NULL column it keeps.
TEST_P(BookingTableShapeTest, DryRunForeseesValuesThatTheColumnsRefuse) {
  struct Case {
    const char* name;
    const char* terminal;
    const char* costCentre;
    int32_t foreseen;  // on PostgreSQL and Oracle
    int32_t foreseenOnSqlite;
    const char* reason;
    const char* extraColumn = "";  // a column of the administrator's that the insert leaves out
    const char* middleColumns = kMiddleColumns;  // the columns whose values the insert's text has
  };
  const Case cases[] = {
      {"a terminal name longer than its column", "T12345", "K01", -12899, 0,
       "the terminal name of 6 characters, longer than column"},
      {"no cost centre for a NOT NULL column", "T1", "", -1400, -1400,
       "no value for the cost centre, and column"},
      {"values that fit", "T1", "K01", 0, 0, ""},
      {"a NOT NULL column that the insert leaves out", "T1", "K01", -1400, -1400,
       "no value for column ", ", BchAbt varchar(8) NOT NULL"},
      {"a NOT NULL column with a default", "T1", "K01", 0, 0, "",
       ", BchAbt varchar(8) DEFAULT 'X' NOT NULL"},
      {"a NOT NULL column that the insert writes null into", "T1", "K01", -1400, -1400,
       "the insert writes null into column ", "",
       "BchTxt text NOT NULL, BchSta numeric, BchDat timestamp(6), BchErf varchar(10)"},
      {"the insert's own text longer than its column", "T1", "K01", -12899, 0,
       "the insert's 'QUOVARN' of 7 characters, longer than column ", "",
       "BchTxt text, BchSta numeric, BchDat timestamp(6), BchErf varchar(5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSetting setting({"VELMORANT", "WERK1"}, "VELMORANT", GetParam());
    setting.query("WERK1", administratorTable("BchTrm varchar(4), BchKst varchar(30) NOT NULL" +
                                                  std::string(c.extraColumn),
                                              c.middleColumns));
    setting.writeBookings(
        {bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01", c.costCentre),
         bookingLine("WERK1", "00000002", "01.02.2024", "07:31", "1", "K01", c.costCentre),
         bookingLine("WERK1", "00000003", "01.02.2024", "07:32", "1", "K01", c.costCentre)});
    ProgramResult dry =
        runProgram(builtProgram("tarvek-admin"),
                   {"dry-run", setting.settingsPath(), setting.bookingPath(), c.terminal});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    int32_t foreseen = GetParam() == RunBackend::kSqlite ? c.foreseenOnSqlite : c.foreseen;
    // VELMORANT keeps the system's own table, which takes every value.
    EXPECT_EQ(dry.out.find("booking 1 "), std::string::npos) << dry.out;
    if (foreseen == 0) {
      EXPECT_EQ(dry.out.find("booking 2 "), std::string::npos) << dry.out;
      continue;
    }
    const std::string code = "(sqlcode " + std::to_string(foreseen) + ": ORA-";
    EXPECT_NE(
        dry.out.find("booking 2 (WERK1, 00000002, 01.02.2024, 07:31, 1): " + std::string(c.reason)),
        std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find(code), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("booking 3 (WERK1, 00000003, 01.02.2024, 07:32, 1): not reached after "
                           "the stop; would fail too: " +
                           std::string(c.reason)),
              std::string::npos)
        << dry.out;
    // The run meets what the dry run foresaw (the stand-in's SQLite keeps any length).
    if (GetParam() == RunBackend::kOracle && foreseen == -12899) continue;
    ProgramResult run = setting.run(c.terminal);
    EXPECT_EQ(run.exitStatus, 255) << run.err;
    EXPECT_NE(run.out.find(" SQL-Fehler: " + std::to_string(foreseen) + "\n"), std::string::npos)
        << run.out;
  }
}

// A login that may not read the catalogue (its administrator revoked the right on pg_index): check
// and the run say that they cannot tell whether the key is there, never that it is missing.
TEST(CatalogueWithoutRightTest, IsNotTakenForNoKeyOnPostgres) {
  SKIP_WITHOUT_TEST_SERVER();
  RunSetting setting({"VELMORANT"}, "VELMORANT", RunBackend::kPostgres);
  PgTestConnection admin(true);
  admin.query("REVOKE SELECT ON pg_catalog.pg_index FROM PUBLIC");
  ProgramResult check = runProgram(builtProgram("tarvek-admin"), {"check", setting.settingsPath()});
  setting.writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01")});
  ProgramResult run = setting.run("T1");
  admin.query("GRANT SELECT ON pg_catalog.pg_index TO PUBLIC");

  EXPECT_EQ(check.exitStatus, 0) << check.err;
  EXPECT_NE(check.out.find(std::string(kKeyLine) + "cannot tell: ORA-01031"), std::string::npos)
      << check.out;
  EXPECT_NE(check.err.find("schema VELMORANT: cannot tell whether"), std::string::npos)
      << check.err;
  EXPECT_EQ(check.err.find(kNoKeyWarning), std::string::npos) << check.err;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(occurrences(run.err, "schema VELMORANT: cannot tell whether"), 1u) << run.err;
  EXPECT_EQ(occurrences(run.err, kNoKeyWarning), 0u) << run.err;
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(Backends, BookingTableShapeTest,
                         testing::Values(RunBackend::kSqlite, RunBackend::kPostgres,
                                         RunBackend::kOracle),
                         backendName);

}  // namespace
