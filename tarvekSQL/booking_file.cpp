#include "tarvekSQL/booking_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/text_file.h"
#include "platform/platform.h"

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
  std::uint64_t size = 0;
  if (!platform::regularFileSize(file, &size)) return 0;
  return static_cast<std::size_t>(size / 52 + 1);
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
    reportProblem("booking %d: cost centre of %zu characters cut to %zu", booking.seqNo, textLength,
                  kept);
  }
  std::memcpy(booking.costCentre, rest, kept);
}

// Reads one booking the general way, byte count by byte count; false at a tail of fewer than 20
// bytes, which is no booking. *cut: whether the end of the file came within the fixed fields with
// no line end before it (the last line is shorter than a booking and has no line end).
bool readBookingByCount(TextReader& file, BookingRecord& booking, bool* cut) {
  // The fixed fields are read by count, one after the other; the end of the text leaves them short.
  char fixed[kFixedBytes];
  std::size_t got = file.read(fixed, kFixedBytes);
  *cut = got < kFixedBytes && got > 0 && fixed[got - 1] != '\n';
  if (got < 20) return false;
  std::size_t offset = 0;
  auto take = [&](char* field, std::size_t width) {
    std::size_t n = std::min(width, got - std::min(got, offset));
    std::memcpy(field, fixed + offset, n);
    offset += width;
  };
  take(booking.schema, 20);
  take(booking.pnr, 8);
  take(booking.date, 10);
  take(booking.time, 5);
  take(booking.funcType, 5);
  take(booking.funcCode, 3);
  char rest[kMaxRestOfLine + 1];
  std::size_t restLength = readRestOfLine(file, rest);
  takeCostCentre(booking, rest, restLength);
  return true;
}

}  // namespace

BookingFileEnd readBookingFile(TextReader& file, BookingTable& table, BookingEcho echo) {
  BookingFileEnd end;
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
    } else {
      bool cut = false;
      bool read = readBookingByCount(file, booking, &cut);
      end.lastLineCut = end.lastLineCut || cut;
      // A tail of fewer than 20 bytes is no booking; its bytes are dropped.
      if (!read) return end;
    }
    counter = booking.seqNo;
    const BookingRecord& read = table.append(booking);
    if (echo != nullptr) echo(read);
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

// The schema and the bytes that the order compares after it (personnel number, date key, time), in
// words whose byte k is byte k of the text (the lowest byte first), each text ending at its first
// NUL: the bytes after it count as NUL, the way a NUL-terminated text compares.
using SchemaWords = std::array<uint64_t, 3>;  // 20 bytes and 4 NULs
// The order bytes in three words: the personnel number, the date key yyyymmdd, and the time (5
// bytes and 3 NULs).
using OrderWords = std::array<uint64_t, 3>;
constexpr int kOrderBytes = 21;
constexpr int kOrderWordBytes[3] = {8, 8, 5};

// Eight bytes of the record from offset on, as a word whose byte k is the record's byte offset + k.
// Reading whole words of the record, not byte by byte, spares a stall on every booking.
uint64_t recordWord(const BookingRecord& record, std::size_t offset) {
  uint64_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + offset, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// True when a byte of word is NUL; then firstNul is the number of bytes before the first one.
bool hasNul(uint64_t word, int& firstNul) {
  // The lowest byte flagged is the first NUL: a borrow runs only towards higher bytes.
  uint64_t flagged = (word - 0x0101010101010101) & ~word & 0x8080808080808080;
  if (flagged == 0) return false;
  firstNul = std::countr_zero(flagged) / 8;
  return true;
}

uint64_t cutAtNul(uint64_t word) {
  int firstNul;
  if (!hasNul(word, firstNul)) return word;
  return firstNul == 0 ? 0 : word & (~uint64_t{0} >> (64 - 8 * firstNul));
}

SchemaWords schemaWords(const BookingRecord& record) {
  SchemaWords words = {recordWord(record, offsetof(BookingRecord, schema)),
                       recordWord(record, offsetof(BookingRecord, schema) + 8),
                       recordWord(record, offsetof(BookingRecord, schema) + 16) & 0xFFFFFFFF};
  for (std::size_t i = 0; i < words.size(); ++i) {
    int firstNul;
    if (hasNul(words[i], firstNul)) {
      words[i] = cutAtNul(words[i]);
      for (std::size_t later = i + 1; later < words.size(); ++later) words[later] = 0;
      break;
    }
  }
  return words;
}

OrderWords orderWords(const BookingRecord& record) {
  static_assert(offsetof(BookingRecord, time) + 8 <= sizeof(BookingRecord));
  uint64_t dateStart = recordWord(record, offsetof(BookingRecord, date));    // dd.mm.yy
  uint64_t dateEnd = recordWord(record, offsetof(BookingRecord, date) + 2);  // .mm.yyyy
  // yyyy from dateEnd's bytes 4 to 7, mm from dateStart's bytes 3 and 4, dd from its bytes 0 and 1.
  uint64_t dateKey =
      (dateEnd >> 32) | (dateStart >> 24 & 0xFFFF) << 32 | (dateStart & 0xFFFF) << 48;
  uint64_t time = recordWord(record, offsetof(BookingRecord, time)) & 0xFFFFFFFFFF;
  return {cutAtNul(recordWord(record, offsetof(BookingRecord, pnr))), cutAtNul(dateKey),
          cutAtNul(time)};
}

// The word of the order bytes that holds position (0 to 20, most significant first), and the
// position's shift in it.
int wordOf(int position) { return position / 8; }
int shiftOf(int position) { return 8 * (position % 8); }

// The word turned around so that it compares as an integer the way its bytes compare as text: its
// byte 0 becomes the most significant.
uint64_t textOrderWord(uint64_t word) { return __builtin_bswap64(word); }

// The schemas of a table numbered in the order they first occur, and their ranks in the order of
// texts. Most tables have a handful of schemas; more than kMaxRankedSchemas are not numbered.
constexpr std::size_t kMaxRankedSchemas = 1 << 16;

class SchemaNumbers {
 public:
  static constexpr uint32_t kTooMany = UINT32_MAX;

  // The number of schema, a new one when it was not seen before; kTooMany after kMaxRankedSchemas.
  uint32_t numberOf(const SchemaWords& schema) {
    // Bookings of one schema often follow each other.
    if (lastNumber_ != kTooMany && schema[0] == last_[0] && schema[1] == last_[1] &&
        schema[2] == last_[2]) {
      return lastNumber_;
    }
    if ((schemas_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash(schema) & mask;
    while (slots_[slot] != 0 && schemas_[slots_[slot] - 1] != schema) slot = (slot + 1) & mask;
    if (slots_[slot] == 0) {
      if (schemas_.size() == kMaxRankedSchemas) return kTooMany;
      schemas_.push_back(schema);
      slots_[slot] = static_cast<uint32_t>(schemas_.size());
    }
    last_ = schema;
    lastNumber_ = slots_[slot] - 1;
    return lastNumber_;
  }

  std::size_t count() const { return schemas_.size(); }

  // The rank of each number's schema among all the schemas, by number.
  std::vector<uint32_t> ranks() const {
    std::vector<uint32_t> byRank(schemas_.size());
    for (uint32_t number = 0; number < byRank.size(); ++number) byRank[number] = number;
    std::sort(byRank.begin(), byRank.end(), [this](uint32_t a, uint32_t b) {
      const SchemaWords& x = schemas_[a];
      const SchemaWords& y = schemas_[b];
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i]) return textOrderWord(x[i]) < textOrderWord(y[i]);
      }
      return false;
    });
    std::vector<uint32_t> ranks(schemas_.size());
    for (uint32_t rank = 0; rank < byRank.size(); ++rank) ranks[byRank[rank]] = rank;
    return ranks;
  }

 private:
  static std::size_t hash(const SchemaWords& schema) {
    uint64_t mixed =
        (schema[0] ^ std::rotl(schema[1], 21) ^ std::rotl(schema[2], 42)) * 0x9E3779B97F4A7C15;
    return static_cast<std::size_t>(mixed ^ mixed >> 29);
  }

  void grow() {
    std::vector<uint32_t> slots(slots_.empty() ? 64 : slots_.size() * 2, 0);
    std::size_t mask = slots.size() - 1;
    for (uint32_t number = 0; number < schemas_.size(); ++number) {
      std::size_t slot = hash(schemas_[number]) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = number + 1;
    }
    slots_.swap(slots);
  }

  std::vector<SchemaWords> schemas_;  // by number
  std::vector<uint32_t> slots_;       // open addressing: number + 1, or 0 for a free slot
  SchemaWords last_ = {};
  uint32_t lastNumber_ = kTooMany;
};

// A booking's key and its position in the table.
struct KeyedIndex {
  uint64_t key;
  uint32_t index;
};
using KeyedIndices = std::vector<KeyedIndex, LargeBlockAllocator<KeyedIndex>>;

// Sorts entries by the lowest keyBits bits of their keys, keeping the order of equal keys: a least
// significant digit radix sort in as few passes as digits of at most 11 bits allow (a pass where
// every key has the same digit is left out). spare is working space of the same size.
void radixSort(KeyedIndices& entries, KeyedIndices& spare, unsigned keyBits) {
  constexpr unsigned kMaxDigitBits = 11;
  const std::size_t count = entries.size();
  if (keyBits == 0 || count < 2) return;
  const unsigned passes = (keyBits + kMaxDigitBits - 1) / kMaxDigitBits;
  const unsigned digitBits = (keyBits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << digitBits;
  const uint64_t digitMask = buckets - 1;
  std::vector<uint32_t> counts(passes * buckets, 0);
  for (const KeyedIndex& entry : entries) {
    for (unsigned pass = 0; pass < passes; ++pass) {
      ++counts[pass * buckets + (entry.key >> (pass * digitBits) & digitMask)];
    }
  }
  for (unsigned pass = 0; pass < passes; ++pass) {
    uint32_t* offsets = counts.data() + pass * buckets;
    const unsigned shift = pass * digitBits;
    if (offsets[entries[0].key >> shift & digitMask] == count) continue;
    uint32_t next = 0;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
      uint32_t inBucket = offsets[bucket];
      offsets[bucket] = next;
      next += inBucket;
    }
    for (const KeyedIndex& entry : entries)
      spare[offsets[entry.key >> shift & digitMask]++] = entry;
    entries.swap(spare);
  }
}

// The bytes at each of the 21 order positions that occur in a table.
using ByteSets = std::array<std::array<bool, 256>, kOrderBytes>;

// Gives each booking one word as its key, when the table allows: the order bytes become the digits
// of a number, each digit the byte's rank among the bytes that occur at its position in the table
// (a position where all bookings have the same byte drops out), and the schema's rank is the
// digit before them all. Such numbers compare as the bookings do. The keys are stored in entries,
// whose key holds the schema's rank on entry; false, with entries unchanged, when the numbers do
// not fit in a word. keyBits is the width of the largest key.
bool oneWordKeys(const BookingTable::Records& records, const ByteSets& present,
                 std::size_t schemaCount, KeyedIndices& entries, unsigned& keyBits) {
  struct Digit {
    int word;
    int shift;
    std::array<uint64_t, 256> weight;  // the byte's rank at the position times the digit's value
  };
  std::vector<Digit> digits;
  uint64_t value = 1;  // of the next digit, from the last position forwards
  for (int position = kOrderBytes - 1; position >= 0; --position) {
    const auto& bytes = present[position];
    std::size_t distinct = std::count(bytes.begin(), bytes.end(), true);
    if (distinct < 2) continue;
    Digit& digit = digits.emplace_back();
    digit.word = wordOf(position);
    digit.shift = shiftOf(position);
    uint64_t rank = 0;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      digit.weight[byte] = rank * value;
      if (bytes[byte]) ++rank;
    }
    if (__builtin_mul_overflow(value, distinct, &value)) return false;
  }
  uint64_t keyCount;
  if (__builtin_mul_overflow(value, schemaCount, &keyCount)) return false;
  keyBits = static_cast<unsigned>(std::bit_width(keyCount - 1));
  for (KeyedIndex& entry : entries) {
    OrderWords words = orderWords(records[entry.index]);
    uint64_t key = entry.key * value;
    for (const Digit& digit : digits) key += digit.weight[words[digit.word] >> digit.shift & 0xFF];
    entry.key = key;
  }
  return true;
}

// A booking's place in the order, packed into four words that compare as integers in the order of
// compareBookings: the schema's rank among the table's distinct schemas, then the personnel number,
// the date key and the time, each zero-padded after its text (the way a NUL-terminated text
// compares), and last the booking's position in the file. For tables whose keys do not fit in one
// word.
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

// Sorts by packed keys; ranked holds each booking's schema rank and position.
void sortByPackedKeys(const BookingTable::Records& records, const KeyedIndices& ranked,
                      BookingTable::Order& order) {
  SortEntries entries(ranked.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    uint32_t index = ranked[i].index;
    OrderWords words = orderWords(records[index]);
    // Records are numbered in file order, so the position breaks ties exactly as seqNo does.
    uint64_t pnr = textOrderWord(words[0]);
    uint64_t date = textOrderWord(words[1]);
    uint64_t time = textOrderWord(words[2]);
    entries[i].word[0] = ranked[i].key << 32 | pnr >> 32;
    entries[i].word[1] = pnr << 32 | date >> 32;
    entries[i].word[2] = date << 32 | time >> 32;
    entries[i].word[3] = time << 32 | index;
  }
  std::sort(entries.begin(), entries.end());
  for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index();
}

// Sorts the order by keys built from the records; false when there are too many schemas to rank.
bool sortByKeys(const BookingTable::Records& records, BookingTable::Order& order) {
  if (records.empty()) return true;
  SchemaNumbers schemas;
  ByteSets present = {};
  KeyedIndices entries(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    uint32_t number = schemas.numberOf(schemaWords(records[i]));
    if (number == SchemaNumbers::kTooMany) return false;
    entries[i] = {number, static_cast<uint32_t>(i)};
    OrderWords words = orderWords(records[i]);
    int position = 0;
    for (int word = 0; word < 3; ++word) {
      for (int shift = 0; shift < 8 * kOrderWordBytes[word]; shift += 8) {
        present[position++][words[word] >> shift & 0xFF] = true;
      }
    }
  }
  std::vector<uint32_t> ranks = schemas.ranks();
  for (KeyedIndex& entry : entries) entry.key = ranks[entry.key];

  unsigned keyBits;
  if (oneWordKeys(records, present, schemas.count(), entries, keyBits)) {
    // The entries start in file order and the sort keeps the order of equal keys, so bookings
    // equal in all but seqNo keep the order of seqNo.
    KeyedIndices spare(entries.size());
    radixSort(entries, spare, keyBits);
    for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index;
  } else {
    sortByPackedKeys(records, entries, order);
  }
  return true;
}

}  // namespace

void sortBookings(BookingTable& table) {
  const BookingTable::Records& records = table.records();
  BookingTable::Order& order = table.order();
  // The keys break ties by position, which orders as seqNo does when the records were appended in
  // file order, as readBookingFile appends them.
  bool inFileOrder = std::is_sorted(
      records.begin(), records.end(),
      [](const BookingRecord& a, const BookingRecord& b) { return a.seqNo < b.seqNo; });
  if (!inFileOrder || !sortByKeys(records, order)) {
    std::sort(order.begin(), order.end(), [&records](uint32_t a, uint32_t b) {
      return compareBookings(records[a], records[b]) < 0;
    });
  }
}

void echoBookingRead(const BookingRecord& booking) { printBookingLine(booking, " eingelesen.\n"); }

void printBookingLine(const BookingRecord& booking, const char* suffix) {
  // The line is put together here and written with one call: a million bookings are echoed.
  char line[sizeof booking.schema + sizeof booking.pnr + sizeof booking.date + sizeof booking.time +
            sizeof booking.funcType + sizeof booking.funcCode + sizeof booking.costCentre + 12];
  std::size_t used = 0;
  auto put = [&line, &used](const char* field, std::size_t capacity) {
    std::size_t length = strnlen(field, capacity);
    std::memcpy(line + used, field, length);
    used += length;
  };
  auto putNext = [&line, &used, &put](const char* field, std::size_t capacity) {
    std::memcpy(line + used, ", ", 2);
    used += 2;
    put(field, capacity);
  };
  put(booking.schema, sizeof booking.schema);
  putNext(booking.pnr, sizeof booking.pnr);
  putNext(booking.date, sizeof booking.date);
  putNext(booking.time, sizeof booking.time);
  putNext(booking.funcType, sizeof booking.funcType);
  putNext(booking.funcCode, sizeof booking.funcCode);
  putNext(booking.costCentre, sizeof booking.costCentre);
  writeMessageBytes(line, used);
  writeMessageBytes(suffix, std::strlen(suffix));
}

namespace {

// A schema that begins with DBO is booked into this one: 9 letters and 11 blanks fill the field.
constexpr char kDboReplacement[21] = "VELMORANT           ";
static_assert(sizeof kDboReplacement == sizeof BookingRecord::schema);

}  // namespace

const char* transferSchemaOf(const BookingRecord& booking) {
  return std::strncmp(booking.schema, "DBO", 3) == 0 ? kDboReplacement : booking.schema;
}

namespace {

// The size of an open regular file; -1 for anything else.
long long fileSize(std::FILE* file) {
  std::uint64_t size = 0;
  if (!platform::regularFileSize(file, &size)) return -1;
  return static_cast<long long>(size);
}

// The line naming a booking file that changed while it was read: what was added after the end
// was reached is not in this run, and a line being written may be cut. Empty when it did not.
std::string growthLine(const char* path, long long sizeAtStart, long bytesRead,
                       long long sizeAtEnd) {
  if (sizeAtStart < 0 || sizeAtEnd < 0 || bytesRead < 0) return "";
  if (sizeAtStart == sizeAtEnd && sizeAtEnd == bytesRead) return "";
  char line[512];
  std::snprintf(line, sizeof line,
                "the booking file %s changed while it was read (%lld bytes when opened, %ld bytes "
                "read, %lld bytes at the end of reading): is it still being written?",
                path, sizeAtStart, bytesRead, sizeAtEnd);
  return line;
}

}  // namespace

BookingFileRead readAndSortBookingFile(const char* path, BookingTable& table, BookingEcho echo) {
  BookingFileRead read;
  const std::string shown = path;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    const int error = errno;
    // The file may well be there when descriptors or memory ran out.
    read.holdsNoBookings = error != EMFILE && error != ENFILE && error != ENOMEM;
    read.result = StepResult::systemError(
        error, "cannot open the booking file " + shown + ": " + std::strerror(error) +
                   (read.holdsNoBookings ? "" : "; nothing is transferred"));
    return read;
  }
  read.opened = true;
  const long long sizeAtStart = fileSize(file);
  int readError = 0;
  try {
    TextReader reader(file);
    const BookingFileEnd end = readBookingFile(reader, table, echo);
    readError = reader.readError();
    if (readError == 0 && !reader.endedAtCtrlZ()) {
      read.end = end;
      read.growth = growthLine(path, sizeAtStart, std::ftell(file), fileSize(file));
    }
  } catch (const std::bad_alloc&) {
    // Only the booking table is large enough to run out of memory.
    std::fclose(file);
    read.result = StepResult::systemError(ENOMEM, "not enough memory for the bookings of " + shown);
    return read;
  }
  std::fclose(file);
  // The file is read whole before anything is transferred: the bookings after a failed read are
  // not known, and a rerun on the whole file must pick them up. A folder holds no bookings, as
  // where a folder cannot be opened as a file.
  if (readError == EISDIR) {
    read.holdsNoBookings = true;
    read.result = StepResult::systemError(
        readError, "error reading the booking file " + shown + ": " + std::strerror(readError));
    return read;
  }
  if (readError != 0) {
    read.result = StepResult::systemError(readError, "error reading the booking file " + shown +
                                                         " after " + std::to_string(table.count()) +
                                                         " bookings: " + std::strerror(readError) +
                                                         "; nothing is transferred");
    return read;
  }
  sortBookings(table);
  return read;
}

void reportLastLineCut(const char* bookingPath) {
  reportProblem("the booking file %s: %s", bookingPath, kLastLineCutText);
}

std::string lastLineCutLine() { return std::string("booking file: ") + kLastLineCutText; }
