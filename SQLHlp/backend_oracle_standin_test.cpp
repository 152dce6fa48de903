// The Oracle backend against the stand-in client library (tests/support/oci_standin/), loaded
// through TARVEK_OCI_LIBRARY as the real client would be: what reaches the client for each
// statement, and which sqlcode each outcome of the client becomes.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SQLHlp/oci_api.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlite_schema.h"
#include "gtest/gtest.h"
#include "tarvekSQL/booking_statements.h"
#include "tests/support/allocation_fault.h"
#include "tests/support/oci_standin.h"
#include "tests/support/process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/statement_test_support.h"

namespace {

using statement_test::makeBooking;

// The catalogue's text with its INTO list (:b0). Through the backend it reaches the client as
// kTranslateSent. Handed straight to the client, it is refused at PREPARE with 905. It is also the
// text that the runStatement cases pass, so it must stay byte for byte the catalogue's.
constexpr char kTranslateText[] = "select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1";
// Sent as it is, with its seven inputs bound by the names :b0 to :b6 and no outputs, so nothing is
// defined for it.
constexpr char kInsertText[] =
    "insert into Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,BchErf,"
    "BchTrm,BchKst) values (rtrim(:b0),to_date(:b1,'dd.mm.yyyy'),to_date(:b2,'hh24:mi'),"
    "to_number(:b3),rtrim(:b4),null ,1,systimestamp,'QUOVARN',:b5,rtrim(:b6))";

// What reaches the client: the single-row queries without their INTO list.
constexpr char kTranslateSent[] = "select FcdNew from Vkr131FcdUeb where FcdOld=:b1";
// The duplicate check as the client gets it: inputs only from :b2 to :b5, each bound by that name,
// and one output defined at select-list position 1.
constexpr char kFindSent[] =
    "select BchPnr from Vkr321Bch where (((BchPnr=rtrim(:b2) and "
    "to_char(BchVon,'dd.mm.yyyy')=:b3) and to_char(Bchuhr,'hh24:mi')=:b4) and BchFkt=:b5)";

// Each test starts from the scripted client's empty log. Calls are checked by their order in that
// log, so a connection left open by another test would shift every index.
class OracleStandinTest : public testing::Test {
 protected:
  // A session left open by an earlier test would otherwise add its rollback, logoff and frees to
  // this test's log.
  void SetUp() override { closeConnection(); }
  void TearDown() override { closeConnection(); }

  // Connects to ORCL with schema VELMORANT under script and forgets the calls so far.
  void connect(const std::vector<std::string>& script = {}) {
    // The script is set before connectDatabase because its call counts start at the CONNECT (see
    // the kSwitch cases below).
    standin_.script(script);
    ASSERT_EQ(connectDatabase("tarvek", "secret", "ORCL", "VELMORANT"), 0) << sqlca().message;
    // Forgets the environment, logon, call timeout and schema statement of the connect, so calls()
    // holds only what the test itself causes.
    standin_.clearLog();
  }

  // The calls logged since the last clearLog().
  std::vector<OciCall> calls() const { return standin_.calls(); }

  OciStandin standin_;
};

// No connect() here: the calls of the connect itself are checked, so the log is not cleared.
TEST_F(OracleStandinTest, ConnectCreatesAWindows1252EnvironmentAndLogsOnWithTheStatementCache) {
  standin_.script({});
  // The connect fields reach the client as they are: a password with '@', an EZConnect service.
  ASSERT_EQ(connectDatabase("tarvek", "p@ss", "dbhost:1521/ORCLPDB1", "VELMORANT"), 0)
      << sqlca().message;
  EXPECT_STREQ(connectedBackendName(), "oracle");
  std::vector<OciCall> log = calls();
  ASSERT_GE(log.size(), 6u);
  // open() makes exactly these calls in this order: environment, error handle, logon, call
  // timeout. The connection's schema statement follows as a PREPARE and an EXECUTE.
  EXPECT_EQ(log[0].function, "OCIEnvNlsCreate");
  // 178 is how the client logs oci::kCharsetWe8MsWin1252, which clientCharset() passes when
  // NLS_LANG names no character set.
  EXPECT_EQ(log[0]["charset"], "178");
  EXPECT_EQ(log[0]["mode"], "0");
  EXPECT_EQ(log[1].function, "OCIHandleAlloc");
  // The error handle (oci::kHtypeError), the only handle open() allocates itself.
  EXPECT_EQ(log[1]["type"], "2");
  EXPECT_EQ(log[2].function, "OCILogon2");
  EXPECT_EQ(log[2]["user"], "tarvek");
  EXPECT_EQ(log[2]["password"], "p@ss");
  EXPECT_EQ(log[2]["db"], "dbhost:1521/ORCLPDB1");
  // The logon mode oci::kLogon2StmtCache, which lets the static statements be prepared once and
  // reused.
  EXPECT_EQ(log[2]["mode"], "4");
  // The call timeout of the session: the time limit of every statement, 60 s by default.
  EXPECT_EQ(log[3].function, "OCIAttrSet");
  // The timeout is set on the service context returned by the logon. 531 is the value the client
  // logs for oci::kAttrCallTimeout.
  EXPECT_EQ(log[3]["handle"], log[2]["service"]);
  EXPECT_EQ(log[3]["type"], "3");
  EXPECT_EQ(log[3]["attribute"], "531");
  // statementTimeLimitSeconds() multiplied by 1000: 60 s gives 60000 ms.
  EXPECT_EQ(log[3]["value"], "60000");
  EXPECT_EQ(log[3]["rc"], "0");
  EXPECT_EQ(log[4].function, "OCIStmtPrepare2");
  // The connection's schema statement goes through the dynamic PREPARE with the schema name passed
  // to connectDatabase.
  EXPECT_EQ(log[4]["text"], "ALTER SESSION SET CURRENT_SCHEMA=VELMORANT");
  // Language 1 is the oci::kNtvSyntax that prepare() passes for every text.
  EXPECT_EQ(log[4]["language"], "1");
  EXPECT_EQ(log[5].function, "OCIStmtExecute");
  EXPECT_EQ(log[5]["stmt"], log[4]["stmt"]);
  EXPECT_EQ(log[5]["iters"], "1");
  // Mode 0 (oci::kDefault): executeDynamic() never asks for an exact fetch.
  EXPECT_EQ(log[5]["mode"], "0");
  // The description names the library file that TARVEK_OCI_LIBRARY made the loader take.
  EXPECT_NE(oci::loadedClientDescription().find(TARVEK_OCI_STANDIN), std::string::npos);
}

TEST_F(OracleStandinTest, NlsLangWithACharacterSetLeavesItToTheClient) {
  struct Case {
    const char* nlsLang;
    const char* charset;
  };
  // A character set after the '.' makes clientCharset() return 0 (take NLS_LANG's), even when it
  // is WE8MSWIN1252 itself. With no '.', or nothing after it ("GERMAN_GERMANY."), dot[1] is '\0'
  // or there is no dot, so 178 is passed.
  const Case cases[] = {{"AMERICAN_AMERICA.AL32UTF8", "0"},
                        {"GERMAN_GERMANY.WE8MSWIN1252", "0"},
                        {"GERMAN_GERMANY", "178"},
                        {"GERMAN_GERMANY.", "178"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nlsLang);
    setEnvironment("NLS_LANG", c.nlsLang);
    standin_.clearLog();
    // A connect per case with no close in between. The clearLog() above keeps only this connect's
    // calls.
    ASSERT_EQ(connectDatabase("tarvek", "secret", "ORCL", "VELMORANT"), 0) << sqlca().message;
    std::vector<OciCall> environments = callsOf(calls(), "OCIEnvNlsCreate");
    // One environment per connect: a second one here would show that a session's environment is
    // created more than once.
    ASSERT_EQ(environments.size(), 1u);
    EXPECT_EQ(environments[0]["charset"], c.charset);
  }
}

TEST_F(OracleStandinTest, RefusedLogonReturnsTheOraNumberAndLeavesNoHandle) {
  // An error line for the logon: its ORA number and message become the error record that report()
  // reads.
  standin_.script({scriptLine({"error", "OCILogon2", "*", "*", "1", "1", "1017",
                               "ORA-01017: invalid username/password; logon denied"})});
  // The ORA number of the record, negated by readError().
  EXPECT_EQ(connectDatabase("tarvek", "wrong", "ORCL", "VELMORANT"), -1017);
  // The message as the record holds it, cut only of a trailing line break.
  EXPECT_STREQ(sqlca().message, "ORA-01017: invalid username/password; logon denied");
  // openOracleSession() returns no session when open() fails, so no backend is connected.
  EXPECT_EQ(connectedBackendName(), nullptr);
  std::vector<OciCall> log = calls();
  EXPECT_TRUE(callsOf(log, "OCIStmtPrepare2").empty());
  // open() clears service_ when the logon fails. The destructor then skips the rollback and logoff
  // and frees the error and environment handles, so none is left.
  EXPECT_EQ(unreleasedHandles(log), std::vector<std::string>());
}

TEST_F(OracleStandinTest, FailedEnvironmentIsRefusedAndFreed) {
  // The environment's own error record is read (readError on the environment handle) because no
  // error handle exists yet.
  standin_.script({scriptLine({"error", "OCIEnvNlsCreate", "*", "*", "1", "1", "1019",
                               "ORA-01019: unable to allocate memory in the user side"})});
  EXPECT_EQ(connectDatabase("tarvek", "secret", "ORCL", "VELMORANT"), -1019);
  // The environment, created with an error, is still freed by the destructor, since environment_
  // is not null.
  EXPECT_EQ(unreleasedHandles(calls()), std::vector<std::string>());
}

// Each booking statement: its client form byte for byte, then its outputs defined by select-list
// position and its inputs bound by placeholder name, as NUL-terminated strings with the host
// variable's capacity, then one execution.
TEST_F(OracleStandinTest, BookingStatementsSendTheirClientFormAndBindEachInputByName) {
  // The translation table answers K11. No line matches Vkr321Bch, so the duplicate check finds no
  // row.
  connect({scriptLine({"rows", "from Vkr131FcdUeb", "*", "1", "9", "K11"})});
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:30", "1    ", "K01", "KST1");
  // Three characters and their NUL: the output is defined with size 4, the capacity NUL included.
  char newCode[4] = "";

  struct Expected {
    const char* text;
    // The indicator field reads "yes" when the host variable passes one: the duplicate check's
    // output does, the translation's does not.
    std::vector<std::string> defineSizes;  // "size/indicator"
    std::vector<std::string> binds;        // "name/size/indicator"
    std::vector<std::string> values;       // of the binds, in their order
    const char* mode;
  };
  // Mode 2 is the exact fetch of the single-row queries, mode 0 the insert's default. The sizes
  // are the host variables' capacities, NUL included.
  const Expected expected[] = {
      {kTranslateSent, {"4/no"}, {":b1/4/no"}, {"K01"}, "2"},
      {kFindSent,
       {"9/yes"},
       {":b2/9/no", ":b3/11/no", ":b4/6/no", ":b5/6/no"},
       {"1234    ", "01.02.2024", "07:30", "1    "},
       "2"},
      {kInsertText,
       {},
       {":b0/9/no", ":b1/11/no", ":b2/6/no", ":b3/6/no", ":b4/4/no", ":b5/256/no", ":b6/31/no"},
       {"1234    ", "01.02.2024", "07:30", "1    ", "K01", "TERM-7", "KST1"},
       "0"},
  };
  // A braced list is evaluated left to right, so the three statements run in the order that
  // prepares[i] and executes[i] index.
  int32_t results[3] = {translateFunctionCode(booking.funcCode, newCode),
                        findExistingBooking(booking), insertBooking(booking, "TERM-7")};
  EXPECT_EQ(results[0], 0);
  EXPECT_STREQ(newCode, "K11");
  // 1403 from the exact fetch that found no row, reported by report() as the one positive sqlcode.
  EXPECT_EQ(results[1], 1403);
  EXPECT_EQ(results[2], 0);

  std::vector<OciCall> log = calls();
  std::vector<OciCall> prepares = callsOf(log, "OCIStmtPrepare2");
  std::vector<OciCall> executes = callsOf(log, "OCIStmtExecute");
  ASSERT_EQ(prepares.size(), 3u);
  ASSERT_EQ(executes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(prepares[i]["text"], expected[i].text);
    EXPECT_EQ(prepares[i]["language"], "1");
    // The handle of this statement's PREPARE: its defines, binds and execute are found by it in
    // the log.
    const std::string stmt = prepares[i]["stmt"];
    std::vector<std::string> defines, binds;
    for (const OciCall& call : log) {
      if (call["stmt"] != stmt) continue;
      std::string shape = call["size"] + "/" + call["indicator"];
      // No input may be bound by position: the names keep each value on its own placeholder.
      EXPECT_NE(call.function, "OCIBindByPos");
      if (call.function == "OCIDefineByPos") {
        // Outputs are defined at positions 1, 2, ... in the order of the host variables, as
        // runStatic() counts definePosition.
        EXPECT_EQ(call["position"], std::to_string(defines.size() + 1));
        // 5 is SQLT_STR, the NUL-terminated string type passed for every host variable.
        EXPECT_EQ(call["dty"], "5");
        defines.push_back(shape);
      } else if (call.function == "OCIBindByName") {
        EXPECT_EQ(call["dty"], "5");
        binds.push_back(call["name"] + "/" + shape);
      }
    }
    EXPECT_EQ(defines, expected[i].defineSizes);
    EXPECT_EQ(binds, expected[i].binds);
    EXPECT_EQ(executes[i]["stmt"], stmt);
    EXPECT_EQ(executes[i]["iters"], "1");
    EXPECT_EQ(executes[i]["mode"], expected[i].mode);
    for (std::size_t v = 0; v < expected[i].values.size(); ++v) {
      // The bind name is the text before the first '/' of "name/size/indicator". The execute call
      // logs each bound value under that name.
      std::string name = expected[i].binds[v].substr(0, expected[i].binds[v].find('/'));
      EXPECT_EQ(executes[i][name], expected[i].values[v]) << name;
    }
  }
  // Nothing is committed by the statements themselves.
  EXPECT_TRUE(callsOf(log, "OCITransCommit").empty());
}

// Three rounds of the same four statements show which texts are prepared again.
TEST_F(OracleStandinTest, StaticStatementsArePreparedOnceAndTheSchemaStatementAtEachPrepare) {
  connect();
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:30", "1    ");
  char newCode[4] = "";
  for (int i = 0; i < 3; ++i) {
    // 1403, as connect() scripts no rows at all.
    EXPECT_EQ(translateFunctionCode("K01", newCode), 1403);
    EXPECT_EQ(findExistingBooking(booking), 1403);
    EXPECT_EQ(insertBooking(booking, "T"), 0);
    EXPECT_TRUE(commitWork());
    // Goes through PREPARE and EXECUTE. prepareDynamic() releases the statement first, so the same
    // text is prepared again each time.
    EXPECT_EQ(switchSchema("ALPHA"), 0);
  }
  std::vector<OciCall> log = calls();
  std::vector<std::string> texts;
  for (const OciCall& call : callsOf(log, "OCIStmtPrepare2")) texts.push_back(call["text"]);
  // prepare() returns early when the handle holds the same text, so each static statement appears
  // once. The schema statement appears three times.
  EXPECT_EQ(texts, (std::vector<std::string>{kTranslateSent, kFindSent, kInsertText,
                                             "ALTER SESSION SET CURRENT_SCHEMA=ALPHA",
                                             "ALTER SESSION SET CURRENT_SCHEMA=ALPHA",
                                             "ALTER SESSION SET CURRENT_SCHEMA=ALPHA"}));
  EXPECT_EQ(callsOf(log, "OCITransCommit").size(), 3u);
  // Four executions a round over three rounds: translation, duplicate check, insert and schema
  // statement.
  EXPECT_EQ(callsOf(log, "OCIStmtExecute").size(), 12u);
}

TEST_F(OracleStandinTest, SchemaStatementIsSentAsGivenTrailingBlanksIncluded) {
  connect();
  // The trailing blanks reach the server unchanged; no part of the path trims the text.
  EXPECT_EQ(switchSchema("VELMORANT           "), 0);
  // A quoted name may hold a blank and keeps its quotes.
  EXPECT_EQ(switchSchema("\"Werk 1\""), 0);
  std::vector<OciCall> prepares = callsOf(calls(), "OCIStmtPrepare2");
  ASSERT_EQ(prepares.size(), 2u);
  EXPECT_EQ(prepares[0]["text"], "ALTER SESSION SET CURRENT_SCHEMA=VELMORANT           ");
  EXPECT_EQ(prepares[1]["text"], "ALTER SESSION SET CURRENT_SCHEMA=\"Werk 1\"");
}

// A schema text that is not one identifier is refused before it reaches the server, with the
// codes of the other backends.
TEST_F(OracleStandinTest, SchemaStatementWithMoreThanOneIdentifierIsNotSent) {
  connect();
  const struct {
    const char* schema;
    int32_t sqlcode;
  } cases[] = {{"", -922}, {"A B", -922}, {"A;DROP TABLE X", -911}, {"\"A", -1740}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(switchSchema(c.schema), c.sqlcode);
  }
  // A refused PREPARE calls the client neither at PREPARE nor at EXECUTE: nothing is prepared or
  // executed.
  EXPECT_TRUE(callsOf(calls(), "OCIStmtPrepare2").empty());
  EXPECT_TRUE(callsOf(calls(), "OCIStmtExecute").empty());
}

// Every outcome of the client becomes the sqlcode of the runtime's contract.
TEST_F(OracleStandinTest, OutcomesBecomeSqlcodes) {
  enum class Call { kTranslate, kFind, kInsert, kSwitch, kCommit };
  struct Case {
    const char* name;
    std::vector<std::string> script;
    Call call;
    int32_t sqlcode;
    // "=" expects the caller's buffer to keep its "old".
    const char* newCode;  // after a translation; "=" for untouched
  };
  // Builds an error line for one call of function, matched by text, that fails with the given ORA
  // number and message.
  auto error = [](const char* function, const char* text, const char* number, const char* message) {
    return scriptLine({"error", function, text, "*", "1", "99", number, message});
  };
  const Case cases[] = {
      {"translation found",
       {scriptLine({"rows", "Vkr131FcdUeb", "*", "1", "1", "K11"})},
       Call::kTranslate,
       0,
       "K11"},
      {"no translation", {}, Call::kTranslate, 1403, "="},
      {"two translations",
       {scriptLine({"rows", "Vkr131FcdUeb", "*", "1", "1", "K11", "K12"})},
       Call::kTranslate,
       -1422,
       "="},
      {"translation NULL without indicator",
       {scriptLine({"rows", "Vkr131FcdUeb", "*", "1", "1", "\\N"})},
       Call::kTranslate,
       -1405,
       "="},
      {"translation longer than its output",
       {scriptLine({"rows", "Vkr131FcdUeb", "*", "1", "1", "K1234"})},
       Call::kTranslate,
       -1406,
       "="},
      {"translation table missing",
       {error("OCIStmtExecute", "Vkr131FcdUeb", "942", "ORA-00942: table or view does not exist")},
       Call::kTranslate,
       -942,
       "="},
      {"booking found",
       {scriptLine({"rows", "Vkr321Bch", ":b2=1234    ", "1", "1", "1234"})},
       Call::kFind,
       0,
       "="},
      {"booking found with NULL number",
       {scriptLine({"rows", "Vkr321Bch", ":b2=1234    ", "1", "1", "\\N"})},
       Call::kFind,
       0,
       "="},
      {"booking found with a number longer than its output",
       {scriptLine({"rows", "Vkr321Bch", ":b2=1234    ", "1", "1", "1234567890"})},
       Call::kFind,
       0,
       "="},
      {"booking not found (other personnel number)",
       {scriptLine({"rows", "Vkr321Bch", ":b2=9999    ", "1", "1", "9999"})},
       Call::kFind,
       1403,
       "="},
      {"booking stored twice",
       {scriptLine({"rows", "Vkr321Bch", "*", "1", "1", "1234", "1234"})},
       Call::kFind,
       -1422,
       "="},
      {"duplicate key",
       {error("OCIStmtExecute", "insert into", "1",
              "ORA-00001: unique constraint (A.VKR321BCH_KEY) violated")},
       Call::kInsert,
       -1,
       "="},
      {"invalid number",
       {error("OCIStmtExecute", "insert into", "1722", "ORA-01722: invalid number")},
       Call::kInsert,
       -1722,
       "="},
      {"NULL into NOT NULL",
       {error("OCIStmtExecute", "insert into", "1400", "ORA-01400: cannot insert NULL")},
       Call::kInsert,
       -1400,
       "="},
      {"schema missing",
       {error("OCIStmtExecute", "CURRENT_SCHEMA", "1435", "ORA-01435: user does not exist")},
       Call::kSwitch,
       -1435,
       "="},
      {"schema statement not parsed",
       {error("OCIStmtPrepare2", "CURRENT_SCHEMA", "911", "ORA-00911: invalid character")},
       Call::kSwitch,
       -911,
       "="},
      {"commit failed",
       {error("OCITransCommit", "*", "3135", "ORA-03135: connection lost contact")},
       Call::kCommit,
       -3135,
       "="},
      {"bind refused",
       {error("OCIBindByName", "insert into", "1036", "ORA-01036: illegal variable name/number")},
       Call::kInsert,
       -1036,
       "="},
  };
  // Each case gets a fresh session, so a script or a failed statement of one case cannot reach the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeConnection();
    // The script counts from the CONNECT: the connection's own schema statement must pass.
    std::vector<std::string> script = c.script;
    // The connect's own schema statement is the first call that matches CURRENT_SCHEMA. The
    // kSwitch cases therefore move their error from the first matching call to the second.
    if (c.call == Call::kSwitch) {
      for (std::string& line : script) {
        line.replace(line.find("\t1\t99\t"), 6, "\t2\t99\t");
      }
    }
    connect(script);
    BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:30", "1    ");
    // "old" shows whether a failed or empty fetch wrote into the caller's buffer.
    char newCode[4] = "old";
    int32_t result = 0;
    switch (c.call) {
      case Call::kTranslate:
        result = translateFunctionCode("K01", newCode);
        break;
      case Call::kFind:
        result = findExistingBooking(booking);
        break;
      case Call::kInsert:
        result = insertBooking(booking, "T");
        break;
      case Call::kSwitch:
        result = switchSchema("ALPHA");
        break;
      case Call::kCommit:
        // commitWork() gives only success or failure; the sqlcode is read from the communication
        // area.
        result = commitWork() ? 0 : sqlca().sqlcode;
        break;
    }
    EXPECT_EQ(result, c.sqlcode) << sqlca().message;
    // The returned code and the one left in the communication area must agree.
    EXPECT_EQ(sqlca().sqlcode, c.sqlcode);
    if (c.sqlcode < 0) {
      // Both the scripted records and the backend's own refusals begin with their ORA text.
      EXPECT_EQ(std::strncmp(sqlca().message, "ORA-", 4), 0) << sqlca().message;
    }
    EXPECT_STREQ(newCode, std::strcmp(c.newCode, "=") == 0 ? "old" : c.newCode);
  }
}

// A lost connection reports what Oracle reports: ORA-03113 for the call that finds it lost,
// ORA-03114 for every call after it; nothing reconnects.
TEST_F(OracleStandinTest, LostConnectionReportsOraclesNumbers) {
  // Server calls: 1 the logon, 2 the connection's schema statement, 3 the first duplicate check.
  connect({scriptLine({"lost", "3"})});
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:30", "1    ");
  // Server calls 1 and 2 were the logon and the schema statement. The duplicate check is the
  // third, the one scripted as lost.
  EXPECT_EQ(findExistingBooking(booking), -3113);
  // Every call after it reports -3114, and no part of the path logs on again.
  EXPECT_EQ(insertBooking(booking, "T"), -3114);
  EXPECT_FALSE(commitWork());
  EXPECT_EQ(sqlca().sqlcode, -3114);
  // The schema statement reaches the server too and fails the same way.
  EXPECT_EQ(switchSchema("ALPHA"), -3114);
  EXPECT_TRUE(callsOf(calls(), "OCILogon2").empty());
}

TEST_F(OracleStandinTest, ClosingTheSessionRollsBackAndReleasesEveryHandle) {
  standin_.script({});
  ASSERT_EQ(connectDatabase("tarvek", "secret", "ORCL", "VELMORANT"), 0);
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:30", "1    ");
  char newCode[4] = "";
  // Results are ignored here: the statements only make handles that closing must release.
  translateFunctionCode("K01", newCode);
  findExistingBooking(booking);
  insertBooking(booking, "T");
  switchSchema("ALPHA");
  // Two PREPAREs of the schema statement: the release in prepareDynamic() must leave only one
  // handle for the id.
  switchSchema("BETA");
  closeConnection();
  std::vector<OciCall> log = calls();
  // Every statement handle, the static ones and the dynamic one, is released by the destructor.
  EXPECT_EQ(unreleasedHandles(log), std::vector<std::string>());
  // Uncommitted work is rolled back, then the session ends; the error and environment handles go
  // last.
  ASSERT_GE(log.size(), 4u);
  // The destructor's order: statements, rollback, logoff, then the error handle (type 2) before
  // the environment (type 1).
  EXPECT_EQ(log[log.size() - 4].function, "OCITransRollback");
  EXPECT_EQ(log[log.size() - 3].function, "OCILogoff");
  EXPECT_EQ(log[log.size() - 2]["type"], "2");
  EXPECT_EQ(log[log.size() - 1]["type"], "1");
}

// The time limit of every statement is the client's call timeout. An insert into a table that
// another session holds locked waits for it until then and fails with -3156 (ORA-03156); the
// session goes on, and once the lock is released the same insert is stored.
TEST_F(OracleStandinTest, InsertWaitingForAnotherSessionsLockFailsAtTheCallTimeout) {
  // The scripted client keeps each schema of ORCL as an SQLite file in this folder.
  const std::string database = standin_.database("ORCL");
  std::string error;
  ASSERT_TRUE(createSchemaFile(database, "VELMORANT", &error)) << error;
  // Set before connect(), since setCallTimeout() reads the limit once, when the session opens: 1 s
  // gives 1000 ms.
  ScopedEnvironment timeLimit("TARVEK_STATEMENT_TIMEOUT", "1");
  connect();
  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:30", "1    ");
  // Holds the schema file's lock as another session would, so the insert cannot finish.
  statement_test::SchemaFileLock otherSession(database + "/VELMORANT.db");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(insertBooking(booking, "T"), -3156);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_STREQ(sqlca().message, "ORA-03156: OCI call timed out");
  // Given up by the client's call timeout (the message above is the client's), not by the
  // embedded database's busy timeout.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));

  // The session is still usable after the timeout; the insert that failed left nothing behind.
  otherSession.release();
  EXPECT_EQ(insertBooking(booking, "T"), 0) << sqlca().message;
  EXPECT_TRUE(commitWork()) << sqlca().message;
  // One row: the first attempt stored nothing, the second was committed.
  EXPECT_EQ(
      statement_test::sqliteQuery(database + "/VELMORANT.db", "SELECT count(*) FROM Vkr321Bch"),
      (std::vector<statement_test::Row>{{"1"}}));
}

// A client before 18c refuses the call timeout: the session opens all the same, standard error is
// told once however often a session opens, and a statement waits for a lock for as long as it is
// held, past the time limit.
TEST_F(OracleStandinTest, ClientWithoutCallTimeoutIsNamedOnceAndWaitsForTheLock) {
  // Static, so that the lambda without captures can reach it.
  static std::vector<std::string> notices;
  notices.clear();
  setSessionNoticeHandler([](const std::string& text) { notices.push_back(text); });
  const std::string database = standin_.database("ORCL");
  std::string error;
  ASSERT_TRUE(createSchemaFile(database, "VELMORANT", &error)) << error;
  // From now on the client refuses the call-timeout attribute with ORA-24315.
  standin_.actAsClientBefore18c();
  ScopedEnvironment timeLimit("TARVEK_STATEMENT_TIMEOUT", "1");
  connect();
  closeConnection();
  // The second open is refused the attribute too, but the static flag in setCallTimeout() already
  // holds, so no second notice is given; the flag stays set for the rest of the process.
  connect();
  // Put back before the checks, so a failed check leaves no handler pointing at this test's
  // vector.
  setSessionNoticeHandler(nullptr);
  ASSERT_EQ(notices.size(), 1u);
  // The message carries the client's refusal and the limit of 1 s from TARVEK_STATEMENT_TIMEOUT.
  EXPECT_EQ(notices[0], "warning: the Oracle client " + oci::loadedClientDescription() +
                            " has no call timeout (ORA-24315: illegal attribute type): a "
                            "statement waits for the server as long as it takes, without the "
                            "time limit of 1 s; a client of release 18c or later keeps it");

  BookingRecord booking = makeBooking("1234    ", "01.02.2024", "07:30", "1    ");
  const auto start = std::chrono::steady_clock::now();
  // The lock is released after 2500 ms. Without a call timeout, the insert must wait past the 1 s
  // limit and then succeed.
  statement_test::SchemaFileLock otherSession(database + "/VELMORANT.db",
                                              std::chrono::milliseconds(2500));
  EXPECT_EQ(insertBooking(booking, "T"), 0) << sqlca().message;
  // The start is taken before the lock, so the elapsed time covers the whole wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(commitWork()) << sqlca().message;
}

// Memory exhausted in the backend gives -4030, as on every backend, and the session goes on.
TEST_F(OracleStandinTest, MemoryExhaustedInAStatementGivesMinus4030) {
  // Matched only when :b1 holds K01, so the second call below finds K11.
  connect({scriptLine({"rows", "from Vkr131FcdUeb", ":b1=K01", "1", "99", "K11"})});
  char newCode[4] = "old";
  int32_t result = 0;
  {
    // Allocation fails while this object lives; the call inside gives -4030.
    AllocationFault exhausted(1);
    result = translateFunctionCode("K01", newCode);
  }
  EXPECT_EQ(result, -4030) << sqlca().message;
  EXPECT_EQ(std::string(sqlca().message).rfind("ORA-04030", 0), 0u) << sqlca().message;
  // A failure leaves the caller's buffer as it was.
  EXPECT_STREQ(newCode, "old");
  // The session outlives the failed allocation: the same statement runs again with success.
  EXPECT_EQ(translateFunctionCode("K01", newCode), 0) << sqlca().message;
  EXPECT_STREQ(newCode, "K11");
}

}  // namespace

namespace {

// An output longer than its buffer is cut to fit with the warning set; without an indicator the
// statement fails with -1406, with one the indicator gets the full length.
TEST_F(OracleStandinTest, LongOutputIsCutToFitWithTheWarning) {
  // K1234 is five characters: only K12 and the NUL fit a 4-byte output.
  connect({scriptLine({"rows", "Vkr131FcdUeb", "*", "1", "99", "K1234"})});
  for (bool withIndicator : {false, true}) {
    SCOPED_TRACE(withIndicator ? "with indicator" : "without indicator");
    char fetched[4] = "old";
    char oldCode[4] = "K01";
    // 99 shows that the fetch writes the indicator.
    int16_t indicator = 99;
    HostVariable variables[] = {
        {HostDirection::Out, fetched, sizeof fetched, withIndicator ? &indicator : nullptr},
        {HostDirection::In, oldCode, sizeof oldCode}};
    // Run through runStatement with the catalogue's text, so the same backend path as the booking
    // statements is taken.
    SqlStatement statement{StatementKind::SelectInto, "test.translate", kTranslateText, variables,
                           2};
    SqlCommArea area;
    runStatement(statement, area);
    // checkOutputs() sets the error only where no indicator was passed.
    EXPECT_EQ(area.sqlcode, withIndicator ? 0 : -1406) << area.message;
    // runStatic() returns on -1406 without emptying the outputs, so the buffer keeps what fits
    // even when the statement fails.
    EXPECT_STREQ(fetched, "K12");
    EXPECT_EQ(area.sqlwarn[0], 'W');
    EXPECT_EQ(area.sqlwarn[1], 'W');
    if (withIndicator) {
      // The indicator gets the column's full length, 5, not the 3 characters kept.
      EXPECT_EQ(indicator, 5);
      // On 0, runStatic() clears the message the fetch left.
      EXPECT_STREQ(area.message, "");
    } else {
      EXPECT_EQ(std::string(area.message).rfind("ORA-01406", 0), 0u) << area.message;
    }
  }
}

TEST_F(OracleStandinTest, NullWithIndicatorLeavesTheEmptyText) {
  connect({scriptLine({"rows", "Vkr131FcdUeb", "*", "1", "99", "\\N"})});
  char fetched[4] = "old";
  char oldCode[4] = "K01";
  int16_t indicator = 99;
  HostVariable variables[] = {{HostDirection::Out, fetched, sizeof fetched, &indicator},
                              {HostDirection::In, oldCode, sizeof oldCode}};
  // The same statement id as in the test above, so each test needs its own session.
  SqlStatement statement{StatementKind::SelectInto, "test.translate", kTranslateText, variables, 2};
  SqlCommArea area;
  runStatement(statement, area);
  EXPECT_EQ(area.sqlcode, 0) << area.message;
  // The client writes -1 for NULL; checkOutputs() empties the text, so "old" is gone.
  EXPECT_EQ(indicator, -1);
  EXPECT_STREQ(fetched, "");
  // A NULL is not a truncation: no warning is set.
  EXPECT_EQ(area.sqlwarn[0], '\0');
}

}  // namespace

namespace {

// The stand-in holds a backend to what a server enforces: each fault of binding, defining or text
// that would fail on a server fails the same way here, so that the backend's tests see it.
class StandinEnforcementTest : public testing::Test {
 protected:
  // These cases drive the client library directly, without the backend. Every call is checked
  // against the number a server would give.
  void SetUp() override {
    standin_.script({scriptLine({"rows", "Vkr131FcdUeb", "*", "1", "99", "K11"}),
                     scriptLine({"rows", "NullCode", "*", "1", "99", "\\N"})});
    // No LoadFailure is asked for: the assertion below only needs to know the library loaded.
    api_ = oci::loadOciLibrary(nullptr);
    ASSERT_NE(api_, nullptr);
    ASSERT_EQ(api_->envNlsCreate(&environment_, oci::kDefault, nullptr, nullptr, nullptr, nullptr,
                                 0, nullptr, oci::kCharsetWe8MsWin1252, 0),
              oci::kSuccess);
    ASSERT_EQ(api_->handleAlloc(environment_, reinterpret_cast<void**>(&error_), oci::kHtypeError,
                                0, nullptr),
              oci::kSuccess);
    // Logged on without the statement cache, unlike the backend.
    ASSERT_EQ(api_->logon2(environment_, error_, &service_, text("u"), 1, text("p"), 1,
                           text("ORCL"), 4, oci::kDefault),
              oci::kSuccess);
  }
  void TearDown() override {
    // Only prepares that succeeded are in statements_; a failed one left no handle to release.
    for (oci::OCIStmt* statement : statements_) api_->stmtRelease(statement, error_, nullptr, 0, 0);
    if (service_ != nullptr) api_->logoff(service_, error_);
    if (error_ != nullptr) api_->handleFree(error_, oci::kHtypeError);
    if (environment_ != nullptr) api_->handleFree(environment_, oci::kHtypeEnv);
  }

  static const oci::OraText* text(const char* value) {
    return reinterpret_cast<const oci::OraText*>(value);
  }

  // The ORA number of the last failure (0 after success).
  oci::sb4 lastError(oci::sword rc) const {
    // Any status other than success reads the error record; a warning status does too.
    if (rc == oci::kSuccess) return 0;
    oci::sb4 number = 0;
    oci::OraText message[200] = {};
    api_->errorGet(error_, 1, nullptr, &number, message, sizeof message, oci::kHtypeError);
    return number;
  }

  oci::sb4 prepare(const std::string& sql, oci::OCIStmt** statement) {
    oci::sword rc = api_->stmtPrepare2(service_, statement, error_, text(sql.c_str()),
                                       static_cast<oci::ub4>(sql.size()), nullptr, 0,
                                       oci::kNtvSyntax, oci::kDefault);
    // Recorded for TearDown to release. One variable may be prepared again, each handle is kept.
    if (rc == oci::kSuccess) statements_.push_back(*statement);
    return lastError(rc);
  }
  oci::sb4 bind(oci::OCIStmt* statement, const char* name, char* value, oci::sb4 size,
                oci::sb2* indicator = nullptr) {
    oci::OCIBind* handle = nullptr;
    return lastError(api_->bindByName(
        statement, &handle, error_, text(name), static_cast<oci::sb4>(std::strlen(name)), value,
        size, oci::kSqltStr, indicator, nullptr, nullptr, 0, nullptr, oci::kDefault));
  }
  oci::sb4 define(oci::OCIStmt* statement, oci::ub4 position, char* value, oci::sb4 size,
                  oci::sb2* indicator = nullptr) {
    oci::OCIDefine* handle = nullptr;
    return lastError(api_->defineByPos(statement, &handle, error_, position, value, size,
                                       oci::kSqltStr, indicator, nullptr, nullptr, oci::kDefault));
  }
  oci::sb4 execute(oci::OCIStmt* statement) {
    return lastError(
        api_->stmtExecute(service_, statement, error_, 1, 0, nullptr, nullptr, oci::kExactFetch));
  }

  OciStandin standin_;
  const oci::OciApi* api_ = nullptr;
  oci::OCIEnv* environment_ = nullptr;
  oci::OCIError* error_ = nullptr;
  oci::OCISvcCtx* service_ = nullptr;
  std::vector<oci::OCIStmt*> statements_;
};

TEST_F(StandinEnforcementTest, TextWithAnIntoListIsRefusedAtPrepare) {
  oci::OCIStmt* statement = nullptr;
  // Both the backend's INTO list and one with an indicator variable are refused with ORA-00905.
  EXPECT_EQ(prepare(kTranslateText, &statement), 905);
  EXPECT_EQ(prepare("select BchPnr INTO :b0:b1 from Vkr321Bch where BchPnr=:b2", &statement), 905);
  // An "into" inside a literal or a subquery is no INTO list.
  EXPECT_EQ(prepare("select 'into :x' from Vkr131FcdUeb where FcdOld=:b1", &statement), 0);
  EXPECT_EQ(prepare(kInsertText, &statement), 0);
}

TEST_F(StandinEnforcementTest, EveryPlaceholderIsBoundOnceByItsOwnName) {
  char code[4] = "K01";
  char fetched[4] = "";
  struct Case {
    const char* what;
    std::vector<const char*> names;  // bound in this order
    oci::sb4 bindError;              // of the last bind
    oci::sb4 executeError;
  };
  // The bind error is the last bind's. The execute error shows whether :b1 ended up bound: a
  // refused second bind of :b1 leaves the first in place, so execution succeeds.
  const Case cases[] = {
      {"bound by its name", {":b1"}, 0, 0},
      {"names ignore case", {":B1"}, 0, 0},
      {"the INTO list's name, which the text no longer holds", {":b0"}, 1036, 1008},
      {"a name the text does not hold", {":b2"}, 1036, 1008},
      {"nothing bound", {}, 0, 1008},
      {"bound twice for one execution", {":b1", ":b1"}, 1036, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oci::OCIStmt* statement = nullptr;
    // A fresh statement each case, so binds of one case cannot carry into the next.
    ASSERT_EQ(prepare(kTranslateSent, &statement), 0);
    ASSERT_EQ(define(statement, 1, fetched, sizeof fetched), 0);
    oci::sb4 bindError = 0;
    for (const char* name : c.names) bindError = bind(statement, name, code, sizeof code);
    EXPECT_EQ(bindError, c.bindError);
    EXPECT_EQ(execute(statement), c.executeError);
    if (c.executeError == 0) {
      EXPECT_STREQ(fetched, "K11");
    }
  }
}

TEST_F(StandinEnforcementTest, DefinesStayInsideTheSelectList) {
  char fetched[4] = "";
  oci::OCIStmt* query = nullptr;
  ASSERT_EQ(prepare(kTranslateSent, &query), 0);
  // The select list has one column: 2 and 0 fall outside it with ORA-01007.
  EXPECT_EQ(define(query, 2, fetched, sizeof fetched), 1007);
  EXPECT_EQ(define(query, 0, fetched, sizeof fetched), 1007);
  EXPECT_EQ(define(query, 1, fetched, sizeof fetched), 0);
  oci::OCIStmt* insert = nullptr;
  ASSERT_EQ(prepare(kInsertText, &insert), 0);
  // An insert has no select list, so no position is valid.
  EXPECT_EQ(define(insert, 1, fetched, sizeof fetched), 1007);
}

TEST_F(StandinEnforcementTest, StringBuffersCountTheirTerminatingNul) {
  oci::OCIStmt* statement = nullptr;
  ASSERT_EQ(prepare(kTranslateSent, &statement), 0);
  char fetched[4] = "";
  ASSERT_EQ(define(statement, 1, fetched, sizeof fetched), 0);
  // An input whose size leaves out its NUL.
  char code[4] = "K01";
  // Size 3 leaves out the NUL of "K01": accepted at bind, refused with 1480 at execute.
  ASSERT_EQ(bind(statement, ":b1", code, 3), 0);
  EXPECT_EQ(execute(statement), 1480);
  // A NULL given by the indicator needs no NUL.
  oci::sb2 isNull = -1;
  ASSERT_EQ(bind(statement, ":b1", code, 3, &isNull), 0);
  // With the indicator at -1 the value is NULL, so the size without NUL is not refused.
  EXPECT_NE(execute(statement), 1480);
}

TEST_F(StandinEnforcementTest, NullWithoutIndicatorFailsTheFetch) {
  oci::OCIStmt* statement = nullptr;
  ASSERT_EQ(prepare("select NullCode from Codes where Code=:b1", &statement), 0);
  char fetched[4] = "old";
  char code[4] = "K01";
  ASSERT_EQ(define(statement, 1, fetched, sizeof fetched), 0);
  ASSERT_EQ(bind(statement, ":b1", code, sizeof code), 0);
  // No indicator for a NULL column fails the fetch with 1405.
  EXPECT_EQ(execute(statement), 1405);
  oci::sb2 indicator = 0;
  // Defined again at the same position, now with an indicator: the fetch succeeds and reports the
  // NULL as -1.
  ASSERT_EQ(define(statement, 1, fetched, sizeof fetched, &indicator), 0);
  ASSERT_EQ(bind(statement, ":b1", code, sizeof code), 0);
  EXPECT_EQ(execute(statement), 0);
  EXPECT_EQ(indicator, -1);
}

}  // namespace
