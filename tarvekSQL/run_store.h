// The run's side of the transfer: its connection with the settings file, its store (the database
// and the recalculation list) and its report (the messages on standard output and the diagnostics
// on standard error) for the walk of tarvekSQL/transfer.h, and the diagnostics that tarvek-admin
// shares with the run.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "SQLHlp/sql_runtime.h"
#include "common/step_result.h"
#include "settings/settings_lookup.h"
#include "tarvekSQL/booking_file.h"
#include "tarvekSQL/run_arguments.h"

class RunSummary;

// The pause before each insert, in milliseconds.
constexpr int kInsertPauseMs = 15;

// Reads the settings file at settingsPath into *settings and connects with them: the one way the
// run, `tarvek-admin check` and `tarvek-admin dry-run` connect. Returns the settings file's failure
// (loadRunSettings), or the refused connection with its sqlcode, the text "cannot connect to the
// database at SERVICE as LOGIN, schema 'SCHEMA' (sqlcode N): REASON" and the database's reason as
// cause; neither shows the password or the password part of the service. Prints nothing. The
// password stays in *settings, also after a failure; the caller wipes it.
StepResult connectWithSettings(const char* settingsPath, RunSettings* settings);

// connectWithSettings(settingsPath), with the line on what the database did to the name of the
// settings' schema (schemaNoteLine, "" when nothing) in *schemaNote, and the password wiped from
// memory after: the connection of the run and of `tarvek-admin dry-run`. Prints nothing.
StepResult connectNotingSchema(const char* settingsPath, std::string* schemaNote);

// The run's connection: connectNotingSchema with arguments.settingsPath. Done when the connection
// is open and its schema set (what the database did to the schema's name is named on standard
// error); otherwise connectWithSettings's failure, which the caller reports, recorded in summary
// as a stop before the transfer, which is not printed. Prints nothing on standard output.
StepResult connectForRun(const RunArguments& arguments, RunSummary& summary);

// The run's walk: into the database, with the run's messages on standard output, its diagnostics
// on standard error, and the list lines in arguments.recalcPath.
int transferBookings(BookingTable& table, const RunArguments& arguments, RunSummary& summary);

// The commit after the closing line; its result is ignored.
void finishRun();

// Names on standard error a translation lookup that answered with an error: the booking is handled
// as one without translation, so it is stored with a code that may be wrong. A schema without the
// translation table (-942) is named as such.
void reportTranslationFailure(const BookingRecord& booking, int32_t sqlcode, const char* message);

// Says on standard error what the catalogue tells of schema's booking table when it has no unique
// key on the duplicate check's columns, or cannot tell whether it has one (shape from
// describeBookingTable); says nothing when it has one. password: kept out of the text.
void reportUniqueKeyProblem(const char* schema, const BookingTableShape& shape,
                            const char* password = "");

// What the database did to the name of the schema just switched to (or connected with) beyond the
// backend's mapping, as a line for the reader: "schema TEXT is cut to the 63 bytes that PostgreSQL
// keeps of a name: NAME" (HeldSchema::note, printable); empty when nothing. The line shows
// neither password nor the password part of service (a settings file that answers every key with
// the password makes it the schema).
std::string schemaNoteLine(std::string_view schema, std::string_view password = {},
                           std::string_view service = {});

// The schema texts that a walk has switched to, for what is said once per schema at its first
// switch: the run names what the catalogue tells of its booking table and what the database did to
// its name on standard error, the dry run lists the latter.
class FirstSwitches {
 public:
  // Whether schema is switched to for the first time in the walk; *note then holds the line of
  // schemaNoteLine(schema) ("" when nothing).
  bool first(const char* schema, std::string* note);

 private:
  std::set<std::string> seen_;
};
