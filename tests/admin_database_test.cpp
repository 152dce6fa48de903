// End-to-end tests of tarvek-admin init-db and check, run as built.

#include <signal.h>

#include <string>
#include <vector>

#include "common/version.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/statement_test_support.h"

namespace {

using statement_test::Row;
using statement_test::sqliteQuery;

// The password goes in on standard input when the settings are written. The check tests then
// search standard error for it, to show that no failure message repeats it.
constexpr char kPassword[] = "Geheim-42";

class AdminDatabaseTest : public testing::Test {
 protected:
  // A command that refuses its command line without reading its input must not end the test.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  // Runs the built tarvek-admin with these arguments and pipes input to its standard input. The
  // result holds the exit status, standard output and standard error, which the tests compare.
  static ProgramResult admin(const std::vector<std::string>& args, const std::string& input = "") {
    return runProgram(builtProgram("tarvek-admin"), args, input);
  }

  // The directory lies inside this test's own temporary directory and does not exist beforehand.
  // The refusal test relies on init-db not creating it.
  std::string databaseDir() const { return dir_.file("db"); }
  // A schema's file is its name plus .db, with the name as spelled, so "Mixed Case" gives db/Mixed
  // Case.db.
  std::string schemaPath(const std::string& name) const {
    return databaseDir() + "/" + name + ".db";
  }

  // Writes a settings file with tarvek-admin settings and returns its path.
  std::string writeSettings(const std::string& net8, const std::string& schema) {
    const std::string path = dir_.file("settings.txt");
    // A failing settings command only records a failure; the path is still returned, so a later
    // check may meet a missing file.
    ProgramResult written =
        admin({"settings", path, "--net8", net8, "--schema", schema, "--login", "tarvek"},
              std::string(kPassword) + "\n");
    EXPECT_EQ(written.exitStatus, 0) << written.err;
    return path;
  }

  TempDir dir_;
};

TEST_F(AdminDatabaseTest, InitDbCreatesEachSchemaWithBothTablesInWalMode) {
  // Unquoted names are folded to upper case and quoted ones keep their spelling: velmorant gives
  // VELMORANT, while "Mixed Case" keeps its case and space.
  ProgramResult result = admin({"init-db", databaseDir(), "velmorant", "\"Mixed Case\"", "ALPHA"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  for (const char* name : {"VELMORANT", "Mixed Case", "ALPHA"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fileExists(schemaPath(name)));
    EXPECT_NE(result.out.find(schemaPath(name)), std::string::npos) << result.out;
    EXPECT_EQ(sqliteQuery(schemaPath(name),
                          "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<Row>{{"Vkr131FcdUeb"}, {"Vkr321Bch"}}));
    EXPECT_EQ(sqliteQuery(schemaPath(name), "PRAGMA journal_mode"), (std::vector<Row>{{"wal"}}));
  }
}

TEST_F(AdminDatabaseTest, InitDbAgainKeepsTheStoredRows) {
  ASSERT_EQ(admin({"init-db", databaseDir(), "ALPHA"}).exitStatus, 0);
  // The stored row's FcdNew value, B2, must still be there after init-db runs a second time on
  // ALPHA.
  sqliteQuery(schemaPath("ALPHA"),
              "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('A1 ', 'B2')");
  ProgramResult again = admin({"init-db", databaseDir(), "ALPHA", "BETA"});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(sqliteQuery(schemaPath("ALPHA"), "SELECT FcdNew FROM Vkr131FcdUeb"),
            (std::vector<Row>{{"B2"}}));
  EXPECT_TRUE(fileExists(schemaPath("BETA")));
}

TEST_F(AdminDatabaseTest, InitDbRefusesATextThatIsNoSchemaNameAndCreatesNothing) {
  // GOOD comes first each time, yet no database directory appears. So every name is checked before
  // anything is created, and one bad name ends the whole command with status 1.
  for (const char* text : {"../x", "a/b", "A;DROP TABLE x", "A B", "\"..\"", ""}) {
    SCOPED_TRACE(std::string("schema '") + text + "'");
    ProgramResult result = admin({"init-db", databaseDir(), "GOOD", text});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find(std::string("'") + text + "'"), std::string::npos) << result.err;
    EXPECT_FALSE(fileExists(databaseDir()));
    EXPECT_FALSE(fileExists(dir_.file("x.db")));
  }
  // Naming no schema at all is a wrong command line, which ends with 2 rather than 1.
  EXPECT_EQ(admin({"init-db", databaseDir()}).exitStatus, 2);
}

TEST_F(AdminDatabaseTest, CheckReportsTheBackendAndTheSchema) {
  ASSERT_EQ(admin({"init-db", databaseDir(), "VELMORANT"}).exitStatus, 0);
  const std::string settings = writeSettings("sqlite:" + databaseDir(), "VELMORANT");
  ProgramResult result = admin({"check", settings});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "tarVek " + std::string(tarvekVersion()) +
                "\nconnected: sqlite, schema VELMORANT\n"
                "unique key on BchPnr, BchVon, BchUhr, BchFkt (Vkr321Bch): Vkr321Bch_Key\n");
  EXPECT_EQ(result.err.find(kPassword), std::string::npos);
}

TEST_F(AdminDatabaseTest, CheckReportsTheSqlcodeAndTheDatabasesReason) {
  ASSERT_EQ(admin({"init-db", databaseDir(), "VELMORANT"}).exitStatus, 0);
  struct Case {
    std::string net8;
    std::string schema;
    const char* expected;  // in standard error
  };
  // An unknown schema, a name holding a path, a missing database directory and a net8 name without
  // the sqlite: prefix each fail. Each reports an Oracle-style sqlcode and reason, even on SQLite.
  const Case cases[] = {
      {"sqlite:" + databaseDir(), "GAMMA", "(sqlcode -1435): ORA-01435"},
      {"sqlite:" + databaseDir(), "../VELMORANT", "(sqlcode -911): ORA-00911"},
      {"sqlite:" + dir_.file("missing"), "VELMORANT", "(sqlcode -12154): ORA-12154"},
      {"ORCL", "VELMORANT",
       "(sqlcode -20001): ORA-20001: no Oracle client library could be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net8 + ", schema " + c.schema);
    ProgramResult result = admin({"check", writeSettings(c.net8, c.schema)});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err.rfind("tarvek-admin check: tarVek " + std::string(tarvekVersion()) + "\n", 0),
        0u)
        << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(kPassword), std::string::npos) << result.err;
  }
}

TEST_F(AdminDatabaseTest, CheckWithoutItsSettingsFileFails) {
  ProgramResult result = admin({"check", dir_.file("missing.txt")});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("missing.txt"), std::string::npos) << result.err;
  // A missing settings file fails with 1, while leaving out the argument is a usage error with 2.
  EXPECT_EQ(admin({"check"}).exitStatus, 2);
}

}  // namespace
