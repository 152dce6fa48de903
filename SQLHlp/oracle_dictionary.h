// The question that the Oracle backend asks the data dictionary about the booking table
// (DatabaseSession::describeBookingTable), and the form of its answer. The stand-in client library
// of the tests answers the same text from a SQLite schema file's catalogue, in the same form.
//
// The query returns one row of two columns:
//   1  the table's columns in their order, "NAME NULLABLE LENGTH DEFAULT" joined by ',' (NULLABLE
//      'Y' or 'N' as ALL_TAB_COLUMNS.NULLABLE; LENGTH the declared length of a character column in
//      the unit it was declared in, 0 for any other column; DEFAULT 'D' for a column with a
//      default, '-' without); NULL when the dictionary shows no table VKR321BCH in the session's
//      current schema
//   2  the name of an enabled primary key or unique constraint, or of a usable unique index, whose
//      columns are all among the duplicate check's; NULL when there is none
#pragma once

#include <string>
#include <string_view>

#include "SQLHlp/database_session.h"

extern const char kOracleBookingTableQuery[];

// Room for the outputs, NUL included.
constexpr std::size_t kOracleColumnListCapacity = 4001;
constexpr std::size_t kOracleNameCapacity = 129;

// Reads the first column of the answer into shape.columns. False when it is not in that form.
bool parseOracleColumnList(std::string_view text, BookingTableShape& shape);

// The first column of the answer for shape's columns, names in upper case as Oracle folds them.
std::string oracleColumnList(const BookingTableShape& shape);
