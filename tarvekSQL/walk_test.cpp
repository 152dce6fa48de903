// The one walk of the bookings (transferBookings), rule by rule: an in-test database answers the
// walk's three statements (the schema switch, the translation, the duplicate check) from a script,
// and a store and a report write down what the walk asks of them. No file, no database, no pause:
// each test takes milliseconds. transfer_test.cpp runs the same walk end to end on SQLite files.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlcode.h"
#include "SQLHlp/statement_catalogue.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tarvekSQL/booking_statements.h"
#include "tarvekSQL/run_summary.h"
#include "tarvekSQL/transfer.h"
#include "tests/support/booking_record.h"

namespace {

using Events = std::vector<std::string>;

// What happened, in order: the store's and the report's calls, one line each, such as "insert #2
// K01" (the booking by its file position).
Events events;

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string tag(const BookingRecord& booking) { return "#" + std::to_string(booking.seqNo); }

// The database's answers. A call that the script does not name succeeds: the switch with 0, the
// translation with 1403 (no row), the duplicate check with 1403 (no such booking).
struct DatabaseScript {
  std::map<std::string, int32_t> switchAnswers;  // by schema, trailing blanks dropped
  struct Translation {
    int32_t sqlcode;
    const char* newCode;  // for sqlcode 0
  };
  std::map<std::string, Translation> translations;  // by function code, trailing blanks dropped
  std::map<std::string, int32_t> duplicateChecks;   // by personnel number
  // Called at each duplicate check with the personnel number, before the answer.
  void (*atDuplicateCheck)(const std::string& pnr) = nullptr;
};
DatabaseScript script;
std::map<std::string, int> callsById;  // the statements that reached the database, by id

class ScriptedDatabase final : public DatabaseSession {
 public:
  void run(const SqlStatement& statement, SqlCommArea& area) override {
    const std::string id = statement.id;
    ++callsById[id];
    int32_t sqlcode = ora::kSuccess;
    if (statement.kind == StatementKind::Prepare) {
      preparedSchema_ =
          trimmed(hostText(statement.variables[0]).substr(kSchemaStatementPrefixLength));
    } else if (statement.kind == StatementKind::Execute) {
      sqlcode = answer(script.switchAnswers, preparedSchema_, ora::kSuccess);
    } else if (id == "tarvekSQL.translateFunctionCode") {
      const auto found = script.translations.find(trimmed(hostText(statement.variables[1])));
      sqlcode = found == script.translations.end() ? ora::kNoRow : found->second.sqlcode;
      if (sqlcode == ora::kSuccess) {
        std::snprintf(statement.variables[0].text, statement.variables[0].capacity, "%s",
                      found->second.newCode);
      }
    } else if (id == "tarvekSQL.findExistingBooking") {
      const std::string pnr(hostText(statement.variables[1]));
      if (script.atDuplicateCheck) script.atDuplicateCheck(pnr);
      sqlcode = answer(script.duplicateChecks, pnr, ora::kNoRow);
    }
    area.sqlcode = sqlcode;
    std::snprintf(area.message, sizeof area.message, "%s",
                  sqlcode == ora::kSuccess || sqlcode == ora::kNoRow ? "" : "scripted answer");
  }
  const char* backendName() const override { return "scripted"; }
  void describeBookingTable(BookingTableShape& shape) override { shape = {}; }

 private:
  template <typename Key>
  static int32_t answer(const std::map<Key, int32_t>& answers, const Key& key, int32_t otherwise) {
    const auto found = answers.find(key);
    return found == answers.end() ? otherwise : found->second;
  }
  std::string preparedSchema_;
};

std::unique_ptr<DatabaseSession> openScriptedDatabase(const ConnectTarget&, SqlCommArea&) {
  return std::make_unique<ScriptedDatabase>();
}

// The store's answers, by file position; a position it does not name succeeds.
class RecordingStore final : public BookingStore {
 public:
  std::map<int32_t, int32_t> insertAnswers;
  // Positions whose key the store itself knows to be written by a booking before (as a dry run's
  // store does): its duplicate check finds them although the database does not.
  std::set<int32_t> writtenBefore;
  // The duplicate check's answer that each insert was given, by position.
  std::map<int32_t, int32_t> checkGiven;
  std::set<int32_t> listFails;
  std::map<int32_t, int32_t> commitAnswers;
  // Called after the commit of every booking, with its position.
  void (*afterCommit)(int32_t seqNo) = nullptr;

  void lookUp(const BookingRecord& booking, bool switchFirst, BookingLookups* answers) override {
    lookUpBooking(booking, switchFirst, answers);
    if (answers->found.sqlcode == ora::kNoRow && writtenBefore.count(booking.seqNo) != 0) {
      answers->found.sqlcode = ora::kSuccess;
    }
  }
  StepResult list(const BookingRecord& booking) override {
    const bool fails = listFails.count(booking.seqNo) != 0;
    events.push_back("list " + tag(booking) + (fails ? " fails" : ""));
    return fails ? StepResult::refused("the list line of " + tag(booking)) : StepResult();
  }
  StepResult unlist(const BookingRecord& booking) override {
    events.push_back("unlist " + tag(booking));
    return StepResult();
  }
  void store(const BookingRecord& booking, const char* terminalName, int32_t duplicateCheck,
             StoreOutcome* outcome) override {
    events.push_back("insert " + tag(booking) + " " + trimmed(booking.funcCode) + " " +
                     terminalName);
    checkGiven[booking.seqNo] = duplicateCheck;
    const auto inserted = insertAnswers.find(booking.seqNo);
    if (inserted != insertAnswers.end()) {
      outcome->inserted = inserted->second;
      // As a store whose insert travels with its commit.
      outcome->mayBeStored = mayHaveBeenDone(inserted->second);
      return;
    }
    // As every store keeps it: a key that the check could not convert is not stored.
    if (duplicateCheck != ora::kNoRow && duplicateCheck != ora::kTooManyRows) {
      outcome->inserted = duplicateCheck;
      outcome->failure.cause = "the duplicate check failed";
      return;
    }
    events.push_back("commit " + tag(booking));
    const auto committed = commitAnswers.find(booking.seqNo);
    if (afterCommit) afterCommit(booking.seqNo);
    outcome->committed = committed == commitAnswers.end() ? ora::kSuccess : committed->second;
  }
};

class RecordingReport final : public TransferReport {
 public:
  bool foreseeing = false;  // as the dry run's report

  bool foresees() const override { return foreseeing; }
  void switched(const BookingRecord& booking) override {
    events.push_back("switched " + tag(booking) + " " + trimmed(booking.schema));
  }
  void notSwitched(const BookingRecord& booking, int32_t sqlcode, const char*) override {
    events.push_back("not switched " + tag(booking) + " " + trimmed(booking.schema) + " " +
                     std::to_string(sqlcode));
  }
  void translated(const BookingRecord& booking, const char* newCode) override {
    events.push_back("translated " + tag(booking) + " " + trimmed(booking.funcCode) + " to " +
                     newCode);
  }
  void translationFailed(const BookingRecord& booking, int32_t sqlcode, const char*) override {
    events.push_back("translation failed " + tag(booking) + " " + std::to_string(sqlcode));
  }
  void duplicate(const BookingRecord& booking) override {
    events.push_back("duplicate " + tag(booking));
  }
  void insertFailed(const BookingRecord& booking, int32_t sqlcode, const char* cause, const char*,
                    std::size_t bookingsAfter) override {
    events.push_back("insert failed " + tag(booking) + " " + std::to_string(sqlcode) +
                     (cause ? std::string(" ") + cause : "") + ", " +
                     std::to_string(bookingsAfter) + " after");
  }
  void commitFailed(const BookingRecord& booking, int32_t sqlcode, const char*) override {
    events.push_back("commit failed " + tag(booking) + " " + std::to_string(sqlcode));
  }
  void lookupFailed(const BookingRecord& booking, Lookup lookup, int32_t sqlcode,
                    const char*) override {
    events.push_back(std::string(lookupStepName(lookup)) + " failed " + tag(booking) + " " +
                     std::to_string(sqlcode));
  }
  void listFailed(const StepResult& failure) override {
    events.push_back("reported: " + failure.text());
  }
  void written(const BookingRecord& booking) override {
    events.push_back("written " + tag(booking));
  }
};

// A booking of the walk's table; its file position is its place in the table, from 1.
struct Booking {
  const char* schema = "WERK1";
  const char* pnr = "00000001";
  const char* date = "01.02.2024";
  const char* funcCode = "K01";
};

// The state of one walk: its table, store, report and summary.
struct Walk {
  BookingTable table;
  RecordingStore store;
  RecordingReport report;
  RunSummary summary;

  // Walks the bookings with the terminal name "T"; returns what transferBookings returns.
  int run(const std::vector<Booking>& bookings) {
    for (const Booking& booking : bookings) {
      table.append(bookingRecord({.schema = booking.schema,
                                  .pnr = booking.pnr,
                                  .date = booking.date,
                                  .time = "07:30",
                                  .funcType = "1",
                                  .funcCode = booking.funcCode,
                                  .seqNo = static_cast<int32_t>(table.count() + 1)}));
    }
    return transferBookings(table, "T", store, report, summary);
  }
  const OutcomeCounts& totals() const { return summary.total(); }
  const RunStop& stop() const { return summary.stop(); }
};

// Every test is connected to the scripted database; script() gives each case a fresh script and
// a fresh record.
class WalkTest : public testing::Test {
 protected:
  void SetUp() override {
    setSessionFactoryForTesting(openScriptedDatabase);
    ASSERT_EQ(connectDatabase("tarvek", "secret", "scripted", "WERK1"), 0);
    fresh();
  }
  void TearDown() override {
    closeConnection();
    setSessionFactoryForTesting(nullptr);
  }
  static void fresh() {
    script = DatabaseScript();
    events.clear();
    callsById.clear();
  }
};

// The events of a booking that is stored: inserted with its code, listed when due, committed.
std::vector<std::string> stored(int seqNo, const char* code = "K01", bool listed = true) {
  const std::string booking = "#" + std::to_string(seqNo);
  std::vector<std::string> lines;
  if (listed) lines.push_back("list " + booking);
  lines.push_back("insert " + booking + " " + code + " T");
  lines.push_back("commit " + booking);
  lines.push_back("written " + booking);
  return lines;
}

// The events of a booking that is listed, but whose insert fails with sqlcode (and cause).
std::vector<std::string> refused(int seqNo, int32_t sqlcode, const std::string& cause = "",
                                 int after = 1) {
  const std::string booking = "#" + std::to_string(seqNo);
  return {"list " + booking, "insert " + booking + " K01 T", "unlist " + booking,
          "insert failed " + booking + " " + std::to_string(sqlcode) +
              (cause.empty() ? "" : " " + cause) + ", " + std::to_string(after) + " after"};
}

std::vector<std::string> operator+(std::vector<std::string> first,
                                   const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A schema that begins with "DBO" (in capitals) is booked into VELMORANT, in the table too; any
// other schema is its own.
TEST_F(WalkTest, ASchemaBeginningWithDboGoesToVelmorant) {
  const struct {
    const char* schema;
    const char* bookedInto;
  } kCases[] = {
      {"DBO", "VELMORANT"}, {"DBO1", "VELMORANT"}, {"DBOWERK", "VELMORANT"},
      {"dbo1", "dbo1"},     {"Dbo1", "Dbo1"},      {"DB01", "DB01"},
      {"XDBO", "XDBO"},     {" DBO", " DBO"},      {"VELMORANT", "VELMORANT"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.schema);
    fresh();
    Walk walk;
    EXPECT_EQ(walk.run({{.schema = c.schema}}), 0);
    EXPECT_EQ(events, Events({"switched #1 " + std::string(c.bookedInto)}) + stored(1));
    EXPECT_EQ(trimmed(walk.table[0].schema), c.bookedInto);
    EXPECT_NE(walk.summary.schemaCounts(walk.table[0].schema), nullptr);
  }
}

// The session is switched at the first booking (even to the schema of the connection) and then
// whenever the schema changes; two DBO schemas are one schema after the redirection.
TEST_F(WalkTest, TheSessionIsSwitchedWhenTheSchemaChanges) {
  Walk walk;
  EXPECT_EQ(walk.run({{.schema = "WERK1", .pnr = "1"},
                      {.schema = "WERK1", .pnr = "2"},
                      {.schema = "WERK2", .pnr = "3"},
                      {.schema = "DBO1", .pnr = "4"},
                      {.schema = "DBO2", .pnr = "5"},
                      {.schema = "WERK1", .pnr = "6"}}),
            0);
  EXPECT_EQ(events, Events({"switched #1 WERK1"}) + stored(1) + stored(2) +
                        Events({"switched #3 WERK2"}) + stored(3) +
                        Events({"switched #4 VELMORANT"}) + stored(4) + stored(5) +
                        Events({"switched #6 WERK1"}) + stored(6));
  EXPECT_EQ(callsById["SQLHlp.schemaStatement"], 8);  // a PREPARE and an EXECUTE per switch
}

// A switch that fails because the schema cannot be used (missing, no name, too long) costs its
// bookings, each told, and the walk goes on; any other failure stops the walk at the booking.
TEST_F(WalkTest, AFailedSwitchSkipsASchemaThatCannotBeUsedAndStopsOtherwise) {
  const struct {
    int32_t sqlcode;
    bool stops;
  } kCases[] = {
      {ora::kSchemaMissing, false}, {ora::kInvalidCharacter, false},
      {ora::kInvalidOption, false}, {ora::kIdentifierTooLong, false},
      {ora::kMissingQuote, false},  {ora::kEmptyIdentifier, false},
      {ora::kTextTooLong, false},   {ora::kNotConnected, true},
      {ora::kResourceBusy, true},   {ora::kBackendFailure, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sqlcode);
    fresh();
    Walk walk;
    script.switchAnswers["WERK2"] = c.sqlcode;
    const int result = walk.run({{.schema = "WERK1", .pnr = "1"},
                                 {.schema = "WERK2", .pnr = "2"},
                                 {.schema = "WERK2", .pnr = "3"},
                                 {.schema = "WERK3", .pnr = "4"}});
    const std::string notSwitched = " WERK2 " + std::to_string(c.sqlcode);
    if (c.stops) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(events, Events({"switched #1 WERK1"}) + stored(1) +
                            Events({"not switched #2" + notSwitched}));
      EXPECT_EQ(walk.stop().reason, "the schema switch failed");
      EXPECT_EQ(walk.stop().seqNo, 2);
      EXPECT_EQ(walk.stop().sqlcode, c.sqlcode);
      EXPECT_EQ(walk.totals()[BookingOutcome::kNotReached], 2u);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(events, Events({"switched #1 WERK1"}) + stored(1) +
                            Events({"not switched #2" + notSwitched,
                                    "not switched #3" + notSwitched, "switched #4 WERK3"}) +
                            stored(4));
      EXPECT_FALSE(walk.stop().stopped);
      EXPECT_EQ(walk.totals()[BookingOutcome::kNotSwitched], 2u);
      EXPECT_EQ(walk.totals()[BookingOutcome::kWritten], 2u);
    }
  }
}

// A translated booking is stored with its new code (in the table too) and counted as translated;
// no row keeps the code silently; an answer with an error keeps the code and is told.
TEST_F(WalkTest, TheFunctionCodeIsTranslatedWhereTheTableSaysSo) {
  const struct {
    int32_t sqlcode;
    const char* expectedEvent;  // before the insert, or "" for none
    const char* storedCode;
  } kCases[] = {
      {ora::kSuccess, "translated #1 K01 to K02", "K02"},
      {ora::kNoRow, "", "K01"},
      {ora::kTableMissing, "translation failed #1 -942", "K01"},
      {ora::kTooManyRows, "translation failed #1 -1422", "K01"},
      {ora::kNullFetched, "translation failed #1 -1405", "K01"},
      {ora::kValueTruncated, "translation failed #1 -1406", "K01"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sqlcode);
    fresh();
    Walk walk;
    script.translations["K01"] = {c.sqlcode, "K02"};
    EXPECT_EQ(walk.run({{.funcCode = "K01"}}), 0);
    std::vector<std::string> expected = {"switched #1 WERK1"};
    if (*c.expectedEvent) expected.push_back(c.expectedEvent);
    EXPECT_EQ(events, expected + stored(1, c.storedCode));
    EXPECT_EQ(trimmed(walk.table[0].funcCode), c.storedCode);
    EXPECT_EQ(walk.totals().translated, c.sqlcode == ora::kSuccess ? 1u : 0u);
    EXPECT_EQ(walk.totals()[BookingOutcome::kWritten], 1u);
  }
}

// A lookup that got no answer about the data (lookupAnswered) stops the walk at the booking,
// before its insert: it is told once, and the summary names the step.
TEST_F(WalkTest, ALookupWithoutAnAnswerStopsBeforeTheInsert) {
  const struct {
    Lookup lookup;
    int32_t sqlcode;
  } kCases[] = {
      {Lookup::kTranslation, -3114},    {Lookup::kTranslation, -3113},
      {Lookup::kTranslation, -1013},    {Lookup::kTranslation, -54},
      {Lookup::kTranslation, -60},      {Lookup::kTranslation, -20000},
      {Lookup::kDuplicateCheck, -3114}, {Lookup::kDuplicateCheck, -3156},
      {Lookup::kDuplicateCheck, -54},   {Lookup::kDuplicateCheck, -942},
      {Lookup::kDuplicateCheck, -1031}, {Lookup::kDuplicateCheck, -20000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(lookupStepName(c.lookup)) + " " + std::to_string(c.sqlcode));
    ASSERT_FALSE(lookupAnswered(c.lookup, c.sqlcode));
    fresh();
    Walk walk;
    if (c.lookup == Lookup::kTranslation) {
      script.translations["K02"] = {c.sqlcode, ""};
    } else {
      script.duplicateChecks["00000002"] = c.sqlcode;
    }
    EXPECT_EQ(
        walk.run(
            {{.pnr = "00000001"}, {.pnr = "00000002", .funcCode = "K02"}, {.pnr = "00000003"}}),
        -1);
    EXPECT_EQ(events, Events({"switched #1 WERK1"}) + stored(1) +
                          Events({std::string(lookupStepName(c.lookup)) + " failed #2 " +
                                  std::to_string(c.sqlcode)}));
    EXPECT_EQ(walk.stop().seqNo, 2);
    EXPECT_EQ(walk.stop().reason, lookupStopReason(c.lookup, c.sqlcode));
    // The lookups go together: the duplicate check of the booking is asked, and not used, also
    // when its translation got no answer.
    EXPECT_EQ(callsById["tarvekSQL.findExistingBooking"], 2);
  }
}

// The duplicate check: a stored key (in the database, or by a booking earlier in the walk that
// the store remembers) is told and not inserted; any other answer that lets the walk go on is
// given to the insert, which stores several stored keys (-1422) to meet the unique key and fails
// with a key that the check cannot convert, and the walk stops there.
TEST_F(WalkTest, TheDuplicateCheckKeepsAStoredKeyFromTheInsert) {
  const struct {
    const char* what;
    int32_t check;                           // the duplicate check's answer for the second booking
    bool writtenBefore;                      // the store knows its key as written before
    bool foresees;                           // the dry run's report
    std::vector<std::string> secondBooking;  // its events
    int result;
  } kCases[] = {
      {"stored in the database", ora::kSuccess, false, false, {"duplicate #2"}, 0},
      {"stored earlier in the walk", ora::kNoRow, true, false, {"duplicate #2"}, 0},
      {"stored in both", ora::kSuccess, true, false, {"duplicate #2"}, 0},
      {"not stored", ora::kNoRow, false, false, stored(2), 0},
      {"stored several times", ora::kTooManyRows, false, false, stored(2), 0},
      {"a key the check cannot convert", ora::kInvalidNumber, false, false,
       refused(2, ora::kInvalidNumber, "the duplicate check failed"), -1},
      {"a key the check cannot convert, foreseen", ora::kInvalidNumber, false, true,
       refused(2, ora::kInvalidNumber, "the duplicate check failed"), -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fresh();
    Walk walk;
    walk.report.foreseeing = c.foresees;
    script.duplicateChecks["00000002"] = c.check;
    if (c.writtenBefore) walk.store.writtenBefore.insert(2);
    EXPECT_EQ(walk.run({{.pnr = "00000001"}, {.pnr = "00000002"}, {.pnr = "00000003"}}), c.result);
    std::vector<std::string> expected = Events({"switched #1 WERK1"}) + stored(1) + c.secondBooking;
    // A foreseeing report walks on past the stop.
    if (c.result == 0 || c.foresees) expected = expected + stored(3);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(walk.store.checkGiven[1], ora::kNoRow);
    if (c.check != ora::kSuccess && !c.writtenBefore) {
      EXPECT_EQ(walk.store.checkGiven[2], c.check);
    } else {
      EXPECT_EQ(walk.store.checkGiven.count(2), 0u);
    }
    if (c.result != 0) {
      EXPECT_EQ(walk.stop().reason, c.foresees ? "the insert would fail" : "the insert failed");
    }
  }
}

// An insert refused for a key stored already (-1) costs the booking alone: the walk goes on. Any
// other insert error stops the walk at the booking.
TEST_F(WalkTest, AnInsertErrorStopsTheWalkUnlessTheKeyWasStoredAlready) {
  const struct {
    int32_t sqlcode;
    bool stops;
  } kCases[] = {
      {ora::kUniqueConstraint, false}, {ora::kNotConnected, true},  {-3113, true},
      {ora::kInvalidNumber, true},     {ora::kValueTooLarge, true}, {ora::kBackendFailure, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sqlcode);
    fresh();
    Walk walk;
    walk.store.insertAnswers[2] = c.sqlcode;
    const int result = walk.run({{.pnr = "1"}, {.pnr = "2"}, {.pnr = "3"}});
    // The day's line goes again with the failed insert, but for an insert that got no answer:
    // sent with its commit, it may be stored.
    std::vector<std::string> expected =
        Events({"switched #1 WERK1"}) + stored(1) + refused(2, c.sqlcode);
    if (mayHaveBeenDone(c.sqlcode)) {
      expected.erase(std::find(expected.begin(), expected.end(), "unlist #2"));
    }
    if (c.stops) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(walk.stop().reason, "the insert failed");
      EXPECT_EQ(walk.stop().seqNo, 2);
      EXPECT_EQ(walk.totals()[BookingOutcome::kNotReached], 1u);
    } else {
      EXPECT_EQ(result, 0);
      expected = expected + stored(3);
      EXPECT_EQ(walk.totals()[BookingOutcome::kRefused], 1u);
    }
    EXPECT_EQ(events, expected);
  }
}

// One list line per employee-day (schema, personnel number, date) before the commit of its first
// stored booking; the last entry of the table is always listed.
TEST_F(WalkTest, EachEmployeeDayIsListedOnceAndTheLastEntryAlways) {
  Walk walk;
  EXPECT_EQ(walk.run({{.pnr = "1", .date = "01.02.2024"},
                      {.pnr = "1", .date = "01.02.2024"},
                      {.pnr = "1", .date = "02.02.2024"},
                      {.pnr = "2", .date = "02.02.2024"},
                      {.schema = "WERK2", .pnr = "2", .date = "02.02.2024"},
                      {.schema = "WERK2", .pnr = "2", .date = "02.02.2024"}}),
            0);
  EXPECT_EQ(events, Events({"switched #1 WERK1"}) + stored(1) + stored(2, "K01", false) +
                        stored(3) + stored(4) + Events({"switched #5 WERK2"}) + stored(5) +
                        stored(6));
}

// A booking whose list line cannot be written is not stored: the walk stops before its insert.
TEST_F(WalkTest, AListLineThatCannotBeWrittenStopsBeforeTheInsert) {
  Walk walk;
  walk.store.listFails.insert(2);
  EXPECT_EQ(walk.run({{.pnr = "1"}, {.pnr = "2"}, {.pnr = "3"}}), -1);
  EXPECT_EQ(events, Events({"switched #1 WERK1"}) + stored(1) +
                        Events({"list #2 fails", "reported: the list line of #2"}));
  EXPECT_EQ(walk.stop().reason, "the recalculation list could not be written");
  EXPECT_EQ(walk.stop().seqNo, 2);
}

// A booking whose commit fails is not stored: it is told and the walk stops there.
TEST_F(WalkTest, AFailedCommitStops) {
  Walk walk;
  walk.store.commitAnswers[2] = -3113;
  EXPECT_EQ(walk.run({{.pnr = "1"}, {.pnr = "2"}, {.pnr = "3"}}), -1);
  EXPECT_EQ(events,
            Events({"switched #1 WERK1"}) + stored(1) +
                Events({"list #2", "insert #2 K01 T", "commit #2", "commit failed #2 -3113"}));
  EXPECT_EQ(walk.stop().reason, "the commit failed");
  EXPECT_EQ(walk.stop().sqlcode, -3113);
  EXPECT_EQ(walk.totals()[BookingOutcome::kWritten], 1u);
}

// A report that walks past a stop (the dry run's) sees the bookings after it, which the summary
// counts as not reached; the walk returns -1 at its end.
TEST_F(WalkTest, AReportThatWalksPastAStopSeesTheRest) {
  Walk walk;
  walk.report.foreseeing = true;
  walk.store.insertAnswers[2] = ora::kBackendFailure;
  EXPECT_EQ(walk.run({{.pnr = "1"}, {.pnr = "2"}, {.pnr = "3"}}), -1);
  EXPECT_EQ(events, Events({"switched #1 WERK1"}) + stored(1) + refused(2, ora::kBackendFailure) +
                        stored(3));
  EXPECT_EQ(walk.stop().seqNo, 2);
  EXPECT_EQ(walk.totals()[BookingOutcome::kNotReached], 1u);
}

// A termination request ends the walk between bookings: one that comes while a booking is stored
// ends it before the next booking's first statement, one that comes during the lookups ends it
// before the insert. The request is noted for the rest of the process, so each case runs in a
// child process of its own (a death test), which prints its events and the duplicate checks made.
TEST_F(WalkTest, ATerminationRequestEndsTheWalkBetweenBookings) {
  const std::string storedFirst =
      "switched #1 WERK1/list #1/insert #1 K01 T/commit #1/written #1/stop at #2 by " +
      std::to_string(SIGTERM);
  const struct {
    const char* when;
    void (*afterCommit)(int32_t);
    void (*atDuplicateCheck)(const std::string&);
    std::string events;
  } kCases[] = {
      {"at the commit of the first booking",
       [](int32_t seqNo) {
         if (seqNo == 1) std::raise(SIGTERM);
       },
       nullptr, storedFirst + "/1 duplicate checks"},
      {"at the duplicate check of the second booking", nullptr,
       [](const std::string& pnr) {
         if (pnr == "2") std::raise(SIGTERM);
       },
       storedFirst + "/2 duplicate checks"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.when);
    EXPECT_EXIT(
        {
          platform::watchForStopRequests();
          Walk walk;
          walk.store.afterCommit = c.afterCommit;
          script.atDuplicateCheck = c.atDuplicateCheck;
          const int result = walk.run({{.pnr = "1"}, {.pnr = "2"}, {.pnr = "3"}});
          std::string log;
          for (const std::string& event : events) log += event + "/";
          log += "stop at #" + std::to_string(walk.stop().seqNo) + " by " +
                 std::to_string(walk.stop().signal) + "/" +
                 std::to_string(callsById["tarvekSQL.findExistingBooking"]) + " duplicate checks";
          std::fprintf(stderr, "%s\n", log.c_str());
          std::exit(result == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), c.events);
  }
}

}  // namespace
