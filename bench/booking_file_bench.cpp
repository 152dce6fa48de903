// Reading, echoing and sorting a large booking file, in process, with the echo sent to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/console.h"
#include "common/text_file.h"
#include "tarvekSQL/booking_file.h"

namespace {

// A file of count bookings in clock order over several schemas and personnel numbers.
std::string makeBookingFile(int count) {
  std::string path = "/tmp/tarvek-bench-bookings.txt";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const char* schemas[] = {"WERK1               ", "WERK2               ", "VERWALTUNG          ",
                           "DBO                 "};
  // A linear congruential generator with a fixed seed gives the same sequence on every call, so
  // every benchmark reads the same file.
  unsigned state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int i = 0; i < count; ++i) {
    // The day advances every count/60+1 bookings, so the file spans about 60 days; for 1000000
    // bookings, that is every 16667.
    int day = i / (count / 60 + 1);
    // Writes one fixed-width record per line: the schema in 20 characters, an 8-digit personnel
    // number, the date, the time, a function type of 0 to 2 in 5 characters, then "K01KST 100".
    std::fprintf(file, "%s%08u%02d.%02d.2024%02d:%02d%5dK01KST 100\n", schemas[next() % 4],
                 next() % 5000 + 1000, day % 28 + 1, day / 28 % 12 + 1, 6 + i % 16, i % 60,
                 static_cast<int>(next() % 3));
  }
  std::fclose(file);
  return path;
}

void BM_ReadEchoSort(benchmark::State& state) {
  std::string path = makeBookingFile(static_cast<int>(state.range(0)));
  std::FILE* devNull = std::fopen("/dev/null", "wb");
  // Full buffering with 64 KiB keeps the cost of the echoed output small; making the buffer static
  // keeps it off the stack.
  static char buffer[1 << 16];
  std::setvbuf(devNull, buffer, _IOFBF, sizeof buffer);
  // The echo and the sort message go to /dev/null until messages are redirected back to nullptr,
  // which happens before the stream is closed.
  redirectMessages(devNull);
  for (auto _ : state) {
    BookingTable table;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    {
      TextReader reader(file);
      readBookingFile(reader, table, echoBookingRead);
    }
    std::fclose(file);
    sortBookings(table);
    printMessage(kSortedMessage);
    benchmark::DoNotOptimize(table.count());
  }
  redirectMessages(nullptr);
  std::fclose(devNull);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadEchoSort)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state) {
  std::string path = makeBookingFile(static_cast<int>(state.range(0)));
  std::FILE* devNull = std::fopen("/dev/null", "wb");
  redirectMessages(devNull);
  BookingTable original;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  {
    TextReader reader(file);
    readBookingFile(reader, original, echoBookingRead);
  }
  std::fclose(file);
  for (auto _ : state) {
    // Copying the unsorted table is left out of the timing, so only sortBookings and its message
    // are measured.
    state.PauseTiming();
    BookingTable table = original;
    state.ResumeTiming();
    sortBookings(table);
    printMessage(kSortedMessage);
  }
  redirectMessages(nullptr);
  std::fclose(devNull);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sort)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
