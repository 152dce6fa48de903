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
    // The booking's two lookups go together; nothing follows them.
    EXPECT_EQ(lastStatementId(), "tarvekSQL.findExistingBooking");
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

// The insert-error message of the booking line for sqlcode, as standard output has it.
std::string insertErrorMessage(const std::string& line, int32_t sqlcode) {
  return "Buchungs-Fehler:\n Schema:         " + line.substr(0, 20) +
         "\n Personalnummer: " + line.substr(20, 8) + "\n Datum:          " + line.substr(28, 10) +
         "\n Uhrzeit:        " + line.substr(38, 5) + "\n Funktionstyp:   " + line.substr(43, 5) +
         "\n Meldungsart:    " + line.substr(48, 3) +
         "\n Terminalname:   T\n Kostenstelle:   \n SQL-Fehler: " + std::to_string(sqlcode) +
         "\n\n---\n";
}

// A scripted failure that stops the run: the bookings before it are written, listed and
// committed; the booking it meets is not stored (a failed insert or commit prints the insert-error
// message with its sqlcode; a lookup without an answer prints nothing), no statement follows the
// failed one, and standard error names the step with the database's reason.
TEST(TransferScriptedTest, AFailureThatStopsTheRunLeavesTheBookingsBeforeItStored) {
  struct Outcome {
    std::size_t bookings;
    std::size_t stored;       // the bookings written before the stop
    bool insertErrorPrinted;  // the booking it meets gets the insert-error message
    std::size_t listed;       // the lines of the recalculation list
    std::size_t commits;      // the commits that reached the database (or the script)
  };
  const struct {
    const char* what;
    ScriptedAnswer answer;
    Outcome outcome;
    const char* lastStatement;
    const char* step;    // as standard error names it, with the booking's position
    const char* reason;  // the database's reason after the sqlcode
  } kCases[] = {
      {"a lost connection at the fifth duplicate check",
       {"tarvekSQL.findExistingBooking", 5, 99, -3114},
       {6, 4, false, 4, 4},
       "tarvekSQL.findExistingBooking",
       "duplicate check of booking 5 ",
       "scripted answer -3114"},
      // Where the database stores a key that the check could not convert anyway, the check's
      // answer was wrong and the booking is not committed.
      {"a key that the duplicate check cannot convert",
       {"tarvekSQL.findExistingBooking", 2, 2, -1722},
       {2, 1, true, 1, 1},
       "tarvekSQL.insertBooking",
       "insert of booking 2 ",
       "the key that the duplicate check could not convert was stored"},
      // -3114 from the insert is an insert error like any other.
      {"a lost connection at the insert",
       {"tarvekSQL.insertBooking", 2, 2, -3114},
       {2, 1, true, 1, 1},
       "tarvekSQL.insertBooking",
       "insert of booking 2 ",
       "scripted answer -3114"},
      // The day of the booking whose commit failed was listed before its commit; that is
      // harmless.
      {"a failed commit",
       {"SQLHlp.commit", 2, 2, -3113},
       {3, 1, true, 2, 2},
       "SQLHlp.commit",
       "commit of booking 2 ",
       "scripted answer -3113"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    RunSetting setting({"VELMORANT"});
    std::vector<std::string> lines = sixBookings();
    lines.resize(c.outcome.bookings);
    setting.writeBookings(lines);
    testing::internal::CaptureStderr();
    InProcessRun run = runScripted(setting, {c.answer});
    std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, -1);
    std::string expected;
    for (const std::string& line : lines) expected += printedFields(line) + " eingelesen.\n";
    expected += "tarVek-Tabelle sortiert.\n";
    for (std::size_t i = 0; i < c.outcome.stored; ++i) {
      expected += printedFields(lines[i]) + " geschrieben.\n";
    }
    if (c.outcome.insertErrorPrinted) {
      expected += insertErrorMessage(lines[c.outcome.stored], c.answer.sqlcode);
    }
    EXPECT_EQ(run.out, expected);
    std::string list;
    for (std::size_t i = 0; i < c.outcome.listed; ++i) list += listLine(lines[i]);
    EXPECT_EQ(readFile(setting.recalcPath()), list);
    std::vector<std::string> storedPnrs;
    for (std::size_t i = 0; i < c.outcome.stored; ++i) storedPnrs.push_back(lines[i].substr(20, 8));
    EXPECT_EQ(setting.query("VELMORANT", "select BchPnr from Vkr321Bch order by BchPnr"),
              storedPnrs);
    // No final commit, and nothing after the failed statement.
    EXPECT_EQ(countOf("SQLHlp.commit"), c.outcome.commits);
    EXPECT_EQ(lastStatementId(), c.lastStatement);
    EXPECT_NE(diagnostics.find(c.step), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("(sqlcode " + std::to_string(c.answer.sqlcode) + "): " + c.reason),
              std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find("stopped at booking " + std::to_string(c.outcome.stored + 1) +
                               " of the file"),
              std::string::npos)
        << diagnostics;
  }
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
