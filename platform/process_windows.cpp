// The process of a run on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/internal_windows.h"
#include "platform/process.h"

namespace platform {

void prepareProcess() {
  // A run from a scheduled task has nobody to close a dialog box of a missing drive or library.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Text mode: each LF is written as CR LF, and no other byte is changed (no code page is
  // applied). It is the C runtime's default; this keeps it so whatever the linked defaults say.
  _setmode(_fileno(stdout), _O_TEXT);
  _setmode(_fileno(stderr), _O_TEXT);
}

std::size_t openFileLimit() {
  // SQLite holds its files through Windows handles, of which a process may have millions.
  return 16384;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

namespace {

// Set by the console's handler thread, read by the run.
std::atomic<int> stopRequested{0};

// Ctrl+Break, as stopRequest() names it.
constexpr int kBreakSignal = 21;

}  // namespace

std::string stopEventName(unsigned long processId) {
  return "Local\\tarVek-stop-" + std::to_string(processId);
}

HANDLE stopEvent() {
  static const HANDLE event =
      CreateEventA(nullptr, TRUE, FALSE, stopEventName(GetCurrentProcessId()).c_str());
  return event;
}

namespace {

// Notes a stop request; true for the first.
bool noteRequest(int signal) {
  int none = 0;
  if (!stopRequested.compare_exchange_strong(none, signal)) return false;
  if (stopEvent() != nullptr) SetEvent(stopEvent());
  return true;
}

// Whether the first request was the stop event set by a parent, whose Ctrl+Break (askChildToStop
// sends both) may follow: that one is part of the same request.
std::atomic<bool> requestedByEvent{false};
std::atomic<bool> breakOfEventTaken{false};

}  // namespace

void noteEventRequest() {
  if (noteRequest(kBreakSignal)) requestedByEvent = true;
}

namespace {

BOOL WINAPI noteStopRequest(DWORD event) {
  int signal = event == CTRL_C_EVENT       ? 2
               : event == CTRL_BREAK_EVENT ? kBreakSignal
               : event == CTRL_CLOSE_EVENT ? 1
                                           : 0;
  if (signal == 0) return FALSE;
  if (signal == kBreakSignal && requestedByEvent && !breakOfEventTaken.exchange(true)) return TRUE;
  // The first request is noted; a second one gets the default handling, which ends the process.
  return noteRequest(signal) ? TRUE : FALSE;
}

// Waits for the stop event, which a parent may have set before this process watched for it.
DWORD WINAPI awaitStopEvent(void*) {
  if (WaitForSingleObject(stopEvent(), INFINITE) == WAIT_OBJECT_0) noteEventRequest();
  return 0;
}

}  // namespace

void watchForStopRequests() {
  SetConsoleCtrlHandler(noteStopRequest, TRUE);
  if (stopEvent() != nullptr) {
    HANDLE thread = CreateThread(nullptr, 0, awaitStopEvent, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
  }
}

int stopRequest() { return stopRequested.load(); }

std::string programFolder() {
  char path[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  std::string program(path, length);
  std::size_t separator = program.find_last_of("/\\");
  return separator == std::string::npos ? std::string(".") : program.substr(0, separator);
}

}  // namespace platform
