#include "SQLHlp/duplicate_check.h"

#include <cctype>
#include <cstring>

#include "SQLHlp/sqlcode.h"

bool sameColumnName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool isBookingKeyColumn(std::string_view name) {
  for (std::string_view column : kBookingKeyColumns) {
    if (sameColumnName(column, name)) return true;
  }
  return false;
}

int32_t convertBookingKey(std::string_view pnr, std::string_view date, std::string_view time,
                          std::string_view funcType, BookingKey* key) {
  BookingKey result;
  if (funcType.empty()) return ora::kNoRow;
  if (int32_t error = oracleToNumber(funcType, &result.funcType); error != 0) return error;
  result.pnr = pnr.substr(0, rtrimmedLength(pnr));
  if (result.pnr.empty() || date.empty() || time.empty()) return ora::kNoRow;
  DateTime day;
  if (oracleToDate(date, DateFormat::kDayMonthYear, DateTime(), &day) != 0) return ora::kNoRow;
  DateTime clock;
  if (oracleToDate(time, DateFormat::kHourMinute, DateTime(), &clock) != 0) return ora::kNoRow;
  result.day.year = day.year;
  result.day.month = day.month;
  result.day.day = day.day;
  result.hour = clock.hour;
  result.minute = clock.minute;
  *key = result;
  return 0;
}

DateTime nextDay(const DateTime& day) {
  DateTime next = day;
  next.hour = next.minute = next.second = 0;
  if (++next.day > daysInMonth(next.year, next.month)) {
    next.day = 1;
    if (++next.month > 12) {
      next.month = 1;
      ++next.year;
    }
  }
  return next;
}

std::size_t storedDayBound(const DateTime& moment, char* out) {
  if (moment.year > 9999) {
    out[0] = ':';
    out[1] = '\0';
    return 1;
  }
  char stored[20];
  formatStoredDate(moment, stored);
  std::memcpy(out, stored, 10);
  out[10] = '\0';
  return 10;
}

void formatKeyTime(const BookingKey& key, char* out) {
  out[0] = static_cast<char>('0' + key.hour / 10);
  out[1] = static_cast<char>('0' + key.hour % 10);
  out[2] = ':';
  out[3] = static_cast<char>('0' + key.minute / 10);
  out[4] = static_cast<char>('0' + key.minute % 10);
  out[5] = '\0';
}
