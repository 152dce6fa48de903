// The recalculation list under a full disk: a file-size limit (RLIMIT_FSIZE, with SIGXFSZ
// ignored, as a disk that fills up answers) lets only part of a line through, or none of it.
#include "tarvekSQL/recalc_list.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/console.h"
#include "gtest/gtest.h"
#include "tarvekSQL/booking_file.h"
#include "tests/support/process.h"

namespace {

template <std::size_t N>
void fill(char (&field)[N], const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

BookingRecord dayOf(const std::string& schema, const std::string& pnr, const std::string& date) {
  BookingRecord booking{};
  fill(booking.schema, schema);
  fill(booking.pnr, pnr);
  fill(booking.date, date);
  return booking;
}

// Appends booking's line in a child process whose files may grow to at most `limit` bytes.
// Returns whether appendListLine was done; the failure as reported on standard error (a pipe,
// which the limit does not reach) goes to *diagnostics.
bool appendUnderLimit(const std::string& listPath, const BookingRecord& booking, rlim_t limit,
                      std::string* diagnostics) {
  int errorPipe[2];
  if (pipe(errorPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errorPipe[1], 2);
    signal(SIGXFSZ, SIG_IGN);
    rlimit size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    std::uint64_t lengthBefore = 0;
    const StepResult appended = appendListLine(listPath.c_str(), booking, &lengthBefore);
    reportFailure(appended);
    std::fflush(stderr);
    _exit(appended.ok() ? 0 : 1);
  }
  close(errorPipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  char buffer[4096];
  diagnostics->clear();
  for (ssize_t n; (n = read(errorPipe[0], buffer, sizeof buffer)) > 0;) {
    diagnostics->append(buffer, static_cast<std::size_t>(n));
  }
  close(errorPipe[0]);
  EXPECT_TRUE(WIFEXITED(status)) << "the append was killed by signal " << WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RecalcListTest, LineThatDoesNotFitIsCutOffAndNamed) {
  const BookingRecord booking = dayOf("WERK1               ", "00000042", "01.02.2024");
  const std::string line = "WERK1               ,00000042,01.02.2024\r\n";
  const std::string earlier = "VELMORANT           ,00000001,01.02.2024\r\n";
  struct Case {
    std::size_t room;  // bytes the limit leaves after the earlier line
    const char* reason;
  } cases[] = {{0, "File too large"},
               {1, "only 1 of 42 bytes written"},
               {20, "only 20 of 42 bytes written"},
               {41, "only 41 of 42 bytes written"}};
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file("tgb.txt"), earlier);
    std::string diagnostics;
    EXPECT_FALSE(
        appendUnderLimit(dir.file("tgb.txt"), booking, earlier.size() + c.room, &diagnostics))
        << c.room;
    // The list ends where the lost line began, so the next line cannot run on from a torn one.
    EXPECT_EQ(readFile(dir.file("tgb.txt")), earlier) << c.room;
    EXPECT_NE(diagnostics.find(c.reason), std::string::npos) << c.room << ": " << diagnostics;
    EXPECT_NE(diagnostics.find("line lost: " + line.substr(0, 40) + "\n"), std::string::npos)
        << c.room << ": " << diagnostics;
  }
}

TEST(RecalcListTest, LineThatFitsExactly) {
  TempDir dir;
  const std::string earlier = "VELMORANT           ,00000001,01.02.2024\r\n";
  writeFile(dir.file("tgb.txt"), earlier);
  const BookingRecord booking = dayOf("WERK1               ", "00000042", "01.02.2024");
  std::string diagnostics;
  EXPECT_TRUE(appendUnderLimit(dir.file("tgb.txt"), booking, 2 * earlier.size(), &diagnostics));
  EXPECT_EQ(readFile(dir.file("tgb.txt")),
            earlier + "WERK1               ,00000042,01.02.2024\r\n");
  EXPECT_EQ(diagnostics, "");
}

// The line of a booking that was not stored goes again, and only that line: a list that has
// changed since is left alone, and a list that is no regular file keeps what it was given.
TEST(RecalcListTest, TakingALineBackCutsOffThatLineAlone) {
  const std::string earlier = "VELMORANT           ,00000001,01.02.2024\r\n";
  const BookingRecord booking = dayOf("WERK1               ", "00000042", "01.02.2024");
  const std::string line = "WERK1               ,00000042,01.02.2024\r\n";
  const struct {
    const char* name;
    std::string appendedAfter;  // written after the line, before it is taken back
    bool takenBack;
  } kCases[] = {
      {"the last line", "", true},
      {"a line after it", "VELMORANT           ,00000003,01.02.2024\r\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string list = dir.file("tgb.txt");
    writeFile(list, earlier);
    std::uint64_t lengthBefore = 0;
    ASSERT_TRUE(appendListLine(list.c_str(), booking, &lengthBefore).ok());
    EXPECT_EQ(lengthBefore, earlier.size());
    writeFile(list, readFile(list) + c.appendedAfter);
    const StepResult taken = takeListLineBack(list.c_str(), booking, lengthBefore);
    EXPECT_EQ(taken.ok(), c.takenBack) << taken.text();
    EXPECT_EQ(readFile(list), c.takenBack ? earlier : earlier + line + c.appendedAfter);
    if (!c.takenBack) {
      EXPECT_NE(taken.text().find("cannot take the line " + line.substr(0, 40)), std::string::npos)
          << taken.text();
    }
  }
  std::uint64_t lengthBefore = 0;
  ASSERT_TRUE(appendListLine("/dev/null", booking, &lengthBefore).ok());
  EXPECT_EQ(lengthBefore, kUnknownListLength);
  EXPECT_TRUE(takeListLineBack("/dev/null", booking, lengthBefore).ok());
}

// A list that was moved away or removed while the run wrote it is not made again by the next line:
// a new list where the old one was would hold the later days alone, where nobody looks for them
// (a spool that moved the file with its list, say). The line fails, naming it, and nothing is made.
TEST(RecalcListTest, AListThatIsGoneIsNotMadeAgain) {
  TempDir dir;
  const std::string list = dir.file("tgb.txt");
  writeFile(list, "");
  const BookingRecord first = dayOf("WERK1               ", "00000041", "01.02.2024");
  const BookingRecord second = dayOf("WERK1               ", "00000042", "01.02.2024");
  std::uint64_t lengthBefore = 0;
  ASSERT_TRUE(appendListLine(list.c_str(), first, &lengthBefore).ok());
  ASSERT_EQ(rename(list.c_str(), dir.file("moved.txt").c_str()), 0);

  const StepResult appended = appendListLine(list.c_str(), second, &lengthBefore);
  EXPECT_FALSE(appended.ok());
  EXPECT_EQ(appended.code(), ENOENT);
  EXPECT_NE(appended.text().find("line lost: WERK1               ,00000042,01.02.2024"),
            std::string::npos)
      << appended.text();
  EXPECT_EQ(access(list.c_str(), F_OK), -1);
  EXPECT_EQ(readFile(dir.file("moved.txt")), "WERK1               ,00000041,01.02.2024\r\n");
}

}  // namespace
