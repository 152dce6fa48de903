// What the dry run foresees of the insert and of the duplicate check, without a database.
#include "admin/dry_run.h"

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/booking_record.h"

namespace {

// Fixes the schema WERK1 and the function code K01, so that the cases differ only in the four key
// fields.
BookingRecord booking(const char* pnr, const char* date, const char* time, const char* funcType) {
  return bookingRecord({.schema = "WERK1",
                        .pnr = pnr,
                        .date = date,
                        .time = time,
                        .funcType = funcType,
                        .funcCode = "K01"});
}

TEST(ForeseeInsertTest, TheInsertsConversionsInTheOrderOfItsValues) {
  // Each row holds the booking, the sqlcode that the insert would give, and the expected reason.
  const struct {
    BookingRecord record;
    int32_t sqlcode;
    const char* reason;
  } kCases[] = {
      {booking("00000001", "01.02.2024", "07:30", "1"), 0, ""},
      {booking("1", "1.2.2024", "7:3", " 1.0 "), 0, ""},
      {booking("        ", "01.02.2024", "07:30", "1"), -1400, "a blank personnel number"},
      {booking("00000001", "", "07:30", "1"), -1400, "no date"},
      {booking("00000001", "01.02.2024", "", "1"), -1400, "no time"},
      {booking("00000001", "01.02.2024", "07:30", ""), -1400, "no function type"},
      {booking("00000001", "29.02.2023", "07:30", "1"), -1839, "an impossible date"},
      {booking("00000001", "01.13.2024", "07:30", "1"), -1843, "an impossible date"},
      {booking("00000001", "01.02.2024", "07:60", "1"), -1851, "an impossible time"},
      {booking("00000001", "01.02.2024", "07:30", "1x"), -1722,
       "a function type that is not a number"},
      {booking("00000001", "01.02.2024", "07:30", "     "), -1722,
       "a function type that is not a number"},
      // A conversion error comes before a NULL key column, and the date before the time.
      {booking("        ", "01.02.2024", "07:30", "x"), -1722,
       "a function type that is not a number"},
      {booking("00000001", "32.01.2024", "99:99", "x"), -1847, "an impossible date"},
  };
  for (const auto& row : kCases) {
    std::string reason;
    // Joins the four fields with '|' so that a failure names its row, for example
    // "00000001|29.02.2023|07:30|1".
    std::string name = std::string(row.record.pnr) + "|" + row.record.date + "|" + row.record.time +
                       "|" + row.record.funcType;
    // The terminal name "T" is the same for every row and does not change the outcome of any case.
    EXPECT_EQ(foreseeInsert(row.record, "T", &reason), row.sqlcode) << name;
    // A row that converts gives 0 and an empty reason, so the reason is compared only for failing
    // rows.
    if (row.sqlcode != 0) {
      EXPECT_EQ(reason, row.reason) << name;
    }
  }
}

// The character set is the database's to tell: without a connection, there is no answer, and
// the reason says so rather than blaming the bytes.
TEST(ForeseeCharacterSetTest, WithoutADatabaseNothingIsClaimedOfTheBytes) {
  // The byte 0x81 in the personnel number is what a database might refuse, but with no connection
  // the call answers -3114, the code for a lost connection.
  BookingRecord record = booking("0000000\x81", "01.02.2024", "07:30", "1");
  std::string reason;
  EXPECT_EQ(foreseeCharacterSet(record, "T", &reason), -3114);
  EXPECT_EQ(reason, "the database could not check the personnel number");
}

TEST(ComparedKeyTest, EqualExactlyWhenTheDuplicateCheckWouldFindTheOther) {
  std::string key = comparedKey("WERK1", booking("00000001", "01.02.2024", "07:30", "100"));
  ASSERT_FALSE(key.empty());
  // Dates and times without leading zeros and a function type of "100.0" compare equal to
  // "01.02.2024", "07:30" and "100".
  EXPECT_EQ(comparedKey("WERK1", booking("00000001", "1.2.2024", "7:30", "100.0")), key);
  // Leading blanks in the function type do not change the key.
  EXPECT_EQ(comparedKey("WERK1", booking("00000001", "01.02.2024", "07:30", "  100")), key);
  // The schema is part of the key: the same booking under WERK2 is not a duplicate.
  EXPECT_NE(comparedKey("WERK2", booking("00000001", "01.02.2024", "07:30", "100")), key);
  EXPECT_NE(comparedKey("WERK1", booking("00000002", "01.02.2024", "07:30", "100")), key);
  EXPECT_NE(comparedKey("WERK1", booking("00000001", "02.02.2024", "07:30", "100")), key);
  EXPECT_NE(comparedKey("WERK1", booking("00000001", "01.02.2024", "07:31", "100")), key);
  EXPECT_NE(comparedKey("WERK1", booking("00000001", "01.02.2024", "07:30", "101")), key);
  // A fraction is kept, so 100.5 is a different function type from 100.
  EXPECT_NE(comparedKey("WERK1", booking("00000001", "01.02.2024", "07:30", "100.5")), key);
  // No key that the check can find: nothing to remember or to match.
  EXPECT_EQ(comparedKey("WERK1", booking("        ", "01.02.2024", "07:30", "100")), "");
  // Like a blank personnel number, an impossible date or a function type that is not a number
  // gives no key at all.
  EXPECT_EQ(comparedKey("WERK1", booking("00000001", "32.01.2024", "07:30", "100")), "");
  EXPECT_EQ(comparedKey("WERK1", booking("00000001", "01.02.2024", "07:30", "x")), "");
}

}  // namespace
