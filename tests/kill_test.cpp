// A run killed (SIGKILL) at each point between a booking's list line, its insert and its commit,
// then run again. Right after the kill and after the rerun, every stored booking's employee-day
// is in the recalculation list that the recalculation would still read, and after the rerun every
// booking is stored exactly once.
//
// On the embedded database the killed run goes through runTarvek in a child process, with the
// scripted backend in front of real SQLite files; the scripted backend kills the child at the
// chosen statement. On PostgreSQL, where a booking's statements travel together, the built program
// is killed at each of its sends and receives and at each write of its list, by strace's fault
// injection. The rerun is the built program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/console.h"
#include "gtest/gtest.h"
#include "tarvekSQL/run_frame.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_fixture.h"
#include "tests/support/scripted_backend.h"

namespace {

// Runs tarVek in a child process with the scripted answers; returns the child's wait status.
int runInChild(const RunSetting& setting, const std::vector<ScriptedAnswer>& answers) {
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    installScriptedBackend(answers);
    int status = runInProcess(setting).status;
    _exit(status == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The bookings of the file: two of one employee-day, then one each of three other days.
std::vector<std::string> bookings() {
  return {bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01"),
          bookingLine("VELMORANT", "00000001", "01.02.2024", "12:00", "2", "K01"),
          bookingLine("VELMORANT", "00000002", "01.02.2024", "07:30", "1", "K01"),
          bookingLine("VELMORANT", "00000003", "02.02.2024", "07:30", "1", "K01"),
          bookingLine("VELMORANT", "00000003", "03.02.2024", "07:30", "1", "K01")};
}

// Every stored booking's employee-day has a line in the list. Returns how many bookings are
// stored, and fails the test when one is stored twice.
std::size_t checkStoredAreListed(const RunSetting& setting, const std::string& when) {
  std::string list = readFile(setting.recalcPath());
  std::vector<std::string> rows =
      setting.query("VELMORANT",
                    "select BchPnr, strftime('%d.%m.%Y', BchVon), substr(BchUhr, 12, 5) "
                    "from Vkr321Bch");
  std::set<std::string> distinct(rows.begin(), rows.end());
  EXPECT_EQ(distinct.size(), rows.size()) << when << ": a booking is stored twice";
  for (const std::string& row : rows) {
    std::string pnr = row.substr(0, 8);
    std::string date = row.substr(9, 10);
    EXPECT_NE(list.find("VELMORANT           ," + pnr + "," + date + "\r\n"), std::string::npos)
        << when << ": " << row << " is stored but not listed";
  }
  return rows.size();
}

TEST(KillTest, KilledBetweenInsertListLineAndCommitThenRunAgain) {
  struct Point {
    const char* name;
    const char* statementId;
    ScriptedAction action;
  } points[] = {
      {"after the list line, before the insert", "tarvekSQL.insertBooking",
       ScriptedAction::KillBefore},
      {"after the list line and the insert, before the commit", "tarvekSQL.insertBooking",
       ScriptedAction::KillAfter},
      {"after the list line, at the commit", "SQLHlp.commit", ScriptedAction::KillBefore},
      {"after the commit, before the written line", "SQLHlp.commit", ScriptedAction::KillAfter},
  };
  const std::vector<std::string> lines = bookings();
  for (const Point& point : points) {
    for (int call = 1; call <= static_cast<int>(lines.size()); ++call) {
      std::string when = std::string(point.name) + ", booking " + std::to_string(call);
      RunSetting setting({"VELMORANT"});
      setting.writeBookings(lines);
      int status = runInChild(setting, {{point.statementId, call, call, 0, point.action}});
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when;
      std::size_t storedAtKill = checkStoredAreListed(setting, when + ", killed");
      // The commit of the booking at hand ran only when the kill came after it.
      bool committed = point.action == ScriptedAction::KillAfter &&
                       std::string(point.statementId) == "SQLHlp.commit";
      EXPECT_EQ(storedAtKill, static_cast<std::size_t>(committed ? call : call - 1)) << when;

      ProgramResult rerun = setting.run();
      EXPECT_EQ(rerun.exitStatus, 0) << when << "\n" << rerun.err;
      EXPECT_NE(rerun.err.find("did not finish"), std::string::npos) << when << "\n" << rerun.err;
      // The bookings stored before the kill are duplicates now; the others are written.
      for (std::size_t i = 0; i < lines.size(); ++i) {
        bool written =
            rerun.out.find(printedFields(lines[i]) + " geschrieben.\n") != std::string::npos;
        EXPECT_EQ(written, i >= storedAtKill) << when << ", booking " << i + 1;
      }
      EXPECT_EQ(countOf(rerun.out, "existiert schon \n"), storedAtKill) << when;
      EXPECT_EQ(rerun.out.substr(rerun.out.size() - 16), "tarVek: Fertig.\n") << when;
      EXPECT_EQ(checkStoredAreListed(setting, when + ", rerun"), lines.size()) << when;
    }
  }
}

// The bookings of a PostgreSQL schema, as "pnr|dd.mm.yyyy|hh:mi", one row each.
std::vector<std::string> storedOnPostgres(const RunSetting& setting) {
  return setting.query("VELMORANT",
                       "select BchPnr, to_char(BchVon, 'DD.MM.YYYY'), to_char(BchUhr, 'HH24:MI') "
                       "from Vkr321Bch order by 1, 2, 3");
}

TEST(KillTest, KilledAtEachRoundTripOnPostgresThenRunAgain) {
  SKIP_UNDER_SANITIZERS();
  SKIP_WITHOUT_TEST_SERVER();
  REQUIRE_STRACE();
  const std::string strace = straceProgram();
  const std::vector<std::string> lines = bookings();
  // The system calls at which the run is killed: before each send of a round trip, before each
  // receive of one (the server has the statements then, and may have committed), and before each
  // write of the list.
  const struct {
    const char* name;
    const char* call;
    bool onList;
  } kSteps[] = {{"send", "sendto", false}, {"receive", "recvfrom", false}, {"list", "write", true}};
  for (const auto& step : kSteps) {
    bool reachedTheEnd = false;
    for (int n = 1; n < 80 && !reachedTheEnd; ++n) {
      const std::string when = std::string("killed at ") + step.name + " " + std::to_string(n);
      SCOPED_TRACE(when);
      RunSetting setting({"VELMORANT"}, "VELMORANT", RunBackend::kPostgres);
      setting.writeBookings(lines);
      std::vector<std::string> arguments = {"-f", "-o", "/dev/null"};
      if (step.onList) arguments.insert(arguments.end(), {"-P", setting.recalcPath()});
      arguments.insert(
          arguments.end(),
          {"-e", std::string("inject=") + step.call + ":signal=SIGKILL:when=" + std::to_string(n),
           builtProgram("tarVek"), setting.settingsPath(), setting.bookingPath(),
           setting.recalcPath()});
      ProgramResult killed = runProgram(strace, arguments, "", {"ASAN_OPTIONS=detect_leaks=0"});
      reachedTheEnd = killed.exitStatus == 0;
      // Every stored booking is listed; at most the one day whose booking was on its way when the
      // kill came is listed without it.
      const std::vector<std::string> stored = storedOnPostgres(setting);
      const std::string list = readFile(setting.recalcPath());
      std::set<std::string> storedDays;
      for (const std::string& row : stored) {
        const std::string line =
            "VELMORANT           ," + row.substr(0, 8) + "," + row.substr(9, 10) + "\r\n";
        storedDays.insert(line);
        EXPECT_NE(list.find(line), std::string::npos) << row << " is stored but not listed";
      }
      std::size_t listedWithout = 0;
      for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
        if (storedDays.count(list.substr(at, list.find('\n', at) + 1 - at)) == 0) ++listedWithout;
      }
      EXPECT_LE(listedWithout, 1u) << list;
      // A run that finished (its mark is gone; a kill at its very end) handed its list on: the
      // rerun's list starts afresh.
      const bool finished = access((setting.recalcPath() + ".run").c_str(), F_OK) != 0;

      ProgramResult rerun = setting.run();
      EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
      const std::vector<std::string> all = storedOnPostgres(setting);
      EXPECT_EQ(all.size(), lines.size());
      EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size())
          << "a booking is stored twice";
      const std::string listAfter = readFile(setting.recalcPath());
      for (const std::string& row : finished ? std::vector<std::string>() : all) {
        EXPECT_NE(listAfter.find("VELMORANT           ," + row.substr(0, 8) + "," +
                                 row.substr(9, 10) + "\r\n"),
                  std::string::npos)
            << row << " is stored but not listed after the rerun";
      }
    }
    EXPECT_TRUE(reachedTheEnd) << step.name << ": the run was killed at every call tried";
  }
}

}  // namespace
