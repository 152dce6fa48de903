// tarvek-admin dry-run SETTINGS BOOKINGS [TERMINAL]: see tools/dry_run.h.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/statement_catalogue.h"
#include "platform/platform.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"
#include "tarvekSQL/booking_statements.h"
#include "tarvekSQL/console.h"
#include "tarvekSQL/run_summary.h"
#include "tarvekSQL/text_file.h"
#include "tarvekSQL/transfer.h"
#include "tools/admin_commands.h"
#include "tools/dry_run.h"

namespace {

// Exit status 1 reports a file that cannot be read or a failed connection; status 2 reports a
// wrong number of arguments.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The insert's inputs that can keep a booking out of the table, by host variable: what a value
// that does not convert means, and what a NULL means (the key columns are NOT NULL).
struct InsertInput {
  const char* slot;
  const char* unconvertible;
  const char* missing;
};

// Only the four key columns are listed here. keyInput returns nullptr for funcCode, terminalCopy
// and costCentre, so foreseeInsert gives them the generic reason and ignores a NULL in them.
constexpr InsertInput kKeyInputs[] = {
    {"pnr", "an impossible personnel number", "a blank personnel number"},
    {"date", "an impossible date", "no date"},
    {"time", "an impossible time", "no time"},
    {"funcType", "a function type that is not a number", "no function type"},
};

// Finds the entry by exact slot name with a linear search; a name not in kKeyInputs gives nullptr.
const InsertInput* keyInput(const char* slot) {
  for (const InsertInput& input : kKeyInputs) {
    if (std::strcmp(input.slot, slot) == 0) return &input;
  }
  return nullptr;
}

// The text that the insert binds to the host variable named slot.
const char* insertText(const BookingRecord& booking, const char* terminalName, const char* slot) {
  // The table is built on each call because its texts point into the given booking. A slot name
  // missing from it yields the empty string, which is then bound as empty text.
  const struct {
    const char* slot;
    const char* text;
  } kTexts[] = {{"pnr", booking.pnr},
                {"date", booking.date},
                {"time", booking.time},
                {"funcType", booking.funcType},
                {"funcCode", booking.funcCode},
                {"terminalCopy", terminalName},
                {"costCentre", booking.costCentre}};
  for (const auto& entry : kTexts) {
    if (std::strcmp(entry.slot, slot) == 0) return entry.text;
  }
  return "";
}

// Equal values must give equal text because the result enters the compared key: 100 and 100.0 both
// give "100", and 2.5 gives "2.5" through %.17g. The ±9e18 bounds keep whole reals inside the
// int64 range. A 40-byte buffer holds any of these forms.
std::string numberText(const OracleNumber& number) {
  char text[40];
  // A NUMBER column holds 100 and 100.0 alike.
  if (number.isInteger) {
    std::snprintf(text, sizeof text, "%" PRId64, number.integer);
  } else if (number.real == static_cast<double>(static_cast<int64_t>(number.real)) &&
             number.real > -9e18 && number.real < 9e18) {
    std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(number.real));
  } else {
    std::snprintf(text, sizeof text, "%.17g", number.real);
  }
  return text;
}

// "schema, pnr, date, time, funcType" of a booking, each trimmed and printable.
std::string keyOf(const BookingRecord& booking) {
  return printableSchema(booking.schema) + ", " + printableSchema(booking.pnr) + ", " +
         printableSchema(booking.date) + ", " + printableSchema(booking.time) + ", " +
         printableSchema(booking.funcType);
}

// For example, the reason "schema missing" with code -1435 and message m gives "schema missing
// (sqlcode -1435: m)".
std::string withCode(const std::string& reason, int32_t sqlcode, const char* message) {
  char code[24];
  std::snprintf(code, sizeof code, "%d", sqlcode);
  return reason + " (sqlcode " + code + ": " + message + ")";
}

// The walk over the sorted table, in the order and with the statements of a run.
class DryRun {
 public:
  // Keeps references to the table and the summary, which must outlive the walk. walk() rewrites
  // the schema and funcCode fields of the table's records in place.
  DryRun(BookingTable& table, const char* terminalName, RunSummary& summary)
      : table_(table), terminalName_(terminalName), summary_(summary) {}

  // Returns false when the connection was lost; the walk ends there.
  bool walk() {
    // currentSchema starts empty, so the first booking with a non-empty schema switches. A failed
    // switch leaves currentSchema unchanged, so the next booking of that schema tries the switch
    // again.
    char currentSchema[21] = {};
    char newCode[4];
    for (std::size_t index = 0; index < table_.count(); ++index) {
      BookingRecord& booking = table_[index];
      // transferSchemaOf may name a schema other than the booking's own. It is copied into the
      // record so that the switch, the key and the listing all use it. The pointer comparison
      // avoids copying the field onto itself.
      if (const char* schema = transferSchemaOf(booking); schema != booking.schema) {
        std::memcpy(booking.schema, schema, sizeof booking.schema);
      }
      if (std::strcmp(booking.schema, currentSchema) != 0) {
        if (int32_t switched = switchSchema(booking.schema); switched != 0) {
          // Code -1435 is reported as a missing schema; any other nonzero code is reported as an
          // unusable schema.
          const char* reason = switched == -1435 ? "schema missing" : "the schema cannot be used";
          notStored(booking, withCode(reason, switched, sqlca().message));
          count(booking, BookingOutcome::kNotSwitched, false);
          continue;
        }
        std::strcpy(currentSchema, booking.schema);
        // schemaName_ takes the parsed name, or the raw field when parsing fails. It is the first
        // part of every compared key until the next switch.
        if (parseSchemaIdentifier(booking.schema, &schemaName_) != 0) schemaName_ = booking.schema;
      }

      std::memset(newCode, 0, sizeof newCode);
      // On success the code is replaced by newCode, which was zeroed first. At most sizeof
      // funcCode - 1 bytes are copied, so the field stays terminated. The flag goes to the summary
      // with the outcome.
      bool translated = translateFunctionCode(booking.funcCode, newCode) == 0;
      if (translated) {
        std::memset(booking.funcCode, 0, sizeof booking.funcCode);
        std::memcpy(booking.funcCode, newCode, sizeof booking.funcCode - 1);
      }

      // A result of 0 means a stored booking already has this key, so the booking is counted as a
      // duplicate without being listed. -3114 ends the walk. Other negative codes are held back
      // until the insert is foreseen.
      int32_t found = findExistingBooking(booking);
      if (found == 0) {
        count(booking, BookingOutcome::kDuplicate, translated);
        continue;
      }
      if (found == -3114) {
        // A stop foreseen earlier has already been recorded, so only the first stop reaches the
        // summary.
        if (!stopped_)
          summary_.recordStop(table_, index, translated, found, "the connection was lost");
        std::fprintf(stderr,
                     "tarvek-admin dry-run: the connection was lost at booking %d; the dry run "
                     "ends there\n",
                     booking.seqNo);
        return false;
      }
      // The key is empty when its fields do not convert. Such a booking is neither checked against
      // nor added to writtenKeys_.
      std::string key = comparedKey(schemaName_, booking);
      // writtenKeys_ holds the keys of bookings that this walk foresaw as written. A later booking
      // of the file with the same key is reported as a duplicate of the earlier booking.
      if (auto earlier = writtenKeys_.find(key); !key.empty() && earlier != writtenKeys_.end()) {
        notStored(booking, "a duplicate: booking " + std::to_string(earlier->second) +
                               " of the file would have written its key");
        count(booking, BookingOutcome::kDuplicate, translated);
        continue;
      }

      std::string reason;
      int32_t inserted = foreseeInsert(booking, terminalName_, &reason);
      // Another failure of the duplicate check (a missing table, a damaged file) is the insert's
      // too; several stored bookings with the key (-1422) leave the insert to the unique key.
      if (inserted == 0 && found < 0 && found != -1422) {
        inserted = found;
        reason = "the duplicate check failed";
      }
      // When found is positive or -1422, the insert's own outcome stands.
      if (inserted != 0) {
        fail(index, translated, inserted, withCode(reason, inserted, oracleErrorText(inserted)));
        continue;
      }
      // emplace keeps the first position recorded for a key. Only bookings foreseen as written
      // enter the map.
      if (!key.empty()) writtenKeys_.emplace(key, booking.seqNo);
      count(booking, BookingOutcome::kWritten, translated);
    }
    // Returns true whenever every booking was visited, even when a stop was foreseen.
    return true;
  }

 private:
  // Lists a booking that would not be stored: its position in the file, its key and why.
  void notStored(const BookingRecord& booking, const std::string& why) {
    std::printf("booking %d (%s): %s%s\n", booking.seqNo, keyOf(booking).c_str(),
                stopped_ ? "not reached after the stop; " : "", why.c_str());
  }

  // The summary receives no outcome once stopped_ is set.
  void count(const BookingRecord& booking, BookingOutcome outcome, bool translated) {
    // After the stop every booking is counted as not reached already.
    if (!stopped_) summary_.record(booking, outcome, translated);
  }

  // The first failure stops a run; the walk goes on to list what else would fail.
  void fail(std::size_t index, bool translated, int32_t sqlcode, const std::string& why) {
    // For example, with 10 bookings and a failure at index 3, the message says the 6 bookings
    // after it are not reached. Only this first call records the stop and sets stopped_.
    const BookingRecord& booking = table_[index];
    if (stopped_) {
      notStored(booking, "would fail too: " + why);
      return;
    }
    notStored(booking, why + "; a run stops here with 255, and the " +
                           std::to_string(table_.count() - index - 1) +
                           " bookings after it are not reached");
    summary_.recordStop(table_, index, translated, sqlcode, "the insert would fail");
    stopped_ = true;
  }

  BookingTable& table_;
  const char* terminalName_;
  RunSummary& summary_;
  std::string schemaName_;                                // the current schema's normal name
  std::unordered_map<std::string, int32_t> writtenKeys_;  // compared key -> position in the file
  // Set by the first foreseen insert failure. From then on counts are suppressed and each listing
  // is prefixed as not reached.
  bool stopped_ = false;
};

}  // namespace

// Converts each host variable of the catalogue's insert in order, using the current month, without
// touching the database. The first conversion error returns at once with its reason. A NULL key
// input is only noted (the first one wins) and is returned as ora::kNotNull after all inputs have
// converted. All conversions succeeding gives 0.
int32_t foreseeInsert(const BookingRecord& booking, const char* terminalName, std::string* reason) {
  const CatalogueEntry& insert = catalogueEntry(CatalogueId::kInsertBooking);
  const DateTime month = currentMonth();
  const char* missing = nullptr;
  for (std::size_t i = 0; i < insert.variableCount; ++i) {
    const HostSlot& slot = insert.variables[i];
    const char* text = insertText(booking, terminalName, slot.name);
    // The text is cut to the slot's capacity minus one, or to 255 when the capacity is 0. For
    // example, a capacity of 9 binds at most 8 characters.
    std::string_view bound(text, strnlen(text, slot.capacity ? slot.capacity - 1 : 255));
    OracleValue value;
    const InsertInput* key = keyInput(slot.name);
    if (int32_t error = convertHostInput(slot.meaning, bound, month, &value); error != 0) {
      *reason = key != nullptr ? key->unconvertible : "a value that does not convert";
      return error;
    }
    if (key != nullptr && value.kind == OracleValue::Kind::kNull && missing == nullptr) {
      missing = key->missing;
    }
  }
  if (missing != nullptr) {
    *reason = missing;
    return ora::kNotNull;
  }
  return 0;
}

// Gives the empty string when the key fields do not convert. The '\0' separators keep schema "AB"
// with pnr "C" apart from "A" with "BC". The function type goes through numberText, so 100 and
// 100.0 give one key.
std::string comparedKey(const std::string& schemaName, const BookingRecord& booking) {
  BookingKey key;
  if (convertBookingKey(booking.pnr, booking.date, booking.time, booking.funcType, &key) != 0) {
    return "";
  }
  char day[11], dayEnd[12], time[6];
  storedDayRange(key.day, day, dayEnd);
  formatKeyTime(key, time);
  std::string text = schemaName;
  text += '\0';
  text.append(key.pnr);
  text += '\0';
  text += day;
  text += time;
  text += numberText(key.funcType);
  return text;
}

// args holds the arguments after "dry-run". The order is: check the settings file, connect, read
// and sort the bookings with their echo discarded, walk them, then print the summary.
int runDryRunCommand(int argCount, char** args) {
  if (argCount != 2 && argCount != 3) {
    std::fprintf(stderr, "usage: tarvek-admin dry-run SETTINGS BOOKINGS [TERMINAL]\n");
    return kExitUsage;
  }
  const char* settingsPath = args[0];
  const char* bookingPath = args[1];
  // The name stays empty when no TERMINAL is given; snprintf cuts a longer one to 255 characters.
  char terminalName[256] = {};
  if (argCount == 3) std::snprintf(terminalName, sizeof terminalName, "%s", args[2]);

  // Opening and closing the file only tests that it can be read, so a failure names the file
  // before loadRunSettings runs.
  if (std::FILE* file = std::fopen(settingsPath, "rb")) {
    std::fclose(file);
  } else {
    std::fprintf(stderr, "tarvek-admin dry-run: cannot read the settings file %s: %s\n",
                 settingsPath, std::strerror(errno));
    return kExitFailure;
  }
  RunSummary summary;
  RunSettings settings = loadRunSettings(settingsPath);
  int32_t connected =
      connectDatabase(settings.login, settings.password, settings.netService, settings.schema);
  // The password is wiped right after the connection attempt, whether or not it succeeded.
  wipeSecret(settings.password, sizeof settings.password);
  if (connected != 0) {
    std::fprintf(stderr,
                 "tarvek-admin dry-run: no connection (sqlcode %d); 'tarvek-admin check %s' tells "
                 "why\n",
                 connected, settingsPath);
    return kExitFailure;
  }

  BookingTable table;
  std::FILE* bookingFile = std::fopen(bookingPath, "rb");
  if (bookingFile == nullptr) {
    std::fprintf(stderr, "tarvek-admin dry-run: cannot open the booking file %s: %s\n", bookingPath,
                 std::strerror(errno));
    return kExitFailure;
  }
  // A run echoes the bookings and the sort on standard output; the dry run reports only its
  // findings.
  std::FILE* echo = platform::openDiscardingStream();
  std::FILE* messages = redirectMessages(echo);
  {
    TextReader reader(bookingFile);
    readBookingFile(reader, table);
  }
  bool readError = std::ferror(bookingFile) != 0;
  std::fclose(bookingFile);
  sortBookings(table);
  // The earlier message target is restored, with stdout passed as nullptr. This happens before any
  // error is reported.
  redirectMessages(messages == stdout ? nullptr : messages);
  if (echo != nullptr) std::fclose(echo);
  if (readError) {
    std::fprintf(stderr,
                 "tarvek-admin dry-run: error reading the booking file %s after %zu "
                 "bookings\n",
                 bookingPath, table.count());
    return kExitFailure;
  }

  std::printf("dry run of %s: nothing is stored, the recalculation list is not touched\n",
              bookingPath);
  // Only a lost connection makes the exit status 1; foreseen insert failures still end with 0.
  bool walked = DryRun(table, terminalName, summary).walk();
  // The summary is printed even when the walk ended early.
  summary.write(stdout, "", "would be written");
  std::printf(
      "Not foreseen: an insert refused by a unique key of the booking table that is stricter than "
      "the duplicate check (refused (-1) in a run), and what other runs store in the meantime.\n");
  std::fflush(stdout);
  return walked ? 0 : kExitFailure;
}
