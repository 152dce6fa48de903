// Any text through Oracle's conversions: to_date with both formats, to_number and to_char never
// fail on it, a value that converts gives the same value again when its to_char text is
// converted back, and the duplicate check's key (convertBookingKey) finds the day and time that
// the insert stores, from the text as given and from its to_char text alike.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/oracle_conversions.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "oracle conversions fuzz: %s\n", what);
    std::abort();
  }
}

DateTime currentMonth() {
  DateTime month;
  month.year = 2025;
  month.month = 7;
  return month;
}

// to_date, then to_char of the stored date with the same format, then to_date of that text.
void checkDate(std::string_view text, DateFormat format) {
  DateTime date;
  if (oracleToDate(text, format, currentMonth(), &date) != 0) return;
  char stored[20];
  formatStoredDate(date, stored);
  require(std::strlen(stored) == 19, "stored text of 19 characters");
  char shown[11];
  require(oracleToChar(stored, format, shown), "to_char takes every stored date");
  DateTime again;
  require(oracleToDate(shown, format, currentMonth(), &again) == 0, "to_char text converts back");
  char storedAgain[20];
  formatStoredDate(again, storedAgain);
  require(std::strcmp(stored, storedAgain) == 0, "the same date again");
  for (std::string_view keyText : {text, std::string_view(shown)}) {
    const bool isDay = format == DateFormat::kDayMonthYear;
    BookingKey key;
    require(convertBookingKey("1", isDay ? keyText : "01.01.2024", isDay ? "00:00" : keyText, "1",
                              &key) == 0,
            "the duplicate check takes a text that the insert converts");
    if (isDay) {
      char start[11];
      char end[11];
      storedDayBound(key.day, start);
      storedDayBound(nextDay(key.day), end);
      require(std::strncmp(start, stored, 10) == 0 && std::strcmp(stored, end) < 0,
              "the duplicate check looks on the stored day");
    } else {
      char time[6];
      formatKeyTime(key, time);
      require(std::strcmp(time, shown) == 0, "the duplicate check compares the stored time");
    }
  }
}

// to_number, then the number written as text, then to_number of that text.
void checkNumber(std::string_view text) {
  OracleNumber number;
  int32_t sqlcode = oracleToNumber(text, &number);
  if (sqlcode != 0) {
    require(sqlcode == ora::kInvalidNumber || sqlcode == ora::kNumericOverflow, "a known sqlcode");
    return;
  }
  char shown[64];
  std::to_chars_result written =
      number.isInteger ? std::to_chars(shown, shown + sizeof shown - 1, number.integer)
                       : std::to_chars(shown, shown + sizeof shown - 1, number.real);
  require(written.ec == std::errc(), "the number fits its text");
  *written.ptr = '\0';
  OracleNumber again;
  require(oracleToNumber(shown, &again) == 0, "the number's text converts back");
  require(again.isInteger == number.isInteger, "the same kind of number again");
  require(number.isInteger ? again.integer == number.integer : again.real == number.real,
          "the same number again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty()) {  // an empty text is NULL and never reaches to_date or to_number
    checkDate(text, DateFormat::kDayMonthYear);
    checkDate(text, DateFormat::kHourMinute);
    checkNumber(text);
  }

  // Any text as a stored date and as a to_char text.
  char shown[11];
  oracleToChar(text, DateFormat::kDayMonthYear, shown);
  oracleToChar(text, DateFormat::kHourMinute, shown);
  // Any text as each input of the duplicate check's key.
  BookingKey key;
  convertBookingKey(text, text, text, text, &key);
  parseDateFormat(text);
  rtrimmedLength(text);
  return 0;
}
