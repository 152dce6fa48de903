// The three statements with which the transfer handles one booking: the translation of its
// function code, the check whether it is stored already, and the insert; and the two groups in
// which the transfer sends them, with the schema switch and the commit, so that a database on a
// server answers each group in one round trip (lookUpBooking, insertAndCommitBooking).
//
// Each single operation copies its inputs into host variables of the module (oldCode,
// bookingCopy, terminalCopy), runs exactly one statement on the session's current schema, and
// returns its sqlcode (SQLHlp/sql_runtime.h). None changes what it is given, prints, retries,
// commits or rolls back.
//
// Threading: not reentrant; the host variables are shared (bookingCopy between the duplicate
// check and the insert). One thread calls them one at a time.
#pragma once

#include <cstdint>

#include "SQLHlp/database_session.h"
#include "SQLHlp/emulating_session.h"
#include "tarvekSQL/booking_file.h"

// The host variables of the booking statements, as the statements fill them from a booking.
struct BookingHostVariables {
  char oldCode[4];
  char fetchedCode[4];
  BookingRecord bookingCopy;
  char terminalCopy[256];
  char foundPnr[9];
  int16_t foundPnrIndicator;
};

// Looks the function code up in Vkr131FcdUeb (FcdOld compared with the code as given, trailing
// blanks included). funcCode: at most 3 characters (a longer text is cut to 3). newCode: a field
// of 4 bytes. Returns 0 with FcdNew (cut to 3 characters) in newCode; 1403 when there is no row;
// a negative sqlcode for a failure, two rows for the code included. newCode is written only when
// the result is 0.
int32_t translateFunctionCode(const char* funcCode, char* newCode);

// Asks whether a booking with the key of `booking` is stored: BchPnr equal to pnr without trailing
// blanks, BchVon written as dd.mm.yyyy equal to date, BchUhr written as hh24:mi equal to time, and
// BchFkt equal to funcType as a number. Returns 0 when exactly one is stored, 1403 when none is,
// otherwise a negative sqlcode (-1422 for more than one, -3114 when not connected).
int32_t findExistingBooking(const BookingRecord& booking);

// Inserts `booking` into Vkr321Bch, not yet committed. terminalName: at most 255 characters (a
// longer text is cut to 255), stored as given. Returns 0 when inserted, -1 when the booking key
// is stored already, another negative sqlcode for any other failure (a conversion of date, time
// or function type among them).
int32_t insertBooking(const BookingRecord& booking, const char* terminalName);

// The answers of the lookups of one booking.
struct BookingLookups {
  bool switchAsked = false;  // the lookups were preceded by a switch to the booking's schema
  SqlCommArea switched;      // the switch's outcome (its EXECUTE's), when one was asked
  SqlCommArea translation;   // as translateFunctionCode answers, with newCode
  char newCode[4] = {};
  SqlCommArea found;  // as findExistingBooking answers
};

// The lookups of booking, sent together (runStatements): when switchFirst, the switch to
// booking.schema (as switchSchema does it) ahead of them, then the translation of its function
// code and the duplicate check. When the switch fails, the lookups' answers are its failure and
// must not be used.
void lookUpBooking(const BookingRecord& booking, bool switchFirst, BookingLookups* answers);

// The insert of booking (as insertBooking) and its commit, sent together. inserted: the insert's
// outcome; committed: the commit's, which is the insert's failure when the insert failed (the
// commit is then not used, and nothing of the insert stays).
void insertAndCommitBooking(const BookingRecord& booking, const char* terminalName,
                            SqlCommArea* inserted, SqlCommArea* committed);

// The values that the duplicate check or the insert of a booking would bind, for what looks at a
// statement without running it (tarvek-admin dry-run): the statement's host variables filled from
// the booking as findExistingBooking and insertBooking fill them, converted as every emulating
// backend converts them (SQLHlp/emulating_session.h: convertInputs). The values point into this
// object.
class BookingStatementValues {
 public:
  BookingStatementValues() = default;
  BookingStatementValues(const BookingStatementValues&) = delete;
  BookingStatementValues& operator=(const BookingStatementValues&) = delete;

  // The duplicate check's values of booking; returns their outcome (BoundInputs::outcome).
  int32_t ofDuplicateCheck(const BookingRecord& booking);
  // The insert's values of booking with terminalName; returns their outcome.
  int32_t ofInsert(const BookingRecord& booking, const char* terminalName);

  const BoundInputs& inputs() const { return inputs_; }

 private:
  BookingHostVariables host_{};
  BoundInputs inputs_;
};
