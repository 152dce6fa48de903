// Oracle's conversions for the statements that the system issues, for backends that do not speak
// Oracle's SQL: to_date and to_char with the formats 'dd.mm.yyyy' and 'hh24:mi', to_number, rtrim,
// and the texts of the Oracle errors that they and the backends report.
//
// Dates are handled as the embedded backend stores them: the text "YYYY-MM-DD HH:MM:SS". All
// texts are byte strings; nothing depends on the locale. Conversions that fail return the Oracle
// error number negated, as a sqlcode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SQLHlp/sqlcode.h"
#include "SQLHlp/statement_catalogue.h"

// The two date formats of the system's statements.
enum class DateFormat {
  kDayMonthYear,  // 'dd.mm.yyyy'
  kHourMinute,    // 'hh24:mi'
};

// The format for a format text, compared without regard to case; nullopt for any other format.
std::optional<DateFormat> parseDateFormat(std::string_view format);

struct DateTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days in month of year: the Julian calendar's leap years before 1582, the Gregorian ones after.
int daysInMonth(int year, int month);

// Oracle's to_date(text, format) without the FX modifier. text is not empty (an empty text is
// NULL and never reaches here). currentMonth gives the year and month of a time-only format
// (Oracle takes the first day of the current month). On success returns 0 and fills out;
// otherwise returns the Oracle error, out unspecified:
//   - a numeric element reads 1 up to its width in digits (dd 2, mm 2, yyyy 4, hh24 2, mi 2) after
//     skipping blanks; fewer digits end at any other character ("1.2.2024" is 01.02.2024, a year
//     "24" is the year 24);
//   - a format punctuation matches any run of blanks, then one character that is neither a letter
//     nor a digit, or nothing when a digit follows (punctuation may be left out);
//   - the input may end early only where every remaining element is a time field (they become 0);
//     blanks after the last element are ignored.
//   -1858 a character other than a digit where a number starts (a letter for mm: -1843)
//   -1861 a letter where the format has punctuation
//   -1847 day not 1..31, -1843 month not 1..12, -1841 year 0, -1850 hour not 0..23,
//   -1851 minute not 0..59, -1839 day beyond the month's last (or 5..14 October 1582)
//   -1840 the input ends before a date element, -1830 input left after the format's last element
int32_t oracleToDate(std::string_view text, DateFormat format, const DateTime& currentMonth,
                     DateTime* out);

// The stored text of a date: "YYYY-MM-DD HH:MM:SS" (19 characters) into out (room for 20).
void formatStoredDate(const DateTime& date, char* out);

// Oracle's to_char(date, format) for a date stored as "YYYY-MM-DD[ HH:MM[:SS[...]]]": "dd.mm.yyyy"
// or "hh24:mi" into out (room for 11). Returns false when stored is not such a text.
bool oracleToChar(std::string_view stored, DateFormat format, char* out);

// A number as Oracle's NUMBER holds it, in the nearest form the backend stores.
struct OracleNumber {
  bool isInteger = true;
  int64_t integer = 0;
  double real = 0;
};

// Oracle's to_number(text) without a format, text not empty: blanks around the number, an
// optional sign, digits with an optional decimal point ('.') and at least one digit, an optional
// exponent (e or E, optional sign, digits). Returns 0 and fills out; -1722 for any other text
// (blanks only included); -1426 for a magnitude of 1E126 or more.
int32_t oracleToNumber(std::string_view text, OracleNumber* out);

// A number as a text that every database reads back as the same NUMBER: the integer (also for a
// real without a fraction below 9E18: NUMBER holds 100 and 100.0 alike), or else the shortest text
// that reads back as the same double. Two numbers have the same text exactly when NUMBER holds
// them as one value.
std::string oracleNumberText(const OracleNumber& number);

// The length of text without its trailing blanks (Oracle's rtrim); 0 means NULL.
std::size_t rtrimmedLength(std::string_view text);

// The local time now; *microseconds (when given) receives the fraction of the second.
DateTime localTimeNow(long* microseconds = nullptr);

// The year and month that to_date(text, 'hh24:mi') takes: the current month's, from localTimeNow().
DateTime currentMonth();

// An input host variable as its statement uses it (HostMeaning, SQLHlp/statement_catalogue.h),
// converted once in C++ so that every emulating backend binds the same typed value.
struct OracleValue {
  enum class Kind { kNull, kText, kDate, kNumber };
  Kind kind = Kind::kNull;
  std::string_view text;  // kText: the bytes, pointing into the host variable
  DateTime date;          // kDate
  OracleNumber number;    // kNumber
};

// Converts the text of an input host variable (its bytes up to the NUL) by meaning:
//   kText, kConnectField, kStatementText   the text as it is; the empty text is NULL
//   kTrimmedText    rtrim: the text without trailing blanks; NULL when nothing is left
//   kDayMonthYear   oracleToDate(text, 'dd.mm.yyyy'): a date at midnight; empty is NULL
//   kHourMinute     oracleToDate(text, 'hh24:mi', currentMonth): the first day of the month at
//                   that time; empty is NULL
//   kNumber         oracleToNumber(text); empty is NULL
// Returns 0 and fills *value, or the conversion's sqlcode (-18xx, -1722, -1426). An output meaning
// gives -1008.
int32_t convertHostInput(HostMeaning meaning, std::string_view text, const DateTime& month,
                         OracleValue* value);

// Leaves a fetched value in an output host variable as Oracle's precompiler runtime does, and
// returns the sqlcode of the fetch. value is nullptr for NULL.
//   NULL      with an indicator: indicator -1, the buffer holds the empty text, 0; without one:
//             -1405, the buffer holds the empty text
//   fits      the text and its NUL, indicator 0, 0
//   too long  cut to capacity - 1 bytes and its NUL, and *truncated set to true; with an
//             indicator: indicator = the value's full length (at most 32767), 0; without one:
//             -1406 (ORA-01406: fetched column value was truncated)
// REQUIRES: variable.capacity >= 1.
int32_t storeFetchedValue(HostVariable& variable, const std::string_view* value, bool* truncated);
