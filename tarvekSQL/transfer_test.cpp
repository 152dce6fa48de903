// The transfer against scripted database answers that a real database cannot give on demand: a
// connection lost in the middle of a run, a failing commit, a failing lookup. The run goes through
// runTarvek in this process, on real SQLite files, with the scripted backend in front.
#include "tarvekSQL/transfer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "gtest/gtest.h"
#include "tests/support/run_fixture.h"
#include "tests/support/scripted_backend.h"

namespace {

// The run in this process, with the scripted backend in front of the real one.
InProcessRun runScripted(const RunSetting& setting, const std::vector<ScriptedAnswer>& answers) {
  installScriptedBackend(answers);
  InProcessRun run = runInProcess(setting, "T");
  removeScriptedBackend();
  return run;
}

std::vector<std::string> sixBookings() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 6; ++i) {
    lines.push_back(
        bookingLine("VELMORANT", "0000000" + std::to_string(i), "01.02.2024", "07:30", "1", "K01"));
  }
  return lines;
}

// How many statements with this id reached the database (or the script).
std::size_t countOf(const std::string& id) {
  std::size_t count = 0;
  for (const RecordedStatement& statement : recording().statements) count += statement.id == id;
  return count;
}

const std::string& lastStatementId() { return recording().statements.back().id; }

TEST(TransferScriptedTest, LostConnectionAtFifthDuplicateCheckStopsTheRun) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = sixBookings();
  setting.writeBookings(lines);
  InProcessRun run = runScripted(setting, {{"tarvekSQL.findExistingBooking", 5, 99, -3114}});
  EXPECT_EQ(run.status, -1);
  std::string expected;
  for (const std::string& line : lines) expected += printedFields(line) + " eingelesen.\n";
  expected += "tarVek-Tabelle sortiert.\n";
  for (int i = 0; i < 4; ++i) expected += printedFields(lines[i]) + " geschrieben.\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(readFile(setting.recalcPath()),
            listLine(lines[0]) + listLine(lines[1]) + listLine(lines[2]) + listLine(lines[3]));
  // Four commits, one per insert, and no final commit.
  EXPECT_EQ(countOf("SQLHlp.commit"), 4u);
  EXPECT_EQ(lastStatementId(), "tarvekSQL.findExistingBooking");
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"4"});
}

// A lookup goes on only when the database answered about the data; any other answer stops the run
// at the booking, before its insert, so that no booking is stored untranslated or twice.
TEST(TransferScriptedTest, ALookupWithoutAnAnswerStopsTheRunBeforeTheInsert) {
  const struct {
    const char* statement;
    int32_t sqlcode;
    const char* stop;  // as the summary names it
  } kCases[] = {
      {"tarvekSQL.translateFunctionCode", -3114,
       "the connection was lost at the translation lookup"},
      {"tarvekSQL.translateFunctionCode", -1013,
       "the translation lookup got no answer within the time limit"},
      {"tarvekSQL.translateFunctionCode", -54,
       "the translation lookup got no answer within the time limit"},
      {"tarvekSQL.translateFunctionCode", -60, "the translation lookup got no answer"},
      {"tarvekSQL.translateFunctionCode", -1031, "the translation lookup got no answer"},
      {"tarvekSQL.translateFunctionCode", -4030, "the translation lookup got no answer"},
      {"tarvekSQL.translateFunctionCode", -20000, "the translation lookup got no answer"},
      {"tarvekSQL.findExistingBooking", -3113, "the connection was lost at the duplicate check"},
      {"tarvekSQL.findExistingBooking", -3156,
       "the duplicate check got no answer within the time limit"},
      {"tarvekSQL.findExistingBooking", -1013,
       "the duplicate check got no answer within the time limit"},
      {"tarvekSQL.findExistingBooking", -54,
       "the duplicate check got no answer within the time limit"},
      {"tarvekSQL.findExistingBooking", -942, "the duplicate check got no answer"},
      {"tarvekSQL.findExistingBooking", -1031, "the duplicate check got no answer"},
      {"tarvekSQL.findExistingBooking", -20000, "the duplicate check got no answer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.statement) + " " + std::to_string(c.sqlcode));
    RunSetting setting({"VELMORANT"});
    std::vector<std::string> lines = sixBookings();
    setting.writeBookings({lines[0], lines[1], lines[2]});
    testing::internal::CaptureStderr();
    InProcessRun run = runScripted(setting, {{c.statement, 2, 2, c.sqlcode}});
    std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, -1);
    // The first booking is stored; the second gets nothing on standard output.
    std::string expected;
    for (int i = 0; i < 3; ++i) expected += printedFields(lines[i]) + " eingelesen.\n";
    expected += "tarVek-Tabelle sortiert.\n" + printedFields(lines[0]) + " geschrieben.\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(readFile(setting.recalcPath()), listLine(lines[0]));
    EXPECT_EQ(setting.query("VELMORANT", "select BchPnr from Vkr321Bch"),
              std::vector<std::string>{"00000001"});
    EXPECT_EQ(countOf("tarvekSQL.insertBooking"), 1u);
    EXPECT_EQ(lastStatementId(), c.statement);
    EXPECT_NE(diagnostics.find("of booking 2 "), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("scripted answer " + std::to_string(c.sqlcode)), std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find(std::string("stopped at booking 2 of the file: ") + c.stop +
                               " (sqlcode " + std::to_string(c.sqlcode) + ")"),
              std::string::npos)
        << diagnostics;
  }
}

// Answers about the data: the walk goes on as it does for "no row". The translation keeps the code
// (named on standard error); several stored bookings with the key leave the insert to go on.
TEST(TransferScriptedTest, ALookupAnsweredAboutTheDataGoesOn) {
  const struct {
    const char* statement;
    int32_t sqlcode;
  } kCases[] = {
      {"tarvekSQL.translateFunctionCode", 1403},  {"tarvekSQL.translateFunctionCode", -1422},
      {"tarvekSQL.translateFunctionCode", -942},  {"tarvekSQL.translateFunctionCode", -1405},
      {"tarvekSQL.translateFunctionCode", -1406}, {"tarvekSQL.findExistingBooking", 1403},
      {"tarvekSQL.findExistingBooking", -1422},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.statement) + " " + std::to_string(c.sqlcode));
    RunSetting setting({"VELMORANT"});
    std::vector<std::string> lines = sixBookings();
    setting.writeBookings({lines[0], lines[1]});
    testing::internal::CaptureStderr();
    InProcessRun run = runScripted(setting, {{c.statement, 1, 2, c.sqlcode}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("tarVek: Fertig.\n"), std::string::npos) << run.out;
    EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"2"});
  }
}

// A key that the duplicate check cannot convert is the insert's failure too; where the database
// stores it anyway, the check's answer was wrong and the booking is not committed.
TEST(TransferScriptedTest, AKeyTheCheckCannotConvertIsNeverCommitted) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = sixBookings();
  setting.writeBookings({lines[0], lines[1]});
  testing::internal::CaptureStderr();
  InProcessRun run = runScripted(setting, {{"tarvekSQL.findExistingBooking", 2, 2, -1722}});
  std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.status, -1);
  EXPECT_NE(run.out.find(" SQL-Fehler: -1722\n\n---\n"), std::string::npos) << run.out;
  EXPECT_EQ(readFile(setting.recalcPath()), listLine(lines[0]));
  EXPECT_EQ(countOf("SQLHlp.commit"), 1u);
  EXPECT_EQ(setting.query("VELMORANT", "select BchPnr from Vkr321Bch"),
            std::vector<std::string>{"00000001"});
  EXPECT_NE(diagnostics.find("the key that the duplicate check could not convert was stored"),
            std::string::npos)
      << diagnostics;
}

// -3114 from the insert is an insert error like any other: its message, then the run stops.
TEST(TransferScriptedTest, LostConnectionAtTheInsertIsAnInsertError) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = sixBookings();
  setting.writeBookings({lines[0], lines[1]});
  InProcessRun run = runScripted(setting, {{"tarvekSQL.insertBooking", 2, 2, -3114}});
  EXPECT_EQ(run.status, -1);
  EXPECT_NE(run.out.find(printedFields(lines[0]) + " geschrieben.\n"), std::string::npos);
  EXPECT_NE(run.out.find(" SQL-Fehler: -3114\n\n---\n"), std::string::npos);
  EXPECT_EQ(run.out.find("tarVek: Fertig."), std::string::npos);
  EXPECT_EQ(readFile(setting.recalcPath()), listLine(lines[0]));
}

TEST(TransferScriptedTest, FailedCommitStopsTheRunLikeAFailedInsert) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = sixBookings();
  setting.writeBookings({lines[0], lines[1], lines[2]});
  testing::internal::CaptureStderr();
  InProcessRun run = runScripted(setting, {{"SQLHlp.commit", 2, 2, -3113}});
  std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.status, -1);
  // The second booking is not stored, so it is not reported as written: it gets the insert-error
  // message with the commit's sqlcode, and the run ends there.
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += printedFields(lines[i]) + " eingelesen.\n";
  expected += "tarVek-Tabelle sortiert.\n" + printedFields(lines[0]) + " geschrieben.\n";
  expected += "Buchungs-Fehler:\n Schema:         " + lines[1].substr(0, 20) +
              "\n Personalnummer: " + lines[1].substr(20, 8) +
              "\n Datum:          " + lines[1].substr(28, 10) +
              "\n Uhrzeit:        " + lines[1].substr(38, 5) +
              "\n Funktionstyp:   " + lines[1].substr(43, 5) +
              "\n Meldungsart:    " + lines[1].substr(48, 3) +
              "\n Terminalname:   T\n Kostenstelle:   \n" + " SQL-Fehler: -3113\n\n---\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_NE(diagnostics.find("commit of booking 2 "), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("(sqlcode -3113): scripted answer -3113"), std::string::npos)
      << diagnostics;
  // The day of the failed booking was listed before its commit; that is harmless.
  EXPECT_EQ(readFile(setting.recalcPath()), listLine(lines[0]) + listLine(lines[1]));
  EXPECT_EQ(setting.query("VELMORANT", "select BchPnr from Vkr321Bch"),
            std::vector<std::string>{"00000001"});
  // No statement after the failed commit: no third booking, no final commit.
  EXPECT_EQ(lastStatementId(), "SQLHlp.commit");
  EXPECT_EQ(countOf("tarvekSQL.insertBooking"), 2u);
}

TEST(TransferScriptedTest, FirstBookingSwitchesEvenToTheDefaultSchema) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines = sixBookings();
  setting.writeBookings({lines[0], lines[1]});
  InProcessRun run = runScripted(setting, {});
  EXPECT_EQ(run.status, 0);
  // One schema statement at connect time and one for the first booking; the second booking has
  // the same schema and switches nothing.
  EXPECT_EQ(countOf("SQLHlp.schemaStatement"), 4u);  // PREPARE and EXECUTE
}

TEST(TransferScriptedTest, EmptyTableMakesNoCallButTheFinalCommit) {
  RunSetting setting({"VELMORANT"});
  writeFile(setting.bookingPath(), "");
  InProcessRun run = runScripted(setting, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "tarVek-Tabelle sortiert.\ntarVek: Fertig.\n");
  ASSERT_FALSE(recording().statements.empty());
  EXPECT_EQ(lastStatementId(), "SQLHlp.commit");
  EXPECT_EQ(countOf("tarvekSQL.translateFunctionCode"), 0u);
}

}  // namespace
