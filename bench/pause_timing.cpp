// The pause before each insert, timed one pause at a time: COUNT of the transfer's own pauses
// (200 unless given), as a run of that many new bookings makes them, with the shortest, mean,
// median, 90th percentile and longest pause against the floor of 15 ms, and all of them against
// COUNT x 15 ms. It needs no benchmark library, so the Windows build has it too and it runs under
// Wine:
//
//   build/pause_timing [COUNT]
//   wine build-windows/pause_timing.exe [COUNT]
//
// Exits with 1 when a pause was shorter than the floor, 2 on a wrong argument.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "bench/pause.h"

int main(int argc, char** argv) {
  long count = 200;
  if (argc > 2 ||
      (argc == 2 && ((count = std::strtol(argv[1], nullptr, 10)) <= 0 || count > 1000000))) {
    std::fprintf(stderr, "usage: pause_timing [COUNT]  (COUNT from 1 to 1000000)\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  using Milliseconds = std::chrono::duration<double, std::milli>;
  tightenSleepTimer();
  std::vector<double> pauses(static_cast<std::size_t>(count));
  const Clock::time_point start = Clock::now();
  for (double& pause : pauses) {
    const Clock::time_point before = Clock::now();
    pauseBeforeInsert();
    pause = Milliseconds(Clock::now() - before).count();
  }
  const double total = Milliseconds(Clock::now() - start).count();

  std::sort(pauses.begin(), pauses.end());
  const std::size_t n = pauses.size();
  const double mean = std::accumulate(pauses.begin(), pauses.end(), 0.0) / static_cast<double>(n);
  const double median = n % 2 == 1 ? pauses[n / 2] : (pauses[n / 2 - 1] + pauses[n / 2]) / 2;
  const double floorMs = kInsertPauseMs;
  const long shorter = std::lower_bound(pauses.begin(), pauses.end(), floorMs) - pauses.begin();
  std::printf("%ld pauses of %d ms: %.3f s, %.3f of their floor of %.3f s\n", count, kInsertPauseMs,
              total / 1000, total / (floorMs * static_cast<double>(count)),
              floorMs * static_cast<double>(count) / 1000);
  std::printf("one pause in ms: shortest %.2f, mean %.2f, median %.2f, 90%% %.2f, longest %.2f\n",
              pauses.front(), mean, median, pauses[n * 9 / 10], pauses.back());
  std::printf("shorter than %d ms: %ld\n", kInsertPauseMs, shorter);
  return shorter == 0 ? 0 : 1;
}
