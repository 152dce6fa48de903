// What a run tells the person who runs it on standard error: the progress line while it works
// (only on a terminal) and the summary at its end. Runs build/tarVek on real SQLite files.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/version.h"
#include "gtest/gtest.h"
#include "tests/support/run_fixture.h"

namespace {

// The summary's lines in stderr, without the wall-time line (which differs from run to run);
// empty when there is no summary.
std::string summaryOf(const std::string& err) {
  std::size_t start = err.find("tarVek: summary of the run");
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

// The heading names the version of the program that made the run.
const std::string kSummaryLine =
    "tarVek: summary of the run of tarVek " + std::string(tarvekVersion()) + "\n";
const std::string kHeading =
    kSummaryLine +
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
  EXPECT_EQ(
      summaryOf(missingFile.err),
      kSummaryLine +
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

// ---------------------------------------------------------------------------------------------
// The progress line.

struct TerminalRun {
  int exitStatus = -1;
  std::string out;       // standard output, a pipe
  std::string terminal;  // what standard error, a pseudo-terminal, received
};

// Runs program with standard error on a pseudo-terminal of `columns` columns and standard output
// on a pipe.
TerminalRun runWithTerminalStderr(const std::string& program, const std::vector<std::string>& args,
                                  unsigned short columns) {
  TerminalRun result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  winsize window{};
  window.ws_row = 24;
  window.ws_col = columns;
  ioctl(slave, TIOCSWINSZ, &window);
  int outPipe[2];
  if (slave < 0 || pipe(outPipe) != 0) {
    ADD_FAILURE() << "cannot open the terminal or a pipe";
    return result;
  }
  StartOptions options;
  options.paths[0] = "/dev/null";
  options.descriptors[1] = outPipe[1];
  options.descriptors[2] = slave;
  options.closed = {outPipe[0], master};
  pid_t pid = startProgram(program, args, options);
  close(outPipe[1]);
  close(slave);
  if (pid < 0) {
    close(outPipe[0]);
    close(master);
    return result;
  }
  bool outOpen = true, terminalOpen = true;
  char buffer[4096];
  while (outOpen || terminalOpen) {
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {terminalOpen ? master : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.terminal).append(buffer, static_cast<std::size_t>(n));
      } else {
        // The terminal reports EIO once the program's end has closed its last descriptor.
        (i == 0 ? outOpen : terminalOpen) = false;
      }
    }
  }
  close(outPipe[0]);
  close(master);
  result.exitStatus = waitForProgram(pid);
  return result;
}

// The lines that a terminal shows after receiving bytes: a carriage return goes back to the start
// of the line, "ESC [ K" erases from the cursor to the end of the line, a line feed ends the line.
// The last line is included even when it is empty.
std::vector<std::string> screenLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  lines.push_back(line);
  return lines;
}

std::vector<std::string> withoutWallTime(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (line.find("tarVek:   wall time ") == 0) line = "tarVek:   wall time";
  }
  return lines;
}

// The texts drawn on the status line: what follows each carriage return that is not part of a
// line end, up to the erase.
std::vector<std::string> statusTexts(const std::string& terminal) {
  std::vector<std::string> texts;
  for (std::size_t at = terminal.find('\r'); at != std::string::npos;
       at = terminal.find('\r', at + 1)) {
    std::size_t erase = terminal.find("\x1b[K", at);
    if (erase == std::string::npos || terminal.compare(at, 2, "\r\n") == 0) continue;
    if (terminal.find('\n', at) < erase) continue;
    if (erase > at + 1) texts.push_back(terminal.substr(at + 1, erase - at - 1));
  }
  return texts;
}

// A run that takes more than one redraw interval, with diagnostics on standard error in the middle
// of it: 40 new bookings, one refused at the insert, and a schema that does not exist.
std::vector<std::string> progressBookings(const RunSetting& setting) {
  // A unique key stricter than the booking key (one booking per employee and day) refuses
  // 99999999 at 07:30, which the duplicate check does not find.
  setting.query("VELMORANT",
                "create unique index OnePerDay on Vkr321Bch (BchPnr, BchVon);"
                "insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values "
                "('99999999', '2024-02-01 00:00:00', '2019-07-01 07:00:00', 1)");
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    char pnr[9];
    std::snprintf(pnr, sizeof pnr, "%08d", i);
    lines.push_back(bookingLine("VELMORANT", pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  lines.push_back(bookingLine("VELMORANT", "99999999", "01.02.2024", "07:30", "1", "K01"));
  lines.push_back(bookingLine("ZZZ", "00000001", "01.02.2024", "07:30", "1", "K01"));
  lines.push_back(bookingLine("ZZZ", "00000002", "01.02.2024", "07:30", "1", "K01"));
  return lines;
}

TEST(ProgressLineTest, StandardOutputIsTheSameWithAndWithoutIt) {
  RunSetting onTerminal({"VELMORANT"});
  RunSetting redirected({"VELMORANT"});
  onTerminal.writeBookings(progressBookings(onTerminal));
  redirected.writeBookings(progressBookings(redirected));

  TerminalRun shown = runWithTerminalStderr(
      builtProgram("tarVek"),
      {onTerminal.settingsPath(), onTerminal.bookingPath(), onTerminal.recalcPath(), "T"}, 200);
  ProgramResult plain = redirected.run("T");

  EXPECT_EQ(shown.exitStatus, 0);
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(shown.out, plain.out);
  EXPECT_EQ(readFile(onTerminal.recalcPath()), readFile(redirected.recalcPath()));

  // On the terminal the line was drawn, first with no booking handled, later with some.
  std::vector<std::string> drawn = statusTexts(shown.terminal);
  ASSERT_GE(drawn.size(), 2u) << shown.terminal;
  EXPECT_EQ(drawn.front(), "0/43, 0 written, 0 duplicates, 0 not stored, 0:00 elapsed");
  EXPECT_NE(drawn.back().find(" left"), std::string::npos) << drawn.back();
  // Once every diagnostic and the end have cleared it, the screen holds exactly the lines that a
  // redirected standard error receives, and no half line is left.
  // (The diagnostics name the files of each run's own folder.)
  std::string terminal = shown.terminal;
  const std::string shownFolder = onTerminal.databaseDir(), plainFolder = redirected.databaseDir();
  for (std::size_t at = terminal.find(shownFolder); at != std::string::npos;
       at = terminal.find(shownFolder, at + plainFolder.size())) {
    terminal.replace(at, shownFolder.size(), plainFolder);
  }
  std::vector<std::string> expected = withoutWallTime(screenLines(plain.err));
  EXPECT_EQ(withoutWallTime(screenLines(terminal)), expected) << shown.terminal;
  EXPECT_GE(expected.size(), 8u);
  EXPECT_EQ(expected.back(), "");
  // Redirected, standard error gets no control characters.
  EXPECT_EQ(plain.err.find_first_of("\r\x1b"), std::string::npos) << plain.err;
}

TEST(ProgressLineTest, NeverWiderThanTheTerminal) {
  RunSetting setting({"VELMORANT"});
  setting.writeBookings(progressBookings(setting));
  TerminalRun shown = runWithTerminalStderr(
      builtProgram("tarVek"), {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()},
      30);
  EXPECT_EQ(shown.exitStatus, 0);
  std::vector<std::string> drawn = statusTexts(shown.terminal);
  ASSERT_FALSE(drawn.empty()) << shown.terminal;
  for (const std::string& text : drawn) EXPECT_LE(text.size(), 29u) << text;
  EXPECT_EQ(drawn.front(), "0/43, 0 written, 0 duplicates");
}

}  // namespace
