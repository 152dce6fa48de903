#include "tarvekSQL/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "tarvekSQL/booking_file.h"

namespace {

std::FILE* messageStream = nullptr;

std::FILE* messages() { return messageStream ? messageStream : stdout; }

void putText(const char* text, std::FILE* stream) {
  fwrite_unlocked(text, 1, std::strlen(text), stream);
}

}  // namespace

void setUpConsole() {
  if (!isatty(fileno(stdout))) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

std::FILE* redirectMessages(std::FILE* stream) {
  std::FILE* previous = messages();
  messageStream = stream;
  return previous;
}

void printMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(messages(), format, args);
  va_end(args);
}

void printBookingLine(const BookingRecord& booking, const char* suffix) {
  std::FILE* stream = messages();
  const char* fields[] = {booking.schema,   booking.pnr,      booking.date,      booking.time,
                          booking.funcType, booking.funcCode, booking.costCentre};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i != 0) fwrite_unlocked(", ", 1, 2, stream);
    putText(fields[i], stream);
  }
  putText(suffix, stream);
}

void reportProblem(const char* format, ...) {
  // Keep the order of both streams readable when they go to the same place.
  std::fflush(messages());
  std::fputs("tarVek: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void flushMessages() { std::fflush(messages()); }
