#include "tarvekSQL/booking_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "tarvekSQL/console.h"
#include "tarvekSQL/text_file.h"

BookingRecord& BookingTable::appendZeroed() { return records_.emplace_back(BookingRecord{}); }

std::size_t readRestOfLine(TextReader& file, char* out) {
  std::size_t length = 0;
  for (;;) {
    int c = file.get();
    if (c == EOF || c == '\n') break;
    // The byte that would be the 501st is consumed and lost; the rest of the line stays unread and
    // becomes the start of the next booking.
    if (length == kMaxRestOfLine) break;
    out[length++] = static_cast<char>(c);
  }
  out[length] = '\0';
  return length;
}

namespace {

// Reads width bytes of a fixed field. Running into the end of the text leaves the field short.
std::size_t readField(TextReader& file, char* field, std::size_t width) {
  return file.read(field, width);
}

// A booking takes at least 52 bytes of the file (51 fixed bytes and a line end), except a last one
// cut short by the end of the file, so this bounds the number of bookings and the table never has
// to move while it is filled.
std::size_t bookingCountBound(std::FILE* file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::size_t>(info.st_size) / 52 + 1;
}

}  // namespace

void readBookingFile(TextReader& file, BookingTable& table) {
  if (std::size_t bound = bookingCountBound(file.stream())) table.records().reserve(bound);
  int32_t counter = 0;
  char rest[kMaxRestOfLine + 1];
  for (;;) {
    BookingRecord& booking = table.appendZeroed();
    if (readField(file, booking.schema, 20) < 20) {
      // A tail of fewer than 20 bytes is no booking; its bytes are dropped.
      table.removeLast();
      return;
    }
    readField(file, booking.pnr, 8);
    readField(file, booking.date, 10);
    readField(file, booking.time, 5);
    readField(file, booking.funcType, 5);
    readField(file, booking.funcCode, 3);
    readRestOfLine(file, rest);
    booking.seqNo = ++counter;
    std::size_t restLength = std::strlen(rest);
    if (restLength > sizeof booking.costCentre - 1) {
      restLength = sizeof booking.costCentre - 1;
      reportProblem("booking %d: cost centre of %zu characters cut to %zu", booking.seqNo,
                    std::strlen(rest), restLength);
    }
    std::memcpy(booking.costCentre, rest, restLength);
    printBookingLine(booking, " eingelesen.\n");
  }
}

namespace {

// Compares two NUL-terminated texts as unsigned bytes; the shorter prefix comes first.
int compareTexts(const char* a, const char* b) {
  // strcmp compares as unsigned char, which is what the order requires.
  return std::strcmp(a, b);
}

// The date key yyyymmdd: positions 7-10, 4-5 and 1-2 of dd.mm.yyyy, ending at the first NUL.
void dateKey(const char* date, char key[9]) {
  static constexpr int kPositions[8] = {6, 7, 8, 9, 3, 4, 0, 1};
  for (int i = 0; i < 8; ++i) key[i] = date[kPositions[i]];
  key[8] = '\0';
}

}  // namespace

int compareBookings(const BookingRecord& a, const BookingRecord& b) {
  if (int c = compareTexts(a.schema, b.schema)) return c;
  if (int c = compareTexts(a.pnr, b.pnr)) return c;
  char keyA[9], keyB[9];
  dateKey(a.date, keyA);
  dateKey(b.date, keyB);
  if (int c = compareTexts(keyA, keyB)) return c;
  if (int c = compareTexts(a.time, b.time)) return c;
  return (a.seqNo > b.seqNo) - (a.seqNo < b.seqNo);
}

void sortBookings(BookingTable& table) {
  std::sort(table.begin(), table.end(), [](const BookingRecord& a, const BookingRecord& b) {
    return compareBookings(a, b) < 0;
  });
  printMessage("tarVek-Tabelle sortiert.\n");
}
