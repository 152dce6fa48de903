// The clock and the pauses on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <cstdint>
#include <ctime>

#include "platform/clock.h"

// Newer than the headers of some MinGW-w64 releases: a waitable timer with the resolution of the
// system's high-resolution clock instead of the timer tick (Windows 10 1803 and later).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {

void localTimeNow(std::tm* local, long* microseconds) {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // 100-nanosecond units since 1601-01-01.
  std::uint64_t units = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kUnitsTo1970 = 116444736000000000ULL;
  __time64_t seconds = static_cast<__time64_t>((units - kUnitsTo1970) / 10000000ULL);
  *microseconds = static_cast<long>((units / 10) % 1000000);
  _localtime64_s(local, &seconds);
}

namespace {

// The timer of the pauses: a high-resolution waitable timer where Windows has one; else an
// ordinary one, with the system's timer tick shortened to 1 ms for the process.
HANDLE gPauseTimer = nullptr;

LONGLONG counterNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

void preparePauses() {
  if (gPauseTimer != nullptr) return;
  gPauseTimer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS);
  if (gPauseTimer == nullptr) {
    timeBeginPeriod(1);
    gPauseTimer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
}

void pauseMilliseconds(int milliseconds) {
  preparePauses();
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  const LONGLONG end = counterNow() + frequency.QuadPart * milliseconds / 1000;
  // A timer may fire a little early by the performance counter's reckoning: wait again for what is
  // left.
  for (LONGLONG left = end - counterNow(); left > 0; left = end - counterNow()) {
    // Relative due times are negative, in 100-nanosecond units.
    LONGLONG units = left * 10000000 / frequency.QuadPart;
    LARGE_INTEGER due{};
    due.QuadPart = -(units > 0 ? units : 1);
    if (gPauseTimer == nullptr ||
        !SetWaitableTimer(gPauseTimer, &due, 0, nullptr, nullptr, FALSE) ||
        WaitForSingleObject(gPauseTimer, INFINITE) != WAIT_OBJECT_0) {
      Sleep(static_cast<DWORD>((units + 9999) / 10000));
    }
  }
}

}  // namespace platform
