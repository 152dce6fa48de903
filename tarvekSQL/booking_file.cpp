#include "tarvekSQL/booking_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <cstring>

#include "tarvekSQL/console.h"
#include "tarvekSQL/text_file.h"

BookingRecord& BookingTable::appendZeroed() { return append(BookingRecord{}); }

BookingRecord& BookingTable::append(const BookingRecord& record) {
  order_.push_back(static_cast<uint32_t>(records_.size()));
  return records_.emplace_back(record);
}

void BookingTable::reserve(std::size_t count) {
  records_.reserve(count);
  order_.reserve(count);
}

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

// A booking takes at least 52 bytes of the file (51 fixed bytes and a line end), except a last one
// cut short by the end of the file, so this bounds the number of bookings and the table never has
// to move while it is filled.
std::size_t bookingCountBound(std::FILE* file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::size_t>(info.st_size) / 52 + 1;
}

}  // namespace

namespace {

// The six fixed fields take the first 51 bytes of a booking.
constexpr std::size_t kFixedBytes = 51;
// A line that ends normally: the fixed fields, a rest of at most 500 bytes and the line feed.
constexpr std::size_t kLongestLine = kFixedBytes + kMaxRestOfLine + 1;
static_assert(kLongestLine <= TextReader::kMaxPeek);

// Copies a fixed field of the line; the record's NUL after it is already there.
template <std::size_t N>
void takeField(char (&field)[N], const char* line, std::size_t offset) {
  static_assert(N >= 2);
  std::memcpy(field, line + offset, N - 1);
}

// Stores the rest of the line as costCentre: the bytes up to its first NUL, cut to 30 with a line
// on standard error that names the booking.
void takeCostCentre(BookingRecord& booking, const char* rest, std::size_t length) {
  std::size_t textLength = strnlen(rest, length);
  std::size_t kept = textLength;
  if (kept > sizeof booking.costCentre - 1) {
    kept = sizeof booking.costCentre - 1;
    reportProblem("booking %d: cost centre of %zu characters cut to %zu", booking.seqNo,
                  textLength, kept);
  }
  std::memcpy(booking.costCentre, rest, kept);
}

// Reads one booking the general way, byte count by byte count; false at a tail of fewer than 20
// bytes, which is no booking.
bool readBookingByCount(TextReader& file, BookingRecord& booking) {
  if (file.read(booking.schema, 20) < 20) return false;
  // The fixed fields are read by count; the end of the text leaves them short.
  file.read(booking.pnr, 8);
  file.read(booking.date, 10);
  file.read(booking.time, 5);
  file.read(booking.funcType, 5);
  file.read(booking.funcCode, 3);
  char rest[kMaxRestOfLine + 1];
  std::size_t restLength = readRestOfLine(file, rest);
  takeCostCentre(booking, rest, restLength);
  return true;
}

}  // namespace

void readBookingFile(TextReader& file, BookingTable& table) {
  if (std::size_t bound = bookingCountBound(file.stream())) table.reserve(bound);
  int32_t counter = 0;
  for (;;) {
    BookingRecord booking{};
    booking.seqNo = counter + 1;
    // Most lines end normally: 51 to 551 bytes and a line feed, all of them in the reader's
    // buffer. Such a booking is taken from the buffer in place. Anything else (a line shorter than
    // 51 bytes, a longer one, a last line without line feed) is read the general way.
    std::string_view text = file.peek(kLongestLine);
    const void* lineFeed = std::memchr(text.data(), '\n', std::min(text.size(), kLongestLine));
    std::size_t lineLength =
        lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data()) : 0;
    if (lineLength >= kFixedBytes) {
      const char* line = text.data();
      takeField(booking.schema, line, 0);
      takeField(booking.pnr, line, 20);
      takeField(booking.date, line, 28);
      takeField(booking.time, line, 38);
      takeField(booking.funcType, line, 43);
      takeField(booking.funcCode, line, 48);
      takeCostCentre(booking, line + kFixedBytes, lineLength - kFixedBytes);
      file.skip(lineLength + 1);
    } else if (!readBookingByCount(file, booking)) {
      // A tail of fewer than 20 bytes is no booking; its bytes are dropped.
      return;
    }
    counter = booking.seqNo;
    printBookingLine(table.append(booking), " eingelesen.\n");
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

namespace {

// A booking's place in the order, packed into four words that compare as integers in the order of
// compareBookings: the schema's rank among the table's distinct schemas, then the personnel number,
// the date key and the time, each zero-padded after its text (the way a NUL-terminated text
// compares), and last the booking's position in the file.
struct SortEntry {
  uint64_t word[4];
  bool operator<(const SortEntry& other) const {
    if (word[0] != other.word[0]) return word[0] < other.word[0];
    if (word[1] != other.word[1]) return word[1] < other.word[1];
    if (word[2] != other.word[2]) return word[2] < other.word[2];
    return word[3] < other.word[3];
  }
  uint32_t index() const { return static_cast<uint32_t>(word[3]); }
};

using SortEntries = std::vector<SortEntry, LargeBlockAllocator<SortEntry>>;

template <std::size_t N>
void packText(unsigned char* out, const char (&text)[N], std::size_t width) {
  std::size_t length = strnlen(text, width);
  std::memcpy(out, text, length);
  std::memset(out + length, 0, width - length);
}

uint64_t bigEndianWord(const unsigned char* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | bytes[i];
  return word;
}

// The schemas of a table with their ranks, or false when there are too many to rank cheaply.
constexpr std::size_t kMaxRankedSchemas = 1 << 16;

bool sortByPackedKeys(const BookingTable::Records& records, BookingTable::Order& order) {
  using SchemaText = std::array<unsigned char, 20>;
  struct SchemaHash {
    std::size_t operator()(const SchemaText& text) const {
      return std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    }
  };
  std::unordered_map<SchemaText, uint32_t, SchemaHash> ranks;
  SortEntries entries(records.size());
  SchemaText schema;
  for (std::size_t i = 0; i < records.size(); ++i) {
    packText(schema.data(), records[i].schema, 20);
    if (ranks.try_emplace(schema, 0).second && ranks.size() > kMaxRankedSchemas) return false;
  }
  std::vector<SchemaText> distinct;
  distinct.reserve(ranks.size());
  for (const auto& [text, rank] : ranks) distinct.push_back(text);
  std::sort(distinct.begin(), distinct.end());
  for (uint32_t rank = 0; rank < distinct.size(); ++rank) ranks[distinct[rank]] = rank;

  for (std::size_t i = 0; i < records.size(); ++i) {
    const BookingRecord& record = records[i];
    packText(schema.data(), record.schema, 20);
    uint32_t rank = ranks[schema];
    unsigned char key[32];
    for (int shift = 0; shift < 4; ++shift) {
      key[shift] = static_cast<unsigned char>(rank >> (24 - 8 * shift));
    }
    packText(key + 4, record.pnr, 8);
    char date[9];
    dateKey(record.date, date);
    packText(key + 12, date, 8);
    packText(key + 20, record.time, 5);
    std::memset(key + 25, 0, 3);
    // Records are numbered in file order, so the position breaks ties exactly as seqNo does.
    key[28] = static_cast<unsigned char>(i >> 24);
    key[29] = static_cast<unsigned char>(i >> 16);
    key[30] = static_cast<unsigned char>(i >> 8);
    key[31] = static_cast<unsigned char>(i);
    for (int w = 0; w < 4; ++w) entries[i].word[w] = bigEndianWord(key + 8 * w);
  }
  std::sort(entries.begin(), entries.end());
  for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index();
  return true;
}

}  // namespace

void sortBookings(BookingTable& table) {
  const BookingTable::Records& records = table.records();
  BookingTable::Order& order = table.order();
  // The packed keys break ties by position, which orders as seqNo does when the records were
  // appended in file order, as readBookingFile appends them.
  bool inFileOrder = std::is_sorted(records.begin(), records.end(),
                                    [](const BookingRecord& a, const BookingRecord& b) {
                                      return a.seqNo < b.seqNo;
                                    });
  if (!inFileOrder || !sortByPackedKeys(records, order)) {
    std::sort(order.begin(), order.end(), [&records](uint32_t a, uint32_t b) {
      return compareBookings(records[a], records[b]) < 0;
    });
  }
  printMessage("tarVek-Tabelle sortiert.\n");
}
