// The duplicate check's comparison, for backends that do not speak Oracle's SQL: the statement
//   select BchPnr into :b0:b1  from Vkr321Bch where (((BchPnr=rtrim(:b2) and
//   to_char(BchVon,'dd.mm.yyyy')=:b3) and to_char(Bchuhr,'hh24:mi')=:b4) and BchFkt=:b5)
// compares the key of a booking. A date or time written in another form than "dd.mm.yyyy" and
// "hh24:mi" (such as "1.2.2024" or " 7:02") would never equal the written-out text, while the
// insert converts it and stores it: every rerun would store the booking again. So the key is
// compared by its converted values whenever the texts convert, which gives the same answer as
// the text comparison for the exact forms:
//   BchPnr  equal to the personnel number without trailing blanks
//   BchVon  on the day that to_date(date, 'dd.mm.yyyy') gives (any time of that day)
//   BchUhr  at the hour and minute that to_date(time, 'hh24:mi') gives (any day, any second)
//   BchFkt  equal to to_number(funcType)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "SQLHlp/oracle_conversions.h"

// The columns that the duplicate check compares, as the booking table names them.
constexpr const char* kBookingKeyColumns[] = {"BchPnr", "BchVon", "BchUhr", "BchFkt"};
// "BchPnr, BchVon, BchUhr, BchFkt"
constexpr char kBookingKeyColumnList[] = "BchPnr, BchVon, BchUhr, BchFkt";

// Whether two column names are the same in any case (the databases fold them).
bool sameColumnName(std::string_view a, std::string_view b);

// Whether name is one of kBookingKeyColumns, in any case.
bool isBookingKeyColumn(std::string_view name);

struct BookingKey {
  std::string_view pnr;  // without trailing blanks, never empty
  DateTime day;          // year, month and day; the time fields are 0
  int hour = 0;
  int minute = 0;
  OracleNumber funcType;
};

// Converts the four key inputs (the texts of :b2 to :b5). Returns
//   0      *key is filled; the query must run
//   1403   no stored booking can match: an empty function type or personnel number (NULL), or a
//          date or time that does not convert (the insert refuses such a booking anyway)
//   -1722, -1426  the function type is not a number (to_number's error)
int32_t convertBookingKey(std::string_view pnr, std::string_view date, std::string_view time,
                          std::string_view funcType, BookingKey* key);

// The day after day, at midnight: the end of the employee-day's range of moments [day, next day)
// in which the duplicate check looks for the booking's date (10000-01-01 after 31.12.9999).
DateTime nextDay(const DateTime& day);

// A bound of that range for a stored date text ("YYYY-MM-DD HH:MM:SS", or the day alone): the
// text "YYYY-MM-DD" of moment (a day at midnight), which every stored date of an earlier day
// precedes and no stored date of that day or a later one does; past the year 9999 (the end of
// 31.12.9999) ":", after every stored date, whose year has four digits. out has room for 11
// bytes; returns the text's length.
std::size_t storedDayBound(const DateTime& moment, char* out);

// "HH:MI" of the key's time, as to_char(date, 'hh24:mi') writes it, into out (room for 6).
void formatKeyTime(const BookingKey& key, char* out);
