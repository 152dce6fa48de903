#include "tarvekSQL/transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "SQLHlp/session_statements.h"
#include "platform/platform.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"
#include "tarvekSQL/booking_statements.h"
#include "tarvekSQL/console.h"
#include "tarvekSQL/recalc_list.h"
#include "tarvekSQL/run_summary.h"

namespace {

// A schema that begins with DBO is booked into this one: 9 letters and 11 blanks fill the field.
constexpr char kDboReplacement[21] = "VELMORANT           ";
static_assert(sizeof kDboReplacement == sizeof BookingRecord::schema);

constexpr char kSwitchMessage[] = "- Schema konnte nicht gewechselt werden: %s\n";
constexpr char kTranslationMessage[] =
    "Funktionscode umsetzen:\n Schema:         %s\n Personalnummer: %s\n"
    " Datum:          %s\n Uhrzeit:        %s\n Funktionstyp:   %s\n"
    " Meldungsart:    %s (alt)  =>  %s (neu)\n Terminalname:   %s\n Kostenstelle:   %s\n\n";
// "Schl\xFC" "ssel": the u-umlaut is the single byte 0xFC, and a blank stands before the line end.
constexpr char kDuplicateMessage[] =
    "Buchungs-Fehler:\n Schema:         %s\n Personalnummer: %s\n Datum:          %s\n"
    " Uhrzeit:        %s\n Funktionstyp:   %s\n Meldungsart:    %s\n Terminalname:   %s\n"
    " Kostenstelle:   %s\n Fehler: Buchung mit dem Schl\xFC"
    "ssel existiert schon \n";
constexpr char kInsertErrorMessage[] =
    "Buchungs-Fehler:\n Schema:         %s\n Personalnummer: %s\n Datum:          %s\n"
    " Uhrzeit:        %s\n Funktionstyp:   %s\n Meldungsart:    %s\n Terminalname:   %s\n"
    " Kostenstelle:   %s\n SQL-Fehler: %d\n\n---\n";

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

// Names a failed insert or commit on standard error with the database's sqlcode and reason,
// which the insert-error message on standard output does not show.
void reportDatabaseProblem(const char* step, const BookingRecord& booking, int32_t sqlcode) {
  reportProblem("%s of booking %d (%s, %s, %s, %s) failed (sqlcode %d): %s", step, booking.seqNo,
                booking.schema, booking.pnr, booking.date, booking.time, sqlcode, sqlca().message);
}

// The schemas whose switch failed in this run: each is named on standard error once, however
// many of its bookings get the switch message.
class FailedSchemas {
 public:
  void reportOnce(const char* schema, int32_t sqlcode) {
    if (!reported_.insert(schema).second) return;
    reportProblem("cannot switch to schema %s (sqlcode %d): %s", schema, sqlcode, sqlca().message);
  }

 private:
  std::set<std::string> reported_;
};

}  // namespace

bool connectForRun(const RunArguments& arguments) {
  RunSettings settings = loadRunSettings(arguments.settingsPath);
  int result =
      connectDatabase(settings.login, settings.password, settings.netService, settings.schema);
  // The database's message may repeat the service or the login, which a record that answers every
  // lookup makes the password; it is shown without it, and the password is not kept.
  std::string reason = withoutPassword(sqlca().message, settings.password);
  wipeSecret(settings.password, sizeof settings.password);
  if (result == 0) return true;
  if (std::FILE* settingsFile = std::fopen(arguments.settingsPath, "rb")) {
    std::fclose(settingsFile);
  } else {
    reportProblem("cannot read the settings file %s: %s", arguments.settingsPath,
                  std::strerror(errno));
  }
  reportProblem("cannot connect to the database (sqlcode %d): %s", result, reason.c_str());
  return false;
}

const char* transferSchemaOf(const BookingRecord& booking) {
  return std::strncmp(booking.schema, "DBO", 3) == 0 ? kDboReplacement : booking.schema;
}

int transferBookings(BookingTable& table, const RunArguments& arguments, RunSummary* summary) {
  RunSummary unused;
  RunSummary& outcomes = summary != nullptr ? *summary : unused;
  tightenSleepTimer();
  char currentSchema[21] = {};
  ListedDay lastListed;
  FailedSchemas failedSchemas;
  char newCode[4];
  const std::size_t count = table.count();
  for (std::size_t index = 0; index < count; ++index) {
    BookingRecord& booking = table[index];

    if (const char* schema = transferSchemaOf(booking); schema != booking.schema) {
      std::memcpy(booking.schema, schema, sizeof booking.schema);
    }

    if (std::strcmp(booking.schema, currentSchema) != 0) {
      if (int32_t switched = switchSchema(booking.schema); switched != 0) {
        failedSchemas.reportOnce(booking.schema, switched);
        printMessage(kSwitchMessage, booking.schema);
        outcomes.record(booking, BookingOutcome::kNotSwitched, false);
        continue;
      }
      std::strcpy(currentSchema, booking.schema);
    }

    std::memset(newCode, 0, sizeof newCode);
    int32_t translation = translateFunctionCode(booking.funcCode, newCode);
    bool translated = translation == 0;
    if (translation != 0 && translation != 1403) {
      // Handled as no translation, but the booking is stored with a code that may be wrong.
      reportProblem(
          "translation of function code '%s' for booking %d (%s, %s, %s, %s) failed "
          "(sqlcode %d): %s; the booking keeps its code",
          booking.funcCode, booking.seqNo, booking.schema, booking.pnr, booking.date, booking.time,
          translation, sqlca().message);
    }
    if (translated) {
      printMessage(kTranslationMessage, booking.schema, booking.pnr, booking.date, booking.time,
                   booking.funcType, booking.funcCode, newCode, arguments.terminalName,
                   booking.costCentre);
      std::memset(booking.funcCode, 0, sizeof booking.funcCode);
      std::memcpy(booking.funcCode, newCode, sizeof booking.funcCode - 1);
    }

    int found = findExistingBooking(booking);
    if (found == 0) {
      printMessage(kDuplicateMessage, booking.schema, booking.pnr, booking.date, booking.time,
                   booking.funcType, booking.funcCode, arguments.terminalName, booking.costCentre);
      outcomes.record(booking, BookingOutcome::kDuplicate, translated);
      continue;
    }
    if (found == -3114) {
      outcomes.recordStop(table, index, translated, found, "the connection was lost");
      return -1;
    }

    pauseBeforeInsert();
    int inserted = insertBooking(booking, arguments.terminalName);
    if (inserted != 0) {
      reportDatabaseProblem("insert", booking, inserted);
      printMessage(kInsertErrorMessage, booking.schema, booking.pnr, booking.date, booking.time,
                   booking.funcType, booking.funcCode, arguments.terminalName, booking.costCentre,
                   inserted);
      if (inserted == -1) {
        outcomes.record(booking, BookingOutcome::kRefused, translated);
        continue;
      }
      outcomes.recordStop(table, index, translated, inserted, "the insert failed");
      return -1;
    }

    // The day is listed before the commit: a kill or a failed commit may leave a day listed whose
    // booking is not stored, which the recalculation handles harmlessly, but never a stored
    // booking unlisted.
    bool lastEntry = index == count - 1;
    if (!lastListed.sameAs(booking) || lastEntry) {
      appendListLine(arguments.recalcPath, booking);
      lastListed.take(booking);
    }

    // A booking whose commit fails is not stored: it stops the run like a failed insert.
    if (!commitWork()) {
      int32_t committed = sqlca().sqlcode;
      reportDatabaseProblem("commit", booking, committed);
      printMessage(kInsertErrorMessage, booking.schema, booking.pnr, booking.date, booking.time,
                   booking.funcType, booking.funcCode, arguments.terminalName, booking.costCentre,
                   committed);
      outcomes.recordStop(table, index, translated, committed, "the commit failed");
      return -1;
    }
    printBookingLine(booking, " geschrieben.\n");
    outcomes.record(booking, BookingOutcome::kWritten, translated);
  }
  return 0;
}

void tightenSleepTimer() { platform::preparePauses(); }

void pauseBeforeInsert() { platform::pauseMilliseconds(kInsertPauseMs); }

void finishRun() { commitWork(); }
