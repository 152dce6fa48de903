// The booking file and the booking order.
//
// A booking file holds one booking per line in fixed-width fields without separators:
//   offset  0, 20 bytes  schema
//   offset 20,  8 bytes  personnel number
//   offset 28, 10 bytes  date, dd.mm.yyyy
//   offset 38,  5 bytes  time, hh:mi
//   offset 43,  5 bytes  function type
//   offset 48,  3 bytes  function code
//   offset 51, the rest of the line (at most 500 bytes are read): cost centre
// The six fixed fields are read by byte count, not by line, so a line shorter than 51 bytes runs
// on into the next line; the text-mode rules of TextReader apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/large_block_allocator.h"
#include "common/step_result.h"

class TextReader;

// One booking: fixed-capacity NUL-terminated text fields holding the bytes exactly as read.
struct BookingRecord {
  char schema[21];
  char pnr[9];
  char date[11];
  char time[6];
  char funcType[6];
  char funcCode[4];
  char costCentre[31];
  int32_t seqNo;
};

// The run's bookings, filled once, sorted once, walked once. The records stay where they were read;
// the table's order is kept beside them, so sorting a million bookings moves 4-byte positions, not
// 92-byte records.
class BookingTable {
 public:
  using Records = std::vector<BookingRecord, LargeBlockAllocator<BookingRecord>>;
  using Order = std::vector<uint32_t, LargeBlockAllocator<uint32_t>>;

  std::size_t count() const { return order_.size(); }
  // The booking at position index of the table's order.
  BookingRecord& operator[](std::size_t index) { return records_[order_[index]]; }
  const BookingRecord& operator[](std::size_t index) const { return records_[order_[index]]; }

  // Appends a zeroed record at the end of the order and returns it.
  BookingRecord& appendZeroed();
  // Appends a copy of record at the end of the order and returns it.
  BookingRecord& append(const BookingRecord& record);
  // Makes room for count records, so that filling the table never moves it.
  void reserve(std::size_t count);

  // The records in the order they were appended, and the table's order over them.
  const Records& records() const { return records_; }
  Order& order() { return order_; }

 private:
  Records records_;
  Order order_;
};

// The longest rest of line that readRestOfLine delivers; the byte after it is lost.
constexpr std::size_t kMaxRestOfLine = 500;

// Called with each booking as it is read, in file order: the run echoes it.
using BookingEcho = void (*)(const BookingRecord& booking);

// How a booking file ended.
struct BookingFileEnd {
  // The last line has no line end and is shorter than a booking's fixed fields (51 bytes): a
  // collector may be writing it still, so its booking (if it gave one) may have wrong fields.
  bool lastLineCut = false;
};

// The line that names a booking file whose last line is cut short (BookingFileEnd::lastLineCut).
constexpr char kLastLineCutText[] =
    "the last line has no line end and is shorter than a booking: the file may still be being "
    "written";

// Names on standard error a booking file whose last line is cut short: "the booking file PATH: "
// and kLastLineCutText, as the run and the dry run say it when they read one.
void reportLastLineCut(const char* bookingPath);

// The line of the summary (and of the dry run's list) for it, without its line end:
// "booking file: " and kLastLineCutText.
std::string lastLineCutLine();

// Reads the file from its current position to its end into table (appending), handing each
// booking to echo when one is given. A tail of fewer than 20 bytes gives no booking. A rest of
// line longer than 30 bytes is cut to 30 for costCentre, with a line on standard error that names
// the booking. Returns how the file ended.
BookingFileEnd readBookingFile(TextReader& file, BookingTable& table, BookingEcho echo);

// The run's echo of a booking read: "%s, %s, %s, %s, %s, %s, %s eingelesen.\n".
void echoBookingRead(const BookingRecord& booking);

// Writes the seven booking fields as "%s, %s, %s, %s, %s, %s, %s" followed by suffix on standard
// output (common/console.h); the fast path for the echo and the written line.
void printBookingLine(const BookingRecord& booking, const char* suffix);

// The schema that a booking is transferred into: "VELMORANT" and 11 blanks for a schema that
// begins with "DBO" (case matters), otherwise the booking's own schema.
const char* transferSchemaOf(const BookingRecord& booking);

// Reads the rest of the current line into out (room for kMaxRestOfLine + 1 bytes) and returns the
// number of bytes stored. The line feed is consumed and not kept; in a line longer than 500 bytes
// the 501st byte is consumed and lost and the rest of the line stays unread. out is NUL-terminated
// after the bytes stored (which may themselves hold NUL bytes).
std::size_t readRestOfLine(TextReader& file, char* out);

// Negative when a comes before b, positive when after, zero only for the same booking: schema, pnr,
// the date key yyyymmdd (positions 7-10, 4-5, 1-2 of date), time, then seqNo. Texts compare as
// unsigned bytes, a prefix first.
int compareBookings(const BookingRecord& a, const BookingRecord& b);

// Sorts the table into the order of compareBookings. Prints nothing: the run prints
// kSortedMessage after it.
constexpr char kSortedMessage[] = "tarVek-Tabelle sortiert.\n";
void sortBookings(BookingTable& table);

// What reading a booking file from its path came to (readAndSortBookingFile).
struct BookingFileRead {
  // Done, or why not: the file could not be opened (its errno value), a read error, or no memory
  // for its bookings (ENOMEM).
  StepResult result;
  // The failure leaves nothing to transfer, as an empty file would, so a run goes on and ends
  // normally: the file cannot be opened (missing, no right to read it) or is a folder. Any other
  // failure stops a run before the transfer: the file may hold bookings that a run ending normally
  // would have them taken as transferred (no descriptor left, a read error part way, no memory).
  bool holdsNoBookings = false;
  // The file could be opened (a folder too, where the system opens one): a run then sorts the
  // table and says so, also the empty table of a folder.
  bool opened = false;
  // How the file ended, when it was read whole and did not end at Ctrl-Z.
  BookingFileEnd end;
  // "the booking file PATH changed while it was read (...)": the collector may still be writing
  // it. Empty when it did not change, or was not read whole.
  std::string growth;
};

// The one way the run and the dry run read their booking file: opens path, reads it whole into
// table (echo as readBookingFile takes it), and sorts the table when it was read. A failure leaves
// table empty or as far as it was read; the caller reports it. The table may be large: one that
// runs out of memory fails with ENOMEM.
BookingFileRead readAndSortBookingFile(const char* path, BookingTable& table, BookingEcho echo);
