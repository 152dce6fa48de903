// The booking transfer: the one walk over the sorted bookings.
//
// transferBookings owns every rule of the walk: the DBO redirection, the schema switch, the
// translation, the duplicate check, the stop on a lost connection, the -1 rule and the
// recalculation-list rule. What differs between a run and a dry run sits behind two interfaces:
// the BookingStore (where a booking goes: the database, or the foresight of a dry run) and the
// TransferReport (what is said about each booking: the run's messages, or the dry run's list).
// The run's own store and report, and its connection, are in tarvekSQL/run_store.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlcode.h"
#include "common/step_result.h"
#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/booking_statements.h"

class RunSummary;

// Why an insert failed, beyond its sqlcode.
struct InsertFailure {
  // A short text of what failed; nullptr when the database's message says it.
  const char* cause = nullptr;
  // The reason to show: the database's message, or the store's own words.
  const char* message = "";
};

// What became of storing a booking: its insert, and the commit that follows a successful one.
struct StoreOutcome {
  int32_t inserted = 0;   // 0, -1 for a key stored already, another negative sqlcode
  InsertFailure failure;  // why the insert failed
  // The insert got no answer, and was sent with its commit: the booking may be stored.
  bool mayBeStored = false;
  int32_t committed = 0;  // the commit's sqlcode, after a successful insert
  const char* commitMessage = "";
};

// Where the bookings go, and what the database answers about them.
class BookingStore {
 public:
  virtual ~BookingStore() = default;

  // The lookups of booking (lookUpBooking in tarvekSQL/booking_statements.h): the switch to its
  // schema first when switchFirst, the translation of its function code and the duplicate check,
  // which a database on a server answers in one round trip. A store that keeps what its walk would
  // have stored (the dry run) answers 0 for the duplicate check also for a key that a booking
  // before would have written.
  virtual void lookUp(const BookingRecord& booking, bool switchFirst, BookingLookups* answers) = 0;
  // Tells the store, before lookUp of table[index], that the bookings after it come next, in the
  // table's order, as they stand in it (their schema not yet redirected, their function code not
  // yet translated). A store may read their lookups ahead with it (the run's store on a database
  // that sends statements together), as long as every answer it gives is one the booking could
  // have got at its turn: it asks nothing of another schema than the booking's, and a key that
  // it stores meanwhile is found by the later bookings' checks. The default ignores it.
  virtual void lookAhead(const BookingTable& table, std::size_t index) {
    (void)table;
    (void)index;
  }
  // Appends the employee-day of booking to the recalculation list, before the booking is stored.
  // A line that could not be written fails the step (the walk hands it to
  // TransferReport::listFailed): the booking must not be stored.
  virtual StepResult list(const BookingRecord& booking) = 0;
  // Takes back the line that list() appended for booking last, whose insert failed. A line that
  // cannot be taken back fails the step: a day listed without a new booking, which the
  // recalculation handles harmlessly, and which the walk hands to TransferReport::listFailed.
  virtual StepResult unlist(const BookingRecord& booking) = 0;
  // Inserts booking with terminalName and commits it, in one round trip where the database can.
  // duplicateCheck: the duplicate check's answer for booking, which was not 0. A check that could
  // not convert the key (any answer but 1403 and -1422) fails the insert with that answer: the key
  // cannot be stored safely. The commit follows a successful insert only.
  virtual void store(const BookingRecord& booking, const char* terminalName, int32_t duplicateCheck,
                     StoreOutcome* outcome) = 0;
};

// What is said about the bookings as the walk handles them. message is the database's reason for
// a sqlcode (SqlCommArea::message), valid during the call.
class TransferReport {
 public:
  virtual ~TransferReport() = default;

  // Whether the report foresees a run instead of making one (the dry run): the walk then goes on
  // after a stop, to report what else would fail, and says the stop as foreseen. A run ends at
  // the stop.
  virtual bool foresees() const { return false; }

  // The session now uses the booking's schema (currentSchemaAsHeld() tells how the database holds
  // it).
  virtual void switched(const BookingRecord& booking) { (void)booking; }
  // The session could not be switched to the booking's schema.
  virtual void notSwitched(const BookingRecord& booking, int32_t sqlcode, const char* message) = 0;
  // The function code of booking (still the old one) translates to newCode.
  virtual void translated(const BookingRecord& booking, const char* newCode) = 0;
  // The translation lookup answered with a sqlcode other than a row or "no row" (a schema without
  // the translation table, several rows, a NULL or too long new code): the booking keeps its code.
  virtual void translationFailed(const BookingRecord& booking, int32_t sqlcode,
                                 const char* message) = 0;
  // The key of booking is stored already (the duplicate check answered 0).
  virtual void duplicate(const BookingRecord& booking) = 0;
  // The insert failed with sqlcode; cause and message as BookingStore::insert gives them
  // (InsertFailure). bookingsAfter: the
  // bookings of the table after this one, which a stop leaves unreached.
  virtual void insertFailed(const BookingRecord& booking, int32_t sqlcode, const char* cause,
                            const char* message, std::size_t bookingsAfter) = 0;
  // The commit after the insert of booking failed; the run stops.
  virtual void commitFailed(const BookingRecord& booking, int32_t sqlcode, const char* message) = 0;
  // A lookup of booking got no answer about the data (lookupAnswered): a lost connection, the time
  // limit, a lock, ...; the walk ends there, before the insert.
  virtual void lookupFailed(const BookingRecord& booking, Lookup lookup, int32_t sqlcode,
                            const char* message) = 0;
  // A step of the recalculation list failed (BookingStore::list or unlist); failure says which
  // and why.
  virtual void listFailed(const StepResult& failure) = 0;
  // booking is stored (inserted, listed when due, committed).
  virtual void written(const BookingRecord& booking) = 0;
};

// Walks the sorted table once, in table order, and hands each booking to store and report:
// redirects a schema that begins with "DBO" to VELMORANT; looks the booking up (the switch of the
// session when the schema changes, the translation of the function code and the duplicate check,
// together); lists the day when the recalculation-list rule says so, before the booking is stored,
// so that a stored booking is never unlisted; inserts and commits, together; takes the day's line
// back when the insert fails. Changes the schema of a DBO booking and the function code of a
// translated booking in the table. Counts the outcome of every booking in summary. Returns 0 when
// every booking was handled, -1 when the run must stop: a lookup without an answer, an insert
// error other than a duplicate key (-1), or a failed commit. A report that foresees a run walks
// past a stop and sees the bookings after it too, and -1 is returned at the end.
int transferBookings(BookingTable& table, const char* terminalName, BookingStore& store,
                     TransferReport& report, RunSummary& summary);

// Whether a failed schema switch means that the schema cannot be used at all: it does not exist
// (-1435), or its text is no name (-911, -922, -972, -1740, -1741) or too long for the schema
// statement (-1489). The walk then goes on with the next booking; any other failure of the
// switch stops the run.
bool schemaCannotBeUsed(int32_t sqlcode);

// "translation lookup" or "duplicate check": the step, as a diagnostic names it.
const char* lookupStepName(Lookup lookup);

// Why the run stopped at a lookup that got no answer, as the summary says it.
const char* lookupStopReason(Lookup lookup, int32_t sqlcode);
