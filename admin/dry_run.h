// tarvek-admin dry-run: a run that reads, sorts and walks the bookings exactly as tarVek would, on
// the same database, but stores nothing. It switches schemas, translates function codes and asks
// the duplicate check as a run does (statements that only read); in place of the insert it applies
// the insert's own conversions, and it remembers the keys that the bookings before would have
// written, so that a key repeated within the file counts as a duplicate, as in a run. No insert,
// no commit, no pause; the recalculation list is not touched.
#pragma once

#include <cstdint>
#include <string>

#include "tarvekSQL/booking_file.h"

// What the insert of booking would answer as far as its conversions tell, converted as every
// emulating backend converts it (SQLHlp/emulating_session.h: convertInputs): 0 when every value
// converts and the key columns (personnel number, date, time, function type) are not NULL;
// otherwise the sqlcode that the insert gives (the first conversion error in the order of the
// statement's values, then -1400 for a NULL key column), with a short reason in *reason ("an
// impossible date", "a blank personnel number", ...).
int32_t foreseeInsert(const BookingRecord& booking, const char* terminalName, std::string* reason);

// What the database answers for the insert's text values of booking as it converts their bytes
// into its character set, asked of the connected database (checkInsertText of
// SQLHlp/sql_runtime.h) in the order of the statement's values: 0 when it takes them all,
// otherwise the sqlcode of the first that it cannot take (-12704 on PostgreSQL for a byte that the
// database's encoding has no character for; never on SQLite, which stores the bytes), with a
// short reason in *reason that names the value; another sqlcode when the database could not
// answer (-3114 after a lost connection). 0 without asking when a value does not convert: the
// insert fails on that first (foreseeInsert).
int32_t foreseeCharacterSet(const BookingRecord& booking, const char* terminalName,
                            std::string* reason);

// The booking key as the duplicate check compares it (SQLHlp/duplicate_check.h), within the schema
// whose normal name is schemaName: the same text for two bookings exactly when the check finds the
// one once the other is stored. Empty when the check can find no booking with this key.
std::string comparedKey(const std::string& schemaName, const BookingRecord& booking);
