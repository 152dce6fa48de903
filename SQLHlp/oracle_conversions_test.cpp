// Oracle's conversion rules as the SQLite backend applies them; the statement suite checks that
// they reach the database, these tables check the rules one input at a time.
#include "SQLHlp/oracle_conversions.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Renders a date as its 19-character stored text; the buffer of 20 leaves room for the NUL, so the
// result compares directly with the tables' expected texts.
std::string storedText(const DateTime& date) {
  char text[20];
  formatStoredDate(date, text);
  return text;
}

// Each row is one input to to_date with 'dd.mm.yyyy'. The current month is passed as a default
// DateTime because only the time-only format reads it.
TEST(OracleToDate, ReadsDayMonthYear) {
  struct Case {
    const char* text;
    int32_t sqlcode;
    // Left null for failing rows, which are checked only for their sqlcode.
    const char* stored = nullptr;  // for sqlcode 0
  };
  // "1022024" reads the day as 10 (two digits), lets the next digit stand in for the left-out
  // point, and reads month 22, hence the month error. "1.2.20245" reads the year as 2024 and
  // leaves the 5 over, hence input too long. "0a.02.2024" reports day 0 before the letter is met
  // as punctuation. "01.02.24" keeps the year 24, which the stored text writes as 0024.
  const Case cases[] = {
      {"01.02.2024", 0, "2024-02-01 00:00:00"},
      {"1.2.2024", 0, "2024-02-01 00:00:00"},
      {" 1. 2.2024", 0, "2024-02-01 00:00:00"},
      {"01-02-2024", 0, "2024-02-01 00:00:00"},
      {"01/02/2024", 0, "2024-02-01 00:00:00"},
      {"01 02 2024", 0, "2024-02-01 00:00:00"},
      {"01022024", 0, "2024-02-01 00:00:00"},
      {"01.02.2024  ", 0, "2024-02-01 00:00:00"},
      {"01.02.24", 0, "0024-02-01 00:00:00"},
      {"01.02.202", 0, "0202-02-01 00:00:00"},
      {"31.12.9999", 0, "9999-12-31 00:00:00"},
      {"29.02.2000", 0, "2000-02-29 00:00:00"},
      {"29.02.1500", 0, "1500-02-29 00:00:00"},  // a Julian leap year
      {"04.10.1582", 0, "1582-10-04 00:00:00"},
      {"15.10.1582", 0, "1582-10-15 00:00:00"},
      {"29.02.1900", ora::kDayInvalidForMonth},
      {"29.02.2023", ora::kDayInvalidForMonth},
      {"31.04.2024", ora::kDayInvalidForMonth},
      {"10.10.1582", ora::kDayInvalidForMonth},  // dropped by the change of calendar
      {"  .  .    ", ora::kNonNumeric},
      {"          ", ora::kInputTooShort},
      {"ab.02.2024", ora::kNonNumeric},
      {"-1.02.2024", ora::kNonNumeric},
      {"01..02.2024", ora::kNonNumeric},
      {"32.01.2024", ora::kDayOutOfRange},
      {"00.01.2024", ora::kDayOutOfRange},
      {"0a.02.2024", ora::kDayOutOfRange},
      {"01.13.2024", ora::kInvalidMonth},
      {"01.00.2024", ora::kInvalidMonth},
      {"01.FEB.2024", ora::kInvalidMonth},
      {"1022024", ora::kInvalidMonth},
      {"01.02.0000", ora::kYearOutOfRange},
      {"01.02", ora::kInputTooShort},
      {"01.02.", ora::kInputTooShort},
      {"1.2.20245", ora::kInputTooLong},
      {"01.02.2024 x", ora::kInputTooLong},
      {"01x02x2024", ora::kLiteralMismatch},
  };
  for (const Case& c : cases) {
    DateTime date;
    EXPECT_EQ(oracleToDate(c.text, DateFormat::kDayMonthYear, DateTime(), &date), c.sqlcode)
        << "'" << c.text << "'";
    // The stored text is compared only on success, since out is unspecified after an error.
    if (c.sqlcode == 0) {
      EXPECT_EQ(storedText(date), c.stored) << "'" << c.text << "'";
    }
  }
}

// The current month's day and hour are set away from 1 and 0. In every row the result lies on the
// 1st with seconds 0, so only its year and month reach the date.
TEST(OracleToDate, ReadsHourMinuteOnTheFirstOfTheCurrentMonth) {
  DateTime currentMonth;
  currentMonth.year = 2025;
  currentMonth.month = 7;
  currentMonth.day = 19;
  currentMonth.hour = 12;
  struct Case {
    const char* text;
    int32_t sqlcode;
    const char* stored = nullptr;
  };
  // '123:4' reads hour 12 and lets the 3 start the minute, since a digit may replace the colon;
  // that leaves ':4' over, hence input too long. '7h05' has a letter where the colon belongs.
  const Case cases[] = {
      {"07:05", 0, "2025-07-01 07:05:00"}, {"7:5", 0, "2025-07-01 07:05:00"},
      {"7:5  ", 0, "2025-07-01 07:05:00"}, {"0705", 0, "2025-07-01 07:05:00"},
      {"00:00", 0, "2025-07-01 00:00:00"}, {"23:59", 0, "2025-07-01 23:59:00"},
      {"07", 0, "2025-07-01 07:00:00"},  // time fields at the end may be left out
      {"24:00", ora::kHourOutOfRange},     {"23:60", ora::kMinuteOutOfRange},
      {"ab:cd", ora::kNonNumeric},         {"12:3x", ora::kInputTooLong},
      {"123:4", ora::kInputTooLong},       {"7h05", ora::kLiteralMismatch},
  };
  for (const Case& c : cases) {
    DateTime date;
    EXPECT_EQ(oracleToDate(c.text, DateFormat::kHourMinute, currentMonth, &date), c.sqlcode)
        << "'" << c.text << "'";
    if (c.sqlcode == 0) {
      EXPECT_EQ(storedText(date), c.stored) << "'" << c.text << "'";
    }
  }
}

// Each stored text is converted to both formats; a null expectation means oracleToChar returns
// false for that format. The fraction after the seconds is accepted and a date alone gives 00:00.
// A 'T' separator or an already formatted text is refused.
TEST(OracleToChar, WritesBothFormatsFromTheStoredText) {
  struct Case {
    const char* stored;
    const char* dayMonthYear;  // nullptr: not a stored date
    const char* hourMinute;
  };
  const Case cases[] = {
      {"2024-02-01 07:05:00", "01.02.2024", "07:05"},
      {"0024-12-31 23:59:59.123456", "31.12.0024", "23:59"},
      {"2024-02-01", "01.02.2024", "00:00"},
      {"2024-02-01T07:05:00", nullptr, nullptr},
      {"01.02.2024", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Room for 'dd.mm.yyyy' and its NUL, the longer of the two outputs.
    char text[11];
    bool converted = oracleToChar(c.stored, DateFormat::kDayMonthYear, text);
    EXPECT_EQ(converted, c.dayMonthYear != nullptr) << c.stored;
    if (converted) {
      EXPECT_STREQ(text, c.dayMonthYear);
    }
    converted = oracleToChar(c.stored, DateFormat::kHourMinute, text);
    EXPECT_EQ(converted, c.hourMinute != nullptr) << c.stored;
    if (converted) {
      EXPECT_STREQ(text, c.hourMinute);
    }
  }
}

// Case is ignored, but 'hh:mi' without the 24 is not a format, and neither is another date layout.
TEST(OracleDateFormat, KnowsTheTwoFormatsInAnyCase) {
  EXPECT_EQ(parseDateFormat("dd.mm.yyyy"), DateFormat::kDayMonthYear);
  EXPECT_EQ(parseDateFormat("DD.MM.YYYY"), DateFormat::kDayMonthYear);
  EXPECT_EQ(parseDateFormat("HH24:MI"), DateFormat::kHourMinute);
  EXPECT_EQ(parseDateFormat("yyyy-mm-dd"), std::nullopt);
  EXPECT_EQ(parseDateFormat("hh:mi"), std::nullopt);
}

// A value is an integer when it is whole and fits int64: '1.0' and '1e3' are integers, while
// twenty digits exceed int64 and stay real. '1e-200' comes back as the integer 0. The overflow
// limit holds for negative values too: -10000e122 is -1E126.
TEST(OracleToNumber, ReadsOraclesNumberTexts) {
  struct Case {
    const char* text;
    int32_t sqlcode;
    bool isInteger = false;
    double value = 0;
  };
  const Case cases[] = {
      {"1", 0, true, 1},
      {" 12 ", 0, true, 12},
      {"00012", 0, true, 12},
      {"+5", 0, true, 5},
      {"-3", 0, true, -3},
      {"-0", 0, true, 0},
      {"1.0", 0, true, 1},
      {"1.", 0, true, 1},
      {"1e3", 0, true, 1000},
      {"2E+2", 0, true, 200},
      {"1.5", 0, false, 1.5},
      {".5", 0, false, 0.5},
      {"-2.5e-1", 0, false, -0.25},
      {"12345678901234567890", 0, false, 12345678901234567890.0},
      {"9.5e125", 0, false, 9.5e125},
      {"1e-200", 0, true, 0},
      {"1e126", ora::kNumericOverflow},
      {"-10000e122", ora::kNumericOverflow},
      {" ", ora::kInvalidNumber},
      {"1 2", ora::kInvalidNumber},
      {"1a", ora::kInvalidNumber},
      {"1,5", ora::kInvalidNumber},
      {"1e", ora::kInvalidNumber},
      {"e1", ora::kInvalidNumber},
      {".", ora::kInvalidNumber},
      {"+", ora::kInvalidNumber},
      {"- 1", ora::kInvalidNumber},
      {"0x10", ora::kInvalidNumber},
  };
  for (const Case& c : cases) {
    OracleNumber number;
    EXPECT_EQ(oracleToNumber(c.text, &number), c.sqlcode) << "'" << c.text << "'";
    if (c.sqlcode != 0) continue;
    EXPECT_EQ(number.isInteger, c.isInteger) << "'" << c.text << "'";
    if (number.isInteger) {
      // Integers are compared through the table's double, which holds each whole value listed here
      // exactly.
      EXPECT_EQ(number.integer, static_cast<int64_t>(c.value)) << "'" << c.text << "'";
    } else {
      EXPECT_DOUBLE_EQ(number.real, c.value) << "'" << c.text << "'";
    }
  }
}

// The texts of one NUMBER value have one text, which reads back as that value.
TEST(OracleNumberText, IsTheSameForEveryTextOfOneValue) {
  // '1000000000000000000.5' has no fraction once read as a double, since doubles near 1E18 are 128
  // apart, so it shows as the integer. 1E19 lies above the 9E18 limit and shows as the shortest
  // double text '1e+19'.
  const struct {
    std::vector<const char*> texts;
    const char* shown;
  } cases[] = {
      {{"100", "100.0", "1e2", "+100", " 100 "}, "100"},
      {{"0.1", ".1", "1e-1", "0.10"}, "0.1"},
      {{"-2.5e-1", "-.25"}, "-0.25"},
      {{"1e18", "1000000000000000000", "1000000000000000000.5"}, "1000000000000000000"},
      {{"1e19", "10000000000000000000"}, "1e+19"},
      {{"9.5e125"}, "9.5e+125"},
      {{"-0", "0.0", "1e-200"}, "0"},
  };
  for (const auto& c : cases) {
    for (const char* text : c.texts) {
      OracleNumber number;
      ASSERT_EQ(oracleToNumber(text, &number), 0) << text;
      EXPECT_EQ(oracleNumberText(number), c.shown) << text;
    }
  }
}

// Only the blank is trimmed: a tab stays, and so do leading and inner blanks. A text of blanks
// alone gives 0, the NULL length.
TEST(Rtrim, DropsTrailingBlanksOnly) {
  EXPECT_EQ(rtrimmedLength("1234    "), 4u);
  EXPECT_EQ(rtrimmedLength("  12 4"), 6u);
  EXPECT_EQ(rtrimmedLength("A1\t"), 3u);
  EXPECT_EQ(rtrimmedLength("   "), 0u);
}

}  // namespace
