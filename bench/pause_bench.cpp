// The pauses before the inserts alone: 200 of them, as a run of 200 new bookings makes them, timed
// against their floor of 200 x 15 ms. What this takes beyond the floor is the machine's (how late
// it wakes a sleeping thread); what a run of new bookings takes beyond this is the run's own work.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tarvekSQL/transfer.h"

namespace {

void BM_TwoHundredPauses(benchmark::State& state) {
  tightenSleepTimer();
  constexpr int kPauses = 200;
  const double floorSeconds = kPauses * kInsertPauseMs / 1000.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPauses; ++i) pauseBeforeInsert();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.counters["of_floor"] = took.count() / floorSeconds;
  }
}
BENCHMARK(BM_TwoHundredPauses)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
