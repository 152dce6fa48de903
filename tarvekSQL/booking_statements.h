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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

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

// The booking statements sent ahead of their turn (sendStatementsAhead in SQLHlp/sql_runtime.h),
// on a session that sends statements together: the lookups of a coming booking, or the insert of a
// booking with its commit. Each group keeps its own host variables until its answers are taken,
// which is in the order sent. A group that the session does not take is not sent; the caller then
// uses lookUpBooking or insertAndCommitBooking. Each group carries a tag of the caller's (the
// booking's place in its table, what was sent before it) for it to tell its answers apart.
class BookingsAhead {
 public:
  struct Tag {
    std::size_t index = 0;  // the booking's place in its table
    std::uint64_t era = 0;  // the caller's count of what changes the answers, at sending
    bool insert = false;    // the insert and its commit; otherwise the lookups
    std::chrono::steady_clock::time_point sentAt;
  };

  BookingsAhead() = default;
  BookingsAhead(const BookingsAhead&) = delete;
  BookingsAhead& operator=(const BookingsAhead&) = delete;
  // Forgets what was sent and not received (forgetStatementsAhead).
  ~BookingsAhead();

  // Sends the lookups of booking (the translation of its function code and the duplicate check, in
  // the session's current schema, without a switch) ahead. False when not sent.
  bool sendLookups(const BookingRecord& booking, std::size_t index, std::uint64_t era);
  // Sends the insert of booking with terminalName and its commit ahead (as
  // insertAndCommitBooking). False when not sent.
  bool sendInsertAndCommit(const BookingRecord& booking, const char* terminalName,
                           std::size_t index, std::uint64_t era);

  // Whether no group is sent and not received; the tag of the oldest, and of the newest.
  bool nothingSent() const { return groups_.empty(); }
  const Tag& oldest() const { return groups_.front().tag; }
  const Tag& newest() const { return groups_.back().tag; }

  // The answers of the oldest group, lookups, as lookUpBooking gives them (no switch asked).
  // Returns whether the answers had not arrived yet (receiveStatementsAhead).
  bool receiveLookups(BookingLookups* answers);
  // The answers of the oldest group, an insert and its commit, as insertAndCommitBooking gives
  // them.
  void receiveInsertAndCommit(SqlCommArea* inserted, SqlCommArea* committed);
  // Receives the oldest group and drops its answers.
  void dropOldest();

 private:
  struct Group {
    Tag tag;
    BookingHostVariables host{};
    HostVariable variables[7];
    SqlStatement statements[2];
  };
  std::deque<Group> groups_;
};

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
