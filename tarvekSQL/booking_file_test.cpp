#include "tarvekSQL/booking_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/text_file.h"
#include "gtest/gtest.h"
#include "tests/support/booking_record.h"

namespace {

// The fields of one booking as read, for comparison.
struct Fields {
  std::string schema, pnr, date, time, funcType, funcCode, costCentre;
  int seqNo;
  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "[" << f.schema << "|" << f.pnr << "|" << f.date << "|" << f.time << "|"
             << f.funcType << "|" << f.funcCode << "|" << f.costCentre << "|" << f.seqNo << "]";
}

Fields fieldsOf(const BookingRecord& r) {
  return {r.schema, r.pnr, r.date, r.time, r.funcType, r.funcCode, r.costCentre, r.seqNo};
}

// A temporary file that holds bytes, read from its start (std::tmpfile: binary on every platform).
std::FILE* fileWith(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

// Reads bytes as a booking file, blockSize bytes at a time; returns the bookings and leaves the
// echo in echo.
std::vector<Fields> readBookings(const std::string& bytes, std::string* echo = nullptr,
                                 std::size_t blockSize = TextReader::kBlockSize) {
  std::FILE* input = fileWith(bytes);
  std::FILE* output = std::tmpfile();
  std::FILE* previous = redirectMessages(output);
  BookingTable table;
  {
    TextReader reader(input, blockSize);
    readBookingFile(reader, table, echoBookingRead);
  }
  redirectMessages(previous == stdout ? nullptr : previous);
  std::fclose(input);
  if (echo) {
    std::fflush(output);
    echo->assign(static_cast<std::size_t>(std::ftell(output)), '\0');
    std::rewind(output);
    std::size_t got = std::fread(echo->data(), 1, echo->size(), output);
    echo->resize(got);
  }
  std::fclose(output);
  std::vector<Fields> result;
  for (std::size_t i = 0; i < table.count(); ++i) result.push_back(fieldsOf(table[i]));
  return result;
}

const std::string kSchema = "VELMORANT           ";  // 20 bytes
const std::string kLine = kSchema + "00004711" + "01.02.2024" + "07:30" + "  100" + "K01";

// Whether the file ends in a last line without line end that is shorter than a booking's fixed
// fields: a collector still writing it. The line is read as before; only the end is told.
TEST(BookingFileTest, TellsALastLineCutShort) {
  const struct {
    const char* name;
    std::string bytes;
    bool cut;
  } kCases[] = {
      {"complete lines", kLine + "\n" + kLine + "\n", false},
      {"CR LF lines", kLine + "\r\n" + kLine + "\r\n", false},
      {"a last line without line end but whole", kLine + "\n" + kLine, false},
      {"a last line with a cost centre and no line end", kLine + "\n" + kLine + "KST", false},
      {"cut at 50 bytes", kLine + "\n" + kLine.substr(0, 50), true},
      {"cut at 40 bytes", kLine + "\n" + kLine.substr(0, 40), true},
      {"cut at 20 bytes", kLine + "\n" + kLine.substr(0, 20), true},
      {"cut within the schema (no booking)", kLine + "\n" + kLine.substr(0, 7), true},
      {"a short last line with its line end", kLine + "\n" + kLine.substr(0, 40) + "\n", false},
      {"cut after a CR", kLine + "\n" + kLine.substr(0, 40) + "\r", true},
      {"an empty file", "", false},
      {"the only line cut", kLine.substr(0, 45), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::FILE* input = fileWith(c.bytes);
    BookingTable table;
    BookingFileEnd end;
    {
      TextReader reader(input);
      end = readBookingFile(reader, table, nullptr);
    }
    std::fclose(input);
    EXPECT_EQ(end.lastLineCut, c.cut);
  }
}

TEST(BookingFileTest, ReadsLinesIntoFields) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Fields> expected;
  };
  const Fields plain{kSchema, "00004711", "01.02.2024", "07:30", "  100", "K01", "KST 4", 1};
  const Fields noCentre{kSchema, "00004711", "01.02.2024", "07:30", "  100", "K01", "", 1};
  auto second = [](Fields f) {
    f.seqNo = 2;
    return f;
  };
  const std::string shortLine = kSchema + "0000";  // 24 bytes: runs on into the next line
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"one line with cost centre", kLine + "KST 4\n", {plain}},
      {"exactly 51 characters gives an empty cost centre", kLine + "\n", {noCentre}},
      {"last line without line feed", kLine + "KST 4\n" + kLine + "KST 4", {plain, second(plain)}},
      {"CR LF reads like LF", kLine + "KST 4\r\n" + kLine + "KST 4\r\n", {plain, second(plain)}},
      {"a lone CR is an ordinary character",
       kLine + "KST\r4\n",
       {{kSchema, "00004711", "01.02.2024", "07:30", "  100", "K01", "KST\r4", 1}}},
      {"Ctrl-Z ends the file", kLine + "KST 4\n\x1A" + kLine + "\n", {plain}},
      {"a tail under 20 bytes gives no booking", kLine + "KST 4\n\n", {plain}},
      {"a tail of 19 bytes gives no booking", kLine + "KST 4\n" + kSchema.substr(0, 19), {plain}},
      {"a last line of 20 to 50 characters gives a short booking",
       kSchema + "0000471",
       {{kSchema, "0000471", "", "", "", "", "", 1}}},
      {"a short line merges with the next",
       shortLine + "\n" + kLine + "X\n" + kLine + "KST 4\n",
       {{kSchema, "0000\nVEL", "MORANT    ", "     ", "  000", "047", "1101.02.202407:30  100K01X",
         1},
        second(plain)}},
      {"an empty line between bookings merges with the next booking",
       kLine + "KST 4\n\n" + kLine + "KST 4\n",
       {plain,
        {"\n" + kSchema.substr(0, 19), " 0000471", "101.02.202", "407:3", "0  10", "0K0", "1KST 4",
         2}}},
      {"NUL bytes shorten the text of their field",
       kSchema +
           std::string("0000\0"
                       "711",
                       8) +
           "01.02.2024" + "07:30" + "  100" + "K01" + std::string("A\0B", 3) + "\n",
       {{kSchema, "0000", "01.02.2024", "07:30", "  100", "K01", "A", 1}}},
      {"bytes of 0x80 and above are kept",
       kLine + "\xFC\x80\xFF\n",
       {{kSchema, "00004711", "01.02.2024", "07:30", "  100", "K01", "\xFC\x80\xFF", 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readBookings(c.bytes), c.expected) << c.name;
  }
}

TEST(BookingFileTest, LongRestOfLineIsCutAndLosesByte551) {
  // Bytes 51 to 550 are the rest of the line, byte 551 is lost, and the next booking begins at
  // byte 552 of the same line.
  std::string rest(500, 'c');
  std::string line = kLine + rest + "L" + kLine + "KST 4\n";
  std::vector<Fields> bookings = readBookings(line);
  ASSERT_EQ(bookings.size(), 2u);
  EXPECT_EQ(bookings[0].costCentre, std::string(30, 'c'));
  EXPECT_EQ(bookings[1].schema, kSchema);
  EXPECT_EQ(bookings[1].costCentre, "KST 4");
  EXPECT_EQ(bookings[1].seqNo, 2);
}

TEST(BookingFileTest, ThousandCharacterLineNeverOverflows) {
  std::string line = kLine + std::string(1000 - kLine.size(), 'x') + "\n";
  std::vector<Fields> bookings = readBookings(line);
  // 51 + 500 + 1 lost = 552 bytes make the first booking; the 448 left make a second one.
  ASSERT_EQ(bookings.size(), 2u);
  EXPECT_EQ(bookings[0].costCentre, std::string(30, 'x'));
  EXPECT_EQ(bookings[1].schema, std::string(20, 'x'));
}

// The booking file read the plain way, one rule after another: the text-mode rules over the whole
// file, then each booking by byte count. The reader takes most lines from its buffer in place; it
// must give up to the general reading wherever a line is not an ordinary one.
std::vector<Fields> readByTheRules(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  std::vector<Fields> bookings;
  std::size_t pos = 0;
  auto take = [&text, &pos](std::size_t count) {
    std::string field = text.substr(pos, count);
    pos += field.size();
    return std::string(field.c_str());  // the text of a field ends at its first NUL
  };
  while (text.size() - pos >= 20) {
    Fields f;
    f.schema = take(20);
    f.pnr = take(8);
    f.date = take(10);
    f.time = take(5);
    f.funcType = take(5);
    f.funcCode = take(3);
    std::string rest;
    while (pos < text.size()) {
      char c = text[pos++];
      if (c == '\n' || rest.size() == kMaxRestOfLine) break;
      rest.push_back(c);
    }
    f.costCentre = std::string(rest.c_str()).substr(0, 30);
    f.seqNo = static_cast<int>(bookings.size()) + 1;
    bookings.push_back(f);
  }
  return bookings;
}

TEST(BookingFileTest, UnusualLinesAnywhereReadAsTheRulesSay) {
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"CR LF", kLine + "KST 4\r\n"},
      {"CR LF right after the fixed fields", kLine + "\r\n"},
      {"a lone CR in a fixed field", kSchema + "0000\r711" + "01.02.2024" + "07:30  100K01\n"},
      {"a lone CR in the rest of the line", kLine + "KST\r4\n"},
      {"CR CR LF", kLine + "KST\r\r\n"},
      {"Ctrl-Z in a fixed field", kSchema + "0000\x1A"
                                            "711\n"},
      {"Ctrl-Z in the rest of the line", kLine + "KST\x1A"
                                                 "4\n"},
      {"NUL in a fixed field", kSchema +
                                   std::string("00\0\0"
                                               "4711",
                                               8) +
                                   "01.02.2024" + "07:30  100K01KST\n"},
      {"NUL in the rest of the line", kLine + std::string("KST\0"
                                                          "4\n",
                                                          6)},
      {"a NUL schema", std::string(20, '\0') + "00004711" + "01.02.2024" + "07:30  100K01\n"},
      {"a line of 50 bytes", kLine.substr(0, 50) + "\n"},
      {"a line of 20 bytes", kSchema + "\n"},
      {"an empty line", "\n"},
      {"a rest of 500 bytes", kLine + std::string(500, 'r') + "\n"},
      {"a rest of 501 bytes", kLine + std::string(501, 'r') + "\n"},
      {"a rest of 1200 bytes", kLine + std::string(1200, 'r') + "\n"},
      {"a rest of 40 bytes, cut to 30", kLine + std::string(40, 'r') + "\n"},
  };
  // Each unusual line is put at many places around the end of the first block in which the file
  // is read, the block ending in each of its bytes, before it and after it. Ordinary lines of
  // varying length lead up to it, and a line shorter than 51 bytes, and the file ends with the
  // unusual line once more. The reader reads the smallest block it allows here, so that every
  // case is a few KiB rather than the 64 KiB of a run's block.
  constexpr std::size_t kBlock = TextReader::kMaxPeek + 1;
  for (const Case& c : cases) {
    std::size_t stride = c.line.size() < 100 ? 1 : 7;
    for (std::size_t before = 0; before < c.line.size() + 3; before += stride) {
      std::string bytes;
      for (int i = 0; bytes.size() + 400 < kBlock - before; ++i) {
        bytes += kLine + std::string(static_cast<std::size_t>(i % 5), 'k') + "\n";
        if (i % 50 == 0) bytes += kSchema + "short\n";
      }
      // A line of 52 to about 450 bytes brings the unusual line to its place.
      bytes += kLine + std::string(kBlock - before - bytes.size() - kLine.size() - 1, 'f') + "\n";
      bytes += c.line + kLine + "last\n" + c.line;
      std::string echo;
      std::vector<Fields> bookings = readBookings(bytes, &echo, kBlock);
      ASSERT_EQ(bookings, readByTheRules(bytes)) << c.name << ", " << before << " bytes before";
    }
  }
}

TEST(BookingFileTest, EchoesEachBooking) {
  std::string echo;
  readBookings(kLine + "KST 4\n" + kLine + "\n" + std::string(20, '\0') + kLine.substr(20) + "\n",
               &echo);
  EXPECT_EQ(echo, kSchema + ", 00004711, 01.02.2024, 07:30,   100, K01, KST 4 eingelesen.\n" +
                      kSchema +
                      ", 00004711, 01.02.2024, 07:30,   100, K01,  eingelesen.\n"
                      // An empty schema still has its separator.
                      ", 00004711, 01.02.2024, 07:30,   100, K01,  eingelesen.\n");
}

TEST(BookingFileTest, ReadRestOfLineStopsAt500) {
  std::string bytes = std::string(499, 'a') + "bcd\nnext";
  std::FILE* input = fileWith(bytes);
  TextReader reader(input);
  char rest[kMaxRestOfLine + 1];
  EXPECT_EQ(readRestOfLine(reader, rest), 500u);
  EXPECT_EQ(std::string(rest), std::string(499, 'a') + "b");
  // 'c' was consumed and lost; the rest of the line stays for the next read.
  EXPECT_EQ(readRestOfLine(reader, rest), 1u);
  EXPECT_STREQ(rest, "d");
  EXPECT_EQ(readRestOfLine(reader, rest), 4u);
  EXPECT_STREQ(rest, "next");
  EXPECT_EQ(readRestOfLine(reader, rest), 0u);
  std::fclose(input);
}

BookingRecord booking(const std::string& schema, const std::string& pnr, const std::string& date,
                      const std::string& time, int seqNo) {
  return bookingRecord({.schema = schema, .pnr = pnr, .date = date, .time = time, .seqNo = seqNo});
}

TEST(CompareBookingsTest, Order) {
  struct Case {
    const char* name;
    BookingRecord first, second;  // first must come before second
  };
  const std::vector<Case> cases = {
      {"schema decides first", booking("A", "9", "01.01.2020", "23:59", 9),
       booking("B", "1", "01.01.2000", "00:00", 1)},
      {"a prefix comes first", booking("AB", "1", "", "", 2), booking("AB ", "1", "", "", 1)},
      {"personnel number", booking("A", "00000001", "31.12.2030", "", 2),
       booking("A", "00000002", "01.01.2000", "", 1)},
      {"year before month before day", booking("A", "1", "31.12.2012", "", 2),
       booking("A", "1", "01.01.2013", "", 1)},
      {"month before day", booking("A", "1", "31.01.2013", "", 2),
       booking("A", "1", "01.02.2013", "", 1)},
      {"separators are not looked at", booking("A", "1", "01x02x2013", "10:00", 1),
       booking("A", "1", "01.02.2013", "11:00", 2)},
      {"a short date is a prefix of its key", booking("A", "1", "01.02.", "23:00", 2),
       booking("A", "1", "01.02.2013", "01:00", 1)},
      {"time", booking("A", "1", "01.02.2013", "07:00", 2),
       booking("A", "1", "01.02.2013", "07:01", 1)},
      {"equal keys keep the file order", booking("A", "1", "01.02.2013", "07:00", 1),
       booking("A", "1", "01.02.2013", "07:00", 2)},
      {"bytes of 0x80 and above after ASCII", booking("Z~", "1", "", "", 2),
       booking("Z\xFC", "1", "", "", 1)},
      {"DBO sorts as read", booking("DBO", "1", "", "", 2), booking("SCHEMA", "1", "", "", 1)},
  };
  for (const Case& c : cases) {
    EXPECT_LT(compareBookings(c.first, c.second), 0) << c.name;
    EXPECT_GT(compareBookings(c.second, c.first), 0) << c.name;
  }
  BookingRecord same = booking("A", "1", "01.02.2013", "07:00", 5);
  EXPECT_EQ(compareBookings(same, same), 0);
}

TEST(CompareBookingsTest, NulInDateEndsKey) {
  BookingRecord withNul = booking("A", "1", "01.02.2013", "", 2);
  withNul.date[7] = '\0';  // key becomes "2"
  BookingRecord plain = booking("A", "1", "01.02.2013", "", 1);
  EXPECT_LT(compareBookings(withNul, plain), 0);
}

TEST(SortBookingsTest, SortsAndPrintsNothing) {
  BookingTable table;
  const std::vector<BookingRecord> input = {
      booking("B", "1", "01.01.2013", "07:00", 1), booking("A", "2", "01.01.2013", "07:00", 2),
      booking("A", "1", "01.01.2013", "07:00", 3), booking("A", "1", "31.12.2012", "07:00", 4),
      booking("A", "1", "01.01.2013", "07:00", 5)};
  for (const BookingRecord& r : input) table.appendZeroed() = r;
  std::FILE* output = std::tmpfile();
  redirectMessages(output);
  sortBookings(table);
  redirectMessages(nullptr);
  std::vector<int> order;
  for (std::size_t i = 0; i < table.count(); ++i) order.push_back(table[i].seqNo);
  EXPECT_EQ(order, (std::vector<int>{4, 3, 5, 2, 1}));
  char printed[64] = {};
  std::rewind(output);
  std::size_t got = std::fread(printed, 1, sizeof printed - 1, output);
  EXPECT_EQ(std::string(printed, got), "");
  std::fclose(output);
}

// The table is sorted through keys built from its bytes: one word per booking when the bytes that
// occur allow it, four words when they do not, and a comparison sort when there are too many
// schemas to rank. Whatever the bytes, the result must be the order of compareBookings.
TEST(SortBookingsTest, AgreesWithCompareBookings) {
  struct Case {
    const char* name;
    int count;
    int schemas;
    std::string alphabet;  // of the bytes of pnr, date and time
  };
  // Few distinct bytes make long common prefixes, so every byte of every key gets compared.
  const std::string few(
      "0\xFC"
      "0\xFC"
      "0\xFC"
      "0\0",
      8);
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
  const Case cases[] = {
      {"few schemas, few bytes: one-word keys", 20000, 5, few},
      {"hundreds of schemas", 20000, 300, few},
      {"every byte value: keys wider than a word", 20000, 5, everyByte},
      {"all keys equal: file order", 3000, 1, "7"},
      {"more schemas than are ranked", 70000, 70000, few},
  };
  unsigned state = 2024;
  auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
  for (const Case& c : cases) {
    BookingTable table;
    auto draw = [&] { return c.alphabet[next() % c.alphabet.size()]; };
    for (int i = 0; i < c.count; ++i) {
      BookingRecord& r = table.appendZeroed();
      std::snprintf(r.schema, sizeof r.schema, "S%05u", static_cast<unsigned>(next() % c.schemas));
      // Every byte of the fields is drawn, NUL included: bytes after a NUL still count in the
      // date key, and a NUL ends a text wherever it falls.
      for (std::size_t k = 0; k < 8; ++k) r.pnr[k] = draw();
      for (std::size_t k = 0; k < 10; ++k) r.date[k] = draw();
      for (std::size_t k = 0; k < 5; ++k) r.time[k] = draw();
      r.seqNo = i + 1;
    }
    std::FILE* sink = std::fopen("/dev/null", "wb");
    redirectMessages(sink);
    sortBookings(table);
    redirectMessages(nullptr);
    std::fclose(sink);
    ASSERT_EQ(table.count(), static_cast<std::size_t>(c.count)) << c.name;
    for (std::size_t i = 1; i < table.count(); ++i) {
      ASSERT_LT(compareBookings(table[i - 1], table[i]), 0) << c.name << " at " << i;
    }
  }
}

// Bookings as the time clocks deliver them: the keys fit in one word and take several passes of
// the radix sort, over schemas whose texts differ only after a NUL or at their last byte.
TEST(SortBookingsTest, AgreesWithCompareBookingsOnClockData) {
  const std::string schemas[] = {
      std::string("WERK\0X", 6), "WERK",    "WERK1", "WERK1              X",
      "WERK1              Y",    "\xFCWERK"};
  BookingTable table;
  unsigned state = 7;
  auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
  for (int i = 0; i < 50000; ++i) {
    char pnr[9], date[11], time[6];
    std::snprintf(pnr, sizeof pnr, "%08u", next() % 100000000u);
    std::snprintf(date, sizeof date, "%02u.%02u.%04u", next() % 31 + 1, next() % 12 + 1,
                  2023 + next() % 3);
    std::snprintf(time, sizeof time, "%02u:%02u", next() % 24, next() % 60);
    const std::string& schema = schemas[next() % std::size(schemas)];
    BookingRecord& r = table.appendZeroed();
    r = booking("", pnr, date, time, i + 1);
    std::memcpy(r.schema, schema.data(), schema.size());
  }
  std::FILE* sink = std::fopen("/dev/null", "wb");
  redirectMessages(sink);
  sortBookings(table);
  redirectMessages(nullptr);
  std::fclose(sink);
  for (std::size_t i = 1; i < table.count(); ++i) {
    ASSERT_LT(compareBookings(table[i - 1], table[i]), 0) << " at " << i;
  }
}

}  // namespace
