// The statement tests, written once and run against every backend that is available: the session
// statements (SQLHlp/session_statements.h) and the booking statements
// (tarvekSQL/booking_statements.h) on real databases. SQLite always runs; the backends of the build
// are listed in tests/support/statement_setup.h.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/statement_catalogue.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tarvekSQL/booking_statements.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/statement_setup.h"
#include "tests/support/statement_test_support.h"

namespace {

using statement_test::makeBooking;
using statement_test::Row;

// The schema statement's text is this prefix followed directly by the schema text, and the
// expected texts below are built the same way.
constexpr char kSchemaStatement[] = "ALTER SESSION SET CURRENT_SCHEMA=";
// Backends report table, key and column names in their own letter case, so names are compared in
// lower case.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An expected sqlcode that stands for any negative one other than -3114.
constexpr int32_t kAnyFailure = INT32_MIN;

// Each TEST_P below runs once for every backend that statementSuiteBackends() lists, and
// GetParam() is that backend.
class StatementSuite : public testing::TestWithParam<BackendChoice> {
 protected:
  void SetUp() override {
    // Closes any connection an earlier test left open, so that every test begins unconnected.
    closeConnection();
    installScriptedBackend();
    database_ = GetParam().make();
    // An empty reason means the backend can be used; otherwise the whole test is skipped, not
    // failed.
    if (std::string reason = database_->unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    // Every test gets two schemas with the system's tables. BETA is what a switch away from ALPHA
    // lands on.
    database_->createSchema("ALPHA");
    database_->createSchema("BETA");
  }

  void TearDown() override { removeScriptedBackend(); }

  int32_t connectWith(const std::string& schema) {
    // The login, the password and the service reach connectDatabase as separate fields, never
    // joined into one connect string.
    return connectDatabase(database_->login().c_str(), database_->password().c_str(),
                           database_->service().c_str(), schema.c_str());
  }

  // Connects with the schema ALPHA and forgets the statements recorded so far.
  void connect() {
    // A fatal assertion inside this void helper returns only from the helper, not from the test
    // that called it.
    ASSERT_EQ(connectWith("ALPHA"), 0) << sqlca().message;
    // Cleared so that a test sees only its own statements, not the connect's schema statement.
    recording().statements.clear();
  }

  void insertAndCommit(const BookingRecord& booking, const char* terminal = "TERM") {
    // If the insert fails, the ASSERT returns before the commit, so nothing is committed.
    ASSERT_EQ(insertBooking(booking, terminal), 0) << sqlca().message;
    ASSERT_TRUE(commitWork()) << sqlca().message;
  }

  std::vector<Row> storedBookings(const std::string& schema = "ALPHA") {
    // Runs through the setup's own access to the database, not the session's connection, so it
    // sees only committed rows; InsertIsSeenElsewhereOnlyAfterTheCommitAndTheConnectionStays
    // depends on this.
    return database_->query(
        schema,
        "SELECT BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchTxt, BchSta, BchDat, "
        "BchErf, BchTrm, BchKst FROM Vkr321Bch ORDER BY BchPnr, BchVon, BchUhr");
  }

  static void expectResult(int32_t result, int32_t expected) {
    // kAnyFailure accepts any negative code except -3114, so a failure that comes from losing the
    // connection does not pass as the expected one.
    if (expected == kAnyFailure) {
      EXPECT_LT(result, 0) << sqlca().message;
      EXPECT_NE(result, ora::kNotConnected);
    } else {
      EXPECT_EQ(result, expected) << sqlca().message;
    }
  }

  std::unique_ptr<BackendSetup> database_;
};

// The schema statement of connectDatabase or switchSchema: one PREPARE from the module's buffer of
// `capacity` bytes, then the EXECUTE of the same statement.
void expectSchemaStatement(const RecordedStatement& prepare, const RecordedStatement& execute,
                           const std::string& text, std::size_t capacity) {
  EXPECT_EQ(prepare.kind, StatementKind::Prepare);
  ASSERT_EQ(prepare.texts.size(), 1u);
  EXPECT_EQ(prepare.texts[0], text);
  // The capacity is the size of the buffer the module prepares from: 101 at connect and 201 at a
  // switch, NUL included.
  EXPECT_EQ(prepare.capacities[0], capacity);
  EXPECT_EQ(execute.kind, StatementKind::Execute);
  // The EXECUTE names the prepared statement by the same id and carries no text of its own.
  EXPECT_EQ(execute.id, prepare.id);
  EXPECT_TRUE(execute.texts.empty());
}

// "YYYY-MM-DD HH:MM:SS" of the local time now.
std::string localTimeText() {
  std::tm local{};
  long microseconds = 0;
  // The microseconds are read but left out, because the format has whole seconds only.
  platform::localTimeNow(&local, &microseconds);
  char text[32];
  // 19 characters and the NUL fit easily into the 32 bytes.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Session statements

TEST_P(StatementSuite, RefusedConnectReturnsItsOwnCodeAndIssuesNothingElse) {
  int32_t result = connectDatabase(database_->login().c_str(), database_->password().c_str(),
                                   database_->unreachableService().c_str(), "ALPHA");
  // Any refusal code will do, as long as it is negative and not -3114.
  EXPECT_LT(result, 0);
  // A PREPARE or EXECUTE after the refusal would have left -3114 in the communications area.
  EXPECT_NE(result, ora::kNotConnected);
  EXPECT_EQ(sqlca().sqlcode, result);
  // Exactly one connect attempt and no statements at all: the schema statement is never tried
  // after a refusal.
  EXPECT_EQ(recording().connects, 1);
  EXPECT_TRUE(recording().statements.empty());
  EXPECT_EQ(connectedBackendName(), nullptr);
}

TEST_P(StatementSuite, SchemaStatementCarriesTheSchemaTextUnchanged) {
  database_->createSchema("ABC");
  database_->createSchema("VELMORANT");
  // The names are padded to 20 characters, the width of the booking record's schema field, and the
  // blanks must reach the statement unchanged.
  const std::string schemas[] = {"ABC" + std::string(17, ' '), "VELMORANT" + std::string(11, ' '),
                                 "ALPHA"};
  for (const std::string& schema : schemas) {
    SCOPED_TRACE("schema '" + schema + "'");
    closeConnection();
    recording() = Recording();
    EXPECT_EQ(connectWith(schema), 0) << sqlca().message;
    EXPECT_EQ(switchSchema(schema.c_str()), 0) << sqlca().message;
    const auto& issued = recording().statements;
    // The connect and the switch each issue a PREPARE and then an EXECUTE, which makes four
    // statements.
    ASSERT_EQ(issued.size(), 4u);
    expectSchemaStatement(issued[0], issued[1], kSchemaStatement + schema, 101);
    expectSchemaStatement(issued[2], issued[3], kSchemaStatement + schema, 201);
  }
}

TEST_P(StatementSuite, EmptySchemaIsStillPreparedAndExecuted) {
  // The bare prefix names no schema, so the schema statement fails, and connectDatabase returns
  // that failure.
  int32_t atConnect = connectWith("");
  EXPECT_NE(atConnect, 0);
  ASSERT_EQ(recording().statements.size(), 2u);
  expectSchemaStatement(recording().statements[0], recording().statements[1], kSchemaStatement,
                        101);
  // The returned code is the EXECUTE's code, since the PREPARE of the bare prefix still goes
  // through.
  EXPECT_EQ(recording().statements[1].sqlcode, atConnect);
  // The failed schema statement leaves the connection open.
  EXPECT_NE(connectedBackendName(), nullptr);

  recording().statements.clear();
  EXPECT_NE(switchSchema(""), 0);
  ASSERT_EQ(recording().statements.size(), 2u);
  expectSchemaStatement(recording().statements[0], recording().statements[1], kSchemaStatement,
                        201);
}

TEST_P(StatementSuite, ConnectFieldsReachTheBackendSeparatelyAtAnyLength) {
  // Fields that a connect string "login/password@service" could not carry: a password with '/',
  // '@' and a service marker, a login of 300 characters.
  const std::string login(300, 'u');
  // The password holds '/' and '@', which a joined connect string would split on.
  const std::string password = "p/w@sqlite:x@postgres://y@";
  database_->acceptLogin(login, password);
  EXPECT_EQ(connectDatabase(login.c_str(), password.c_str(), database_->service().c_str(), "ALPHA"),
            0)
      << sqlca().message;
  EXPECT_EQ(recording().connects, 1);
  EXPECT_NE(connectedBackendName(), nullptr);
  // The password must not appear in the message, even when the connect succeeds.
  EXPECT_EQ(std::string(sqlca().message).find(password), std::string::npos);
}

TEST_P(StatementSuite, SchemaTextsThatExactlyFillTheirBuffersAreIssued) {
  // A schema of 67 characters makes a connection-time schema statement of 100.
  const std::string longName(67, 'S');
  database_->createSchema(longName);
  EXPECT_EQ(connectWith(longName), 0) << sqlca().message;
  ASSERT_EQ(recording().statements.size(), 2u);
  EXPECT_EQ(recording().statements[0].texts[0].size(), 100u);

  // A schema of 167 characters (trailing blanks included) makes a switch statement of 200.
  recording().statements.clear();
  // 5 + 162 = 167 characters; 33 + 167 = 200, which exactly fills the 201-byte switch buffer.
  const std::string paddedAlpha = "ALPHA" + std::string(162, ' ');
  EXPECT_EQ(switchSchema(paddedAlpha.c_str()), 0) << sqlca().message;
  ASSERT_EQ(recording().statements.size(), 2u);
  EXPECT_EQ(recording().statements[0].texts[0].size(), 200u);
}

TEST_P(StatementSuite, SchemaTextsBeyondTheirBuffersAreRefusedBeforeAnyStatement) {
  // 33 + 68 = 101 characters do not fit the 101-byte buffer with its NUL, so the call is refused
  // before any connect is tried.
  EXPECT_EQ(connectWith(std::string(68, 'S')), ora::kTextTooLong);
  EXPECT_EQ(sqlca().sqlcode, ora::kTextTooLong);
  EXPECT_EQ(recording().connects, 0);

  connect();
  // 5 + 163 = 168 characters make a 201-character statement, one more than the switch buffer
  // holds.
  const std::string schema = "ALPHA" + std::string(163, ' ');
  EXPECT_EQ(switchSchema(schema.c_str()), ora::kTextTooLong);
  // The refusal comes before the PREPARE, so nothing is recorded.
  EXPECT_TRUE(recording().statements.empty());
}

TEST_P(StatementSuite, SwitchingTwiceToTheSameSchemaIssuesTheStatementTwice) {
  connect();
  EXPECT_EQ(switchSchema("BETA"), 0);
  EXPECT_EQ(switchSchema("BETA"), 0);
  // There is no memory of the current schema: each switch issues its pair again.
  ASSERT_EQ(recording().statements.size(), 4u);
  expectSchemaStatement(recording().statements[0], recording().statements[1],
                        std::string(kSchemaStatement) + "BETA", 201);
  expectSchemaStatement(recording().statements[2], recording().statements[3],
                        std::string(kSchemaStatement) + "BETA", 201);
}

// A booking's lookups sent together (in one round trip where the backend can) each keep the
// outcome they have alone; after a switch that fails, they carry its failure and are not used.
TEST_P(StatementSuite, LookupsSentTogetherKeepTheOutcomeEachHasAlone) {
  // Only ALPHA gets the translation row, so a lookup on BETA finds none and answers 1403.
  database_->query("ALPHA", "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('K01', 'G01')");
  connect();
  // ALPHA stores the booking 1234 with function type 1, and later cases look it up.
  insertAndCommit(makeBooking("1234", "01.02.2024", "07:05", "1"));
  const struct {
    const char* what;
    const char* schema;  // switched to first when not empty
    const char* pnr;
    const char* funcType;
    const char* code;
    int32_t switched;
    int32_t translation;
    const char* newCode;
    int32_t found;
  } kCases[] = {
      {"stored, translated", "", "1234", "1", "K01", 0, 0, "G01", 0},
      {"not stored, no translation", "", "1235", "1", "K02", 0, 1403, "", 1403},
      {"a key the check cannot convert", "", "1234", "x", "K01", 0, 0, "G01", -1722},
      {"after a switch to the same schema", "ALPHA", "1234", "1", "K01", 0, 0, "G01", 0},
      {"after a switch to another schema", "BETA", "1234", "1", "K01", 0, 1403, "", 1403},
      {"after a switch to a schema that does not exist", "GAMMA", "1234", "1", "K01",
       ora::kSchemaMissing, ora::kSchemaMissing, "", ora::kSchemaMissing},
      {"after a second switch to it", "GAMMA", "1234", "1", "K01", ora::kSchemaMissing,
       ora::kSchemaMissing, "", ora::kSchemaMissing},
      {"in the schema of the last successful switch", "", "1234", "1", "K01", 0, 1403, "", 1403},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    BookingRecord booking = makeBooking(c.pnr, "01.02.2024", "07:05", c.funcType, c.code);
    const bool switchFirst = c.schema[0] != '\0';
    // Pads the name with blanks to 20 characters, as the booking record carries it; snprintf stays
    // within the field's size.
    if (switchFirst) std::snprintf(booking.schema, sizeof booking.schema, "%-20s", c.schema);
    BookingLookups answers;
    lookUpBooking(booking, switchFirst, &answers);
    if (switchFirst) {
      EXPECT_EQ(answers.switched.sqlcode, c.switched) << answers.switched.message;
    }
    EXPECT_EQ(answers.translation.sqlcode, c.translation) << answers.translation.message;
    // newCode is checked only when the translation succeeded.
    if (c.translation == 0) {
      EXPECT_STREQ(answers.newCode, c.newCode);
    }
    EXPECT_EQ(answers.found.sqlcode, c.found) << answers.found.message;
  }
}

// An insert sent with its commit: stored and committed together; a refused insert leaves nothing
// behind, its commit carries the refusal, and the session goes on.
TEST_P(StatementSuite, InsertSentWithItsCommitIsStoredOrLeavesNothing) {
  connect();
  const struct {
    const char* what;
    BookingRecord booking;
    int32_t inserted;
    std::size_t stored;  // the bookings stored after it
  } kCases[] = {
      {"a new booking", makeBooking("1234", "01.02.2024", "07:05", "1"), 0, 1},
      {"a stored key", makeBooking("1234", "01.02.2024", "07:05", "1"), ora::kUniqueConstraint, 1},
      {"a function type that is not a number", makeBooking("1234", "01.02.2024", "07:06", "x"),
       ora::kInvalidNumber, 1},
      {"another new booking", makeBooking("1234", "01.02.2024", "07:07", "1"), 0, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SqlCommArea inserted;
    SqlCommArea committed;
    insertAndCommitBooking(c.booking, "T", &inserted, &committed);
    EXPECT_EQ(inserted.sqlcode, c.inserted) << inserted.message;
    // A refused insert also fails its commit, with the insert's own code.
    EXPECT_EQ(committed.sqlcode, c.inserted) << committed.message;
    // Committed: another session sees it.
    EXPECT_EQ(storedBookings().size(), c.stored);
  }
}

// The statement is found before its values: on a schema without the booking table the duplicate
// check and the insert answer -942 (table or view does not exist) whatever their values, alone or
// sent together, as Oracle parses a statement before it binds its values.
TEST_P(StatementSuite, MissingTableIsFoundBeforeAValueThatDoesNotConvert) {
  // Only BETA loses the booking table; ALPHA keeps it for the check at the end of each case.
  database_->query("BETA", "DROP TABLE Vkr321Bch");
  connect();
  const struct {
    const char* what;
    const char* date;
    const char* time;
    const char* funcType;
  } kCases[] = {
      {"values that convert", "01.02.2024", "07:05", "1"},
      {"a day that no month has", "32.02.2024", "07:05", "1"},
      {"an hour that no day has", "01.02.2024", "25:00", "1"},
      {"a function type that is not a number", "01.02.2024", "07:05", "x"},
      {"no function type", "01.02.2024", "07:05", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    BookingRecord booking = makeBooking("1234", c.date, c.time, c.funcType);
    std::snprintf(booking.schema, sizeof booking.schema, "%-20s", "BETA");
    // First with the switch ahead of the lookups, then on the schema already current.
    for (bool switchFirst : {true, false}) {
      BookingLookups answers;
      lookUpBooking(booking, switchFirst, &answers);
      if (switchFirst) {
        EXPECT_EQ(answers.switched.sqlcode, 0) << answers.switched.message;
      }
      EXPECT_EQ(answers.found.sqlcode, ora::kTableMissing) << answers.found.message;
    }
    EXPECT_EQ(findExistingBooking(booking), ora::kTableMissing) << sqlca().message;
    EXPECT_EQ(insertBooking(booking, "T"), ora::kTableMissing) << sqlca().message;
    SqlCommArea inserted;
    SqlCommArea committed;
    insertAndCommitBooking(booking, "T", &inserted, &committed);
    EXPECT_EQ(inserted.sqlcode, ora::kTableMissing) << inserted.message;
    EXPECT_EQ(committed.sqlcode, ora::kTableMissing) << committed.message;
    // The schema with the table answers as before.
    EXPECT_EQ(switchSchema("ALPHA"), 0) << sqlca().message;
    // Nothing is stored in ALPHA in this test, so a convertible key finds no row. Only the
    // function type "x" fails to convert there, with -1722.
    EXPECT_EQ(findExistingBooking(makeBooking("1234", c.date, c.time, c.funcType)),
              c.funcType[0] == 'x' ? ora::kInvalidNumber : ora::kNoRow)
        << sqlca().message;
  }
}

TEST_P(StatementSuite, BookingStatementsActOnTheSchemaOfTheLastSuccessfulSwitch) {
  connect();
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  insertAndCommit(booking);
  // The failed switch leaves the session on ALPHA, where the booking is stored.
  EXPECT_LT(switchSchema("GAMMA"), 0);  // no such schema
  EXPECT_EQ(findExistingBooking(booking), 0);
  EXPECT_EQ(switchSchema("BETA"), 0);
  EXPECT_EQ(findExistingBooking(booking), 1403);
  // The same key is stored again, this time in BETA, which has its own table.
  insertAndCommit(booking);
  EXPECT_EQ(storedBookings("ALPHA").size(), 1u);
  EXPECT_EQ(storedBookings("BETA").size(), 1u);
}

TEST_P(StatementSuite, InsertIsSeenElsewhereOnlyAfterTheCommitAndTheConnectionStays) {
  connect();
  ASSERT_EQ(insertBooking(makeBooking("1234", "01.02.2024", "07:05", "1"), "T"), 0);
  // Before the commit, the setup's own access sees nothing of the insert.
  EXPECT_TRUE(storedBookings().empty());
  EXPECT_TRUE(commitWork()) << sqlca().message;
  EXPECT_EQ(storedBookings().size(), 1u);

  ASSERT_EQ(insertBooking(makeBooking("1234", "01.02.2024", "07:06", "1"), "T"), 0);
  EXPECT_TRUE(commitWork()) << sqlca().message;
  // A second commit with nothing pending must still succeed.
  EXPECT_TRUE(commitWork()) << "a commit with nothing to commit: " << sqlca().message;
  EXPECT_EQ(storedBookings().size(), 2u);
  // Both inserts and all three commits ran on the single connection.
  EXPECT_EQ(recording().connects, 1);
}

TEST_P(StatementSuite, EveryStatementBeforeConnectReportsNotConnected) {
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  char newCode[4] = "ZZ";
  EXPECT_EQ(translateFunctionCode("A1 ", newCode), ora::kNotConnected);
  // newCode must keep "ZZ" when the call is not connected.
  EXPECT_STREQ(newCode, "ZZ");
  EXPECT_EQ(findExistingBooking(booking), ora::kNotConnected);
  EXPECT_EQ(insertBooking(booking, "T"), ora::kNotConnected);
  EXPECT_EQ(switchSchema("ALPHA"), ora::kNotConnected);
  // commitWork reports only success or failure; the code itself is left in sqlca().
  EXPECT_FALSE(commitWork());
  EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected);
}

// ---------------------------------------------------------------------------------------------
// Booking statements

TEST_P(StatementSuite, EachCallIssuesItsOneStatementWithItsHostVariables) {
  connect();
  // Trailing blanks are part of the inputs and must reach the statements unchanged.
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:05", "1    ", "A1 ", "KST 1");
  char newCode[4] = "";
  translateFunctionCode("A1 ", newCode);
  findExistingBooking(booking);
  insertBooking(booking, "TERM  ");
  const auto& issued = recording().statements;
  ASSERT_EQ(issued.size(), 3u);

  EXPECT_EQ(issued[0].kind, StatementKind::SelectInto);
  // The text issued is the catalogue's Oracle text, INTO list included, not the client form.
  EXPECT_EQ(issued[0].text, "select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1");
  EXPECT_EQ(issued[0].capacities, (std::vector<std::size_t>{4, 4}));
  // texts[0] is the output buffer and texts[1] the input code.
  EXPECT_EQ(issued[0].texts[1], "A1 ");

  EXPECT_EQ(issued[1].kind, StatementKind::SelectInto);
  EXPECT_EQ(issued[1].text,
            "select BchPnr into :b0:b1  from Vkr321Bch where (((BchPnr=rtrim(:b2) and "
            "to_char(BchVon,'dd.mm.yyyy')=:b3) and to_char(Bchuhr,'hh24:mi')=:b4) and "
            "BchFkt=:b5)");
  EXPECT_EQ(issued[1].capacities, (std::vector<std::size_t>{9, 9, 11, 6, 6}));
  // Skips texts[0], the output buffer, and compares only the four inputs of the key.
  EXPECT_EQ(std::vector<std::string>(issued[1].texts.begin() + 1, issued[1].texts.end()),
            (std::vector<std::string>{"1234    ", "01.02.2024", "07:05", "1    "}));

  EXPECT_EQ(issued[2].kind, StatementKind::Insert);
  EXPECT_EQ(issued[2].text,
            "insert into Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,"
            "BchErf,BchTrm,BchKst) values (rtrim(:b0),to_date(:b1,'dd.mm.yyyy'),"
            "to_date(:b2,'hh24:mi'),to_number(:b3),rtrim(:b4),null ,1,systimestamp,'QUOVARN',:b5,"
            "rtrim(:b6))");
  // The capacities follow kInsertSlots; the terminal buffer is 256 bytes.
  EXPECT_EQ(issued[2].capacities, (std::vector<std::size_t>{9, 11, 6, 6, 4, 256, 31}));
  EXPECT_EQ(issued[2].texts, (std::vector<std::string>{"1234    ", "01.02.2024", "07:05", "1    ",
                                                       "A1 ", "TERM  ", "KST 1"}));
}

TEST_P(StatementSuite, TranslationFillsNewCodeOnlyForExactlyOneRow) {
  database_->query("ALPHA",
                   "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('A1 ', 'B2'), ('A1', 'X9'), "
                   "('D4 ', 'E1'), ('D4 ', 'E2')");
  connect();
  struct Case {
    const char* code;
    int32_t sqlcode;
    const char* newCode;
  };
  const Case cases[] = {
      {"A1 ", 0, "B2"},            // the code with its trailing blank
      {"A1", 0, "X9"},             // is not the code without it
      {"Z9 ", 1403, "ZZ"},         // no row: newCode keeps what it held
      {"", 1403, "ZZ"},            // the empty code is NULL, which no row equals
      {"D4 ", kAnyFailure, "ZZ"},  // two rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code '") + c.code + "'");
    char newCode[4] = "ZZ";
    // A writable copy of the code, so the test can check that the call leaves it unchanged.
    char code[4];
    std::strcpy(code, c.code);
    expectResult(translateFunctionCode(code, newCode), c.sqlcode);
    EXPECT_STREQ(newCode, c.newCode);
    EXPECT_STREQ(code, c.code);
  }
}

TEST_P(StatementSuite, InsertWritesEveryColumn) {
  connect();
  // before and after enclose the insert, so systimestamp and the month of BchUhr must fall between
  // them.
  const std::string before = localTimeText();
  insertAndCommit(makeBooking("1234    ", "01.02.2024", "07:05", "3    ", "A1 ", "KST 1   "),
                  "TERM  ");
  const std::string after = localTimeText();
  std::vector<Row> rows = storedBookings();
  ASSERT_EQ(rows.size(), 1u);
  const Row& row = rows[0];
  ASSERT_EQ(row.size(), 11u);
  // Column 5, BchTxt, is left out because the insert writes null there.
  for (std::size_t column : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}) {
    ASSERT_TRUE(row[column].has_value()) << "column " << column;
  }
  // rtrim drops the trailing blanks of "1234    ".
  EXPECT_EQ(*row[0], "1234");
  EXPECT_EQ(*row[1], "2024-02-01 00:00:00");
  // The first day of the current month at the given time.
  const std::string firstOfMonth = row[2]->substr(0, 8) + "01 07:05:00";
  EXPECT_EQ(*row[2], firstOfMonth);
  EXPECT_TRUE(row[2]->substr(0, 7) == before.substr(0, 7) ||
              row[2]->substr(0, 7) == after.substr(0, 7))
      << *row[2];
  EXPECT_EQ(*row[3], "3");
  EXPECT_EQ(*row[4], "A1");
  EXPECT_FALSE(row[5].has_value());
  EXPECT_EQ(*row[6], "1");
  // substr(0, 19) drops any fractional seconds before comparing with the whole-second times.
  EXPECT_GE(row[7]->substr(0, 19), before);
  EXPECT_LE(row[7]->substr(0, 19), after);
  EXPECT_EQ(*row[8], "QUOVARN");
  // The terminal is bound as :b5 without rtrim, so its blanks are kept.
  EXPECT_EQ(*row[9], "TERM  ");  // the terminal alone keeps its trailing blanks
  EXPECT_EQ(*row[10], "KST 1");
}

TEST_P(StatementSuite, BlankOrEmptyOptionalTextsAreStoredAsNull) {
  connect();
  // rtrim turns the blank code and the blank cost centre into empty texts, which are NULL. The
  // empty terminal is NULL without any trimming.
  insertAndCommit(makeBooking("1234", "01.02.2024", "07:05", "1", "   ", "    "), "");
  std::vector<Row> rows = storedBookings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0][4].has_value()) << "BchFcd";
  EXPECT_FALSE(rows[0][9].has_value()) << "BchTrm";
  EXPECT_FALSE(rows[0][10].has_value()) << "BchKst";
}

TEST_P(StatementSuite, InsertOfAStoredKeyFailsWithMinusOneAndTheSessionGoesOn) {
  connect();
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  insertAndCommit(booking);
  // -1 is ORA-00001, a unique key violation; the key already stored is refused.
  EXPECT_EQ(insertBooking(booking, "TERM"), -1);
  // After rtrim the pnr is "1234", and the function type "01" converts to the number 1, so this is
  // the same key even though the code and the cost centre differ.
  EXPECT_EQ(insertBooking(makeBooking("1234    ", "01.02.2024", "07:05", "01", "B2 ", "X"), "T"),
            -1);
  insertAndCommit(makeBooking("1234", "01.02.2024", "07:06", "1"));
  EXPECT_EQ(storedBookings().size(), 2u);
}

TEST_P(StatementSuite, DuplicateCheckComparesTheBookingKeyOnly) {
  connect();
  // The stored booking's key is pnr 1234, 01.02.2024, 07:05 and function type 1.
  insertAndCommit(makeBooking("1234", "01.02.2024", "07:05", "1", "A1 ", "KST1"), "T1");
  struct Case {
    const char* what;
    BookingRecord booking;
    int32_t sqlcode;
  };
  const Case cases[] = {
      {"the same booking", makeBooking("1234", "01.02.2024", "07:05", "1"), 0},
      {"another function code", makeBooking("1234", "01.02.2024", "07:05", "1", "B2 "), 0},
      {"another cost centre", makeBooking("1234", "01.02.2024", "07:05", "1", "A1 ", "K9"), 0},
      {"pnr with trailing blanks", makeBooking("1234    ", "01.02.2024", "07:05", "1"), 0},
      {"function type with blanks", makeBooking("1234", "01.02.2024", "07:05", " 1   "), 0},
      {"function type 01", makeBooking("1234", "01.02.2024", "07:05", "01"), 0},
      {"another function type", makeBooking("1234", "01.02.2024", "07:05", "2"), 1403},
      {"pnr with a leading blank", makeBooking(" 1234", "01.02.2024", "07:05", "1"), 1403},
      {"another pnr", makeBooking("1235", "01.02.2024", "07:05", "1"), 1403},
      {"another day", makeBooking("1234", "02.02.2024", "07:05", "1"), 1403},
      // A date or time in another form that converts is compared by its value, as the insert
      // would store it; one that does not convert matches nothing.
      {"the day written 1.2.2024", makeBooking("1234", "1.2.2024", "07:05", "1"), 0},
      {"the day written 01-02-2024", makeBooking("1234", "01-02-2024", "07:05", "1"), 0},
      {"the day with a two-digit year", makeBooking("1234", "01.02.24", "07:05", "1"), 1403},
      {"a day that does not exist", makeBooking("1234", "30.02.2024", "07:05", "1"), 1403},
      {"another minute", makeBooking("1234", "01.02.2024", "07:06", "1"), 1403},
      {"the time written 7:05", makeBooking("1234", "01.02.2024", "7:05", "1"), 0},
      {"the time written  7:5", makeBooking("1234", "01.02.2024", " 7:5", "1"), 0},
      {"the time written 0705", makeBooking("1234", "01.02.2024", "0705", "1"), 0},
      {"a time that does not convert", makeBooking("1234", "01.02.2024", "07:65", "1"), 1403},
      {"an empty function type", makeBooking("1234", "01.02.2024", "07:05", ""), 1403},
      {"a blank pnr", makeBooking("        ", "01.02.2024", "07:05", "1"), 1403},
      {"a function type that is no number", makeBooking("1234", "01.02.2024", "07:05", "1x"),
       ora::kInvalidNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectResult(findExistingBooking(c.booking), c.sqlcode);
  }
}

// The duplicate check answers for every day that the insert takes, the first and the last of the
// calendar among them: a check that failed there would let a rerun store the booking again.
TEST_P(StatementSuite, DuplicateCheckAnswersForTheEdgesOfTheCalendar) {
  connect();
  // The calendar's first and last day, 1900, which has no 29 February, and the leap day of 2000.
  for (const char* day : {"01.01.0001", "28.02.1900", "29.02.2000", "31.12.1999", "31.12.9999"}) {
    SCOPED_TRACE(day);
    BookingRecord booking = makeBooking("1234", day, "23:59", "1");
    expectResult(findExistingBooking(booking), 1403);
    insertAndCommit(booking);
    expectResult(findExistingBooking(booking), 0);
    // One minute less must not match, so the check compares the minute and not just the day.
    expectResult(findExistingBooking(makeBooking("1234", day, "23:58", "1")), 1403);
  }
}

TEST_P(StatementSuite, DuplicateCheckWithTwoStoredBookingsOfTheKeyFails) {
  // Stored in two months, the same time of day reads as the same key.
  database_->dropBookingKey("ALPHA");
  database_->query("ALPHA",
                   "INSERT INTO Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) VALUES "
                   "('1234', '2024-02-01 00:00:00', '2024-01-01 07:05:00', 1), "
                   "('1234', '2024-02-01 00:00:00', '2024-02-01 07:05:00', 1)");
  connect();
  // Two matching rows make the single-row query fail, with any negative code.
  expectResult(findExistingBooking(makeBooking("1234", "01.02.2024", "07:05", "1")), kAnyFailure);
}

TEST_P(StatementSuite, CallsLeaveTheirInputsUnchanged) {
  database_->query("ALPHA", "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('A1 ', 'B2')");
  connect();
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:05", "1    ", "A1 ", "KST 1  ");
  const BookingRecord original = booking;
  char code[4] = "A1 ";
  char terminal[] = "TERM  ";
  char newCode[4] = "";
  auto expectUnchanged = [&](const char* after) {
    SCOPED_TRACE(after);
    // memcmp compares every byte of the record, so even a change past a field's NUL is caught.
    EXPECT_EQ(std::memcmp(&booking, &original, sizeof booking), 0);
    EXPECT_STREQ(code, "A1 ");
    EXPECT_STREQ(terminal, "TERM  ");
  };
  EXPECT_EQ(translateFunctionCode(code, newCode), 0);
  expectUnchanged("translateFunctionCode");
  // The translation row exists but no booking is stored yet, so the check answers 1403.
  EXPECT_EQ(findExistingBooking(booking), 1403);
  expectUnchanged("findExistingBooking");
  EXPECT_EQ(insertBooking(booking, terminal), 0);
  expectUnchanged("insertBooking");
  EXPECT_EQ(findExistingBooking(booking), 0);
  expectUnchanged("findExistingBooking of the stored booking");
}

TEST_P(StatementSuite, InsertConvertsDateTimeAndFunctionTypeAsOracleDoes) {
  connect();
  struct Case {
    const char* pnr;
    const char* date;
    const char* time;
    const char* funcType;
    int32_t sqlcode;
    const char* storedDay = nullptr;   // BchVon, for a stored booking
    const char* storedTime = nullptr;  // hh:mi of BchUhr
    const char* storedType = nullptr;  // BchFkt
  };
  // The cases share one table and are told apart by their distinct pnrs. Each failing case must
  // leave no row behind.
  const Case cases[] = {
      {"P01", "01.02.2024", "07:05", "1", 0, "2024-02-01 00:00:00", "07:05", "1"},
      {"P02", "1.2.2024", "07:05", "1", 0, "2024-02-01 00:00:00", "07:05", "1"},
      {"P03", "01-02-2024", "07:05", "1", 0, "2024-02-01 00:00:00", "07:05", "1"},
      {"P04", "01022024", "07:05", "1", 0, "2024-02-01 00:00:00", "07:05", "1"},
      {"P05", "01.02.24", "07:05", "1", 0, "0024-02-01 00:00:00", "07:05", "1"},
      {"P06", "29.02.2024", "07:05", "1", 0, "2024-02-29 00:00:00", "07:05", "1"},
      {"P07", "01.02.2024", "7:5", "1", 0, "2024-02-01 00:00:00", "07:05", "1"},
      {"P08", "01.02.2024", "0705", "1", 0, "2024-02-01 00:00:00", "07:05", "1"},
      {"P09", "01.02.2024", "23:59", " 12 ", 0, "2024-02-01 00:00:00", "23:59", "12"},
      {"P10", "01.02.2024", "07:05", "1e1", 0, "2024-02-01 00:00:00", "07:05", "10"},
      {"P11", "01.02.2024", "07:05", "-2", 0, "2024-02-01 00:00:00", "07:05", "-2"},
      {"E01", "  .  .    ", "07:05", "1", ora::kNonNumeric},
      {"E02", "ab.02.2024", "07:05", "1", ora::kNonNumeric},
      {"E03", "32.01.2024", "07:05", "1", ora::kDayOutOfRange},
      {"E04", "00.01.2024", "07:05", "1", ora::kDayOutOfRange},
      {"E05", "29.02.2023", "07:05", "1", ora::kDayInvalidForMonth},
      {"E06", "01.13.2024", "07:05", "1", ora::kInvalidMonth},
      {"E07", "01.02.0000", "07:05", "1", ora::kYearOutOfRange},
      {"E08", "01.02", "07:05", "1", ora::kInputTooShort},
      {"E09", "1.2.20245", "07:05", "1", ora::kInputTooLong},
      {"E10", "01x02x2024", "07:05", "1", ora::kLiteralMismatch},
      {"E11", "01.02.2024", "24:00", "1", ora::kHourOutOfRange},
      {"E12", "01.02.2024", "12:60", "1", ora::kMinuteOutOfRange},
      {"E13", "01.02.2024", "ab:cd", "1", ora::kNonNumeric},
      {"E14", "01.02.2024", "07:05", "1a", ora::kInvalidNumber},
      {"E15", "01.02.2024", "07:05", "     ", ora::kInvalidNumber},
      {"        ", "01.02.2024", "07:05", "1", ora::kNotNull},
      {"N01", "", "07:05", "1", ora::kNotNull},
      {"N02", "01.02.2024", "", "1", ora::kNotNull},
      {"N03", "01.02.2024", "07:05", "", ora::kNotNull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pnr '") + c.pnr + "', date '" + c.date + "', time '" + c.time +
                 "', function type '" + c.funcType + "'");
    EXPECT_EQ(insertBooking(makeBooking(c.pnr, c.date, c.time, c.funcType), "T"), c.sqlcode)
        << sqlca().message;
    // A commit after every case, failed ones included, so each query below sees what that case
    // left.
    EXPECT_TRUE(commitWork()) << sqlca().message;
    std::vector<Row> rows = database_->query(
        "ALPHA",
        std::string("SELECT BchVon, BchUhr, BchFkt FROM Vkr321Bch WHERE BchPnr = '") + c.pnr + "'");
    if (c.sqlcode != 0) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].value_or("NULL"), c.storedDay);
    // substr(8) drops "YYYY-MM-", the current month, and leaves "01 hh:mi:00".
    EXPECT_EQ(rows[0][1].value_or("NULL").substr(8), std::string("01 ") + c.storedTime + ":00");
    EXPECT_EQ(rows[0][2].value_or("NULL"), c.storedType);
  }
}

// ---------------------------------------------------------------------------------------------
// The runtime contract (SQLHlp/database_session.h), point by point

TEST_P(StatementSuite, FailedStatementRollsBackOnlyItself) {
  // Two rows for "D4 " make the translation below fail.
  database_->query("ALPHA",
                   "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('D4 ', 'E1'), ('D4 ', 'E2')");
  connect();
  BookingRecord first = makeBooking("1001", "01.02.2024", "07:05", "1");
  // Not committed; each failure that follows must leave this row in place.
  ASSERT_EQ(insertBooking(first, "T"), 0) << sqlca().message;
  // Failures of every kind, none committed in between.
  EXPECT_EQ(insertBooking(first, "T"), ora::kUniqueConstraint);
  EXPECT_EQ(insertBooking(makeBooking("1002", "32.01.2024", "07:05", "1"), "T"),
            ora::kDayOutOfRange);
  EXPECT_EQ(insertBooking(makeBooking("1003", "01.02.2024", "07:05", "x"), "T"),
            ora::kInvalidNumber);
  EXPECT_EQ(insertBooking(makeBooking("        ", "01.02.2024", "07:05", "1"), "T"), ora::kNotNull);
  char newCode[4] = "ZZ";
  expectResult(translateFunctionCode("D4 ", newCode), kAnyFailure);
  EXPECT_LT(switchSchema("GAMMA"), 0);
  // The session goes on, sees its own work, and commits it with what follows.
  EXPECT_EQ(findExistingBooking(first), 0) << sqlca().message;
  BookingRecord second = makeBooking("1004", "01.02.2024", "07:05", "1");
  ASSERT_EQ(insertBooking(second, "T"), 0) << sqlca().message;
  ASSERT_TRUE(commitWork()) << sqlca().message;
  std::vector<Row> rows = database_->query("ALPHA", "SELECT BchPnr FROM Vkr321Bch ORDER BY BchPnr");
  // Only 1001 and 1004 are stored: none of the failed statements left a row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].value_or("NULL"), "1001");
  EXPECT_EQ(rows[1][0].value_or("NULL"), "1004");
}

TEST_P(StatementSuite, LostConnectionIsReportedAndNeverReopenedByItself) {
  connect();
  ASSERT_EQ(insertBooking(makeBooking("1001", "01.02.2024", "07:05", "1"), "T"), 0);
  // The uncommitted insert of 1001 is pending when the connection is lost.
  if (!database_->loseConnection()) GTEST_SKIP() << "this database cannot lose its connection";
  BookingRecord booking = makeBooking("1002", "01.02.2024", "07:05", "1");
  // Each later call answers -3114 instead of trying to reconnect.
  EXPECT_EQ(findExistingBooking(booking), ora::kNotConnected) << sqlca().message;
  EXPECT_EQ(insertBooking(booking, "T"), ora::kNotConnected) << sqlca().message;
  EXPECT_FALSE(commitWork());
  EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected) << sqlca().message;
  // Still one connect: no call opened a connection by itself.
  EXPECT_EQ(recording().connects, 1);
  EXPECT_TRUE(storedBookings().empty()) << "the work not committed is gone";
}

TEST_P(StatementSuite, BookingBytesReachTheDatabaseUnchanged) {
  // Windows-1252 bytes, none of them valid UTF-8 on its own, and the bytes that UTF-8 never has.
  const char costCentre[] = "K\xC4\xD6\xDC\xDF\x80\x9F\xFF";
  const char terminal[] = "T\xE9rminal \xA4";
  const char pnr[] =
      "\xC4"
      "1234";
  database_->query("ALPHA",
                   "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('\xE4"
                   "1 ', '\xF6"
                   "2')");
  connect();
  char newCode[4] = "";
  // The same split keeps "1" out of the escape before it.
  ASSERT_EQ(translateFunctionCode("\xE4"
                                  "1 ",
                                  newCode),
            0)
      << sqlca().message;
  EXPECT_STREQ(newCode,
               "\xF6"
               "2");
  // The translated code is stored as the booking's function code, so its bytes go through a fetch
  // and then an insert.
  BookingRecord booking = makeBooking(pnr, "01.02.2024", "07:05", "1", newCode, costCentre);
  insertAndCommit(booking, terminal);
  EXPECT_EQ(findExistingBooking(booking), 0) << sqlca().message;
  std::vector<Row> rows = storedBookings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or("NULL"), pnr);
  EXPECT_EQ(rows[0][4].value_or("NULL"),
            "\xF6"
            "2");
  // The terminal is stored as it is, trailing blank included, because it is bound without rtrim.
  EXPECT_EQ(rows[0][9].value_or("NULL"), terminal);
  EXPECT_EQ(rows[0][10].value_or("NULL"), costCentre);
}

TEST_P(StatementSuite, OutputsFollowThePrecompilerRules) {
  database_->query("ALPHA",
                   "INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('FIT', 'abc'), "
                   "('LNG', 'LONGER7'), ('NUL', NULL)");
  connect();
  struct Case {
    const char* code;
    bool withIndicator;
    int32_t sqlcode;
    const char* text;      // what the buffer of 4 bytes holds afterwards
    int16_t indicator;     // with an indicator
    bool warnsTruncation;  // sqlwarn[1]
  };
  const Case cases[] = {
      {"FIT", false, 0, "abc", 0, false},
      {"FIT", true, 0, "abc", 0, false},
      {"LNG", false, ora::kValueTruncated, "LON", 0, true},
      {"LNG", true, 0, "LON", 7, true},
      {"NUL", false, ora::kNullFetched, "", 0, false},
      {"NUL", true, 0, "", -1, false},
  };
  const CatalogueEntry& entry = catalogueEntry(CatalogueId::kTranslateFunctionCode);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code + (c.withIndicator ? " with" : " without") +
                 " indicator");
    // Preset to "ZZZ" and 99, so that a buffer or indicator the fetch does not set is visible.
    char fetched[4] = "ZZZ";
    char code[4];
    std::strcpy(code, c.code);
    int16_t indicator = 99;
    HostVariable variables[] = {
        {HostDirection::Out, fetched, 4, c.withIndicator ? &indicator : nullptr},
        {HostDirection::In, code, 4}};
    // The statement is built directly, with the catalogue's text pointer, so the indicator can be
    // left out.
    SqlStatement statement{entry.kind, entry.id, entry.text, variables, 2};
    runStatement(statement, sqlca());
    EXPECT_EQ(sqlca().sqlcode, c.sqlcode) << sqlca().message;
    // After -1405 the buffer's content is unspecified, so only the code is checked.
    if (c.sqlcode == ora::kNullFetched) continue;  // the buffer is unspecified then
    EXPECT_STREQ(fetched, c.text);
    if (c.withIndicator) {
      EXPECT_EQ(indicator, c.indicator);
    }
    EXPECT_EQ(sqlca().sqlwarn[1] == 'W', c.warnsTruncation);
    // The test expects sqlwarn[0] to be set exactly when sqlwarn[1] is.
    EXPECT_EQ(sqlca().sqlwarn[0] == 'W', c.warnsTruncation);
  }
  // Through the booking statements: a translation that does not fit is refused, never cut.
  char newCode[4] = "ZZ";
  // The booking call gets no indicator, so a translation that does not fit ends in -1406, and
  // newCode keeps "ZZ".
  EXPECT_EQ(translateFunctionCode("LNG", newCode), ora::kValueTruncated);
  EXPECT_STREQ(newCode, "ZZ");
}

TEST_P(StatementSuite, TextsOutsideTheCatalogueAreRefused) {
  connect();
  const CatalogueEntry& entry = catalogueEntry(CatalogueId::kTranslateFunctionCode);
  char fetched[4] = "";
  char code[4] = "A1 ";
  HostVariable variables[] = {{HostDirection::Out, fetched, 4}, {HostDirection::In, code, 4}};
  // The catalogue's text with one blank less.
  std::string almost = entry.text;
  // Removes one of the two blanks before "from", so the text no longer matches any entry byte for
  // byte.
  almost.erase(almost.find("  "), 1);
  SqlStatement statement{entry.kind, entry.id, almost.c_str(), variables, 2};
  runStatement(statement, sqlca());
  EXPECT_EQ(sqlca().sqlcode, ora::kInvalidStatement) << sqlca().message;
  // A dynamic statement that is not the schema statement, and the session goes on.
  char dropText[201] = "DROP TABLE Vkr321Bch";
  HostVariable text{HostDirection::In, dropText, sizeof dropText};
  SqlStatement prepare = catalogueStatement(CatalogueId::kSchemaStatement, &text, 1);
  runStatement(prepare, sqlca());
  SqlStatement execute = catalogueStatement(CatalogueId::kSchemaStatement, nullptr, 0);
  // The execute reuses the schema statement's id and has no variables.
  execute.kind = StatementKind::Execute;
  runStatement(execute, sqlca());
  EXPECT_EQ(sqlca().sqlcode, ora::kInvalidStatement) << sqlca().message;
  // The DROP did not run: the table still takes the insert.
  insertAndCommit(makeBooking("1234", "01.02.2024", "07:05", "1"));
  EXPECT_EQ(storedBookings().size(), 1u);
}

TEST_P(StatementSuite, RefusalNeverShowsThePassword) {
  const char password[] = "pw-7f3a9c";
  int32_t result =
      connectDatabase("tarvek", password, database_->unreachableService().c_str(), "ALPHA");
  EXPECT_LT(result, 0);
  EXPECT_EQ(std::strstr(sqlca().message, password), nullptr) << sqlca().message;
  // A refusal must still carry a reason, just not the password.
  EXPECT_NE(sqlca().message[0], '\0') << "a refusal gives its reason";
}

TEST_P(StatementSuite, ClosingTheConnectionRollsBackWhatWasNotCommitted) {
  connect();
  BookingRecord committed = makeBooking("1001", "01.02.2024", "07:05", "1");
  insertAndCommit(committed);
  // 1002 is inserted but not committed when the connection closes.
  ASSERT_EQ(insertBooking(makeBooking("1002", "01.02.2024", "07:05", "1"), "T"), 0);
  closeConnection();
  EXPECT_EQ(connectedBackendName(), nullptr);
  // After the close, calls answer -3114 until a new connect is made.
  EXPECT_EQ(findExistingBooking(committed), ora::kNotConnected);
  std::vector<Row> rows = storedBookings();
  ASSERT_EQ(rows.size(), 1u);
  // Only the committed 1001 is left.
  EXPECT_EQ(rows[0][0].value_or("NULL"), "1001");
  // A new CONNECT opens a session again.
  connect();
  EXPECT_EQ(findExistingBooking(committed), 0) << sqlca().message;
}

TEST_P(StatementSuite, RerunInALaterMonthFindsTheStoredBooking) {
  // The time column holds the first day of the month of the insert: a booking stored in an
  // earlier month is found by its time of day, and the unique key refuses it a second time.
  database_->query("ALPHA",
                   "INSERT INTO Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) VALUES "
                   "('1234', '2024-02-01 00:00:00', '1999-01-01 07:05:00', 1)");
  connect();
  BookingRecord booking = makeBooking("1234", "01.02.2024", "07:05", "1");
  // The check compares the time of day as 'hh24:mi', so the month of BchUhr does not matter.
  EXPECT_EQ(findExistingBooking(booking), 0) << sqlca().message;
  EXPECT_EQ(insertBooking(booking, "T"), ora::kUniqueConstraint) << sqlca().message;
  // One minute later is a different key.
  EXPECT_EQ(findExistingBooking(makeBooking("1234", "01.02.2024", "07:06", "1")), 1403);
}

// The booking table's shape as the catalogue tells it: the unique key that keeps two runs of one
// file from storing a booking twice (its columns all among the duplicate check's), the declared
// lengths and the NOT NULL columns, on tables as a database administrator may make them.
TEST_P(StatementSuite, DescribesTheBookingTableFromTheCatalogue) {
  // A bare table with declared lengths. BchPnr varchar(8), BchTrm varchar(4), a numeric BchFkt and
  // a text BchKst without a length are the values checked below.
  const std::string columns =
      "BchPnr varchar(8) NOT NULL, BchVon timestamp(0) NOT NULL, BchUhr timestamp(0) NOT NULL, "
      "BchFkt numeric NOT NULL, BchFcd varchar(3), BchTxt text, BchSta numeric, "
      "BchDat timestamp(6), BchErf varchar(10), BchTrm varchar(4), BchKst text";
  // Left without its closing ')': each case adds either ")" or a constraint and ")".
  const std::string table = "DROP TABLE Vkr321Bch; CREATE TABLE Vkr321Bch (" + columns;
  struct Case {
    const char* name;
    std::string sql;  // run on ALPHA before the question; empty: the tables of init-db
    UniqueKeyAnswer key;
  };
  const Case cases[] = {
      {"the system's own tables", "", UniqueKeyAnswer::kHasKey},
      {"no key", table + ")", UniqueKeyAnswer::kHasNone},
      {"an index that is not unique",
       table + "); CREATE INDEX k ON Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt)",
       UniqueKeyAnswer::kHasNone},
      {"a unique constraint", table + ", CONSTRAINT k UNIQUE (BchPnr, BchVon, BchUhr, BchFkt))",
       UniqueKeyAnswer::kHasKey},
      {"a primary key", table + ", PRIMARY KEY (BchFkt, BchUhr, BchVon, BchPnr))",
       UniqueKeyAnswer::kHasKey},
      {"a stricter unique index", table + "); CREATE UNIQUE INDEX k ON Vkr321Bch (BchPnr, BchVon)",
       UniqueKeyAnswer::kHasKey},
      {"a unique index with a column besides the key",
       table + "); CREATE UNIQUE INDEX k ON Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt, BchTrm)",
       UniqueKeyAnswer::kHasNone},
      {"a unique index with an expression of another column",
       table +
           "); CREATE UNIQUE INDEX k ON Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt, lower(BchTrm))",
       UniqueKeyAnswer::kHasNone},
      {"a partial unique index",
       table + "); CREATE UNIQUE INDEX k ON Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) "
               "WHERE BchSta = 1",
       UniqueKeyAnswer::kHasNone},
      {"no booking table", "DROP TABLE Vkr321Bch", UniqueKeyAnswer::kCannotTell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closed first and reconnected after the change, so the question runs on a new session.
    closeConnection();
    if (!c.sql.empty()) database_->query("ALPHA", c.sql);
    connect();
    BookingTableShape shape = describeBookingTable();
    EXPECT_EQ(shape.key, c.key) << shape.detail;
    if (c.key == UniqueKeyAnswer::kHasKey && c.sql.empty()) {
      // The name of the key that init-db's tables give the booking table.
      EXPECT_EQ(lowerCase(shape.detail), "vkr321bch_key");
    }
    // Without a table there are no columns to report, only a reason in detail.
    if (c.key == UniqueKeyAnswer::kCannotTell) {
      EXPECT_FALSE(shape.detail.empty());
      EXPECT_TRUE(shape.columns.empty());
      continue;
    }
    ASSERT_EQ(shape.columns.size(), 11u);
    EXPECT_EQ(lowerCase(shape.columns[0].name), "bchpnr");
    EXPECT_TRUE(shape.columns[0].notNull);
    EXPECT_FALSE(shape.columns[4].notNull);
    if (!c.sql.empty()) {
      // Declared lengths are checked only on the tables made here; for the system's own tables
      // only the column names and NOT NULL are checked.
      EXPECT_EQ(shape.columns[0].maxLength, 8u);
      EXPECT_EQ(shape.columns[9].maxLength, 4u);
      // 0 is reported both for a number and for text without a length.
      EXPECT_EQ(shape.columns[3].maxLength, 0u);   // a number
      EXPECT_EQ(shape.columns[10].maxLength, 0u);  // text without a length
    }
    // SQLite keeps any length whatever the table declares.
    EXPECT_EQ(shape.lengthsEnforced, std::string(GetParam().name) != "SQLite");
    // The question leaves the session as it was.
    EXPECT_EQ(findExistingBooking(makeBooking("1234", "01.02.2024", "07:05", "1")), 1403)
        << sqlca().message;
  }
  // Not connected: no catalogue to ask.
  closeConnection();
  // Without a connection, the answer is that it cannot tell.
  EXPECT_EQ(describeBookingTable().key, UniqueKeyAnswer::kCannotTell);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementSuite, testing::ValuesIn(statementSuiteBackends()),
                         [](const testing::TestParamInfo<BackendChoice>& info) {
                           // The test names carry the backend's name, such as "SQLite".
                           return std::string(info.param.name);
                         });

}  // namespace
