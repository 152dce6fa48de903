// The console on POSIX systems: a terminal.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "platform/terminal.h"

namespace platform {

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)); }

bool prepareStatusLine(std::FILE* stream) { return isTerminal(stream); }

std::size_t terminalWidth(std::FILE* stream) {
  winsize window{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &window) != 0) return 0;
  return window.ws_col;
}

std::size_t writeUnlocked(const void* bytes, std::size_t size, std::FILE* stream) {
  return fwrite_unlocked(bytes, 1, size, stream);
}

namespace {

struct termios gSavedTerminal;
volatile sig_atomic_t gEchoOff = 0;

void restoreEchoAndReraise(int signalNumber) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

bool withoutEcho(const std::function<bool()>& readLine) {
  if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return false;
  struct termios quiet = gSavedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the Enter key still moves to the next line
  struct sigaction restore = {};
  restore.sa_handler = restoreEchoAndReraise;
  struct sigaction previous[3];
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &restore, &previous[i]);
  gEchoOff = 1;
  bool read = false;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
    read = readLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
  }
  gEchoOff = 0;
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous[i], nullptr);
  return read;
}

}  // namespace platform
