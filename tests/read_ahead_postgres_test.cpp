// The lookups read ahead on PostgreSQL (tarvekSQL/run_store.cpp): the run's store sends the
// lookups of the coming bookings of a schema before their turn, and what a run shows stays what
// it shows without them.
//
// Each scenario puts the window to work: a run of bookings stored already before the point that
// matters, so that the window is wide when the run reaches it. The scenarios without a fault run
// on the embedded database too, which looks each booking up at its turn, and standard output, the
// exit status, the list and the stored bookings of both are compared byte for byte. A lookup that
// gets no answer, a session that its server ends and a translation changed by another session
// are made on the server as they happen to users: a view in front of the translation table that
// waits past the time limit, ends its own session (pg_terminate_backend) or waits while the test
// changes the translation, for one function code that the test puts at each place of a window.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_fixture.h"

namespace {

std::string pnrOf(int number) {
  char pnr[16];
  std::snprintf(pnr, sizeof pnr, "%08d", number);
  return pnr;
}

// Booking `number` of a schema: employee `number` at 07:30 on 01.02.2024, function type 1.
std::string booking(const std::string& schema, int number, const std::string& code = "K01",
                    const std::string& costCentre = "") {
  return bookingLine(schema, pnrOf(number), "01.02.2024", "07:30", "1", code, costCentre);
}

// The bookings from..to of a schema.
std::vector<std::string> bookings(const std::string& schema, int from, int to,
                                  const std::string& code = "K01") {
  std::vector<std::string> lines;
  for (int number = from; number <= to; ++number) lines.push_back(booking(schema, number, code));
  return lines;
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What a run leaves: standard output, exit status, the list, and the stored bookings of each
// schema (employee and function code).
struct Outcome {
  int exitStatus = -1;
  std::string out;
  std::string list;
  std::vector<std::string> stored;
};

struct Scenario {
  const char* name;
  std::vector<std::string> schemas;       // made with their tables
  std::vector<std::string> stored;        // stored by a run before
  std::vector<std::string> file;          // the run's booking file
  std::vector<std::string> translations;  // statements on the translation table of schemas[0]
};

Outcome runScenario(const Scenario& scenario, RunBackend backend) {
  RunSetting setting(scenario.schemas, scenario.schemas[0], backend);
  for (const std::string& statement : scenario.translations) {
    setting.query(scenario.schemas[0], statement);
  }
  Outcome outcome;
  if (!scenario.stored.empty()) {
    setting.writeBookings(scenario.stored);
    ProgramResult before = setting.run();
    EXPECT_EQ(before.exitStatus, 0) << before.err;
  }
  setting.writeBookings(scenario.file);
  ProgramResult run = setting.run();
  outcome.exitStatus = run.exitStatus;
  outcome.out = run.out;
  outcome.list = readFile(setting.recalcPath());
  for (const std::string& schema : scenario.schemas) {
    for (const std::string& row :
         setting.query(schema, "select BchPnr, BchFcd from Vkr321Bch order by 1, 2")) {
      outcome.stored.push_back(schema + "|" + row);
    }
  }
  return outcome;
}

TEST(ReadAheadTest, RunShowsWhatALookupAtEachTurnShows) {
  SKIP_WITHOUT_TEST_SERVER();
  const Scenario kScenarios[] = {
      // Booking 41 is new, and its twin (the same key, another code and cost centre) comes right
      // after it in the window: the twin is a duplicate, as if its check came after the insert.
      // So are the twins of two bookings stored already, and the three of 70.
      {"equal keys in one window",
       {"WERK1"},
       bookings("WERK1", 1, 40),
       joined({bookings("WERK1", 1, 40),
               {booking("WERK1", 41, "K01", "A"), booking("WERK1", 41, "K02", "B")},
               bookings("WERK1", 42, 60),
               {booking("WERK1", 61, "K02")},
               bookings("WERK1", 62, 69),
               {booking("WERK1", 70, "K01", "A"), booking("WERK1", 70, "K01", "B"),
                booking("WERK1", 70, "K02", "C")}}),
       {"INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('K02', 'G02')"}},
      // The window ends at each schema change: a schema that does not exist between two that
      // do, a DBO schema redirected to VELMORANT, bookings new and stored on both sides.
      {"schema changes in a window",
       {"VELMORANT", "WERK1"},
       joined({bookings("VELMORANT", 1, 30), bookings("WERK1", 1, 30)}),
       joined({bookings("DBOLAGER", 31, 33), bookings("NOSUCH", 1, 5), bookings("VELMORANT", 1, 32),
               bookings("WERK1", 1, 20), bookings("WERK1", 31, 31), bookings("WERK1", 21, 30),
               bookings("WERK2", 1, 3)}),
       {}},
      // Translations read ahead: a code with a translation, one with two rows, one too long.
      {"translations in a window",
       {"WERK1"},
       bookings("WERK1", 1, 50),
       joined({bookings("WERK1", 1, 20), bookings("WERK1", 21, 30, "K03"),
               bookings("WERK1", 31, 40, "K04"), bookings("WERK1", 41, 55, "K05")}),
       {"INSERT INTO Vkr131FcdUeb (FcdOld, FcdNew) VALUES ('K01', 'G01'), ('K03', 'G03'), "
        "('K04', 'A'), ('K04', 'B'), ('K05', 'TOOLONG')"}},
  };
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    const Outcome embedded = runScenario(scenario, RunBackend::kSqlite);
    const Outcome server = runScenario(scenario, RunBackend::kPostgres);
    EXPECT_EQ(server.exitStatus, embedded.exitStatus);
    EXPECT_EQ(server.out, embedded.out);
    EXPECT_EQ(server.list, embedded.list);
    EXPECT_EQ(server.stored, embedded.stored);
  }
}

// Puts a view in front of WERK1's translation table that does `action` (an SQL expression whose
// value is ignored) when it is asked for the code SPC, and the translation K01 -> G01.
void prepareSpecialCode(const RunSetting& setting, const std::string& action) {
  setting.query("WERK1",
                "ALTER TABLE vkr131fcdueb RENAME TO fcd_rows; "
                "INSERT INTO fcd_rows (FcdOld, FcdNew) VALUES ('K01', 'G01'), ('SPC', 'GSP'); "
                "CREATE VIEW vkr131fcdueb AS SELECT fcdold, fcdnew FROM fcd_rows "
                "WHERE CASE WHEN fcdold = 'SPC' THEN (" +
                    action + ") IS NOT NULL ELSE true END");
}

// What a run says after it read and sorted the file.
std::string afterSorting(const std::string& out) {
  const std::size_t at = out.find("tarVek-Tabelle sortiert.");
  return at == std::string::npos ? "" : out.substr(at);
}

// The bookings that a run shows as written, by employee.
std::set<std::string> writtenPnrs(const std::string& out) {
  std::set<std::string> pnrs;
  for (std::size_t at = out.find(" geschrieben.\n"); at != std::string::npos;
       at = out.find(" geschrieben.\n", at + 1)) {
    const std::size_t line = out.rfind('\n', at);
    const std::string text = out.substr(line == std::string::npos ? 0 : line + 1, at);
    for (int number = 1; number <= 99; ++number) {
      if (text.find(pnrOf(number)) != std::string::npos) pnrs.insert(pnrOf(number));
    }
  }
  return pnrs;
}

// A lookup that gets no answer (the time limit) or whose session the server ends, at each place
// of a window: the run stops at that booking with every booking before it done, as standard
// output, the list and the table show, and nothing after it stored; the rerun stores the rest
// once. A lookup read ahead may run on the server before the insert of a new booking before it:
// a session that ends there fails that insert (may be stored: its day stays listed), and the run
// stops at that booking, as when the session ends at that insert; which one depends on how wide
// the window was, so either stop is taken, with the same checks.
TEST(ReadAheadTest, LookupWithoutAnswerInAWindowStopsAtItsOwnBooking) {
  SKIP_WITHOUT_TEST_SERVER();
  const struct {
    const char* name;
    const char* action;
    bool sessionEnds;
    const char* stop;
  } kFaults[] = {
      {"time limit", "pg_sleep(5)", false,
       "the translation lookup got no answer within the time limit"},
      {"session ended", "pg_terminate_backend(pg_backend_pid())", true,
       "the connection was lost at the translation lookup"},
  };
  for (const auto& fault : kFaults) {
    // Bookings 1..24 are stored; 25..32 are new. The special code at each place from 10 on.
    for (int at : {10, 11, 13, 24, 25, 26, 30}) {
      SCOPED_TRACE(std::string(fault.name) + " at booking " + std::to_string(at));
      RunSetting setting({"WERK1"}, "WERK1", RunBackend::kPostgres);
      prepareSpecialCode(setting, fault.action);
      setting.writeBookings(bookings("WERK1", 1, 24));
      ASSERT_EQ(setting.run().exitStatus, 0);
      std::vector<std::string> lines = bookings("WERK1", 1, 32);
      lines[at - 1] = booking("WERK1", at, "SPC");
      setting.writeBookings(lines);
      ProgramResult stopped =
          runProgram(builtProgram("tarVek"),
                     {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, "",
                     {"TARVEK_STATEMENT_TIMEOUT=1"});
      EXPECT_EQ(stopped.exitStatus, 255) << stopped.err;
      const std::string walked = afterSorting(stopped.out);
      int stop = at;
      const std::size_t stopText = stopped.err.find("stopped at booking ");
      ASSERT_NE(stopText, std::string::npos) << stopped.err;
      const std::string reason = stopped.err.substr(stopText);
      if (fault.sessionEnds &&
          reason.find("the insert failed (sqlcode -3114)") != std::string::npos) {
        stop = std::stoi(reason.substr(std::strlen("stopped at booking ")));
        EXPECT_TRUE(stop >= 25 && stop < at) << reason;
      } else {
        EXPECT_NE(
            reason.find("stopped at booking " + std::to_string(at) + " of the file: " + fault.stop),
            std::string::npos)
            << reason;
      }
      const bool endsBeforeInsert = stop != at;
      // Every booking before it is handled, none from it on.
      for (int number = 1; number <= 32; ++number) {
        const bool shown = walked.find(pnrOf(number)) != std::string::npos;
        EXPECT_EQ(shown, number < stop || (number == stop && endsBeforeInsert))
            << pnrOf(number) << "\n"
            << walked;
      }
      std::set<std::string> expected;
      for (int number = 25; number < stop; ++number) expected.insert(pnrOf(number));
      EXPECT_EQ(writtenPnrs(stopped.out), expected);
      const std::vector<std::string> stored = setting.query(
          "WERK1", "select BchPnr from Vkr321Bch where BchPnr > '00000024' order by 1");
      EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
      const std::string list = readFile(setting.recalcPath());
      for (const std::string& pnr : expected) {
        EXPECT_NE(list.find("WERK1               ," + pnr + ",01.02.2024\r\n"), std::string::npos)
            << pnr << " is stored but not listed";
      }

      setting.query("WERK1", "DELETE FROM fcd_rows WHERE FcdOld = 'SPC'");
      ProgramResult rerun = setting.run();
      EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
      EXPECT_EQ(setting.query("WERK1", "select count(*), count(distinct BchPnr) from Vkr321Bch"),
                std::vector<std::string>{"32|32"});
    }
  }
}

// Another session changes the translation while the run's lookup of booking 30 waits on the
// server: the bookings before it were translated with the old code, those after it, whose lookups
// were sent with it but run after it, with the new one. Each booking gets the translation as it
// stands when its lookup runs on the server, in the order of the file.
TEST(ReadAheadTest, TranslationChangedByAnotherSessionWithinAWindow) {
  SKIP_WITHOUT_TEST_SERVER();
  RunSetting setting({"WERK1"}, "WERK1", RunBackend::kPostgres);
  prepareSpecialCode(setting, "pg_sleep(1)");
  setting.writeBookings(bookings("WERK1", 1, 40));
  ASSERT_EQ(setting.run().exitStatus, 0);
  std::vector<std::string> lines = bookings("WERK1", 1, 40);
  lines[29] = booking("WERK1", 30, "SPC");
  setting.writeBookings(lines);
  ProgramResult run;
  std::thread runner([&] { run = setting.run(); });
  PgTestConnection observer;
  std::vector<PgRow> waiting;
  for (int attempt = 0; attempt < 600 && waiting.empty(); ++attempt) {
    waiting = observer.query(
        "SELECT pid FROM pg_stat_activity WHERE application_name = 'tarVek' AND "
        "datname = current_database() AND wait_event = 'PgSleep'");
    if (waiting.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  setting.query("WERK1", "UPDATE fcd_rows SET FcdNew = 'G02' WHERE FcdOld = 'K01'");
  runner.join();
  ASSERT_EQ(waiting.size(), 1u) << "the run never waited in the lookup";
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  for (int number = 1; number <= 40; ++number) {
    if (number == 30) continue;
    const std::string walked = afterSorting(run.out);
    const std::size_t at = walked.find(pnrOf(number));
    ASSERT_NE(at, std::string::npos) << pnrOf(number);
    const std::size_t code = walked.find("=>  ", at);
    ASSERT_NE(code, std::string::npos);
    EXPECT_EQ(walked.substr(code + 4, 3), number < 30 ? "G01" : "G02") << pnrOf(number);
  }
}

// Killed (SIGKILL) at each send and each receive of a run whose window holds stored and new
// bookings: every stored booking is listed, at most the day of the booking on its way is listed
// without it, and the rerun stores every booking once.
TEST(ReadAheadTest, KilledAtEachSendAndReceiveOfAWindow) {
  SKIP_UNDER_SANITIZERS();
  SKIP_WITHOUT_TEST_SERVER();
  REQUIRE_STRACE();
  const std::string strace = straceProgram();
  // Stored: 1..8 and 11..12; new: 9, 10, 13, 14, and the twin of 9.
  const std::vector<std::string> stored =
      joined({bookings("WERK1", 1, 8), bookings("WERK1", 11, 12)});
  const std::vector<std::string> lines = joined(
      {bookings("WERK1", 1, 9), {booking("WERK1", 9, "K02", "B")}, bookings("WERK1", 10, 14)});
  for (const char* call : {"sendto", "recvfrom"}) {
    bool reachedTheEnd = false;
    for (int n = 1; n < 200 && !reachedTheEnd; ++n) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
      RunSetting setting({"WERK1"}, "WERK1", RunBackend::kPostgres);
      setting.writeBookings(stored);
      ASSERT_EQ(setting.run().exitStatus, 0);
      std::remove(setting.recalcPath().c_str());
      setting.writeBookings(lines);
      ProgramResult killed =
          runProgram(strace,
                     {"-f", "-o", "/dev/null", "-e",
                      std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n),
                      builtProgram("tarVek"), setting.settingsPath(), setting.bookingPath(),
                      setting.recalcPath()},
                     "", {"ASAN_OPTIONS=detect_leaks=0"});
      reachedTheEnd = killed.exitStatus == 0;
      const std::vector<std::string> rows =
          setting.query("WERK1", "select BchPnr from Vkr321Bch order by 1");
      const std::string list = readFile(setting.recalcPath());
      std::set<std::string> newlyStored;
      for (const std::string& pnr : rows) {
        const int number = std::stoi(pnr);
        if (number == 9 || number == 10 || number >= 13) newlyStored.insert(pnr);
      }
      for (const std::string& pnr : newlyStored) {
        EXPECT_NE(list.find("WERK1               ," + pnr + ",01.02.2024\r\n"), std::string::npos)
            << pnr << " is stored but not listed";
      }
      std::size_t listedWithout = 0;
      for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
        const std::string pnr = list.substr(at + 21, 8);
        if (newlyStored.count(pnr) == 0) ++listedWithout;
      }
      EXPECT_LE(listedWithout, 1u) << list;
      EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size())
          << "a booking is stored twice";

      ProgramResult rerun = setting.run();
      EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
      EXPECT_EQ(setting.query("WERK1", "select count(*), count(distinct BchPnr) from Vkr321Bch"),
                std::vector<std::string>{"14|14"});
    }
    EXPECT_TRUE(reachedTheEnd) << call << ": the run was killed at every call tried";
  }
}

}  // namespace
