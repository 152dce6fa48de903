// What the embedded SQLite backend alone decides: how a schema text becomes a file, its sqlcode for
// each failure, its transactions and locks, and two runs writing into one schema at once.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sqlite_schema.h"
#include "gtest/gtest.h"
#include "tarvekSQL/booking_statements.h"
#include "tests/support/process.h"
#include "tests/support/statement_test_support.h"

namespace {

using statement_test::makeBooking;
using statement_test::sqliteQuery;

// Each case pairs a schema text with the sqlcode parseSchemaName must return. Unquoted text is
// trimmed and upper-cased, so "  Alpha \t\r\n" gives "ALPHA". Quoted text keeps its case and inner
// space, so "\"Mixed Case\"" gives "Mixed Case". Up to 128 characters pass; 129 fail with
// kIdentifierTooLong, quoted or not.
TEST(SchemaName, IsReadAsOneOracleIdentifier) {
  struct Case {
    std::string text;
    int32_t sqlcode;
    std::string name;  // for sqlcode 0
  };
  // Characters such as a slash or a leading digit are kInvalidCharacter when unquoted. Inside
  // quotes the name parses, but a name that could not be a plain file in the directory (".", "..",
  // a slash, a backslash or an embedded NUL) is reported as kSchemaMissing.
  const Case cases[] = {
      {"VELMORANT", 0, "VELMORANT"},
      {"velmorant", 0, "VELMORANT"},
      {"  Alpha \t\r\n", 0, "ALPHA"},
      {"VELMORANT           ", 0, "VELMORANT"},
      {"A1$#_", 0, "A1$#_"},
      {"\"Mixed Case\"", 0, "Mixed Case"},
      {" \"a.b\" ", 0, "a.b"},
      {std::string(128, 'A'), 0, std::string(128, 'A')},
      {"", ora::kInvalidOption, ""},
      {"   ", ora::kInvalidOption, ""},
      {"A B", ora::kInvalidOption, ""},
      {"\"A\"B", ora::kInvalidOption, ""},
      {"../x", ora::kInvalidCharacter, ""},
      {"a/b", ora::kInvalidCharacter, ""},
      {"A;DROP TABLE x", ora::kInvalidCharacter, ""},
      {"A-B", ora::kInvalidCharacter, ""},
      {"1A", ora::kInvalidCharacter, ""},
      {"_A", ora::kInvalidCharacter, ""},
      {"\xC4RGER", ora::kInvalidCharacter, ""},
      {std::string(129, 'A'), ora::kIdentifierTooLong, ""},
      {"\"" + std::string(129, 'a') + "\"", ora::kIdentifierTooLong, ""},
      {"\"\"", ora::kEmptyIdentifier, ""},
      {"\"ALPHA", ora::kMissingQuote, ""},
      {"\"..\"", ora::kSchemaMissing, ""},
      {"\".\"", ora::kSchemaMissing, ""},
      {"\"../x\"", ora::kSchemaMissing, ""},
      {"\"a\\b\"", ora::kSchemaMissing, ""},
      {std::string("\"Mix\0ed\"", 8), ora::kSchemaMissing, ""},
  };
  for (const Case& c : cases) {
    // A sentinel value, so the next check can prove that a failing parse leaves the output
    // untouched.
    std::string name = "unchanged";
    EXPECT_EQ(parseSchemaName(c.text, &name), c.sqlcode) << "text '" << c.text << "'";
    EXPECT_EQ(name, c.sqlcode == 0 ? c.name : "unchanged") << "text '" << c.text << "'";
  }
}

// Each test's fixture owns its own TempDir holding the ALPHA and BETA schema files. The session
// itself is reached through free functions such as connectDatabase and sqlca, not through this
// object.
class SqliteBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    // Ends any session an earlier test left open before new files are made, since the session is
    // not owned by the fixture.
    closeConnection();
    createSchema("ALPHA");
    createSchema("BETA");
  }
  void TearDown() override { closeConnection(); }

  // A service is "sqlite:" followed by a directory, and schema NAME lives in NAME.db inside it.
  std::string service() const { return "sqlite:" + directory_.path(); }
  std::string schemaPath(const std::string& name) const { return directory_.file(name + ".db"); }
  void createSchema(const std::string& name) {
    std::string error;
    ASSERT_TRUE(createSchemaFile(directory_.path(), name, &error)) << error;
  }
  int32_t connect(const std::string& schema = "ALPHA") {
    return connectDatabase("tarvek", "secret", service().c_str(), schema.c_str());
  }
  // Queries the file by path through sqliteQuery rather than through the session, so the count is
  // what another connection sees.
  std::size_t rowCount(const std::string& schema) {
    return sqliteQuery(schemaPath(schema), "SELECT * FROM Vkr321Bch").size();
  }
  // Whether another connection could start writing into schema without waiting.
  bool writableByOthers(const std::string& schema) {
    sqlite3* db = nullptr;
    sqlite3_open(schemaPath(schema).c_str(), &db);
    // BEGIN IMMEDIATE asks for the write lock at once. This probe sets no busy timeout, so it
    // returns SQLITE_BUSY immediately if another connection holds that lock, instead of waiting.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Rolls back only when the probe got the lock, so the probe never leaves one behind.
    if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK;
  }

  TempDir directory_;
};

TEST_F(SqliteBackendTest, SchemaFileWithTheEarlierKeyStillWorks) {
  // Files made before the key took the time of day alone: their key covers the whole time column.
  writeFile(schemaPath("OLDKEY"), "");  // an empty file is an empty database
  sqliteQuery(schemaPath("OLDKEY"),
              "CREATE TABLE Vkr131FcdUeb (FcdOld TEXT NOT NULL, FcdNew TEXT);"
              "CREATE TABLE Vkr321Bch (BchPnr TEXT NOT NULL, BchVon TEXT NOT NULL, BchUhr TEXT "
              "NOT NULL, BchFkt NUMERIC NOT NULL, BchFcd TEXT, BchTxt TEXT, BchSta NUMERIC, BchDat "
              "TEXT, BchErf TEXT, BchTrm TEXT, BchKst TEXT);"
              "CREATE UNIQUE INDEX Vkr321Bch_Key ON Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt);"
              "INSERT INTO Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) VALUES "
              "('0001', '2024-02-01 00:00:00', '1999-01-01 07:05:00', 1)");
  // The schema file was built by hand here, not by createSchemaFile, and connecting to it must
  // still succeed.
  ASSERT_EQ(connect("OLDKEY"), 0) << sqlca().message;
  // Stored in another month: found by its time of day.
  EXPECT_EQ(findExistingBooking(makeBooking("0001", "01.02.2024", "07:05", "1")), 0);
  // The unpadded day, month and hour must be stored in the padded form, since the row is found
  // below under "01.02.2024" and "07:05".
  BookingRecord booking = makeBooking("0002", "1.2.2024", "7:05", "1");
  EXPECT_EQ(findExistingBooking(booking), 1403);
  ASSERT_EQ(insertBooking(booking, "T"), 0) << sqlca().message;
  ASSERT_TRUE(commitWork()) << sqlca().message;
  EXPECT_EQ(findExistingBooking(makeBooking("0002", "01.02.2024", "07:05", "1")), 0);
  // A second insert of the same booking is refused by the old unique index and reported as
  // kUniqueConstraint.
  EXPECT_EQ(insertBooking(booking, "T"), ora::kUniqueConstraint);
  EXPECT_EQ(rowCount("OLDKEY"), 2u);
}

TEST_F(SqliteBackendTest, ManySchemasUnderALowDescriptorLimitKeepTheirWork) {
  // Each open schema holds three descriptors; 40 schemas would need 120 under a limit of 40.
  // A booking left uncommitted in the first schema must survive the switches through the others.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("S" + std::to_string(i));
  for (const std::string& name : names) createSchema(name);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered, and the process may raise it back to the saved value without
  // privilege.
  low.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Connects after lowering the limit, so every schema file the session opens counts against the
  // 40 descriptors.
  ASSERT_EQ(connect(), 0) << sqlca().message;
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  ASSERT_EQ(switchSchema("S0"), 0) << sqlca().message;
  // S0's transaction stays open across all 39 switches that follow.
  ASSERT_EQ(insertBooking(booking, "T"), 0) << sqlca().message;
  // Lookups in every other schema, then the commit of the first one's booking.
  for (std::size_t i = 1; i < names.size(); ++i) {
    ASSERT_EQ(switchSchema(names[i].c_str()), 0) << names[i] << ": " << sqlca().message;
    // 1403 is the not-found result; each other schema was just created empty.
    ASSERT_EQ(findExistingBooking(booking), 1403) << names[i] << ": " << sqlca().message;
  }
  // The session now sits in S39, yet this commit must still reach S0's booking; the final row
  // counts prove it did.
  ASSERT_TRUE(commitWork()) << sqlca().message;
  for (std::size_t i = 1; i < names.size(); ++i) {
    ASSERT_EQ(switchSchema(names[i].c_str()), 0) << names[i] << ": " << sqlca().message;
    ASSERT_EQ(insertBooking(booking, "T"), 0) << names[i] << ": " << sqlca().message;
    ASSERT_TRUE(commitWork()) << names[i] << ": " << sqlca().message;
  }
  // Every schema, S0 included, must now hold exactly the one booking.
  for (const std::string& name : names) {
    ASSERT_EQ(switchSchema(name.c_str()), 0) << name << ": " << sqlca().message;
    ASSERT_EQ(findExistingBooking(booking), 0) << name << ": " << sqlca().message;
  }
  closeConnection();
  // Restores the limit before rowCount opens all 40 files through separate connections.
  setrlimit(RLIMIT_NOFILE, &saved);
  for (const std::string& name : names) EXPECT_EQ(rowCount(name), 1u) << name;
}

TEST_F(SqliteBackendTest, SchemaTextReachesOnlyItsOwnFileInTheDirectory) {
  // The service directory is a subfolder; a schema file beside it must stay out of reach.
  const std::string inner = directory_.file("db");
  ASSERT_TRUE(std::filesystem::create_directory(inner));
  for (const char* name : {"ALPHA", "Mixed Case"}) {
    std::string error;
    ASSERT_TRUE(createSchemaFile(inner, name, &error)) << error;
  }
  // These files sit in the parent of the service directory. Any switch that reached X.db or x.db
  // would have escaped the service directory.
  createSchema("X");
  createSchema("x");
  const std::string innerService = "sqlite:" + inner;
  ASSERT_EQ(connectDatabase("tarvek", "secret", innerService.c_str(), "ALPHA"), 0)
      << sqlca().message;
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  ASSERT_EQ(insertBooking(booking, "T"), 0);
  ASSERT_TRUE(commitWork());
  // Lists only names ending in .db, so side files with other extensions do not disturb the
  // comparison.
  auto listing = [&inner] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(inner)) {
      if (entry.path().extension() == ".db") names.insert(entry.path().filename().string());
    }
    return names;
  };
  const std::set<std::string> filesBefore = listing();

  struct Case {
    const char* schema;
    int32_t sqlcode;
  };
  // Unquoted "x" becomes "X", whose file exists only in the parent directory, so it is
  // kSchemaMissing here. Unquoted "mixed case" fails on its space before any file is looked up.
  const Case cases[] = {
      {"../x", ora::kInvalidCharacter},  {"\"../x\"", ora::kSchemaMissing},
      {"\"../X\"", ora::kSchemaMissing}, {"\"..\"", ora::kSchemaMissing},
      {"a/b", ora::kInvalidCharacter},   {"A;DROP TABLE Vkr321Bch", ora::kInvalidCharacter},
      {"A B", ora::kInvalidOption},      {"", ora::kInvalidOption},
      {"x", ora::kSchemaMissing},        {"mixed case", ora::kInvalidOption},
      {"\"Mixed Case\"  ", 0},           {"  alpha   ", 0},
  };
  for (const Case& c : cases) {
    // Names the case in every failure reported inside this iteration.
    SCOPED_TRACE(std::string("schema '") + c.schema + "'");
    EXPECT_EQ(switchSchema(c.schema), c.sqlcode) << sqlca().message;
    // A failed switch leaves the session in ALPHA; a successful one is undone.
    if (c.sqlcode == 0) {
      EXPECT_EQ(switchSchema("ALPHA"), 0);
    }
    // The committed booking must still be found after each case, which shows the session is back
    // in ALPHA's file.
    EXPECT_EQ(findExistingBooking(booking), 0) << sqlca().message;
  }
  // No switch, failed or successful, may create a schema file in the service directory.
  EXPECT_EQ(listing(), filesBefore);
}

// Covers three services: a missing directory, a path that is a regular file, and an empty
// directory part. Each must give kServiceUnresolved with ORA-12154 in the message, must not echo
// the password argument, and must leave no backend connected.
TEST_F(SqliteBackendTest, ConnectToAnUnusableDirectoryIsRefused) {
  writeFile(directory_.file("plain-file"), "not a directory");
  const std::string services[] = {"sqlite:" + directory_.file("missing"),
                                  "sqlite:" + directory_.file("plain-file"), "sqlite:"};
  for (const std::string& target : services) {
    EXPECT_EQ(connectDatabase("tarvek", "secret", target.c_str(), "ALPHA"), ora::kServiceUnresolved)
        << target;
    EXPECT_NE(std::strstr(sqlca().message, "ORA-12154"), nullptr) << sqlca().message;
    EXPECT_EQ(std::strstr(sqlca().message, "secret"), nullptr) << sqlca().message;
    EXPECT_EQ(connectedBackendName(), nullptr);
  }
}

TEST_F(SqliteBackendTest, SchemaWithoutItsFileIsUnknown) {
  // The service resolves but GAMMA.db does not exist, so the connect fails and the backend must
  // not create the file on open.
  EXPECT_EQ(connect("GAMMA"), ora::kSchemaMissing);
  EXPECT_FALSE(fileExists(schemaPath("GAMMA")));
  // The sqlite backend stays connected after the schema failure, so a switch to an existing schema
  // works.
  EXPECT_STREQ(connectedBackendName(), "sqlite");
  EXPECT_EQ(switchSchema("BETA"), 0);
}

// ALPHA loses both tables, while BETA's booking table is rebuilt with only three columns. Missing
// tables must give kTableMissing and missing columns kInvalidIdentifier.
TEST_F(SqliteBackendTest, MissingTablesAndColumnsAreReportedAsOracleDoes) {
  sqliteQuery(schemaPath("ALPHA"), "DROP TABLE Vkr131FcdUeb; DROP TABLE Vkr321Bch;");
  sqliteQuery(schemaPath("BETA"),
              "DROP TABLE Vkr321Bch; CREATE TABLE Vkr321Bch (BchPnr TEXT, BchVon TEXT, "
              "BchUhr TEXT)");
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  char newCode[4] = "ZZ";

  // Without a schema, the statements find no tables.
  ASSERT_NE(connect(""), 0);
  // The failed connect still leaves a session in which statements run and find no tables.
  EXPECT_EQ(findExistingBooking(booking), ora::kTableMissing);

  ASSERT_EQ(switchSchema("ALPHA"), 0);
  EXPECT_EQ(translateFunctionCode("A1 ", newCode), ora::kTableMissing);
  EXPECT_EQ(findExistingBooking(booking), ora::kTableMissing);
  EXPECT_EQ(insertBooking(booking, "T"), ora::kTableMissing);
  // A failed translation must not write to the output buffer.
  EXPECT_STREQ(newCode, "ZZ");

  ASSERT_EQ(switchSchema("BETA"), 0);
  EXPECT_EQ(findExistingBooking(booking), ora::kInvalidIdentifier);
  EXPECT_EQ(insertBooking(booking, "T"), ora::kInvalidIdentifier);
  // Commit still succeeds after statements that failed.
  EXPECT_TRUE(commitWork()) << sqlca().message;
}

TEST_F(SqliteBackendTest, FileThatIsNoDatabaseFailsWithTheBackendCode) {
  // 4096 bytes of 'x' lack the SQLite file header, so SQLite rejects the file with its "not a
  // database" text.
  writeFile(schemaPath("BROKEN"), std::string(4096, 'x'));
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(switchSchema("BROKEN"), ora::kBackendFailure);
  EXPECT_NE(std::strstr(sqlca().message, "not a database"), nullptr) << sqlca().message;
  EXPECT_NE(std::strstr(sqlca().message, "SQLite"), nullptr) << "names its backend";
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  // The failed switch must keep the earlier schema, so the insert lands in ALPHA.
  EXPECT_EQ(insertBooking(booking, "T"), 0) << "the session stays in ALPHA: " << sqlca().message;
}

TEST_F(SqliteBackendTest, FetchedCodeTooLongOrNullNeedsAnIndicator) {
  // 'ABCDE' does not fit the 4-byte buffer (three characters plus terminator), and NULL has no
  // value to copy. With no indicator variable, each must fail and leave newCode alone.
  sqliteQuery(schemaPath("ALPHA"),
              "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('LNG', 'ABCDE'), ('NUL', NULL)");
  ASSERT_EQ(connect(), 0);
  char newCode[4] = "ZZ";
  // Never stored as its first three characters.
  EXPECT_EQ(translateFunctionCode("LNG", newCode), ora::kValueTruncated);
  EXPECT_STREQ(newCode, "ZZ");
  // Resets the buffer even though the check above expects it unchanged, so the NULL case starts
  // from a known value if that check failed.
  std::strcpy(newCode, "ZZ");
  EXPECT_EQ(translateFunctionCode("NUL", newCode), ora::kNullFetched);
  EXPECT_STREQ(newCode, "ZZ");
}

// Calls runStatement directly with statement descriptors, bypassing the helpers. The backend
// accepts only statement texts and kinds it knows, and otherwise reports kInvalidStatement.
TEST_F(SqliteBackendTest, StatementsThatAreNotTheSystemsAreRefused) {
  ASSERT_EQ(connect(), 0);
  SqlCommArea area;
  char code[4] = "A1 ";
  char fetched[4] = "";
  // Holds the output first and the input second; translation + 1 with a count of 1 passes only the
  // input.
  HostVariable translation[] = {{HostDirection::Out, fetched, 4}, {HostDirection::In, code, 4}};
  char dropText[201] = "DROP TABLE Vkr321Bch";
  // The host variable length is the whole 201-byte buffer, not the text's length.
  HostVariable dropVariable{HostDirection::In, dropText, sizeof dropText};
  struct Case {
    const char* what;
    SqlStatement statement;
    int32_t sqlcode;
  };
  const Case cases[] = {
      {"another query",
       {StatementKind::SelectInto, "t.other", "select 1 from dual", translation, 2},
       ora::kInvalidStatement},
      {"the translation as an insert",
       {StatementKind::Insert, "t.other",
        "select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1", translation, 2},
       ora::kInvalidStatement},
      {"the translation without its output",
       {StatementKind::SelectInto, "t.short",
        "select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1", translation + 1, 1},
       ora::kNotAllVariablesBound},
      {"a dynamic statement that is not the schema statement",
       {StatementKind::Prepare, "t.drop", nullptr, &dropVariable, 1},
       ora::kInvalidStatement},
      {"its EXECUTE",
       {StatementKind::Execute, "t.drop", nullptr, nullptr, 0},
       ora::kInvalidStatement},
      {"an EXECUTE without PREPARE",
       {StatementKind::Execute, "t.never", nullptr, nullptr, 0},
       ora::kNoStatementParsed},
  };
  for (const Case& c : cases) {
    runStatement(c.statement, area);
    EXPECT_EQ(area.sqlcode, c.sqlcode) << c.what << ": " << area.message;
  }
  // The prepared DROP was never run, so the table still answers the count.
  EXPECT_EQ(rowCount("ALPHA"), 0u) << "the table is still there";
}

// An uncommitted insert keeps ALPHA's write lock from other connections. BETA, untouched, stays
// free, and commit releases ALPHA.
TEST_F(SqliteBackendTest, InsertHoldsTheWriteLockUntilCommit) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(insertBooking(makeBooking("1234", "01.02.2024", "07:05", "1"), "T"), 0);
  EXPECT_FALSE(writableByOthers("ALPHA"));
  EXPECT_TRUE(writableByOthers("BETA"));
  EXPECT_TRUE(commitWork());
  EXPECT_TRUE(writableByOthers("ALPHA"));
}

TEST_F(SqliteBackendTest, LookupsOfOneBookingShareASnapshotThatNeverBlocksWriters) {
  ASSERT_EQ(connect(), 0);
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  char newCode[4] = "old";
  // Leaves a read snapshot open, and the duplicate check of the same booking is meant to reuse it.
  ASSERT_EQ(translateFunctionCode("K01", newCode), 1403);
  // The translation lookup left its snapshot open for the duplicate check; another run can still
  // write into the schema meanwhile.
  EXPECT_TRUE(writableByOthers("ALPHA"));
  // Committed through its own connection while the session's snapshot is still open.
  sqliteQuery(schemaPath("ALPHA"), "INSERT INTO Vkr131FcdUeb VALUES ('K01', 'G01')");
  // Runs inside the same snapshot and ends it.
  EXPECT_EQ(findExistingBooking(booking), 1403);
  // The duplicate check ended the snapshot: the next booking sees what was committed meanwhile.
  EXPECT_EQ(translateFunctionCode("K01", newCode), 0);
  EXPECT_STREQ(newCode, "G01");

  // Any other statement ends a snapshot that a lookup left open: a switch, a commit, an insert.
  const std::vector<std::pair<const char*, std::function<void()>>> enders = {
      {"switch",
       [] {
         switchSchema("BETA");
         switchSchema("ALPHA");
       }},
      {"commit", [] { commitWork(); }},
      {"insert",
       [&booking] {
         insertBooking(booking, "T");
         commitWork();
       }},
  };
  // In round 0, K02 has never been stored, so the first lookup gives 1403. Later rounds find N
  // followed by the previous round number.
  int round = 0;
  for (const auto& [what, end] : enders) {
    // Opens a snapshot in which K02 is still missing or still maps to the previous round's code.
    ASSERT_EQ(translateFunctionCode("K02", newCode), round == 0 ? 1403 : 0) << what;
    sqliteQuery(schemaPath("ALPHA"),
                "DELETE FROM Vkr131FcdUeb WHERE FcdOld = 'K02'; INSERT INTO Vkr131FcdUeb VALUES "
                "('K02', 'N" +
                    std::to_string(round) + "')");
    // The ender runs between the outside write and the second lookup. The lookup sees the new code
    // only if the ender closed the snapshot.
    end();
    EXPECT_EQ(translateFunctionCode("K02", newCode), 0) << what;
    EXPECT_EQ(std::string(newCode), "N" + std::to_string(round)) << what;
    // Ends the snapshot opened by the lookup above, so the next round's first lookup starts a
    // fresh one.
    findExistingBooking(booking);
    ++round;
  }
}

TEST_F(SqliteBackendTest, FailedInsertEndsOnlyATransactionWithoutWrites) {
  ASSERT_EQ(connect(), 0);
  BookingRecord first = makeBooking("1234", "01.02.2024", "07:05", "1");
  ASSERT_EQ(insertBooking(first, "T"), 0);
  ASSERT_TRUE(commitWork());

  // A transaction that holds nothing but the failed insert releases its lock at once.
  EXPECT_EQ(insertBooking(first, "T"), -1);
  EXPECT_TRUE(writableByOthers("ALPHA"));
  // "ab" as the day is not numeric, so this fails before any write and also releases the lock.
  EXPECT_EQ(insertBooking(makeBooking("1234", "ab.02.2024", "07:05", "1"), "T"), ora::kNonNumeric);
  EXPECT_TRUE(writableByOthers("ALPHA"));

  // After a successful insert, a failed one keeps the transaction and its row for the commit.
  BookingRecord second = makeBooking("1234", "01.02.2024", "07:06", "1");
  ASSERT_EQ(insertBooking(second, "T"), 0);
  // This time the failure follows a successful insert. The lock stays and the commit writes the
  // second booking, giving 2 rows.
  EXPECT_EQ(insertBooking(first, "T"), -1);
  EXPECT_FALSE(writableByOthers("ALPHA"));
  EXPECT_TRUE(commitWork());
  EXPECT_EQ(rowCount("ALPHA"), 2u);
}

TEST_F(SqliteBackendTest, CommitCoversEverySchemaAndTheEndRollsBack) {
  ASSERT_EQ(connect(), 0);
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  ASSERT_EQ(insertBooking(booking, "T"), 0);
  ASSERT_EQ(switchSchema("BETA"), 0);
  ASSERT_EQ(insertBooking(booking, "T"), 0);
  EXPECT_TRUE(commitWork());
  EXPECT_EQ(rowCount("ALPHA"), 1u);
  EXPECT_EQ(rowCount("BETA"), 1u);

  // The session is still in BETA after the switch above, so this uncommitted row goes to BETA.
  ASSERT_EQ(insertBooking(makeBooking("1234", "01.02.2024", "07:06", "1"), "T"), 0);
  closeConnection();  // the process ends without a commit
  EXPECT_EQ(rowCount("BETA"), 1u);
  EXPECT_TRUE(writableByOthers("BETA"));
}

// One run's walk over the bookings, as the transfer does it: duplicate check, insert, commit.
// Returns the exit status for the parent: 0 when every result was one that a run goes on with.
int transferAll(const std::string& service, int bookingCount) {
  // Exit codes 10 to 13 tell the parent which step failed: connect, lookup, insert or commit.
  if (connectDatabase("tarvek", "secret", service.c_str(), "ALPHA") != 0) return 10;
  for (int i = 0; i < bookingCount; ++i) {
    char pnr[9];
    char time[6];
    // pnr cycles through "0000" to "0009", and the time is the index in minutes. For example, i =
    // 137 gives "0007" at "02:17". With 300 bookings, every index gets its own time, so all 300
    // keys differ.
    std::snprintf(pnr, sizeof pnr, "%04d", i % 10);
    std::snprintf(time, sizeof time, "%02d:%02d", i / 60 % 24, i % 60);
    BookingRecord booking = makeBooking(pnr, "01.02.2024", time, "1");
    int32_t found = findExistingBooking(booking);
    // Skips bookings already stored by this run or the other one.
    if (found == 0) continue;
    if (found != 1403) return 11;
    int32_t inserted = insertBooking(booking, "T");
    // -1 is accepted because the other process may insert the same booking between this run's
    // check and insert. Any other code ends the run.
    if (inserted != 0 && inserted != -1) {
      std::fprintf(stderr, "insert: %d %s\n", inserted, sqlca().message);
      return 12;
    }
    if (!commitWork()) return 13;
  }
  return 0;
}

TEST_F(SqliteBackendTest, TwoRunsInsertIntoOneSchemaAtOnce) {
  constexpr int kBookings = 300;
  // Closes the session so that neither child inherits an open connection.
  closeConnection();  // no connection may cross the fork
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char go;
      // Each child blocks until every write end of the pipe is closed. The parent closes its copy
      // only after both forks, so read returns end-of-file in both children together.
      ssize_t ignored = read(start[0], &go, 1);  // both begin together
      (void)ignored;
      // _exit ends the child without running exit handlers or static destructors belonging to the
      // parent's test process.
      _exit(transferAll(service(), kBookings));
    }
  }
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Both a row count and a distinct-key count of 300 show that no booking was lost or stored
  // twice.
  EXPECT_EQ(rowCount("ALPHA"), static_cast<std::size_t>(kBookings));
  EXPECT_EQ(sqliteQuery(schemaPath("ALPHA"),
                        "SELECT DISTINCT BchPnr, BchVon, BchUhr, BchFkt FROM Vkr321Bch")
                .size(),
            static_cast<std::size_t>(kBookings));
}

}  // namespace
