// tarvek-admin dry-run SETTINGS BOOKINGS [TERMINAL]: see admin/dry_run.h.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/emulating_session.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlcode.h"
#include "SQLHlp/statement_catalogue.h"
#include "admin/admin_commands.h"
#include "admin/dry_run.h"
#include "common/console.h"
#include "common/printable.h"
#include "tarvekSQL/booking_statements.h"
#include "tarvekSQL/run_store.h"
#include "tarvekSQL/run_summary.h"
#include "tarvekSQL/transfer.h"

namespace {

// What only the run itself meets: the closing line of the dry run.
constexpr char kNotForeseen[] =
    "Not foreseen: an insert refused by a unique key of the booking table that is stricter than "
    "the duplicate check (refused (-1) in a run) or by what else an administrator's table adds "
    "beyond lengths and NOT NULL (column types of its own, CHECK constraints, foreign keys, "
    "triggers), an insert without the right to insert, what other runs and users store or change "
    "in the meantime, and what the moment of the run brings (a full disk, a lock held past the "
    "time limit, a lost connection, a recalculation list that cannot be written).";

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The insert's inputs that can keep a booking out of the table, by host variable: what a value
// that does not convert means, and what a NULL means (the key columns are NOT NULL).
struct InsertInput {
  const char* slot;
  const char* unconvertible;
  const char* missing;
};

constexpr InsertInput kKeyInputs[] = {
    {"pnr", "an impossible personnel number", "a blank personnel number"},
    {"date", "an impossible date", "no date"},
    {"time", "an impossible time", "no time"},
    {"funcType", "a function type that is not a number", "no function type"},
};

const InsertInput* keyInput(const char* slot) {
  for (const InsertInput& input : kKeyInputs) {
    if (std::strcmp(input.slot, slot) == 0) return &input;
  }
  return nullptr;
}

// The name of the insert's host variable at position index ("pnr", "funcType").
const char* insertSlotName(int index) {
  return catalogueEntry(CatalogueId::kInsertBooking).variables[index].name;
}

// The insert's value bound to the host variable named slot, in words.
const char* valueName(const char* slot) {
  const struct {
    const char* slot;
    const char* name;
  } kNames[] = {{"pnr", "the personnel number"},
                {"funcCode", "the function code"},
                {"terminalCopy", "the terminal name"},
                {"costCentre", "the cost centre"}};
  for (const auto& entry : kNames) {
    if (std::strcmp(entry.slot, slot) == 0) return entry.name;
  }
  return slot;
}

// "schema, pnr, date, time, funcType" of a booking, each trimmed and printable.
std::string keyOf(const BookingRecord& booking) {
  return printableSchema(booking.schema) + ", " + printableSchema(booking.pnr) + ", " +
         printableSchema(booking.date) + ", " + printableSchema(booking.time) + ", " +
         printableSchema(booking.funcType);
}

std::string withCode(const std::string& reason, int32_t sqlcode, const char* message) {
  char code[24];
  std::snprintf(code, sizeof code, "%d", sqlcode);
  return reason + " (sqlcode " + code + ": " + message + ")";
}

// The booking table's declared column lengths and NOT NULL columns, read from the catalogue once
// per schema (describeBookingTable), against what the insert writes into each column: a value
// that a run's insert would find too long (-12899) or NULL where the column is NOT NULL (-1400),
// also in a NOT NULL column without a default that the insert does not name, as the database
// refuses it. SQLite keeps any length, so only its NOT NULL columns count there.
class ColumnFit {
 public:
  // 0 when the values of booking fit the booking table of its schema (the session's current one,
  // which the walk switched to); otherwise the sqlcode that the insert would give, with the reason
  // in *reason. The key columns' NULL is foreseeInsert's.
  int32_t foresee(const BookingRecord& booking, const char* terminalName, std::string* reason) {
    auto [shape, added] = shapes_.try_emplace(booking.schema);
    if (added) shape->second = describeBookingTable();
    // The values as the insert binds them, column by column as its text writes them.
    BookingStatementValues insert;
    if (insert.ofInsert(booking, terminalName) != 0) return 0;  // foreseeInsert's
    const BoundInputs& inputs = insert.inputs();
    for (const InsertColumn& written : insertColumns()) {
      const BookingColumn* column = columnNamed(shape->second, written.name);
      if (column == nullptr) continue;
      const Written value = writtenValue(written, inputs);
      if (value.null && column->notNull) {
        *reason = written.hostIndex >= 0
                      ? std::string("no value for ") + value.what + ", and column " + column->name +
                            " is NOT NULL"
                      : "the insert writes " + written.expression + " into column " + column->name +
                            ", which is NOT NULL";
        return ora::kNotNull;
      }
      if (value.text && shape->second.lengthsEnforced && column->maxLength > 0 &&
          value.text->size() > column->maxLength) {
        *reason = value.what + " of " + std::to_string(value.text->size()) +
                  " characters, longer than column " + column->name + " takes (" +
                  std::to_string(column->maxLength) + ")";
        return ora::kValueTooLarge;
      }
    }
    // A column that the insert does not name gets NULL unless the database fills it.
    for (const BookingColumn& column : shape->second.columns) {
      if (!column.notNull || column.hasDefault || namedByInsert(column.name)) continue;
      *reason = "no value for column " + column.name +
                ", which is NOT NULL without a default and not named by the insert";
      return ora::kNotNull;
    }
    return 0;
  }

 private:
  // What the insert writes into one column: NULL, a text, or a value of another kind.
  struct Written {
    bool null = false;
    std::optional<std::string_view> text;
    std::string what;  // the value in words
  };
  static Written writtenValue(const InsertColumn& column, const BoundInputs& inputs) {
    Written value;
    if (column.hostIndex < 0) {
      // A value of the text itself: null, a number, a quoted literal, systimestamp.
      value.what = "the insert's " + column.expression;
      value.null = column.expression == "null";
      const std::string_view expression = column.expression;
      if (expression.size() >= 2 && expression.front() == '\'' && expression.back() == '\'') {
        value.text = expression.substr(1, expression.size() - 2);
      }
      return value;
    }
    value.what = valueName(insertSlotName(column.hostIndex));
    for (std::size_t i = 0; i < inputs.count; ++i) {
      const BoundValue& bound = inputs.values[i];
      if (bound.hostIndex != column.hostIndex) continue;
      value.null = bound.kind == BoundValue::Kind::kNull;
      if (bound.kind == BoundValue::Kind::kText) value.text = bound.text;
    }
    return value;
  }
  static bool namedByInsert(std::string_view name) {
    for (const InsertColumn& column : insertColumns()) {
      if (sameColumnName(column.name, name)) return true;
    }
    return false;
  }
  static const BookingColumn* columnNamed(const BookingTableShape& shape, std::string_view name) {
    for (const BookingColumn& column : shape.columns) {
      if (sameColumnName(column.name, name)) return &column;
    }
    return nullptr;
  }

  std::map<std::string, BookingTableShape> shapes_;  // by the booking's schema text
};

// What the dry run puts in place of the run's store and messages: the insert foreseen from its own
// conversions, the keys that the bookings before would have written, and a list of the bookings
// that would not be stored, each with its position in the file, its key and why.
class DryRun final : public BookingStore, public TransferReport {
 public:
  // Whether the walk ended at a lookup that got no answer.
  bool lookupWasLost() const { return lookupFailed_; }

  // BookingStore
  void lookUp(const BookingRecord& booking, bool switchFirst, BookingLookups* answers) override {
    lookUpBooking(booking, switchFirst, answers);
    // The keys are remembered per schema as the database holds it: on PostgreSQL `DW1` and
    // `"dw1"` are one schema, whose duplicate check sees the bookings of both.
    if (switchFirst && answers->switched.sqlcode == ora::kSuccess) {
      HeldSchema held = currentSchemaAsHeld();
      keySchema_ = held.name.empty() ? oracleNameOf(booking.schema) : held.name;
    }
    earlierWithKey_ = 0;
    lastKey_ = comparedKey(keySchema_, booking);
    if (answers->found.sqlcode != ora::kNoRow || lastKey_.empty()) return;
    // Nothing is really stored: the key of a booking before is known here alone.
    if (auto earlier = writtenKeys_.find(lastKey_); earlier != writtenKeys_.end()) {
      earlierWithKey_ = earlier->second;
      answers->found.sqlcode = ora::kSuccess;
    }
  }
  void store(const BookingRecord& booking, const char* terminalName, int32_t duplicateCheck,
             StoreOutcome* outcome) override {
    int32_t foreseen = foreseeInsert(booking, terminalName, &reason_);
    // Values that convert are sent, and the database converts their bytes into its character set
    // before it looks at a NULL.
    if (foreseen == ora::kSuccess || foreseen == ora::kNotNull) {
      std::string reason;
      if (int32_t refused = foreseeCharacterSet(booking, terminalName, &reason); refused != 0) {
        foreseen = refused;
        reason_ = reason;
      }
    }
    if (foreseen == ora::kSuccess) foreseen = columnFit_.foresee(booking, terminalName, &reason_);
    // A foreseen insert cannot meet what made the duplicate check fail: it is given that failure.
    if (foreseen == ora::kSuccess && duplicateCheck != ora::kNoRow &&
        duplicateCheck != ora::kTooManyRows) {
      foreseen = duplicateCheck;
      reason_ = "the duplicate check failed";
    }
    outcome->inserted = foreseen;
    outcome->failure.cause = reason_.c_str();
    outcome->failure.message = oracleErrorText(foreseen);
    if (foreseen == ora::kSuccess && !lastKey_.empty()) {
      writtenKeys_.emplace(lastKey_, booking.seqNo);
    }
  }
  StepResult list(const BookingRecord&) override { return StepResult(); }
  StepResult unlist(const BookingRecord&) override { return StepResult(); }

  // TransferReport
  bool foresees() const override { return true; }
  void switched(const BookingRecord& booking) override {
    // What a run names on standard error.
    std::string note;
    if (firstSwitches_.first(booking.schema, &note) && !note.empty()) {
      printMessage("%s\n", note.c_str());
    }
  }
  void notSwitched(const BookingRecord& booking, int32_t sqlcode, const char* message) override {
    const char* reason = sqlcode == ora::kSchemaMissing ? "schema missing"
                         : schemaCannotBeUsed(sqlcode)
                             ? "the schema cannot be used"
                             : "the schema switch failed; a run stops here with 255";
    notStored(booking, withCode(reason, sqlcode, message));
  }
  void translated(const BookingRecord&, const char*) override {}
  void translationFailed(const BookingRecord& booking, int32_t sqlcode,
                         const char* message) override {
    // As a run names it.
    reportTranslationFailure(booking, sqlcode, message);
  }
  void duplicate(const BookingRecord& booking) override {
    // Duplicates of stored bookings are only counted.
    if (earlierWithKey_ == 0) return;
    notStored(booking, "a duplicate: booking " + std::to_string(earlierWithKey_) +
                           " of the file would have written its key");
  }
  void insertFailed(const BookingRecord& booking, int32_t sqlcode, const char* cause,
                    const char* message, std::size_t bookingsAfter) override {
    // A foreseen failure has no database message: Oracle's text says what it is.
    (void)message;
    std::string why =
        withCode(cause != nullptr ? cause : "the insert fails", sqlcode, oracleErrorText(sqlcode));
    // The first failure stops a run; the walk goes on to list what else would fail.
    if (stopped_) {
      notStored(booking, "would fail too: " + why);
      return;
    }
    notStored(booking, why + "; a run stops here with 255, and the " +
                           std::to_string(bookingsAfter) + " bookings after it are not reached");
    stopped_ = sqlcode != ora::kUniqueConstraint;
  }
  void commitFailed(const BookingRecord&, int32_t, const char*) override {}
  void lookupFailed(const BookingRecord& booking, Lookup lookup, int32_t sqlcode,
                    const char* message) override {
    lookupFailed_ = true;
    // A lookup without an answer stops a run at this booking, and ends the dry run: what the
    // database would answer after it cannot be foreseen.
    notStored(booking, withCode(std::string("the ") + lookupStepName(lookup) +
                                    " got no answer; a run stops here with 255",
                                sqlcode, message));
    reportProblem("the %s of booking %d got no answer (sqlcode %d); the dry run ends there",
                  lookupStepName(lookup), booking.seqNo, sqlcode);
  }
  void listFailed(const StepResult&) override {}
  void written(const BookingRecord&) override {}

 private:
  // The name of schema in Oracle's normal form.
  static std::string oracleNameOf(const char* schema) {
    std::string name;
    if (parseSchemaIdentifier(schema, &name) != 0) name = schema;
    return name;
  }

  // Lists a booking that would not be stored: its position in the file, its key and why.
  void notStored(const BookingRecord& booking, const std::string& why) {
    printMessage("booking %d (%s): %s%s\n", booking.seqNo, keyOf(booking).c_str(),
                 stopped_ ? "not reached after the stop; " : "", why.c_str());
  }

  std::string keySchema_;        // the current schema as the duplicate check's keys name it
  FirstSwitches firstSwitches_;  // the schema texts switched to
  std::string lastKey_;          // the compared key of the booking last asked about
  int32_t earlierWithKey_ = 0;   // the booking before that would have written it, or 0
  std::string reason_;
  std::unordered_map<std::string, int32_t> writtenKeys_;  // compared key -> position in the file
  ColumnFit columnFit_;
  bool stopped_ = false;
  bool lookupFailed_ = false;
};

}  // namespace

int32_t foreseeInsert(const BookingRecord& booking, const char* terminalName, std::string* reason) {
  BookingStatementValues insert;
  const BoundInputs& inputs = insert.inputs();
  if (int32_t error = insert.ofInsert(booking, terminalName); error != 0) {
    const InsertInput* key = keyInput(insertSlotName(inputs.failedHostIndex));
    *reason = key != nullptr ? key->unconvertible : "a value that does not convert";
    return error;
  }
  for (std::size_t i = 0; i < inputs.count; ++i) {
    const BoundValue& value = inputs.values[i];
    if (value.hostIndex < 0 || value.kind != BoundValue::Kind::kNull) continue;
    if (const InsertInput* key = keyInput(insertSlotName(value.hostIndex))) {
      *reason = key->missing;
      return ora::kNotNull;
    }
  }
  return 0;
}

int32_t foreseeCharacterSet(const BookingRecord& booking, const char* terminalName,
                            std::string* reason) {
  BookingStatementValues insert;
  const BoundInputs& inputs = insert.inputs();
  // A value that does not convert fails the insert before any text reaches the database.
  if (insert.ofInsert(booking, terminalName) != 0) return 0;
  for (std::size_t i = 0; i < inputs.count; ++i) {
    const BoundValue& value = inputs.values[i];
    if (value.kind != BoundValue::Kind::kText) continue;
    SqlCommArea area;
    if (int32_t refused = checkInsertText(value.text, area); refused != 0) {
      *reason = std::string(refused == ora::kCharacterSetMismatch
                                ? "a byte that the database's character set cannot take in "
                                : "the database could not check ") +
                valueName(insertSlotName(value.hostIndex));
      return refused;
    }
  }
  return 0;
}

std::string comparedKey(const std::string& schemaName, const BookingRecord& booking) {
  // The duplicate check's values as every emulating backend binds them: rtrim(pnr), the day's
  // range, "HH:MI", the number.
  BookingStatementValues check;
  if (check.ofDuplicateCheck(booking) != 0) return "";
  const BoundInputs& inputs = check.inputs();
  char day[20];
  formatStoredDate(inputs.values[1].date, day);
  std::string text = schemaName;
  text += '\0';
  text.append(inputs.values[0].text);
  text += '\0';
  text.append(day, 10);
  text.append(inputs.values[3].text);
  text += oracleNumberText(inputs.values[4].number);
  return text;
}

int runDryRunCommand(int argCount, char** args) {
  setDiagnosticPrefix("usage: tarvek-admin dry-run ");
  if (argCount != 2 && argCount != 3) {
    reportProblem("SETTINGS BOOKINGS [TERMINAL]");
    return kExitUsage;
  }
  const char* settingsPath = args[0];
  const char* bookingPath = args[1];
  char terminalName[256] = {};
  if (argCount == 3) std::snprintf(terminalName, sizeof terminalName, "%s", args[2]);

  setDiagnosticPrefix("tarvek-admin dry-run: ");
  // The dry run changes no byte of the database: its sessions only read.
  setReadOnlySessions(true);
  // What a run names on standard error about the settings' schema, the dry run lists.
  std::string connectNote;
  const StepResult connected = connectNotingSchema(settingsPath, &connectNote);
  if (!connected.ok()) {
    reportFailure(connected);
    return kExitFailure;
  }

  // A run echoes the bookings and the sort on standard output; the dry run reports only its
  // findings. It reads the file as a run does: a folder holds no bookings, and a file that cannot
  // be opened, read whole or held in memory ends the dry run.
  BookingTable table;
  const BookingFileRead read = readAndSortBookingFile(bookingPath, table, nullptr);
  reportFailure(read.result);
  if (!read.result.ok() && !(read.opened && read.holdsNoBookings)) return kExitFailure;
  if (!read.growth.empty()) reportProblem("%s", read.growth.c_str());

  printMessage("dry run of %s: nothing is stored, the recalculation list is not touched\n",
               bookingPath);
  if (read.end.lastLineCut) {
    // As a run names it.
    reportLastLineCut(bookingPath);
    printMessage("%s\n", lastLineCutLine().c_str());
  }
  if (!connectNote.empty()) printMessage("%s\n", connectNote.c_str());
  DryRun dryRun;
  RunSummary summary;
  transferBookings(table, terminalName, dryRun, dryRun, summary);
  printMessage("%s", summary.text("", "would be written").c_str());
  printMessage("%s\n", kNotForeseen);
  flushMessages();
  return dryRun.lookupWasLost() ? kExitFailure : 0;
}
