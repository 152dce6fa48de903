// tarVek and tarvek-admin as built, on an Oracle service: the backend loads the stand-in client
// library (tests/support/oci_standin/) through TARVEK_OCI_LIBRARY, as it would load the real one,
// and the stand-in answers each statement from its script. Every outcome of a booking runs through
// the real backend code; the stand-in's log shows what reached the client.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "SQLHlp/sqlite_schema.h"
#include "common/version.h"
#include "gtest/gtest.h"
#include "tests/support/golden.h"
#include "tests/support/oci_standin.h"
#include "tests/support/process.h"
#include "tests/support/run_fixture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/statement_test_support.h"

namespace {

class OracleRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    ProgramResult written = runProgram(builtProgram("tarvek-admin"),
                                       {"settings", settingsPath(), "--net8", "ORCL", "--schema",
                                        "VELMORANT", "--login", "tarvek"},
                                       "geheim\n");
    ASSERT_EQ(written.exitStatus, 0) << written.err;
  }

  std::string settingsPath() const { return standin_.folder().file("tarvek.ini"); }
  std::string bookingPath() const { return standin_.folder().file("buchungen.txt"); }
  std::string recalcPath() const { return standin_.folder().file(recalcName_); }

  void writeBookings(const std::vector<std::string>& lines) const {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\n";
    writeFile(bookingPath(), bytes);
  }

  ProgramResult run(const std::vector<std::string>& environment = {}) const {
    return runProgram(builtProgram("tarVek"), {settingsPath(), bookingPath(), recalcPath(), "T1"},
                      "", environment);
  }

  // The stand-in answers from schema files of the service ORCL: one per name, with its tables.
  std::string makeDatabase(const std::vector<std::string>& schemas) const {
    const std::string database = standin_.database("ORCL");
    for (const std::string& schema : schemas) {
      std::string error;
      EXPECT_TRUE(createSchemaFile(database, schema, &error)) << error;
    }
    return database;
  }

  static std::vector<statement_test::Row> storedNumbers(const std::string& database,
                                                        const std::string& schema) {
    return statement_test::sqliteQuery(database + "/" + schema + ".db",
                                       "SELECT BchPnr FROM Vkr321Bch ORDER BY 1");
  }

  // The executions of the insert, in order, with their inputs.
  std::vector<OciCall> insertExecutions() const {
    std::vector<OciCall> log = standin_.calls();
    std::string insertStatement;
    for (const OciCall& call : callsOf(log, "OCIStmtPrepare2")) {
      if (call["text"].rfind("insert into Vkr321Bch", 0) == 0) insertStatement = call["stmt"];
    }
    std::vector<OciCall> executions;
    for (const OciCall& call : callsOf(log, "OCIStmtExecute")) {
      if (call["stmt"] == insertStatement) executions.push_back(call);
    }
    return executions;
  }

  OciStandin standin_;
  // A run that stops keeps its list for the next run: each run of a test has its own.
  std::string recalcName_ = "tgb.txt";
};

std::string error(const char* text, const char* bind, const char* number, const char* message) {
  return scriptLine({"error", "OCIStmtExecute", text, bind, "1", "99", number, message});
}

// The outcomes of the transfer, one booking each: a translation, a duplicate, an insert refused
// as a duplicate key (-1), a failed schema switch, a booking stored, and an insert error that
// stops the run with the earlier bookings kept.
TEST_F(OracleRunTest, EveryOutcomeOfABookingThroughTheOracleBackend) {
  const std::vector<std::string> lines = {
      bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01", "KST1"),
      bookingLine("ALPHA", "00000002", "01.02.2024", "07:31", "1", "K02", "KST1"),
      bookingLine("ALPHA", "00000003", "01.02.2024", "07:32", "1", "K02", "KST1"),
      bookingLine("BETA", "00000004", "01.02.2024", "07:33", "1", "K02", "KST1"),
      bookingLine("GAMMA", "00000005", "01.02.2024", "07:34", "2", "K02",
                  "K\xFC"
                  "che"),
      bookingLine("GAMMA", "00000006", "01.02.2024", "07:35", "x", "K02", "KST1"),
      bookingLine("GAMMA", "00000007", "01.02.2024", "07:36", "1", "K02", "KST1"),
  };
  writeBookings(lines);
  standin_.script({
      scriptLine({"rows", "from Vkr131FcdUeb", ":b1=K01", "1", "99", "K11"}),
      scriptLine({"rows", "from Vkr321Bch", ":b2=00000002", "1", "99", "00000002"}),
      error("insert into", ":b0=00000003", "1",
            "ORA-00001: unique constraint (ALPHA.VKR321BCH_KEY) violated"),
      error("CURRENT_SCHEMA=BETA", "*", "1435", "ORA-01435: user does not exist"),
      error("insert into", ":b0=00000006", "1722", "ORA-01722: invalid number"),
  });
  ProgramResult result = run();
  EXPECT_EQ(result.exitStatus, 255) << result.err;

  // Standard output and the list, byte for byte: the translation (K01 => K11), the duplicate, the
  // insert refused with -1, the failed switch to BETA, the booking of GAMMA with its 0xFC, and the
  // insert error with -1722 that ends the run.
  EXPECT_TRUE(matchesGolden(result.out, "oracle_every_outcome.out"));
  EXPECT_TRUE(matchesGolden(readFile(recalcPath()), "oracle_every_outcome.list"));

  // Each stored booking was committed before the next one was handled; the failed insert was not,
  // and the run ended without the final commit. The cost centre's byte 0xFC reached the client
  // unchanged, the translated code was inserted, and nothing was left open.
  std::vector<OciCall> log = standin_.calls();
  std::vector<std::string> sequence;
  for (const OciCall& call : log) {
    if (call.function == "OCITransCommit") sequence.push_back("commit");
    if (call.function == "OCIStmtExecute" && call.has(":b6")) {
      sequence.push_back("insert " + call[":b0"] + " rc=" + call["rc"]);
    }
  }
  EXPECT_EQ(sequence,
            (std::vector<std::string>{"insert 00000001 rc=0", "commit", "insert 00000003 rc=-1",
                                      "insert 00000005 rc=0", "commit", "insert 00000006 rc=-1"}));
  std::vector<OciCall> inserts = insertExecutions();
  ASSERT_EQ(inserts.size(), 4u);
  EXPECT_EQ(inserts[0][":b4"], "K11");
  EXPECT_EQ(inserts[0][":b5"], "T1");
  EXPECT_EQ(inserts[2][":b6"],
            "K\xFC"
            "che");
  EXPECT_EQ(callsOf(log, "OCIEnvNlsCreate").at(0)["charset"], "178");
  EXPECT_EQ(callsOf(log, "OCILogon2").size(), 1u);
  EXPECT_EQ(unreleasedHandles(log), std::vector<std::string>());
  EXPECT_EQ(log.at(log.size() - 4).function, "OCITransRollback");
}

// A lost connection reports Oracle's numbers: -3113 for the call that finds it lost, -3114 after.
// Whether the translation finds it lost and the duplicate check gets -3114, or the duplicate
// check gets -3113 itself, the run stops before the insert, silently on standard output, and the
// stored bookings stay committed.
TEST_F(OracleRunTest, LostConnectionStopsTheRunWithTheEarlierBookingsKept) {
  const std::vector<std::string> lines = {
      bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("ALPHA", "00000002", "01.02.2024", "07:31", "1", "K01"),
      bookingLine("ALPHA", "00000003", "01.02.2024", "07:32", "1", "K01"),
      bookingLine("ALPHA", "00000004", "01.02.2024", "07:33", "1", "K01"),
  };
  writeBookings(lines);
  // Calls that reach the server: 1 the logon, 2 the connection's schema statement, 3 the switch
  // for the first booking, 4 the question about its booking table, then translation, duplicate
  // check, insert and commit per booking: the third booking's translation is call 13, its
  // duplicate check 14.
  struct Case {
    const char* lostFrom;
    const char* tail;  // the output after the second written line
  };
  const Case cases[] = {
      {"13", ""},
      {"14", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("lost from server call ") + c.lostFrom);
    standin_.clearLog();
    standin_.script({scriptLine({"lost", c.lostFrom})});
    recalcName_ = std::string("tgb-") + c.lostFrom + ".txt";
    ProgramResult result = run();
    EXPECT_EQ(result.exitStatus, 255) << result.err;
    std::string written = printedFields(lines[1]) + " geschrieben.\n";
    std::size_t end = result.out.find(written);
    ASSERT_NE(end, std::string::npos) << result.out;
    std::string rest = result.out.substr(end + written.size());
    if (c.tail[0] == '\0') {
      EXPECT_EQ(rest, "");
    } else {
      EXPECT_NE(rest.find(c.tail), std::string::npos) << rest;
      EXPECT_EQ(rest.find("tarVek: Fertig."), std::string::npos) << rest;
    }
    EXPECT_EQ(readFile(recalcPath()), listLine(lines[0]) + listLine(lines[1]));
    std::vector<OciCall> log = standin_.calls();
    EXPECT_EQ(callsOf(log, "OCITransCommit").size(), 2u);
    EXPECT_EQ(callsOf(log, "OCILogon2").size(), 1u);  // nothing reconnects
    EXPECT_EQ(unreleasedHandles(log), std::vector<std::string>());
  }
}

// A switch that fails for any reason but a schema that cannot be used stops the run: the bookings
// of that schema and every later one are left to the rerun, not reported away.
TEST_F(OracleRunTest, SwitchThatFailsForAnotherReasonStopsTheRun) {
  const std::vector<std::string> lines = {
      bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("ALPHA", "00000002", "01.02.2024", "07:31", "1", "K01"),
      bookingLine("BETA", "00000003", "01.02.2024", "07:32", "1", "K01"),
      bookingLine("BETA", "00000004", "01.02.2024", "07:33", "1", "K01"),
  };
  writeBookings(lines);
  // Server calls: 1 the logon, 2 the connection's schema statement, 3 the switch to ALPHA, 4 the
  // question about its booking table, four per stored booking (translation, duplicate check,
  // insert, commit): the switch to BETA is call 13.
  standin_.script({scriptLine({"lost", "13"})});
  ProgramResult result = run();
  EXPECT_EQ(result.exitStatus, 255) << result.err;
  const std::string expectedTail =
      printedFields(lines[1]) +
      " geschrieben.\n- Schema konnte nicht gewechselt werden: " + lines[2].substr(0, 20) + "\n";
  ASSERT_GE(result.out.size(), expectedTail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - expectedTail.size()), expectedTail) << result.out;
  EXPECT_NE(result.err.find("cannot switch to schema BETA"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("stopped at booking 3 of the file: the schema switch failed (sqlcode "
                            "-3113)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(readFile(recalcPath()), listLine(lines[0]) + listLine(lines[1]));
}

// The time limit of every statement (TARVEK_STATEMENT_TIMEOUT) is the client's call timeout: an
// insert into a table that another session holds locked fails with -3156 once it passes, and the
// run stops with 255 naming the step, the bookings before it stored and listed, the rest left to
// the rerun.
TEST_F(OracleRunTest, TableLockedByAnotherSessionStopsTheRunAtTheTimeLimit) {
  const std::string database = makeDatabase({"VELMORANT", "ALPHA", "BETA"});
  const std::vector<std::string> lines = {
      bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("ALPHA", "00000002", "02.02.2024", "07:31", "1", "K01"),
      bookingLine("BETA", "00000003", "03.02.2024", "07:32", "1", "K01"),
      bookingLine("BETA", "00000004", "04.02.2024", "07:33", "1", "K01"),
  };
  writeBookings(lines);
  statement_test::SchemaFileLock otherSession(database + "/BETA.db");
  ProgramResult result = run({"TARVEK_STATEMENT_TIMEOUT=1"});
  otherSession.release();
  EXPECT_EQ(result.exitStatus, 255) << result.err;
  // -3156 is the client's call timeout (ORA-03156 below): without one the insert would wait for
  // the lock as long as it is held.
  EXPECT_NE(result.out.find("SQL-Fehler: -3156\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("tarVek: Fertig."), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("ORA-03156: OCI call timed out"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("stopped at booking 3 of the file: the insert failed (sqlcode -3156)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(readFile(recalcPath()), listLine(lines[0]) + listLine(lines[1]));
  EXPECT_EQ(storedNumbers(database, "ALPHA"),
            (std::vector<statement_test::Row>{{"00000001"}, {"00000002"}}));
  EXPECT_EQ(storedNumbers(database, "BETA"), std::vector<statement_test::Row>());
  std::vector<OciCall> settings = callsOf(standin_.calls(), "OCIAttrSet");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]["value"], "1000");

  // The rerun, with the lock gone, stores the rest.
  recalcName_ = "tgb-rerun.txt";
  ProgramResult rerun = run({"TARVEK_STATEMENT_TIMEOUT=1"});
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(storedNumbers(database, "BETA"),
            (std::vector<statement_test::Row>{{"00000003"}, {"00000004"}}));
}

// A lookup that the server does not answer within the call timeout (a slow translation table, a
// slow duplicate check) stops the run at its booking before the insert: neither an untranslated
// code nor a second copy is stored, and the rerun stores the booking as it should be.
TEST_F(OracleRunTest, LookupPastTheCallTimeoutStopsTheRunBeforeTheInsert) {
  const struct {
    const char* name;
    const char* schema;     // a schema of its own for each case
    const char* statement;  // a part of the lookup's text
    const char* stop;
  } kCases[] = {
      {"translation", "ALPHA", "Vkr131FcdUeb",
       "stopped at booking 2 of the file: the translation lookup got no answer within the time "
       "limit (sqlcode -3156)"},
      {"duplicate check", "BETA", "from Vkr321Bch",
       "stopped at booking 2 of the file: the duplicate check got no answer within the time limit "
       "(sqlcode -3156)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string database = makeDatabase({"VELMORANT", c.schema});
    const std::string file = database + "/" + c.schema + ".db";
    statement_test::sqliteQuery(file, "insert into Vkr131FcdUeb values ('K01', 'G01')");
    const std::vector<std::string> lines = {
        bookingLine(c.schema, "00000001", "01.02.2024", "07:30", "1", "K01"),
        bookingLine(c.schema, "00000002", "02.02.2024", "07:31", "1", "K01"),
    };
    writeBookings(lines);
    recalcName_ = std::string("tgb-") + c.name + ".txt";
    standin_.script({scriptLine({"slow", c.statement, "*", "2", "2"})});
    ProgramResult stopped = run({"TARVEK_STATEMENT_TIMEOUT=1"});
    EXPECT_EQ(stopped.exitStatus, 255) << stopped.err;
    EXPECT_NE(stopped.err.find(c.stop), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("ORA-03156: OCI call timed out"), std::string::npos) << stopped.err;
    EXPECT_EQ(stopped.out.find("Buchungs-Fehler"), std::string::npos) << stopped.out;
    EXPECT_EQ(readFile(recalcPath()), listLine(lines[0]));
    EXPECT_EQ(storedNumbers(database, c.schema), std::vector<statement_test::Row>{{"00000001"}});

    standin_.script({});
    ProgramResult rerun = run({"TARVEK_STATEMENT_TIMEOUT=1"});
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_EQ(storedNumbers(database, c.schema),
              (std::vector<statement_test::Row>{{"00000001"}, {"00000002"}}));
    EXPECT_EQ(statement_test::sqliteQuery(file, "select BchFcd from Vkr321Bch order by BchPnr"),
              (std::vector<statement_test::Row>{{"G01"}, {"G01"}}));
  }
}

// A client before 18c has no call timeout: the run says so once on standard error and goes on; a
// lock held by another session is waited for as long as it is held, past the time limit.
TEST_F(OracleRunTest, ClientWithoutCallTimeoutIsNamedAndTheRunGoesOn) {
  const std::string database = makeDatabase({"VELMORANT", "ALPHA"});
  standin_.actAsClientBefore18c();
  const std::vector<std::string> lines = {
      bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("ALPHA", "00000002", "02.02.2024", "07:31", "1", "K01"),
  };
  writeBookings(lines);
  const auto start = std::chrono::steady_clock::now();
  statement_test::SchemaFileLock otherSession(database + "/ALPHA.db",
                                              std::chrono::milliseconds(2500));
  ProgramResult result = run({"TARVEK_STATEMENT_TIMEOUT=1"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_GE(took, std::chrono::milliseconds(2500));
  const std::string warning = "has no call timeout (ORA-24315: illegal attribute type)";
  const std::size_t at = result.err.find(warning);
  ASSERT_NE(at, std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(warning, at + 1), std::string::npos) << result.err;
  EXPECT_NE(
      result.err.find("tarVek: warning: the Oracle client " + std::string(TARVEK_OCI_STANDIN)),
      std::string::npos)
      << result.err;
  EXPECT_EQ(readFile(recalcPath()), listLine(lines[0]) + listLine(lines[1]));
  EXPECT_EQ(storedNumbers(database, "ALPHA"),
            (std::vector<statement_test::Row>{{"00000001"}, {"00000002"}}));
}

TEST_F(OracleRunTest, MissingClientRefusesTheRunBeforeAnyFileIsTouched) {
  const std::string missing = standin_.folder().file("no-client/libclntsh.so");
  setenv("TARVEK_OCI_LIBRARY", missing.c_str(), 1);  // restored by the stand-in's destructor
  writeBookings({bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01")});
  writeFile(recalcPath(), "kept\r\n");
  ProgramResult result = run();
  if (result.err.find("-20001") == std::string::npos && result.exitStatus == 0) {
    GTEST_SKIP() << "an Oracle client is installed on this machine";
  }
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(recalcPath()), "kept\r\n");
  EXPECT_NE(result.err.find("sqlcode -20001"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("TARVEK_OCI_LIBRARY=" + missing), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("libclntsh.so.{23,21,19,18,12,11}.1"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Oracle Instant Client"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("geheim"), std::string::npos) << result.err;
}

// A client library cut short, as an interrupted copy leaves it, would be mapped beyond its end: the
// run would die of SIGBUS in the system's loader (status 135) without a word, its mark left beside
// the list. The file is refused before it is loaded, with the reason, like any unusable client.
TEST_F(OracleRunTest, ClientLibraryCutShortIsRefusedWithItsReason) {
  const std::string cut = standin_.folder().file("libclntsh.so.19.1");
  writeFile(cut, readFile(TARVEK_OCI_STANDIN).substr(0, 5000));
  setenv("TARVEK_OCI_LIBRARY", cut.c_str(), 1);  // restored by the stand-in's destructor
  writeBookings({bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01")});
  writeFile(recalcPath(), "kept\r\n");
  ProgramResult result = run();
  if (result.exitStatus == 0) GTEST_SKIP() << "an Oracle client is installed on this machine";
  EXPECT_EQ(result.exitStatus, 255) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(recalcPath()), "kept\r\n");
  EXPECT_FALSE(fileExists(recalcPath() + ".run"));
  EXPECT_NE(result.err.find("sqlcode -20001"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("TARVEK_OCI_LIBRARY's file: " + cut +
                            ": cut short or damaged: its segments need "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(" bytes, the file has 5000; tried TARVEK_OCI_LIBRARY=" + cut),
            std::string::npos)
      << result.err;
}

TEST_F(OracleRunTest, NamedFileThatIsNoClientGivesItsOwnReason) {
  struct Case {
    const char* name;
    std::string (*file)(const TempDir&);
    const char* reason;  // what the loader says about that file, after its path where it gives one
  } cases[] = {
      {"a text file",
       [](const TempDir& dir) {
         writeFile(dir.file("notes.txt"), "not a library at all\n");
         return dir.file("notes.txt");
       },
       ": "},
      // The C library's mathematics, found through the loader's search path.
      {"a library of something else", [](const TempDir&) { return std::string("libm.so.6"); },
       "loaded, but it has no entry point OCIEnvNlsCreate"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = c.file(dir);
    setenv("TARVEK_OCI_LIBRARY", file.c_str(), 1);  // restored by the stand-in's destructor
    writeBookings({bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01")});
    ProgramResult result = run();
    if (result.exitStatus == 0) GTEST_SKIP() << "an Oracle client is installed on this machine";
    EXPECT_EQ(result.exitStatus, 255) << c.name;
    const std::string path = std::string(c.reason) == ": " ? file : "";
    EXPECT_NE(result.err.find("TARVEK_OCI_LIBRARY's file: " + path + c.reason), std::string::npos)
        << c.name << ": " << result.err;
  }
}

// The reason for a missing client names every path tried; however long they are, standard error
// gets all of it, to the last line end, from the run and from the check alike.
TEST_F(OracleRunTest, MissingClientReasonReachesStandardErrorWhole) {
  const std::string home = standin_.folder().file(std::string(150, 'h'));
  const std::string missing = standin_.folder().file(std::string(200, 'm') + "/libclntsh.so");
  setenv("TARVEK_OCI_LIBRARY", missing.c_str(), 1);  // restored by the stand-in's destructor
  ScopedEnvironment oracleHome("ORACLE_HOME", home.c_str());
  writeBookings({bookingLine("ALPHA", "00000001", "01.02.2024", "07:30", "1", "K01")});
  const std::string ending =
      "install the Oracle Instant Client and name its folder in LD_LIBRARY_PATH or ORACLE_HOME, or "
      "its library in TARVEK_OCI_LIBRARY\n";
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"tarVek", {settingsPath(), bookingPath(), recalcPath(), "T1"}},
                        {"tarvek-admin", {"check", settingsPath()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ProgramResult result = runProgram(builtProgram(c.program), c.args);
    if (result.err.find("-20001") == std::string::npos && result.exitStatus == 0) {
      GTEST_SKIP() << "an Oracle client is installed on this machine";
    }
    EXPECT_NE(result.err.find("TARVEK_OCI_LIBRARY=" + missing + ", then"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(" and in " + home + "/lib; the last: " + home +
                              "/lib/libclntsh.so.11.1: cannot open shared object file"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(ending), std::string::npos) << result.err;
  }
}

// What tarvek-admin check says of the booking table's unique key when the stand-in answers from a
// script that has no rows for the dictionary query.
constexpr char kKeyUnknown[] =
    "unique key on BchPnr, BchVon, BchUhr, BchFkt (Vkr321Bch): cannot tell: ORA-01403: no data "
    "found\n";

// What tarvek-admin check prints after connecting to an Oracle service whose tables are right.
constexpr char kCheckedSteps[] =
    "schema statement: sqlcode 0\n"
    "translation lookup (Vkr131FcdUeb): sqlcode 1403\n"
    "duplicate check (Vkr321Bch): sqlcode 1403\n"
    "rolled back and closed\n";

// On a database that its administrator set up, the check runs the lookups of a booking once with
// a key that matches no row, reports each step's sqlcode, writes nothing and rolls back: a table,
// column or grant that is missing shows with the server's reason.
TEST_F(OracleRunTest, CheckTriesTheStatementsOfARunAndRollsBack) {
  const std::string database = standin_.database("ORCL");
  std::string error;
  ASSERT_TRUE(createSchemaFile(database, "VELMORANT", &error)) << error;
  ProgramResult result = runProgram(builtProgram("tarvek-admin"), {"check", settingsPath()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find(kCheckedSteps), std::string::npos) << result.out;
  std::vector<OciCall> log = standin_.calls();
  EXPECT_TRUE(callsOf(log, "OCITransCommit").empty());
  EXPECT_EQ(callsOf(log, "OCITransRollback").size(), 1u);
  EXPECT_EQ(
      statement_test::sqliteQuery(database + "/VELMORANT.db", "SELECT count(*) FROM Vkr321Bch"),
      (std::vector<statement_test::Row>{{"0"}}));

  statement_test::sqliteQuery(database + "/VELMORANT.db", "DROP TABLE Vkr131FcdUeb");
  result = runProgram(builtProgram("tarvek-admin"), {"check", settingsPath()});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.out.find("translation lookup (Vkr131FcdUeb): sqlcode -942: ORA-00942"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("duplicate check (Vkr321Bch): sqlcode 1403\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("VELMORANT lacks a table, a column or a grant"), std::string::npos)
      << result.err;
}

// A login that may not read the data dictionary: check and the run say that they cannot tell
// whether the booking table has its unique key, never that it has none; the run goes on.
TEST_F(OracleRunTest, DictionaryThatCannotBeReadIsNotTakenForNoKey) {
  const std::string database = standin_.database("ORCL");
  std::string error;
  ASSERT_TRUE(createSchemaFile(database, "VELMORANT", &error)) << error;
  standin_.script({scriptLine({"error", "OCIStmtExecute", "all_constraints", "*", "1", "99", "1031",
                               "ORA-01031: insufficient privileges"})});
  ProgramResult check = runProgram(builtProgram("tarvek-admin"), {"check", settingsPath()});
  EXPECT_EQ(check.exitStatus, 0) << check.err;
  EXPECT_NE(check.out.find("unique key on BchPnr, BchVon, BchUhr, BchFkt (Vkr321Bch): cannot tell: "
                           "ORA-01031: insufficient privileges\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.err.find("schema VELMORANT: cannot tell whether"), std::string::npos)
      << check.err;
  EXPECT_EQ(check.err.find("no unique key"), std::string::npos) << check.err;

  writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01"),
                 bookingLine("VELMORANT", "00000002", "01.02.2024", "07:31", "1", "K01")});
  ProgramResult result = run();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("tarVek: Fertig."), std::string::npos) << result.out;
  const std::string note = "schema VELMORANT: cannot tell whether";
  std::size_t first = result.err.find(note);
  ASSERT_NE(first, std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(note, first + 1), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("no unique key"), std::string::npos) << result.err;
}

TEST_F(OracleRunTest, CheckNamesTheClientLibraryItLoaded) {
  ProgramResult result = runProgram(builtProgram("tarvek-admin"), {"check", settingsPath()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "tarVek " + std::string(tarvekVersion()) +
                            "\nconnected: oracle, schema VELMORANT\nOracle client library: " +
                            TARVEK_OCI_STANDIN + ", client version 0.1.0.0.0\n" + kKeyUnknown +
                            kCheckedSteps);
  EXPECT_EQ(unreleasedHandles(standin_.calls()), std::vector<std::string>());

  standin_.script(
      {scriptLine({"error", "OCILogon2", "ORCL", "*", "1", "1", "12154",
                   "ORA-12154: TNS:could not resolve the connect identifier specified"})});
  result = runProgram(builtProgram("tarvek-admin"), {"check", settingsPath()});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("(sqlcode -12154): ORA-12154: TNS:could not resolve"),
            std::string::npos)
      << result.err;
}

// Without TARVEK_OCI_LIBRARY the client is found under one of its versioned names in
// $ORACLE_HOME/lib.
TEST_F(OracleRunTest, ClientIsFoundInOracleHome) {
  const std::string home = standin_.folder().file("oracle-home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/lib").c_str(), 0700), 0);
  const std::string client = home + "/lib/libclntsh.so.19.1";
  ASSERT_EQ(symlink(TARVEK_OCI_STANDIN, client.c_str()), 0);
  unsetenv("TARVEK_OCI_LIBRARY");  // restored by the stand-in's destructor
  ScopedEnvironment oracleHome("ORACLE_HOME", home.c_str());
  ProgramResult result = runProgram(builtProgram("tarvek-admin"), {"check", settingsPath()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "tarVek " + std::string(tarvekVersion()) +
                            "\nconnected: oracle, schema VELMORANT\nOracle client library: " +
                            client + ", client version 0.1.0.0.0\n" + kKeyUnknown + kCheckedSteps);
}

}  // namespace
