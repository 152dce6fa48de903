#include "tarvekSQL/transfer.h"

#include <cstring>

#include "SQLHlp/sqlcode.h"
#include "platform/platform.h"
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
  BookingLookups lookups;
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

    const bool switchFirst = std::strcmp(booking.schema, currentSchema) != 0;
    store.lookAhead(table, index);
    store.lookUp(booking, switchFirst, &lookups);
    if (switchFirst) {
      const SqlCommArea& area = lookups.switched;
      if (area.sqlcode != ora::kSuccess) {
        report.notSwitched(booking, area.sqlcode, area.message);
        if (schemaCannotBeUsed(area.sqlcode)) {
          count(booking, BookingOutcome::kNotSwitched, false);
          continue;
        }
        // Any other failure (a lost connection, a schema file locked past the busy timeout) says
        // nothing about the schema: the bookings would be lost to a run that went on, so the run
        // stops and a rerun picks them up.
        if (stop(index, false, area.sqlcode, "the schema switch failed", area.message)) return -1;
        continue;
      }
      std::strcpy(currentSchema, booking.schema);
      report.switched(booking);
    }

    const int32_t translation = lookups.translation.sqlcode;
    if (!lookupAnswered(Lookup::kTranslation, translation)) {
      // A lookup without an answer (the time limit, a lock, a lost connection) says nothing about
      // the code: storing the booking untranslated could not be mended by a rerun.
      stop(index, false, translation, lookupStopReason(Lookup::kTranslation, translation),
           lookups.translation.message);
      report.lookupFailed(booking, Lookup::kTranslation, translation, lookups.translation.message);
      return -1;
    }
    bool translated = translation == ora::kSuccess;
    if (translated) {
      report.translated(booking, lookups.newCode);
      std::memset(booking.funcCode, 0, sizeof booking.funcCode);
      std::memcpy(booking.funcCode, lookups.newCode, sizeof booking.funcCode - 1);
    } else if (translation != ora::kNoRow) {
      report.translationFailed(booking, translation, lookups.translation.message);
    }

    const int32_t found = lookups.found.sqlcode;
    if (!lookupAnswered(Lookup::kDuplicateCheck, found)) {
      // Without an answer the booking may be stored already: inserting it could store it twice.
      stop(index, translated, found, lookupStopReason(Lookup::kDuplicateCheck, found),
           lookups.found.message);
      report.lookupFailed(booking, Lookup::kDuplicateCheck, found, lookups.found.message);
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
    // The day is listed before the booking is stored: a kill or a failed commit may leave a day
    // listed whose booking is not stored, which the recalculation handles harmlessly, but never a
    // stored booking unlisted. A booking whose line cannot be written is not stored, so that the
    // rerun stores and lists it.
    const bool listed = !lastListed.sameAs(booking) || index == count_ - 1;
    if (listed) {
      if (StepResult written = store.list(booking); !written.ok()) {
        report.listFailed(written);
        stop(index, translated, ora::kSuccess, "the recalculation list could not be written");
        return -1;
      }
    }
    StoreOutcome outcome;
    store.store(booking, terminalName, found, &outcome);
    if (outcome.inserted != ora::kSuccess) {
      // Nothing of the booking is stored: its day's line goes again. An insert that got no
      // answer may have been stored with its commit: its line stays.
      if (listed && !outcome.mayBeStored) {
        if (StepResult takenBack = store.unlist(booking); !takenBack.ok()) {
          report.listFailed(takenBack);
        }
      }
      report.insertFailed(booking, outcome.inserted, outcome.failure.cause, outcome.failure.message,
                          count_ - index - 1);
      if (outcome.inserted == ora::kUniqueConstraint) {
        count(booking, BookingOutcome::kRefused, translated);
        continue;
      }
      if (stop(index, translated, outcome.inserted,
               report.foresees() ? "the insert would fail" : "the insert failed",
               outcome.failure.message)) {
        return -1;
      }
      continue;
    }
    if (listed) lastListed.take(booking);

    // A booking whose commit fails is not stored: it stops the run like a failed insert.
    if (outcome.committed != ora::kSuccess) {
      report.commitFailed(booking, outcome.committed, outcome.commitMessage);
      if (stop(index, translated, outcome.committed, "the commit failed", outcome.commitMessage)) {
        return -1;
      }
      continue;
    }
    report.written(booking);
    count(booking, BookingOutcome::kWritten, translated);
  }
  return stopped ? -1 : 0;
}
