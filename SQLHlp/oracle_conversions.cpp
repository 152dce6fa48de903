/*
 * Converts between host text and the values the Oracle backend stores: it parses the dd.mm.yyyy
 * and hh24:mi date formats and decimal numbers, reporting failures as ora:: error numbers, turns
 * stored "yyyy-mm-dd hh:mi:ss" text back into either format, and copies fetched values into host
 * buffers. parseDateFormat picks the DateFormat that oracleToDate and oracleToChar then follow.
 * convertHostInput dispatches on a HostMeaning to oracleToDate or oracleToNumber. The hh24:mi
 * format takes its year and month from the caller's month, usually currentMonth(). Each parser
 * writes its output only after the whole text has been accepted.
 */
#include "SQLHlp/oracle_conversions.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Writes value as exactly `count` decimal digits (the lowest ones) at out; returns out + count.
char* putDigits(char* out, int value, int count) {
  // Digits are filled from the right, so higher digits are dropped: value 2024 with count 2 writes
  // "24".
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + count;
}
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Oracle reads bytes of 0x80 and above as letters of the database character set.
bool isLetter(char c) { return isAsciiLetter(c) || static_cast<unsigned char>(c) >= 0x80; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One element of a date format: a number of up to `width` digits, or a punctuation character.
enum class Field { kDay, kMonth, kYear, kHour, kMinute, kPunctuation };
// width is the most digits the field takes; punctuation has width 0 and matches at most one
// separator character.
struct FormatElement {
  Field field;
  int width;
};

constexpr FormatElement kDayMonthYearElements[] = {{Field::kDay, 2},
                                                   {Field::kPunctuation, 0},
                                                   {Field::kMonth, 2},
                                                   {Field::kPunctuation, 0},
                                                   {Field::kYear, 4}};
// This layout has no day, month or year element; oracleToDate fills year and month from its
// currentMonth argument.
constexpr FormatElement kHourMinuteElements[] = {
    {Field::kHour, 2}, {Field::kPunctuation, 0}, {Field::kMinute, 2}};

// Punctuation counts as a time field so that input ending before an optional separator is not
// treated as too short.
bool isTimeField(Field field) {
  return field == Field::kHour || field == Field::kMinute || field == Field::kPunctuation;
}

// Years before 1582 follow the Julian rule, so 1500 is a leap year while 1700 and 1900 are not.
bool isLeapYear(int year) {
  if (year < 1582) return year % 4 == 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// True when the day exists: the calendar changed from Julian to Gregorian on 15 October 1582, so
// 5 to 14 October 1582 never happened.
bool dayExists(int year, int month, int day) {
  if (day < 1 || day > daysInMonth(year, month)) return false;
  return !(year == 1582 && month == 10 && day >= 5 && day <= 14);
}

// Reads exactly `count` digits at text[pos]; -1 when any is missing.
int fixedDigits(std::string_view text, std::size_t pos, std::size_t count) {
  // The size check comes first, so the digit loop never reads past the text.
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!isDigit(text[pos + i])) return -1;
    value = value * 10 + (text[pos + i] - '0');
  }
  return value;
}

// Hour and minute need no lower bound, because values built from digits are never negative; a year
// has at most four digits, so only 0 is refused.
int32_t checkRange(Field field, int value) {
  switch (field) {
    case Field::kDay:
      return value >= 1 && value <= 31 ? 0 : ora::kDayOutOfRange;
    case Field::kMonth:
      return value >= 1 && value <= 12 ? 0 : ora::kInvalidMonth;
    case Field::kYear:
      return value != 0 ? 0 : ora::kYearOutOfRange;
    case Field::kHour:
      return value <= 23 ? 0 : ora::kHourOutOfRange;
    case Field::kMinute:
      return value <= 59 ? 0 : ora::kMinuteOutOfRange;
    case Field::kPunctuation:
      break;
  }
  return 0;
}

}  // namespace

// Only format is lowered, so the expected strings must be written in lower case; "DD.MM.YYYY" and
// "HH24:mi" match.
std::optional<DateFormat> parseDateFormat(std::string_view format) {
  auto equalsIgnoringCase = [&format](std::string_view expected) {
    if (format.size() != expected.size()) return false;
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (lower(format[i]) != expected[i]) return false;
    }
    return true;
  };
  if (equalsIgnoringCase("dd.mm.yyyy")) return DateFormat::kDayMonthYear;
  if (equalsIgnoringCase("hh24:mi")) return DateFormat::kHourMinute;
  return std::nullopt;
}

// An unknown month gives 0 days, so dayExists refuses any day in it.
int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && isLeapYear(year)) return 29;
  return kDays[month - 1];
}

// A separator element skips spaces and then at most one character that is neither a digit nor a
// letter. "5.3.2024", "05 03 2024" and "05/03/2024" all parse, and so does "0503 2024", since day
// takes two digits and the separator then consumes nothing.
int32_t oracleToDate(std::string_view text, DateFormat format, const DateTime& currentMonth,
                     DateTime* out) {
  const FormatElement* elements;
  std::size_t elementCount;
  DateTime result;
  if (format == DateFormat::kDayMonthYear) {
    elements = kDayMonthYearElements;
    elementCount = std::size(kDayMonthYearElements);
  } else {
    elements = kHourMinuteElements;
    elementCount = std::size(kHourMinuteElements);
    result.year = currentMonth.year;
    result.month = currentMonth.month;
  }
  std::size_t pos = 0;
  const std::size_t end = text.size();
  for (std::size_t index = 0; index < elementCount; ++index) {
    const FormatElement& element = elements[index];
    if (element.field == Field::kPunctuation) {
      std::size_t start = pos;
      while (pos < end && text[pos] == ' ') ++pos;
      if (pos < end && !isDigit(text[pos]) && !isLetter(text[pos])) {
        ++pos;
      } else if (pos < end && isLetter(text[pos]) && pos == start) {
        // A letter right after a number, with no space between, is a wrong literal: "12a" for
        // hh24:mi. After spaces, the letter is left for the next number to reject.
        return ora::kLiteralMismatch;
      }
      continue;
    }
    while (pos < end && text[pos] == ' ') ++pos;
    // The text may end early only if every element still to come is a time field: "12" for hh24:mi
    // is accepted, while "01.02" for dd.mm.yyyy gives kInputTooShort at the year.
    if (pos == end) {
      for (std::size_t rest = index; rest < elementCount; ++rest) {
        if (!isTimeField(elements[rest].field)) return ora::kInputTooShort;
      }
      break;
    }
    int value = 0;
    int digits = 0;
    // At most width digits are taken, so "2024.1.1" reads day 20, finds no separator, and then
    // reads month 24, which is kInvalidMonth.
    while (digits < element.width && pos < end && isDigit(text[pos])) {
      value = value * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    // The end of the text was handled above, so text[pos] here is a readable non-digit.
    if (digits == 0) {
      // Oracle tries the month's name where mm finds letters; names are not accepted here.
      return element.field == Field::kMonth && isLetter(text[pos]) ? ora::kInvalidMonth
                                                                   : ora::kNonNumeric;
    }
    if (int32_t error = checkRange(element.field, value); error != 0) return error;
    switch (element.field) {
      case Field::kDay:
        result.day = value;
        break;
      case Field::kMonth:
        result.month = value;
        break;
      case Field::kYear:
        result.year = value;
        break;
      case Field::kHour:
        result.hour = value;
        break;
      case Field::kMinute:
        result.minute = value;
        break;
      case Field::kPunctuation:
        break;
    }
  }
  while (pos < end && text[pos] == ' ') ++pos;
  // Anything other than spaces left over is too long: "01.02.20245" reads year 2024 and leaves
  // "5".
  if (pos < end) return ora::kInputTooLong;
  // Checked once all fields are known: 31.04.2024, 29.02.1900 and 10.10.1582 pass checkRange but
  // fail here.
  if (!dayExists(result.year, result.month, result.day)) return ora::kDayInvalidForMonth;
  *out = result;
  return 0;
}

// out needs room for 20 bytes: 19 characters of "yyyy-mm-dd hh:mi:ss" and the NUL.
void formatStoredDate(const DateTime& date, char* out) {
  out = putDigits(out, date.year, 4);
  *out++ = '-';
  out = putDigits(out, date.month, 2);
  *out++ = '-';
  out = putDigits(out, date.day, 2);
  *out++ = ' ';
  out = putDigits(out, date.hour, 2);
  *out++ = ':';
  out = putDigits(out, date.minute, 2);
  *out++ = ':';
  out = putDigits(out, date.second, 2);
  *out = '\0';
}

// A successful day read at offset 8 proves the text holds at least 10 characters, so stored[4] and
// stored[7] can be read. A date without its time part renders as 00:00, and seconds are never
// read. out needs 11 bytes for dd.mm.yyyy and 6 for hh24:mi.
bool oracleToChar(std::string_view stored, DateFormat format, char* out) {
  int year = fixedDigits(stored, 0, 4);
  int month = fixedDigits(stored, 5, 2);
  int day = fixedDigits(stored, 8, 2);
  if (year < 0 || month < 0 || day < 0 || stored[4] != '-' || stored[7] != '-') return false;
  int hour = 0;
  int minute = 0;
  if (stored.size() > 10) {
    hour = fixedDigits(stored, 11, 2);
    minute = fixedDigits(stored, 14, 2);
    // Reading the minute at offset 14 succeeded, so stored[10] and stored[13] are in range.
    if (stored[10] != ' ' || hour < 0 || minute < 0 || stored[13] != ':') return false;
  }
  if (format == DateFormat::kDayMonthYear) {
    out = putDigits(out, day, 2);
    *out++ = '.';
    out = putDigits(out, month, 2);
    *out++ = '.';
    out = putDigits(out, year, 4);
  } else {
    out = putDigits(out, hour, 2);
    *out++ = ':';
    out = putDigits(out, minute, 2);
  }
  *out = '\0';
  return true;
}

// The accepted form is spaces, an optional sign, digits with an optional point, an optional
// exponent, then spaces. Tracing "  -0.05E2 ": leadingExponent is -1 and the exponent is 2, so the
// check sees 1. The double path then reads "0.05E2" as 5, which becomes the integer -5.
int32_t oracleToNumber(std::string_view text, OracleNumber* out) {
  std::size_t pos = 0;
  const std::size_t end = text.size();
  while (pos < end && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t mantissaStart = pos;
  std::size_t integerDigits = 0;
  std::size_t fractionDigits = 0;
  bool hasPoint = false;
  // One more than the decimal exponent of the first significant digit (3 for 123, -1 for 0.05),
  // to tell overflow and underflow before any conversion.
  long leadingExponent = 0;
  bool significant = false;
  // Zeros before the first non-zero digit do not count: "00123" gives 3.
  while (pos < end && isDigit(text[pos])) {
    if (text[pos] != '0') significant = true;
    if (significant) ++leadingExponent;
    ++integerDigits;
    ++pos;
  }
  if (pos < end && text[pos] == '.') {
    hasPoint = true;
    ++pos;
    while (pos < end && isDigit(text[pos])) {
      if (!significant) {
        if (text[pos] != '0') {
          significant = true;
        } else {
          --leadingExponent;
        }
      }
      ++fractionDigits;
      ++pos;
    }
  }
  // A bare sign or "." carries no digits and is refused.
  if (integerDigits + fractionDigits == 0) return ora::kInvalidNumber;
  const std::size_t mantissaEnd = pos;
  long exponent = 0;
  bool hasExponent = false;
  if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
    hasExponent = true;
    ++pos;
    bool negativeExponent = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) negativeExponent = text[pos++] == '-';
    std::size_t exponentDigits = 0;
    while (pos < end && isDigit(text[pos])) {
      // Growth stops once the exponent passes 100000, which keeps long from overflowing; any such
      // exponent is already far beyond the range checks below.
      if (exponent < 100000) exponent = exponent * 10 + (text[pos] - '0');
      ++exponentDigits;
      ++pos;
    }
    if (exponentDigits == 0) return ora::kInvalidNumber;
    if (negativeExponent) exponent = -exponent;
  }
  while (pos < end && text[pos] == ' ') ++pos;
  if (pos < end) return ora::kInvalidNumber;

  OracleNumber number;
  if (!significant || leadingExponent + exponent < -129) {
    *out = number;  // zero; Oracle's NUMBER cannot hold a smaller magnitude than 1E-130
    return 0;
  }
  // "1E126" gives 1 + 126 = 127 and overflows; "9.9E125" gives 126 and passes.
  if (leadingExponent + exponent > 126) return ora::kNumericOverflow;
  // At most 18 digits always fit in int64_t, whose limit has 19. Leading zeros count toward the
  // 18, so some values that would fit still take the double path.
  if (!hasPoint && !hasExponent && integerDigits <= 18) {
    int64_t value = 0;
    for (std::size_t i = mantissaStart; i < mantissaEnd; ++i) value = value * 10 + (text[i] - '0');
    number.integer = negative ? -value : value;
    *out = number;
    return 0;
  }
  // The span runs to pos, so it includes the exponent and any trailing spaces, which are removed
  // next. The sign is left out because from_chars does not take a leading '+'; it is applied
  // afterwards.
  std::string digits(text.substr(mantissaStart, pos - mantissaStart));
  while (!digits.empty() && digits.back() == ' ') digits.pop_back();
  double value = 0;
  std::from_chars_result parsed = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                  value, std::chars_format::general);
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
    return ora::kInvalidNumber;
  }
  // Rounding can reach 1e126 even after the exponent check, for a mantissa of many nines just
  // below it.
  if (value >= 1e126) return ora::kNumericOverflow;
  if (negative) value = -value;
  // A whole number stays exact as an integer (1.0 and 1E3 compare and store as 1 and 1000).
  // The range comes first: converting a double beyond int64_t's range is undefined.
  if (value > -9.2e18 && value < 9.2e18 &&
      value == static_cast<double>(static_cast<int64_t>(value))) {
    number.integer = static_cast<int64_t>(value);
  } else {
    number.isInteger = false;
    number.real = value;
  }
  *out = number;
  return 0;
}

// Text made only of spaces gives 0.
std::size_t rtrimmedLength(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// std::tm counts years from 1900 and months from 0. The microseconds are written only when the
// pointer is given.
DateTime localTimeNow(long* microseconds) {
  std::tm local{};
  long nowMicroseconds = 0;
  platform::localTimeNow(&local, &nowMicroseconds);
  DateTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec;
  if (microseconds != nullptr) *microseconds = nowMicroseconds;
  return time;
}

// Only year and month are set; the other fields keep DateTime's defaults.
DateTime currentMonth() {
  DateTime now = localTimeNow();
  DateTime month;
  month.year = now.year;
  month.month = now.month;
  return month;
}

// Empty text, including trimmed text that was all spaces, leaves result with OracleValue's default
// kind. Output meanings cannot carry input, so they are refused with kNotAllVariablesBound.
int32_t convertHostInput(HostMeaning meaning, std::string_view text, const DateTime& month,
                         OracleValue* value) {
  OracleValue result;
  switch (meaning) {
    case HostMeaning::kTrimmedText:
      text = text.substr(0, rtrimmedLength(text));
      [[fallthrough]];
    case HostMeaning::kText:
    case HostMeaning::kConnectField:
    case HostMeaning::kStatementText:
      if (!text.empty()) {
        result.kind = OracleValue::Kind::kText;
        result.text = text;
      }
      break;
    case HostMeaning::kDayMonthYear:
    case HostMeaning::kHourMinute:
      if (!text.empty()) {
        DateFormat format = meaning == HostMeaning::kDayMonthYear ? DateFormat::kDayMonthYear
                                                                  : DateFormat::kHourMinute;
        if (int32_t error = oracleToDate(text, format, month, &result.date); error != 0) {
          return error;
        }
        result.kind = OracleValue::Kind::kDate;
      }
      break;
    case HostMeaning::kNumber:
      if (!text.empty()) {
        if (int32_t error = oracleToNumber(text, &result.number); error != 0) return error;
        result.kind = OracleValue::Kind::kNumber;
      }
      break;
    case HostMeaning::kOutput:
    case HostMeaning::kOutputWithIndicator:
      return ora::kNotAllVariablesBound;
  }
  *value = result;
  return 0;
}

// A NULL value sets the indicator to -1, or fails with kNullFetched when there is no indicator. A
// long value is cut to capacity - 1 bytes, leaving room for the NUL: capacity 5 and "abcdefg" keep
// "abcd" and set the indicator to 7. *truncated is only ever set to true, so the caller must clear
// it first.
int32_t storeFetchedValue(HostVariable& variable, const std::string_view* value, bool* truncated) {
  variable.text[0] = '\0';
  if (value == nullptr) {
    if (variable.indicator == nullptr) return ora::kNullFetched;
    *variable.indicator = -1;
    return 0;
  }
  std::size_t length = value->size();
  std::size_t room = variable.capacity - 1;
  std::size_t kept = length < room ? length : room;
  std::memcpy(variable.text, value->data(), kept);
  variable.text[kept] = '\0';
  if (kept == length) {
    if (variable.indicator != nullptr) *variable.indicator = 0;
    return 0;
  }
  *truncated = true;
  if (variable.indicator == nullptr) return ora::kValueTruncated;
  *variable.indicator = static_cast<int16_t>(length < 32767 ? length : 32767);
  return 0;
}

// A whole-valued real within ±9e18 prints without a fraction, as an integer would. Other reals use
// to_chars' shortest form, so 1e20 prints as "1e+20"; 40 bytes hold any of these forms.
std::string oracleNumberText(const OracleNumber& number) {
  char text[40];
  std::to_chars_result written{};
  if (number.isInteger) {
    written = std::to_chars(text, text + sizeof text, number.integer);
  } else if (number.real > -9e18 && number.real < 9e18 &&
             number.real == static_cast<double>(static_cast<int64_t>(number.real))) {
    written = std::to_chars(text, text + sizeof text, static_cast<int64_t>(number.real));
  } else {
    written = std::to_chars(text, text + sizeof text, number.real);
  }
  return std::string(text, written.ptr);
}
