// A run killed (SIGKILL) at each point between a booking's insert, its list line and its commit,
// then run again. Right after the kill and after the rerun, every stored booking's employee-day
// is in the recalculation list that the recalculation would still read, and after the rerun every
// booking is stored exactly once.
//
// The killed run goes through runTarvek in a child process, with the scripted backend in front
// of real SQLite files; the scripted backend kills the child at the chosen statement. The rerun is
// the built program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "common/console.h"
#include "gtest/gtest.h"
#include "tarvekSQL/run_frame.h"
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
      {"after the insert, before the list line", "tarvekSQL.insertBooking",
       ScriptedAction::KillAfter},
      {"after the list line, before the commit", "SQLHlp.commit", ScriptedAction::KillBefore},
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

}  // namespace
