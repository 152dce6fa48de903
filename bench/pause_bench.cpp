// What the machine adds to the pauses before the inserts, without any database: 200 of the
// transfer's own pauses, as a run of 200 new bookings makes them, timed against their floor of
// 200 x 15 ms; and the same with what every durable commit needs at least after its pause, one
// write of 8 KiB to a file and its fdatasync. What a run of new bookings takes beyond the second is
// the run's own work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "bench/pause.h"

namespace {

constexpr int kPauses = 200;

void pauses(benchmark::State& state, bool sync) {
  tightenSleepTimer();
  const double floorSeconds = kPauses * kInsertPauseMs / 1000.0;
  char path[] = "/tmp/tarvek-pause-bench-XXXXXX";
  int file = sync ? mkstemp(path) : -1;
  if (sync && file < 0) {
    state.SkipWithError("cannot create a file in /tmp");
    return;
  }
  static const char page[8192] = {1};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPauses; ++i) {
      pauseBeforeInsert();
      if (sync && (pwrite(file, page, sizeof page, 0) != sizeof page || fdatasync(file) != 0)) {
        state.SkipWithError("write or fdatasync failed");
        break;
      }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.counters["of_floor"] = took.count() / floorSeconds;
  }
  if (sync) {
    close(file);
    unlink(path);
  }
}

void BM_TwoHundredPauses(benchmark::State& state) { pauses(state, false); }
void BM_TwoHundredPausesEachWithASync(benchmark::State& state) { pauses(state, true); }

BENCHMARK(BM_TwoHundredPauses)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_TwoHundredPausesEachWithASync)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
