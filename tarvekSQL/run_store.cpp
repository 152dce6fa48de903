#include "tarvekSQL/run_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sqlcode.h"
#include "common/console.h"
#include "common/printable.h"
#include "platform/platform.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"
#include "tarvekSQL/booking_statements.h"
#include "tarvekSQL/recalc_list.h"
#include "tarvekSQL/run_summary.h"
#include "tarvekSQL/transfer.h"

namespace {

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

// Names on standard error what the database did to the name of the schema just switched to
// beyond the backend's mapping (PostgreSQL cuts a name to 63 bytes), so that two texts that became
// one schema do not go unnoticed: note is its schemaNoteLine.
void reportSchemaNote(const std::string& note) {
  if (!note.empty()) reportProblem("%s", note.c_str());
}

// The schemas whose switch failed in this run: each is named on standard error once, however
// many of its bookings get the switch message.
class FailedSchemas {
 public:
  void reportOnce(const char* schema, int32_t sqlcode, const char* message) {
    if (!reported_.insert(schema).second) return;
    reportProblem("cannot switch to schema %s (sqlcode %d): %s", schema, sqlcode, message);
  }

 private:
  std::set<std::string> reported_;
};

// The run's store: the database and the recalculation list.
//
// On a database that sends statements together (PostgreSQL) it reads ahead: the lookups of the
// bookings after the one that the walk looks up are sent before their turn, up to a window of
// them, so that their round trips overlap, and each answer is used when the walk reaches its
// booking. Only bookings of the schema of the booking looked up are read ahead, after its lookups
// found the session in that schema (no switch, or one that succeeded): the window ends at a schema
// change, where the walk's switch goes with the next booking's own lookups. An insert makes the
// answers read ahead before it old (a later booking with its key must find it stored): they are
// dropped, and asked again behind the insert's commit, which the server runs first. The window
// (the bookings read ahead beyond the one looked up) starts empty, doubles each time the walk had
// to wait for an answer (from one), up to kWindowMax, and is empty again after an insert, whose
// commit the next booking's lookups follow: wide while the bookings are duplicates, none beyond
// the next while new bookings are paced by their pauses. A lookup read ahead runs on the server
// before the insert of a new booking before it: a session that ends then fails that insert, and
// the run stops there, as when the session ends at that insert.
//
// The pause before an insert is a deadline: kInsertPauseMs after the later of the moment the
// booking's lookups were sent and the moment the previous booking's insert and commit were sent.
// So the pause of a new booking runs while the previous commit and its own lookups travel.
class DatabaseStore final : public BookingStore {
 public:
  explicit DatabaseStore(const char* recalcPath)
      : recalcPath_(recalcPath), sendsAhead_(sessionSendsTogether()) {
    platform::preparePauses();
  }

  void lookAhead(const BookingTable& table, std::size_t index) override {
    table_ = &table;
    index_ = index;
  }

  void lookUp(const BookingRecord& booking, bool switchFirst, BookingLookups* answers) override {
    if (sendsAhead_ && !switchFirst && table_ != nullptr && lookUpAhead(booking, answers)) return;
    dropAll();
    lookupsSentAt_ = std::chrono::steady_clock::now();
    lookUpBooking(booking, switchFirst, answers);
    // The bookings after it are read ahead once the session is in their schema and answers.
    if (sendsAhead_ && table_ != nullptr &&
        (!switchFirst || answers->switched.sqlcode == ora::kSuccess) &&
        lookupAnswered(Lookup::kTranslation, answers->translation.sqlcode) &&
        lookupAnswered(Lookup::kDuplicateCheck, answers->found.sqlcode)) {
      readAhead(booking);
    }
  }
  StepResult list(const BookingRecord& booking) override {
    return appendListLine(recalcPath_, booking, &listLength_);
  }
  StepResult unlist(const BookingRecord& booking) override {
    return takeListLineBack(recalcPath_, booking, listLength_);
  }
  void store(const BookingRecord& booking, const char* terminalName, int32_t duplicateCheck,
             StoreOutcome* outcome) override {
    pauseUntil(std::max(lookupsSentAt_, commitSentAt_) + std::chrono::milliseconds(kInsertPauseMs));
    // The lookups sent before the insert do not see it.
    ++era_;
    window_ = 0;
    if (duplicateCheck != ora::kNoRow && duplicateCheck != ora::kTooManyRows) {
      // A key that the duplicate check could not convert goes without its commit. Several stored
      // bookings with the key (-1422) leave the insert to the unique key; any other answer that
      // lets the walk go on is a conversion the insert meets too. A database that stores the
      // booking anyway has answered the check wrongly: the booking may be stored twice, so it is
      // not committed and the run stops.
      dropAll();
      outcome->inserted = insertBooking(booking, terminalName);
      outcome->failure.message = sqlca().message;
      if (outcome->inserted == ora::kSuccess) {
        outcome->inserted = duplicateCheck;
        outcome->failure.cause = "the duplicate check failed";
        outcome->failure.message = "the key that the duplicate check could not convert was stored";
      }
      return;
    }
    if (sendsAhead_ && table_ != nullptr &&
        ahead_.sendInsertAndCommit(booking, terminalName, index_, era_)) {
      commitSentAt_ = ahead_.newest().sentAt;
      // The next booking's lookups travel behind the commit.
      readAhead(booking, 1);
      while (!ahead_.oldest().insert) ahead_.dropOldest();
      ahead_.receiveInsertAndCommit(&inserted_, &committed_);
    } else {
      dropAll();
      commitSentAt_ = std::chrono::steady_clock::now();
      insertAndCommitBooking(booking, terminalName, &inserted_, &committed_);
    }
    // What was sent behind a failed insert ran in its failed transaction.
    if (inserted_.sqlcode != ora::kSuccess || committed_.sqlcode != ora::kSuccess) ++era_;
    outcome->inserted = inserted_.sqlcode;
    outcome->failure.message = inserted_.message;
    outcome->committed = committed_.sqlcode;
    outcome->commitMessage = committed_.message;
    outcome->mayBeStored = sendsAhead_ && mayHaveBeenDone(inserted_.sqlcode);
  }

 private:
  // The widest window: enough bookings to hide a round trip of 10 ms at 50,000 bookings a second.
  static constexpr std::size_t kWindowMax = 512;

  static void pauseUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    platform::pauseMilliseconds(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }

  // Sends the lookups of the bookings after the one at index_ ahead, up to window_ of them (at
  // least `least`), as long as they are of the schema of booking (the one at index_, redirected).
  void readAhead(const BookingRecord& booking, std::size_t least = 0) {
    const std::size_t wanted = std::max(window_, least);
    std::size_t next = index_ + 1;
    if (!ahead_.nothingSent() && !ahead_.newest().insert && ahead_.newest().era == era_ &&
        ahead_.newest().index >= next) {
      next = ahead_.newest().index + 1;
    }
    for (; next - index_ - 1 < wanted && next < table_->count(); ++next) {
      const BookingRecord& coming = (*table_)[next];
      if (std::strcmp(transferSchemaOf(coming), booking.schema) != 0) return;
      if (!ahead_.sendLookups(coming, next, era_)) return;
    }
  }

  // The lookups of booking (at index_) sent ahead, or sent now together with the next bookings'.
  // False when the session does not send them ahead.
  bool lookUpAhead(const BookingRecord& booking, BookingLookups* answers) {
    // What is ahead for earlier bookings, or was sent before an insert, is not used.
    while (!ahead_.nothingSent() &&
           (ahead_.oldest().era != era_ || ahead_.oldest().index < index_)) {
      ahead_.dropOldest();
    }
    const bool readAlready = !ahead_.nothingSent() && ahead_.oldest().index == index_;
    if (!readAlready) {
      dropAll();
      if (!ahead_.sendLookups(booking, index_, era_)) return false;
    }
    lookupsSentAt_ = ahead_.oldest().sentAt;
    readAhead(booking);
    if (ahead_.receiveLookups(answers) || !readAlready) widen();
    return true;
  }

  void widen() { window_ = std::clamp<std::size_t>(window_ * 2, 1, kWindowMax); }

  void dropAll() {
    while (!ahead_.nothingSent()) ahead_.dropOldest();
  }

  const char* recalcPath_;
  std::uint64_t listLength_ = 0;  // the list's length before the line that list() appended last
  SqlCommArea inserted_;          // the outcomes of the last insert and its commit
  SqlCommArea committed_;
  const bool sendsAhead_;
  const BookingTable* table_ = nullptr;  // the walk's table, and the place of the booking in it
  std::size_t index_ = 0;
  BookingsAhead ahead_;
  std::uint64_t era_ = 0;   // inserts sent: what was read ahead before one is not used after it
  std::size_t window_ = 0;  // bookings read ahead beyond the one looked up
  std::chrono::steady_clock::time_point lookupsSentAt_;
  std::chrono::steady_clock::time_point commitSentAt_;
};

// The run's report: the messages on standard output, and on standard error what they do not show.
class RunMessages final : public TransferReport {
 public:
  explicit RunMessages(const char* terminalName) : terminalName_(terminalName) {}

  // What the catalogue says of a schema's booking table (a missing unique key) and what the
  // database did to its name is said once, at the first switch to it.
  void switched(const BookingRecord& booking) override {
    std::string note;
    if (!switchedSchemas_.first(booking.schema, &note)) return;
    reportUniqueKeyProblem(printableSchema(booking.schema).c_str(), describeBookingTable());
    reportSchemaNote(note);
  }
  void notSwitched(const BookingRecord& booking, int32_t sqlcode, const char* message) override {
    failedSchemas_.reportOnce(booking.schema, sqlcode, message);
    printMessage(kSwitchMessage, booking.schema);
  }
  void translated(const BookingRecord& booking, const char* newCode) override {
    printMessage(kTranslationMessage, booking.schema, booking.pnr, booking.date, booking.time,
                 booking.funcType, booking.funcCode, newCode, terminalName_, booking.costCentre);
  }
  void translationFailed(const BookingRecord& booking, int32_t sqlcode,
                         const char* message) override {
    // A schema without the translation table is named once, not for each of its bookings.
    if (sqlcode == ora::kTableMissing &&
        !schemasWithoutTranslation_.insert(booking.schema).second) {
      return;
    }
    reportTranslationFailure(booking, sqlcode, message);
  }
  void duplicate(const BookingRecord& booking) override {
    printMessage(kDuplicateMessage, booking.schema, booking.pnr, booking.date, booking.time,
                 booking.funcType, booking.funcCode, terminalName_, booking.costCentre);
  }
  void insertFailed(const BookingRecord& booking, int32_t sqlcode, const char*, const char* message,
                    std::size_t) override {
    reportDatabaseProblem("insert", booking, sqlcode, message);
    printInsertError(booking, sqlcode);
  }
  void commitFailed(const BookingRecord& booking, int32_t sqlcode, const char* message) override {
    reportDatabaseProblem("commit", booking, sqlcode, message);
    printInsertError(booking, sqlcode);
  }
  void lookupFailed(const BookingRecord& booking, Lookup lookup, int32_t sqlcode,
                    const char* message) override {
    // The summary names the step; the database's reason goes on standard error as for a failed
    // insert.
    reportDatabaseProblem(lookupStepName(lookup), booking, sqlcode, message);
  }
  void listFailed(const StepResult& failure) override { reportFailure(failure); }
  void written(const BookingRecord& booking) override {
    printBookingLine(booking, " geschrieben.\n");
    // A committed booking has its lines on standard output at once, whatever ends the run after
    // it (a second termination signal, a kill): one write per new booking, beside its pause and
    // its durable commit. Duplicates are written out with the next one, or at the end.
    flushMessages();
  }

 private:
  // Names a failed insert or commit on standard error with the database's sqlcode and reason,
  // which the insert-error message on standard output does not show.
  static void reportDatabaseProblem(const char* step, const BookingRecord& booking, int32_t sqlcode,
                                    const char* message) {
    reportProblem("%s of booking %d (%s, %s, %s, %s) failed (sqlcode %d): %s", step, booking.seqNo,
                  booking.schema, booking.pnr, booking.date, booking.time, sqlcode, message);
  }
  void printInsertError(const BookingRecord& booking, int32_t sqlcode) {
    printMessage(kInsertErrorMessage, booking.schema, booking.pnr, booking.date, booking.time,
                 booking.funcType, booking.funcCode, terminalName_, booking.costCentre, sqlcode);
  }

  const char* terminalName_;
  FailedSchemas failedSchemas_;
  FirstSwitches switchedSchemas_;                    // the schema texts switched to in this run
  std::set<std::string> schemasWithoutTranslation_;  // named once: no translation table
};

}  // namespace

void reportTranslationFailure(const BookingRecord& booking, int32_t sqlcode, const char* message) {
  if (sqlcode == ora::kTableMissing) {
    reportProblem(
        "schema %s has no function-code translation table (sqlcode %d): %s; its bookings keep "
        "their codes",
        printableSchema(booking.schema).c_str(), sqlcode, message);
    return;
  }
  reportProblem(
      "translation of function code '%s' for booking %d (%s, %s, %s, %s) failed "
      "(sqlcode %d): %s; the booking keeps its code",
      booking.funcCode, booking.seqNo, booking.schema, booking.pnr, booking.date, booking.time,
      sqlcode, message);
}

void reportUniqueKeyProblem(const char* schema, const BookingTableShape& shape,
                            const char* password) {
  switch (shape.key) {
    case UniqueKeyAnswer::kHasKey:
      return;
    case UniqueKeyAnswer::kHasNone:
      reportProblem(
          "schema %s: the booking table Vkr321Bch has no unique key on %s (only those columns); "
          "two runs of one booking file at the same time would store its bookings twice",
          schema, kBookingKeyColumnList);
      return;
    case UniqueKeyAnswer::kCannotTell:
      break;
  }
  reportProblem(
      "schema %s: cannot tell whether the booking table Vkr321Bch has a unique key on %s: %s",
      schema, kBookingKeyColumnList, withoutPassword(shape.detail, password).c_str());
}

StepResult connectWithSettings(const char* settingsPath, RunSettings* settings) {
  if (StepResult loaded = loadRunSettings(settingsPath, settings); !loaded.ok()) return loaded;
  const int32_t result =
      connectDatabase(settings->login, settings->password, settings->netService, settings->schema);
  if (result == ora::kSuccess) return StepResult();
  // The database's message may repeat the service or the login, which a record that answers every
  // lookup makes the password, or quote a malformed URI with its password; it is shown without
  // either. So are the service, the login and the schema themselves.
  const std::string_view password = settings->password;
  const std::string_view service = settings->netService;
  std::string reason = withoutSecrets(connectRefusalReason(sqlca()), password, service);
  std::string text = "cannot connect to the database at " +
                     withoutSecrets(service, password, service) + " as " +
                     withoutPassword(settings->login, password) + ", schema '" +
                     withoutPassword(settings->schema, password) + "' (sqlcode " +
                     std::to_string(result) + "): " + reason;
  return StepResult::databaseError(result, std::move(text), std::move(reason));
}

StepResult connectNotingSchema(const char* settingsPath, std::string* schemaNote) {
  RunSettings settings;
  const StepResult connected = connectWithSettings(settingsPath, &settings);
  schemaNote->clear();
  if (connected.ok()) {
    *schemaNote = schemaNoteLine(settings.schema, settings.password, settings.netService);
  }
  platform::wipeSecret(settings.password, sizeof settings.password);
  return connected;
}

StepResult connectForRun(const RunArguments& arguments, RunSummary& summary) {
  std::string schemaNote;
  const StepResult connected = connectNotingSchema(arguments.settingsPath, &schemaNote);
  reportSchemaNote(schemaNote);
  if (connected.ok()) return connected;
  if (connected.source() == StepResult::Source::kSystem) {
    summary.recordStopBeforeTransfer("the settings file could not be read", 0,
                                     connected.cause().c_str());
  } else {
    summary.recordStopBeforeTransfer("the connection was refused", connected.code(),
                                     connected.cause().c_str());
  }
  return connected;
}

std::string schemaNoteLine(std::string_view schema, std::string_view password,
                           std::string_view service) {
  HeldSchema held = currentSchemaAsHeld();
  if (held.note.empty()) return "";
  const std::string text = printableSchema(schema);
  const std::string shown = withoutSecrets(text, password, service);
  // A schema text that shows the password shows a piece of it in the cut name too.
  const std::string note = shown == text ? held.note : withoutPassword(held.note, held.name);
  return "schema " + shown + " " + printableSchema(withoutSecrets(note, password, service));
}

int transferBookings(BookingTable& table, const RunArguments& arguments, RunSummary& summary) {
  DatabaseStore store(arguments.recalcPath);
  RunMessages messages(arguments.terminalName);
  return transferBookings(table, arguments.terminalName, store, messages, summary);
}

void finishRun() { commitWork(); }

bool FirstSwitches::first(const char* schema, std::string* note) {
  if (!seen_.insert(schema).second) return false;
  *note = schemaNoteLine(schema);
  return true;
}
