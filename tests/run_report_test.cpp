// What a run tells the person who runs it on standard error: the summary at its end. Runs
// build/tarVek on real SQLite files.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/run_fixture.h"

namespace {

// The summary's lines in stderr, without the wall-time line (which differs from run to run);
// empty when there is no summary.
std::string summaryOf(const std::string& err) {
  std::size_t start = err.find("tarVek: summary of the run\n");
  if (start == std::string::npos) return "";
  std::string summary;
  for (std::size_t at = start; at < err.size();) {
    std::size_t end = err.find('\n', at);
    std::string line = err.substr(at, end == std::string::npos ? end : end + 1 - at);
    at = end == std::string::npos ? err.size() : end + 1;
    if (line.find("tarVek:   wall time ") == 0) continue;
    if (line.find("tarVek: ") != 0) break;
    summary += line;
  }
  return summary;
}

const std::string kHeading =
    "tarVek: summary of the run\n"
    "tarVek:   schema     read  written  duplicates  translated  not switched  refused (-1)"
    "  failed  not reached\n";

TEST(RunSummaryEndToEndTest, EveryOutcomeOfAMixedFile) {
  RunSetting setting({"VELMORANT", "WERK1"});
  setting.query("WERK1",
                "insert into Vkr131FcdUeb values ('K01', 'G01');"
                "insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values "
                "('00000002', '2024-02-01 00:00:00', '2019-07-01 08:00:00', 100);"
                // A unique key stricter than the booking key (one booking per employee and day)
                // refuses 00000009 at 07:30, which the duplicate check does not find.
                "create unique index OnePerDay on Vkr321Bch (BchPnr, BchVon);"
                "insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values "
                "('00000009', '2024-02-01 00:00:00', '2019-07-01 07:00:00', 1)");
  setting.writeBookings({
      bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "  100", "K01"),  // written
      bookingLine("WERK1", "00000002", "01.02.2024", "08:00", "  100", "K01"),  // duplicate
      bookingLine("WERK1", "00000009", "01.02.2024", "07:30", "1", "X"),        // refused (-1)
      bookingLine("DBO", "00000003", "02.02.2024", "09:00", "1", "P1"),         // written
      bookingLine("NOSUCH", "00000004", "02.02.2024", "09:00", "1", "P1"),      // not switched
      bookingLine("NOSUCH", "00000005", "02.02.2024", "09:00", "1", "P1"),      // not switched
  });
  ProgramResult result = setting.run("T1");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(summaryOf(result.err),
            kHeading +
                "tarVek:   NOSUCH        2        0           0           0             2"
                "             0       0            0\n"
                "tarVek:   VELMORANT     1        1           0           0             0"
                "             0       0            0\n"
                "tarVek:   WERK1         3        1           1           2             0"
                "             1       0            0\n"
                "tarVek:   total         6        2           1           2             2"
                "             1       0            0\n")
      << result.err;
  // The summary comes after everything else that the run writes on standard error.
  EXPECT_EQ(result.err.substr(result.err.size() - 1), "\n");
  EXPECT_NE(result.err.rfind("tarVek:   wall time "), std::string::npos);
}

TEST(RunSummaryEndToEndTest, StopSaysWhereAndWhy) {
  RunSetting setting({"VELMORANT"});
  setting.writeBookings({
      bookingLine("VELMORANT", "00000003", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("VELMORANT", "00000002", "32.01.2024", "07:30", "1", "K01"),
      bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K01"),
      bookingLine("DBO", "00000004", "01.02.2024", "07:30", "1", "K01"),
  });
  ProgramResult result = setting.run("T");
  EXPECT_EQ(result.exitStatus, 255);
  // Sorted: DBO (written as VELMORANT), pnr 1 (written), pnr 2 (stops), pnr 3 (not reached).
  EXPECT_EQ(summaryOf(result.err),
            kHeading +
                "tarVek:   VELMORANT     4        2           0           0             0"
                "             0       1            1\n"
                "tarVek:   total         4        2           0           0             0"
                "             0       1            1\n"
                "tarVek: stopped at booking 2 of the file: the insert failed (sqlcode -1847)\n")
      << result.err;
}

TEST(RunSummaryEndToEndTest, EveryRunThatConnectedHasOne) {
  RunSetting setting({"VELMORANT"});
  // No booking file: the run connects, ends with the closing line and an empty summary.
  ProgramResult missingFile = setting.run();
  EXPECT_EQ(missingFile.exitStatus, 0);
  EXPECT_EQ(summaryOf(missingFile.err),
            "tarVek: summary of the run\n"
            "tarVek:   schema  read  written  duplicates  translated  not switched  refused (-1)"
            "  failed  not reached\n"
            "tarVek:   total      0        0           0           0             0             0"
            "       0            0\n")
      << missingFile.err;

  // A refused connection and a wrong command line have no run to sum up.
  ProgramResult refused = runProgram(
      builtProgram("tarVek"),
      {setting.databaseDir() + "/none.ini", setting.bookingPath(), setting.recalcPath()});
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_EQ(refused.err.find("summary"), std::string::npos) << refused.err;
  ProgramResult usage = runProgram(builtProgram("tarVek"), {"a"});
  EXPECT_EQ(usage.err, "");
}

}  // namespace
