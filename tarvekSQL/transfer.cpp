#include "tarvekSQL/transfer.h"

#include <cstring>

#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sqlcode.h"
#include "platform/platform.h"
#include "tarvekSQL/booking_statements.h"
#include "tarvekSQL/run_summary.h"

namespace {

// The employee-day of the last line that was due in the recalculation list.
struct ListedDay {
  char schema[21] = {};
  char pnr[9] = {};
  char date[11] = {};

  bool sameAs(const BookingRecord& booking) const {
    return std::strcmp(schema, booking.schema) == 0 && std::strcmp(pnr, booking.pnr) == 0 &&
           std::strcmp(date, booking.date) == 0;
  }
  void take(const BookingRecord& booking) {
    std::memcpy(schema, booking.schema, sizeof schema);
    std::memcpy(pnr, booking.pnr, sizeof pnr);
    std::memcpy(date, booking.date, sizeof date);
  }
};

}  // namespace

bool schemaCannotBeUsed(int32_t sqlcode) {
  switch (sqlcode) {
    case ora::kSchemaMissing:
    case ora::kInvalidCharacter:
    case ora::kInvalidOption:
    case ora::kIdentifierTooLong:
    case ora::kMissingQuote:
    case ora::kEmptyIdentifier:
    case ora::kTextTooLong:
      return true;
    default:
      return false;
  }
}

const char* lookupStepName(Lookup lookup) {
  return lookup == Lookup::kTranslation ? "translation lookup" : "duplicate check";
}

const char* lookupStopReason(Lookup lookup, int32_t sqlcode) {
  const bool translation = lookup == Lookup::kTranslation;
  if (isConnectionLost(sqlcode)) {
    return translation ? "the connection was lost at the translation lookup"
                       : "the connection was lost at the duplicate check";
  }
  if (sqlcode == ora::kCallTimedOut || sqlcode == ora::kCancelled ||
      sqlcode == ora::kResourceBusy) {
    return translation ? "the translation lookup got no answer within the time limit"
                       : "the duplicate check got no answer within the time limit";
  }
  return translation ? "the translation lookup got no answer" : "the duplicate check got no answer";
}

int transferBookings(BookingTable& table, const char* terminalName, BookingStore& store,
                     TransferReport& report, RunSummary& summary) {
  char currentSchema[21] = {};
  ListedDay lastListed;
  char newCode[4];
  // After a stop the walk goes on only for a report that lists what else would fail; the bookings
  // after the stop are counted as not reached already.
  bool stopped = false;
  auto stop = [&](std::size_t index, bool translated, int32_t sqlcode, const char* reason,
                  const char* message = "") {
    if (!stopped) summary.recordStop(table, index, translated, sqlcode, reason, message);
    stopped = true;
    return !report.foresees();
  };
  auto count = [&](const BookingRecord& booking, BookingOutcome outcome, bool translated) {
    if (!stopped) summary.record(booking, outcome, translated);
  };
  const std::size_t count_ = table.count();
  for (std::size_t index = 0; index < count_; ++index) {
    BookingRecord& booking = table[index];
    // A termination request ends the run between bookings.
    if (int signal = platform::stopRequest(); signal != 0 && !stopped) {
      summary.recordSignalStop(&table, index, signal);
      return -1;
    }

    if (const char* schema = transferSchemaOf(booking); schema != booking.schema) {
      std::memcpy(booking.schema, schema, sizeof booking.schema);
    }

    if (std::strcmp(booking.schema, currentSchema) != 0) {
      if (int32_t switched = switchSchema(booking.schema); switched != ora::kSuccess) {
        report.notSwitched(booking, switched, sqlca().message);
        if (schemaCannotBeUsed(switched)) {
          count(booking, BookingOutcome::kNotSwitched, false);
          continue;
        }
        // Any other failure (a lost connection, a schema file locked past the busy timeout) says
        // nothing about the schema: the bookings would be lost to a run that went on, so the run
        // stops and a rerun picks them up.
        if (stop(index, false, switched, "the schema switch failed", sqlca().message)) return -1;
        continue;
      }
      std::strcpy(currentSchema, booking.schema);
      report.switched(booking);
    }

    std::memset(newCode, 0, sizeof newCode);
    int32_t translation = translateFunctionCode(booking.funcCode, newCode);
    if (!lookupAnswered(Lookup::kTranslation, translation)) {
      // A lookup without an answer (the time limit, a lock, a lost connection) says nothing about
      // the code: storing the booking untranslated could not be mended by a rerun.
      stop(index, false, translation, lookupStopReason(Lookup::kTranslation, translation),
           sqlca().message);
      report.lookupFailed(booking, Lookup::kTranslation, translation, sqlca().message);
      return -1;
    }
    bool translated = translation == ora::kSuccess;
    if (translated) {
      report.translated(booking, newCode);
      std::memset(booking.funcCode, 0, sizeof booking.funcCode);
      std::memcpy(booking.funcCode, newCode, sizeof booking.funcCode - 1);
    } else if (translation != ora::kNoRow) {
      report.translationFailed(booking, translation, sqlca().message);
    }

    int32_t found = store.findExisting(booking);
    if (!lookupAnswered(Lookup::kDuplicateCheck, found)) {
      // Without an answer the booking may be stored already: inserting it could store it twice.
      stop(index, translated, found, lookupStopReason(Lookup::kDuplicateCheck, found),
           sqlca().message);
      report.lookupFailed(booking, Lookup::kDuplicateCheck, found, sqlca().message);
      return -1;
    }
    if (found == ora::kSuccess) {
      report.duplicate(booking);
      count(booking, BookingOutcome::kDuplicate, translated);
      continue;
    }

    // ... and before an insert: the booking is left to the rerun.
    if (int signal = platform::stopRequest(); signal != 0 && !stopped) {
      summary.recordSignalStop(&table, index, signal);
      return -1;
    }
    InsertFailure failure;
    if (int32_t inserted = store.insert(booking, terminalName, found, &failure);
        inserted != ora::kSuccess) {
      report.insertFailed(booking, inserted, failure.cause, failure.message, count_ - index - 1);
      if (inserted == ora::kUniqueConstraint) {
        count(booking, BookingOutcome::kRefused, translated);
        continue;
      }
      if (stop(index, translated, inserted,
               report.foresees() ? "the insert would fail" : "the insert failed",
               failure.message)) {
        return -1;
      }
      continue;
    }

    // The day is listed before the commit: a kill or a failed commit may leave a day listed whose
    // booking is not stored, which the recalculation handles harmlessly, but never a stored
    // booking unlisted.
    bool lastEntry = index == count_ - 1;
    if (!lastListed.sameAs(booking) || lastEntry) {
      // A booking is committed only once its day is in the list: one whose line cannot be written
      // stays uncommitted, rolled back when the run ends, so that the rerun stores and lists it.
      if (!store.list(booking)) {
        stop(index, translated, ora::kSuccess, "the recalculation list could not be written");
        return -1;
      }
      lastListed.take(booking);
    }

    // A booking whose commit fails is not stored: it stops the run like a failed insert.
    if (int32_t committed = store.commit(booking); committed != ora::kSuccess) {
      report.commitFailed(booking, committed, sqlca().message);
      if (stop(index, translated, committed, "the commit failed", sqlca().message)) return -1;
      continue;
    }
    report.written(booking);
    count(booking, BookingOutcome::kWritten, translated);
  }
  return stopped ? -1 : 0;
}
