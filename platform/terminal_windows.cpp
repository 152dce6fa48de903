// The console on Windows.
#include <windows.h>

#include <cstdio>
#include <functional>

#include "platform/internal_windows.h"
#include "platform/terminal.h"

namespace platform {

bool isTerminal(std::FILE* stream) {
  // _isatty is true for any character device, the NUL device among them; a console has a mode.
  DWORD mode = 0;
  return GetConsoleMode(streamHandle(stream), &mode);
}

bool prepareStatusLine(std::FILE* stream) {
  HANDLE console = streamHandle(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t terminalWidth(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(streamHandle(stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::size_t writeUnlocked(const void* bytes, std::size_t size, std::FILE* stream) {
  return std::fwrite(bytes, 1, size, stream);
}

namespace {

HANDLE gEchoConsole = nullptr;
DWORD gSavedConsoleMode = 0;

// Ctrl+C or closing the window while the echo is off: the echo comes back first.
BOOL WINAPI restoreEcho(DWORD) {
  if (gEchoConsole != nullptr) SetConsoleMode(gEchoConsole, gSavedConsoleMode);
  return FALSE;
}

}  // namespace

bool withoutEcho(const std::function<bool()>& readLine) {
  HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  gSavedConsoleMode = mode;
  gEchoConsole = console;
  SetConsoleCtrlHandler(restoreEcho, TRUE);
  bool read = false;
  if (SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    read = readLine();
    SetConsoleMode(console, mode);
    // The Enter key was not echoed either.
    std::fputc('\n', stderr);
  }
  gEchoConsole = nullptr;
  SetConsoleCtrlHandler(restoreEcho, FALSE);
  return read;
}

}  // namespace platform
