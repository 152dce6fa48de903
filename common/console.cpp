#include "common/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

std::FILE* messageStream = nullptr;
const char* diagnosticPrefix = "tarVek: ";

std::FILE* messages() { return messageStream ? messageStream : stdout; }

// The status line: allowed when standard error is a terminal; shown while a text stands on it; in
// the way of standard output when that is a terminal too.
bool statusEnabled = false;
bool statusShown = false;
bool outputOnScreen = false;

void clearStatusBeforeOutput() {
  if (statusShown && outputOnScreen) clearStatusLine();
}

}  // namespace

void setUpConsole() {
  outputOnScreen = platform::isTerminal(stdout);
  if (!outputOnScreen) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
  statusEnabled = platform::isTerminal(stderr) && platform::prepareStatusLine(stderr);
}

std::FILE* redirectMessages(std::FILE* stream) {
  std::FILE* previous = messages();
  messageStream = stream;
  return previous;
}

void printMessage(const char* format, ...) {
  clearStatusBeforeOutput();
  va_list args;
  va_start(args, format);
  std::vfprintf(messages(), format, args);
  va_end(args);
}

void writeMessageBytes(const char* text, std::size_t length) {
  clearStatusBeforeOutput();
  platform::writeUnlocked(text, length, messages());
}

void reportProblem(const char* format, ...) {
  // Keep the order of both streams readable when they go to the same place.
  std::fflush(messages());
  clearStatusLine();
  std::fputs(diagnosticPrefix, stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void reportFailure(const StepResult& result) {
  if (!result.ok()) reportProblem("%s", result.text().c_str());
}

void writeDiagnosticText(const char* text) {
  std::fflush(messages());
  clearStatusLine();
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void setDiagnosticPrefix(const char* prefix) { diagnosticPrefix = prefix; }

void flushMessages() { std::fflush(messages()); }

bool statusLineEnabled() { return statusEnabled; }

void showStatusLine(const char* text) {
  if (!statusEnabled) return;
  std::size_t width = platform::terminalWidth(stderr);
  if (width <= 1) width = 80;
  // A line as wide as the terminal would move the cursor to the next line on some terminals.
  std::size_t length = std::min(std::strlen(text), width - 1);
  // One write, so that the terminal never shows the line half drawn.
  const std::string line = "\r" + std::string(text, length) + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  statusShown = true;
}

void clearStatusLine() {
  if (!statusShown) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  statusShown = false;
}
