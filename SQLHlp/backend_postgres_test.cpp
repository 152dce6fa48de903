// The PostgreSQL backend on the tests' own server (tests/support/postgres_server.h): the login
// and its refusals, the schema names, a lost connection. The statements that every backend shares
// are tested in SQLHlp/statement_suite_test.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/postgres_schema.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "gtest/gtest.h"
#include "tarvekSQL/booking_statements.h"
#include "tests/support/postgres_server.h"
#include "tests/support/process.h"
#include "tests/support/statement_test_support.h"

namespace {

using statement_test::makeBooking;

// The sessions of the system in this process's database.
constexpr char kOurSessions[] =
    "FROM pg_stat_activity WHERE application_name = 'tarVek' AND datname = current_database()";

// A port on 127.0.0.1 whose connections the kernel takes, but where nobody ever answers.
class SilentListener {
 public:
  SilentListener() {
    // A failed socket leaves descriptor_ at -1 and port_ empty, which the refusal test asserts
    // against before it builds its URI.
    descriptor_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero from the value-initialisation, so bind lets the kernel pick a free one,
    // and getsockname then reads the chosen port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The chain stops at its first failing call, so port_ is set only when the socket is bound,
    // listening and its port is known.
    if (descriptor_ >= 0 &&
        bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(descriptor_, 8) == 0 &&
        getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // listen lets the kernel complete the TCP handshake, but nothing ever calls accept or
      // writes, so a client waits for the server's first reply until its own timeout.
      port_ = std::to_string(ntohs(address.sin_port));
    }
  }
  // Only a socket that was actually created is closed.
  ~SilentListener() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  // Copies are deleted so that two objects never close the same descriptor.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  const std::string& port() const { return port_; }

 private:
  int descriptor_ = -1;
  std::string port_;
};

// Fixture for the PostgreSQL backend tests. The run's connection is opened by connectDatabase and
// closed by closeConnection, which both SetUp and TearDown call, while setup_ is a second
// connection that prepares and inspects the database beside it.
class PostgresBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_SERVER();
    // Closes any connection a previous test left open, so every test connects by itself.
    closeConnection();
    // The setup connection is separate from the run's session and can create, drop and read tables
    // whatever state that session is in.
    setup_ = std::make_unique<PgTestConnection>();
    // Each test starts from its own schemas.
    setup_->query(
        "SET client_min_messages = warning;"
        "DROP SCHEMA IF EXISTS werk1, \"Werk1\", \"WERK2\", velmorant, dba CASCADE;"
        "CREATE SCHEMA werk1; CREATE SCHEMA velmorant");
  }
  void TearDown() override { closeConnection(); }

  // The default schema text is upper case, and the schema tests show that it lands on the schema
  // werk1.
  int32_t connect(const std::string& login, const std::string& password, const std::string& uri,
                  const std::string& schema = "WERK1") {
    return connectDatabase(login.c_str(), password.c_str(), uri.c_str(), schema.c_str());
  }
  // Gives werk1 the system's tables.
  void createTables() {
    std::string error;
    // ASSERT_TRUE inside a helper returns only from this helper, and the calling test goes on
    // after a failed schema creation.
    ASSERT_TRUE(createPostgresSchema(setup_->get(), "werk1", &error)) << error;
  }

  // The rows are ordered by bchpnr so that they can be compared with an expected vector; for
  // example, pnrs "1", "2", "5" come back in that order.
  std::vector<PgRow> stored(const std::string& columns = "bchpnr") {
    return setup_->query("SELECT " + columns + " FROM werk1.vkr321bch ORDER BY bchpnr");
  }

  int32_t connectAsTestUser(const std::string& schema = "WERK1") {
    return connect(testServer().user, testServer().password, testDatabaseUri(), schema);
  }

  std::unique_ptr<PgTestConnection> setup_;
};

TEST_F(PostgresBackendTest, LoginAndPasswordAreTheSettingsOnes) {
  // Connects with the test database's URI first, to check the reported backend name.
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  EXPECT_STREQ(connectedBackendName(), "postgresql");
  // The settings' login and password take the place of a user and password in the URI.
  const TestServer& server = testServer();
  closeConnection();
  // The URI names another user with a wrong password; the connect still succeeds, so that user and
  // password are not the ones used.
  const std::string uriWithOtherUser =
      "postgresql://nobody:wrong@" + server.host + ":" + server.port + "/" + testDatabase();
  EXPECT_EQ(connect(server.user, server.password, uriWithOtherUser), 0) << sqlca().message;
  // The observer is a third session that reads pg_stat_activity; exactly one row means a single
  // session of the system in this database, owned by the settings' user.
  PgTestConnection observer;
  EXPECT_EQ(observer.query(std::string("SELECT usename ") + kOurSessions),
            (std::vector<PgRow>{{server.user}}));
}

TEST_F(PostgresBackendTest, RefusedConnectionsHaveOracleCodesAndLibpqsReason) {
  const TestServer& server = testServer();
  const std::string database = "/" + testDatabase();
  const std::string here = "postgresql://" + server.host + ":" + server.port;
  // The listener lives through the whole loop, because one case's URI uses its port.
  SilentListener silent;
  ASSERT_FALSE(silent.port().empty());
  struct Case {
    const char* what;
    std::string login;
    std::string password;
    std::string uri;
    int32_t sqlcode;
    const char* reason;  // part of libpq's message
  };
  // Authentication failures share one code, an unknown database, host or option share another, a
  // closed port a third and a silent server a fourth. The unknown user gets the same reason as a
  // wrong password, and the .invalid top-level domain never resolves.
  const std::vector<Case> cases = {
      {"wrong password", server.user, "wrong-password-17", here + database, -1017,
       "password authentication failed"},
      {"unknown user", "no_such_user", "wrong-password-17", here + database, -1017,
       "password authentication failed"},
      {"no password", server.user, "", here + database, -1017, "no password supplied"},
      {"missing database", server.user, server.password, here + "/no_such_db", -12154,
       "does not exist"},
      {"unresolvable host", server.user, server.password, "postgresql://no-such-host.invalid/x",
       -12154, "could not translate host name"},
      {"invalid option", server.user, server.password, here + database + "?sslmode=bogus", -12154,
       "sslmode"},
      {"nothing listening", server.user, server.password, "postgresql://127.0.0.1:1" + database,
       -12541, "Connection refused"},
      {"server that never answers", server.user, server.password,
       "postgresql://127.0.0.1:" + silent.port() + database + "?connect_timeout=2", -12170,
       "timeout expired"},
      {"postgres:// form", server.user, "wrong-password-17",
       "postgres://" + server.host + ":" + server.port + database, -1017,
       "password authentication failed"},
  };
  // Each case closes first, so one refusal starts from the same unconnected state as the next.
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.what);
    closeConnection();
    EXPECT_EQ(connect(refused.login, refused.password, refused.uri), refused.sqlcode);
    const std::string message = sqlca().message;
    EXPECT_NE(message.find(refused.reason), std::string::npos) << message;
    // Neither the wrong password nor the real one may appear in the message.
    EXPECT_EQ(message.find("wrong-password-17"), std::string::npos) << message;
    EXPECT_EQ(message.find(server.password), std::string::npos) << message;
    // After a refusal no backend is reported, and a commit fails as not connected.
    EXPECT_EQ(connectedBackendName(), nullptr);
    EXPECT_FALSE(commitWork());
    EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected);
  }
}

TEST_F(PostgresBackendTest, SchemaNamesMapToPostgresNormalForm) {
  // Beside werk1 there are now a mixed-case schema and a quoted upper-case one.
  setup_->query("CREATE SCHEMA \"Werk1\"; CREATE SCHEMA \"WERK2\"");
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  struct Case {
    const char* schemaText;
    int32_t sqlcode;
  };
  // By these cases, unquoted text is folded to lower case with its trailing blanks dropped. A
  // quoted all-upper-case name lands on the lower-case schema, while a quoted mixed-case name
  // keeps its case. Text with a statement after the name, text after a closing quote, empty text,
  // an unclosed quote and an empty quoted name each get their own code.
  const Case cases[] = {
      {"werk1", 0},
      {"WERK1", 0},
      {"\"WERK1\"", 0},
      {"WERK1               ", 0},
      {"\"Werk1\"", 0},
      {"\"werk1\"", 0},
      {"VELMORANT           ", 0},
      // "WERK2" exists only as a quoted upper-case name, which no booking schema reaches.
      {"WERK2", -1435},
      {"\"WERK2\"", -1435},
      {"NICHTDA", -1435},
      {"werk1; DROP SCHEMA velmorant", -911},
      {"\"werk1\" x", -922},
      {"", -922},
      {"\"", -1740},
      {"\"\"", -1741},
  };
  for (const Case& schema : cases) {
    SCOPED_TRACE(schema.schemaText);
    EXPECT_EQ(switchSchema(schema.schemaText), schema.sqlcode) << sqlca().message;
    // A failed switch keeps the schema of the last successful one.
    if (schema.sqlcode == 0) continue;
    // After a failure the session switches back to a known schema, so the next case does not
    // depend on this one.
    EXPECT_EQ(switchSchema("VELMORANT"), 0) << sqlca().message;
  }
  // The schema velmorant still exists, so the DROP in the injected text was never run.
  EXPECT_EQ(setup_->query("SELECT count(*) FROM pg_namespace WHERE nspname = 'velmorant'"),
            (std::vector<PgRow>{{"1"}}));
}

// Two schema texts name one schema exactly when the server holds them as one: the names that
// PostgreSQL folds alike, and the names that it cuts alike to the 63 bytes that it keeps, counted
// in the database's encoding (UTF-8 here: 0xC4, an A with diaeresis, takes two bytes).
TEST_F(PostgresBackendTest, SwitchTellsTheSchemaAsTheServerHoldsIt) {
  // a63 is exactly as long as a name may be. umlauts31 is 31 two-byte characters, 62 bytes in
  // UTF-8, which fits.
  const std::string a63(63, 'a');
  const std::string umlauts31 = [] {
    std::string name;
    for (int i = 0; i < 31; ++i) name += "\xC3\x84";
    return name;
  }();
  // The setup session sends UTF-8 bytes from here on, so umlauts31 reaches the server as the
  // characters it encodes.
  setup_->query("SET client_encoding = 'UTF8'");
  setup_->query("DROP SCHEMA IF EXISTS dw1, " + a63 + ", \"" + umlauts31 +
                "\" CASCADE; CREATE SCHEMA dw1; CREATE SCHEMA " + a63 + "; CREATE SCHEMA \"" +
                umlauts31 + "\"");
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  // Before any switch, the held schema is the one given at connect.
  EXPECT_EQ(currentSchemaAsHeld().name, "werk1");
  const std::string cutNote = "is cut to the 63 bytes that PostgreSQL keeps of a name: ";
  struct Case {
    std::string schemaText;
    std::string name;  // as the server holds it, in the session's encoding (Windows-1252)
    bool cut;
  };
  // 64 upper-case A's fold to lower case and are cut to 63 a's; 71 characters lose their last
  // eight, the x among them. 32 of those characters are 64 bytes in UTF-8, one too many, so the
  // server keeps 31 whole characters (62 bytes) rather than half of the 32nd.
  const Case cases[] = {
      {"DW1", "dw1", false},
      {"\"dw1\"", "dw1", false},
      {"dw1                 ", "dw1", false},
      {a63, a63, false},
      {std::string(64, 'A'), a63, true},
      {std::string(70, 'a') + "x", a63, true},
      {"\"" + std::string(31, '\xC4') + "\"", std::string(31, '\xC4'), false},
      {"\"" + std::string(32, '\xC4') + "\"", std::string(31, '\xC4'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schemaText);
    ASSERT_EQ(switchSchema(c.schemaText.c_str()), 0) << sqlca().message;
    HeldSchema held = currentSchemaAsHeld();
    EXPECT_EQ(held.name, c.name);
    // Only a cut name carries a note, and the note ends with the name as held.
    EXPECT_EQ(held.note, c.cut ? cutNote + c.name : "");
  }
  closeConnection();
  // With no connection there is no held schema, so the name is empty.
  EXPECT_EQ(currentSchemaAsHeld().name, "");
}

// The insert's text values as the server takes them: converted from Windows-1252 into the
// database's encoding, where the five bytes that Windows-1252 leaves undefined have no character.
TEST_F(PostgresBackendTest, CheckOfATextIsTheInsertsConversion) {
  createTables();
  struct Case {
    std::string text;
    int32_t sqlcode;
  };
  // The refused cases put the undefined bytes at the start, the middle, the end and alone, and the
  // accepted cases include an empty text.
  const Case cases[] = {
      {"K01", 0},       {"", 0},          {"M\xFCller \x80", 0}, {"K\x81", -12704},
      {"\x8D", -12704}, {"\x8F", -12704}, {"ab\x90", -12704},    {"\x9D ", -12704},
  };
  // Without a connection the check fails with -3114 instead of judging the text.
  EXPECT_EQ(checkInsertText("K01", sqlca()), -3114);
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  std::size_t takenTexts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(checkInsertText(c.text, sqlca()), c.sqlcode) << sqlca().message;
    // The insert itself agrees.
    const std::string pnr = std::to_string(&c - cases);
    EXPECT_EQ(insertBooking(
                  makeBooking(pnr.c_str(), "01.02.2024", "07:00", "1", "A1 ", c.text.c_str()), "T"),
              c.sqlcode)
        << sqlca().message;
    if (c.sqlcode == 0) ++takenTexts;
  }
  // The stored rows equal the accepted inserts, so neither the check nor a refused insert left a
  // row behind.
  ASSERT_TRUE(commitWork()) << sqlca().message;
  // The check stores nothing: what the inserts stored is all there is.
  EXPECT_EQ(stored().size(), takenTexts);
}

TEST_F(PostgresBackendTest, MissingSchemaAtConnectIsRefused) {
  EXPECT_EQ(connectAsTestUser("NICHTDA"), -1435);
  // The message names the schema as folded to lower case.
  EXPECT_NE(std::string(sqlca().message).find("nichtda"), std::string::npos) << sqlca().message;
}

TEST_F(PostgresBackendTest, SwitchReachesTheMappedSchemasTables) {
  createTables();
  // Both schemas hold a translation for "A1 " with different new codes, so the code read back
  // shows which schema is in effect.
  setup_->query(
      "CREATE SCHEMA \"Werk1\"; CREATE TABLE \"Werk1\".vkr131fcdueb (fcdold text, "
      "fcdnew text); INSERT INTO \"Werk1\".vkr131fcdueb VALUES ('A1 ', 'M1');"
      "INSERT INTO werk1.vkr131fcdueb VALUES ('A1 ', 'L1')");
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  struct Case {
    const char* schema;
    const char* translation;
  };
  // A failed switch keeps the schema of the one before.
  const Case cases[] = {{"werk1", "L1"},     {"\"Werk1\"", "M1"}, {"NICHTDA", "M1"},
                        {"\"WERK1\"", "L1"}, {"NICHTDA", "L1"},   {"\"Werk1\"", "M1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    // The result is not checked; the translation read next shows where the switch left the
    // session.
    switchSchema(c.schema);
    // Four bytes hold a code of up to three characters and its terminating zero.
    char newCode[4] = "";
    ASSERT_EQ(translateFunctionCode("A1 ", newCode), 0) << sqlca().message;
    EXPECT_STREQ(newCode, c.translation);
  }
}

TEST_F(PostgresBackendTest, FailedStatementsRollBackOnlyThemselves) {
  createTables();
  setup_->query("CREATE SCHEMA velmorant_empty");
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  // Booking 1 is committed first, so that inserting it again is a duplicate.
  ASSERT_EQ(insertBooking(makeBooking("1", "01.02.2024", "07:00", "1"), "T"), 0);
  ASSERT_TRUE(commitWork()) << sqlca().message;
  // One booking inserted and not yet committed, then failures of every kind on the server.
  ASSERT_EQ(insertBooking(makeBooking("2", "01.02.2024", "07:00", "1"), "T"), 0);
  // The failures below cover a duplicate key, an unconvertible text in an insert and in a lookup,
  // a date the server rejects and a missing table.
  EXPECT_EQ(insertBooking(makeBooking("1", "01.02.2024", "07:00", "1"), "T"), -1);
  EXPECT_EQ(insertBooking(makeBooking("3", "01.02.2024", "07:00", "1", "A1 ", "K\x81"), "T"),
            -12704)
      << sqlca().message;
  EXPECT_EQ(findExistingBooking(makeBooking("\x9D", "01.02.2024", "07:00", "1")), -12704);
  // A leap day of the Julian calendar, which PostgreSQL's Gregorian dates do not have.
  EXPECT_EQ(insertBooking(makeBooking("3", "29.02.1500", "07:00", "1"), "T"), -1839);
  EXPECT_EQ(switchSchema("VELMORANT"), 0) << sqlca().message;  // a schema without tables
  EXPECT_EQ(findExistingBooking(makeBooking("2", "01.02.2024", "07:00", "1")), -942);
  EXPECT_EQ(insertBooking(makeBooking("4", "01.02.2024", "07:00", "1"), "T"), -942);
  EXPECT_EQ(switchSchema("WERK1"), 0) << sqlca().message;
  // Booking 2, inserted before all the failures, is still found in the open transaction, and the
  // commit stores it beside 1.
  EXPECT_EQ(findExistingBooking(makeBooking("2", "01.02.2024", "07:00", "1")), 0);
  ASSERT_TRUE(commitWork()) << sqlca().message;
  EXPECT_EQ(stored(), (std::vector<PgRow>{{"1"}, {"2"}}));
  // A failed first write of a transaction leaves nothing open either.
  EXPECT_EQ(insertBooking(makeBooking("1", "01.02.2024", "07:00", "1"), "T"), -1);
  // The duplicate that opened this transaction did not block the next insert or its commit.
  ASSERT_EQ(insertBooking(makeBooking("5", "01.02.2024", "07:00", "1"), "T"), 0);
  ASSERT_TRUE(commitWork()) << sqlca().message;
  EXPECT_EQ(stored(), (std::vector<PgRow>{{"1"}, {"2"}, {"5"}}));
}

TEST_F(PostgresBackendTest, BookingBytesAreStoredAsTheirWindows1252Characters) {
  createTables();
  // A translation stored by a client that speaks UTF-8.
  // (The server reads a whole query text in the encoding before it, so the SET goes first alone.)
  setup_->query("SET client_encoding = 'UTF8'");
  // The bytes are UTF-8, as the session now declares. Each literal is split so that the digit
  // after a hex escape is not read as part of the escape.
  setup_->query(
      "INSERT INTO werk1.vkr131fcdueb VALUES ('\xC3\x84"
      "1 ', '\xC3\xBC"
      "2')");
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  char newCode[4] = "";
  // The run's session passes the Windows-1252 byte and finds the row that the UTF-8 client stored,
  // so the two encodings meet on the server.
  ASSERT_EQ(translateFunctionCode("\xC4"
                                  "1 ",
                                  newCode),
            0)
      << sqlca().message;
  EXPECT_STREQ(newCode,
               "\xFC"
               "2");
  ASSERT_EQ(insertBooking(makeBooking("M\xFCller", "01.02.2024", "07:00", "1", "A1 ",
                                      "K\xFC"
                                      "che \x80\xE4"),
                          "T\xE4"),
            0)
      << sqlca().message;
  ASSERT_TRUE(commitWork()) << sqlca().message;
  EXPECT_EQ(findExistingBooking(makeBooking("M\xFCller", "01.02.2024", "07:00", "1")), 0);
  // encode with 'escape' prints each non-ASCII byte as a backslash and three octal digits, so the
  // expected text pins the exact UTF-8 bytes that were stored.
  EXPECT_EQ(setup_->query("SELECT encode(convert_to(bchpnr || '|' || bchkst || '|' || bchtrm, "
                          "'UTF8'), 'escape') FROM werk1.vkr321bch"),
            (std::vector<PgRow>{
                {"M\\303\\274ller|K\\303\\274che \\342\\202\\254\\303\\244|T\\303\\244"}}));
  // The five bytes that Windows-1252 leaves undefined are refused, never changed.
  for (const char* undefined : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
    // The cast through unsigned char makes the trace show bytes above 127 as positive numbers.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(undefined[0])));
    EXPECT_EQ(insertBooking(makeBooking("P1", "01.02.2024", "07:00", "1", "A1 ",
                                        (std::string("K") + undefined).c_str()),
                            "T"),
              -12704);
    // The message carries the Oracle code as text as well as in the return value.
    EXPECT_NE(std::string(sqlca().message).find("ORA-12704"), std::string::npos);
  }
  ASSERT_TRUE(commitWork()) << sqlca().message;
  // Only the first booking was stored; none of the five refused inserts left a row.
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(PostgresBackendTest, TablesOfAnAdministratorWithOtherTypesWork) {
  // These tables add their own id columns, defaults, narrower varchar widths and timestamp types,
  // and the unique key is an index, not a constraint.
  setup_->query(
      "CREATE SCHEMA dba;"
      "CREATE TABLE dba.vkr131fcdueb (id serial PRIMARY KEY, fcdold varchar(3) NOT NULL, "
      "  fcdnew varchar(3), note text DEFAULT 'x');"
      "CREATE TABLE dba.vkr321bch (id bigserial PRIMARY KEY, bchpnr varchar(8) NOT NULL, "
      "  bchvon timestamp(3) NOT NULL, bchuhr timestamptz NOT NULL, bchfkt integer NOT NULL, "
      "  bchfcd varchar(3), bchtxt varchar(50), bchsta smallint, bchdat timestamp(3), "
      "  bcherf varchar(10), bchtrm varchar(255), bchkst varchar(30), "
      "  created timestamptz DEFAULT now());"
      "CREATE UNIQUE INDEX dba_key ON dba.vkr321bch (bchpnr, bchvon, bchuhr, bchfkt);"
      "INSERT INTO dba.vkr131fcdueb (fcdold, fcdnew) VALUES ('A1 ', 'B2')");
  ASSERT_EQ(connectAsTestUser("DBA"), 0) << sqlca().message;
  char newCode[4] = "";
  EXPECT_EQ(translateFunctionCode("A1 ", newCode), 0) << sqlca().message;
  EXPECT_STREQ(newCode, "B2");
  // The fields carry leading and trailing blanks, and the stored row checked below holds them
  // trimmed: "1234", "3", "B2" and "KST 1".
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:05", "  3  ", "B2 ", "KST 1  ");
  // The same lookup returns 1403 before the insert and 0 after it.
  EXPECT_EQ(findExistingBooking(booking), 1403) << sqlca().message;
  ASSERT_EQ(insertBooking(booking, "T1"), 0) << sqlca().message;
  ASSERT_TRUE(commitWork()) << sqlca().message;
  EXPECT_EQ(findExistingBooking(booking), 0) << sqlca().message;
  // The second insert of the same key is refused through the unique index dba_key.
  EXPECT_EQ(insertBooking(booking, "T1"), -1);
  // An integer column refuses what it cannot hold, as a NUMBER(5,0) would not.
  EXPECT_EQ(insertBooking(makeBooking("1234", "01.02.2024", "07:06", "1.5"), "T1"), -1722);
  // bchvon holds the date at midnight, bchuhr the date with the time, bchtxt stays null, and
  // bchdat is filled in by the insert.
  EXPECT_EQ(setup_->query("SELECT bchpnr, bchvon, to_char(bchuhr, 'DD HH24:MI:SS'), bchfkt, "
                          "bchfcd, bchtxt, bchsta, bcherf, bchtrm, bchkst, bchdat IS NOT NULL "
                          "FROM dba.vkr321bch"),
            (std::vector<PgRow>{{"1234", "2024-02-01 00:00:00", "01 07:05:00", "3", "B2",
                                 std::nullopt, "1", "QUOVARN", "T1", "KST 1", "t"}}));
}

TEST_F(PostgresBackendTest, LostConnectionLosesOnlyTheWorkNotCommitted) {
  createTables();
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  ASSERT_EQ(insertBooking(makeBooking("1", "01.02.2024", "07:00", "1"), "T"), 0);
  ASSERT_TRUE(commitWork());
  ASSERT_EQ(insertBooking(makeBooking("2", "01.02.2024", "07:00", "1"), "T"), 0);
  PgTestConnection observer;
  // Exactly one session of the system is terminated, and the call reports true for it.
  ASSERT_EQ(observer.query(std::string("SELECT pg_terminate_backend(pid) ") + kOurSessions),
            (std::vector<PgRow>{{"t"}}));
  // The uncommitted booking 2 is lost with the session, later calls fail as not connected, and
  // only the committed booking 1 remains.
  EXPECT_FALSE(commitWork());
  EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected) << sqlca().message;
  EXPECT_EQ(findExistingBooking(makeBooking("1", "01.02.2024", "07:00", "1")), ora::kNotConnected);
  EXPECT_EQ(stored(), (std::vector<PgRow>{{"1"}}));
}

TEST_F(PostgresBackendTest, LostConnectionIsReportedAndNeverReopened) {
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  PgTestConnection observer;
  ASSERT_EQ(observer.query(std::string("SELECT pg_terminate_backend(pid) ") + kOurSessions),
            (std::vector<PgRow>{{"t"}}));
  // The second call shows that the first one did not open a new session.
  EXPECT_EQ(switchSchema("WERK1"), ora::kNotConnected) << sqlca().message;
  EXPECT_EQ(switchSchema("WERK1"), ora::kNotConnected) << sqlca().message;
  EXPECT_FALSE(commitWork());
  EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected);
  // No new session appears: the terminated one leaves the list within moments.
  std::vector<PgRow> count;
  // Polls at most 50 times, 100 ms apart (about five seconds), because a terminated session leaves
  // pg_stat_activity only after a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    count = observer.query(std::string("SELECT count(*) ") + kOurSessions);
    if (count == std::vector<PgRow>{{"0"}}) break;
    usleep(100000);
  }
  EXPECT_EQ(count, (std::vector<PgRow>{{"0"}}));
}

// An answer that keeps the session waiting far longer than a lookup takes is still read whole, and
// a session lost while it waits is reported: the other connection holds a lock on the booking
// table until the run's statement waits for it, then ends its transaction or the run's session.
TEST_F(PostgresBackendTest, LongWaitsForTheServerEndInTheirAnswer) {
  struct Case {
    const char* what;
    bool insert;
    bool terminate;
    int32_t expected;
  };
  const Case cases[] = {
      {"duplicate check, lock released", false, false, 0},
      {"insert, lock released", true, false, 0},
      {"duplicate check, session ended", false, true, ora::kNotConnected},
      {"insert, session ended", true, true, ora::kNotConnected},
  };
  createTables();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Closing first lets each case start with a new session, and lets the truncation run while no
    // session of the run holds the table.
    closeConnection();
    setup_->query("TRUNCATE werk1.vkr321bch");
    // The lookup cases need an existing row, so that their expected 0 means the booking was found.
    if (!test.insert) {
      setup_->query(
          "INSERT INTO werk1.vkr321bch (bchpnr, bchvon, bchuhr, bchfkt, bchfcd, bchsta, bchdat, "
          "bcherf) VALUES ('1', '2024-02-01', '2024-02-01 07:00', 1, 'K01', 1, now(), 'T')");
    }
    ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
    PgTestConnection holder;
    // ACCESS EXCLUSIVE blocks reads as well as writes, so both the lookup and the insert have to
    // wait.
    holder.query("BEGIN; LOCK TABLE werk1.vkr321bch IN ACCESS EXCLUSIVE MODE");
    bool sawTheWait = false;
    // The thread polls (at most 1000 times, 10 ms apart) until the run's session waits on a lock.
    // Then it may terminate that session, and in every case it rolls back the holder's
    // transaction, which releases the lock.
    std::thread release([&] {
      PgTestConnection observer;
      for (int attempt = 0; attempt < 1000 && !sawTheWait; ++attempt) {
        sawTheWait = observer.query(std::string("SELECT count(*) ") + kOurSessions +
                                    " AND wait_event_type = 'Lock'") == std::vector<PgRow>{{"1"}};
        if (!sawTheWait) usleep(10000);
      }
      if (test.terminate) {
        observer.query(std::string("SELECT pg_terminate_backend(pid) ") + kOurSessions);
      }
      holder.query("ROLLBACK");
    });
    BookingRecord booking = makeBooking("1", "01.02.2024", "07:00", "1");
    // Runs on the main thread and blocks until the lock is released or the session is ended.
    int32_t outcome = test.insert ? insertBooking(booking, "T") : findExistingBooking(booking);
    // The join comes before sawTheWait is read, so the thread has finished writing it.
    release.join();
    EXPECT_TRUE(sawTheWait);
    EXPECT_EQ(outcome, test.expected) << sqlca().message;
    // Only a successful insert leaves an open transaction, which the commit then stores.
    if (test.insert && !test.terminate) {
      ASSERT_TRUE(commitWork()) << sqlca().message;
      EXPECT_EQ(stored(), (std::vector<PgRow>{{"1"}}));
    }
  }
}

}  // namespace
