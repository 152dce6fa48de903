// Any bytes as a booking file: reading never fails, and the sort puts every booking read into the
// order of compareBookings exactly once, both from file order (the packed keys) and from any
// other order (the comparison sort).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/console.h"
#include "common/text_file.h"
#include "tarvekSQL/booking_file.h"

namespace {

// The fault is a crash, so that libFuzzer keeps the input.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "booking file fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static std::FILE* const devNull = std::fopen("/dev/null", "w");
  redirectMessages(devNull);
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<char> bytes(text, text + size);
  bytes.push_back('\0');  // fmemopen wants a buffer of at least one byte
  std::FILE* input = fmemopen(bytes.data(), size == 0 ? 1 : size, "rb");
  if (input == nullptr) return 0;
  if (size == 0) std::fgetc(input);  // the one byte of room is not part of the file

  // The diagnostics of cut cost centres go to standard error, where they would bury the
  // fuzzer's own report; they are silenced while the file is read.
  static const int devNullFd = open("/dev/null", O_WRONLY);
  const int savedStderr = dup(STDERR_FILENO);
  dup2(devNullFd, STDERR_FILENO);
  BookingTable table;
  {
    // The reader's buffer is 64 KiB: too much for the fuzzer's stack.
    auto reader = std::make_unique<TextReader>(input);
    readBookingFile(*reader, table, echoBookingRead);
  }
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  std::fclose(input);
  for (std::size_t i = 0; i < table.count(); ++i) {
    const BookingRecord& booking = table[i];
    require(booking.seqNo == static_cast<int32_t>(i) + 1, "bookings are numbered in file order");
    require(std::memchr(booking.costCentre, '\0', sizeof booking.costCentre) != nullptr,
            "cost centre terminated");
  }

  sortBookings(table);
  const std::size_t count = table.records().size();
  require(table.count() == count, "the order holds every record");
  std::vector<bool> seen(count, false);
  for (uint32_t position : table.order()) {
    require(position < count && !seen[position], "every booking comes out once");
    seen[position] = true;
  }
  for (std::size_t i = 1; i < table.count(); ++i) {
    require(compareBookings(table[i - 1], table[i]) < 0, "the order of compareBookings");
    require(compareBookings(table[i], table[i - 1]) > 0, "compareBookings is antisymmetric");
  }

  // The same bookings appended backwards take the other way through sortBookings.
  BookingTable backwards;
  backwards.reserve(count);
  for (std::size_t i = count; i-- > 0;) backwards.appendZeroed() = table.records()[i];
  sortBookings(backwards);
  require(backwards.count() == table.count(), "the order holds every record");
  for (std::size_t i = 0; i < table.count(); ++i) {
    require(backwards[i].seqNo == table[i].seqNo, "both ways give one order");
  }
  return 0;
}
