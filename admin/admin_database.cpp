// tarvek-admin init-db and check: creating the schemas and tables of a database, and trying the
// connection that a run would open. Both ask the registry of backends (SQLHlp/backend_registry.h).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sqlcode.h"
#include "admin/admin_commands.h"
#include "common/console.h"
#include "common/version.h"
#include "platform/platform.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"
#include "tarvekSQL/booking_statements.h"
#include "tarvekSQL/run_store.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints one step of the check with its sqlcode (and the database's reason for a failure).
// Returns whether the step went as it should: 0, or 1403 where no row is the expected answer.
bool reportStep(const char* step, int32_t sqlcode, bool noRowExpected,
                const std::string& password) {
  bool fine = sqlcode == ora::kSuccess || (noRowExpected && sqlcode == ora::kNoRow);
  if (fine) {
    printMessage("%s: sqlcode %d\n", step, sqlcode);
  } else {
    printMessage("%s: sqlcode %d: %s\n", step, sqlcode,
                 withoutPassword(sqlca().message, password).c_str());
  }
  return fine;
}

// On a database whose administrator made the tables (no init-db), the statements of a run once
// each, so that a missing table, column or grant shows now and not in the first run: the switch to
// the settings' schema, then the translation lookup and the duplicate check with a key that
// matches no row (an empty code and a blank personnel number are NULL, which equals nothing).
// Nothing is written; the session then ends without a commit, which rolls back. Returns whether
// every step went as it should.
bool checkStatements(const RunSettings& settings) {
  bool fine =
      reportStep("schema statement", switchSchema(settings.schema), false, settings.password);
  char newCode[4] = "";
  fine = reportStep("translation lookup (Vkr131FcdUeb)", translateFunctionCode("", newCode), true,
                    settings.password) &&
         fine;
  BookingRecord noBooking{};
  std::strcpy(noBooking.pnr, "        ");
  std::strcpy(noBooking.date, "01.01.2000");
  std::strcpy(noBooking.time, "00:00");
  std::strcpy(noBooking.funcType, "0");
  fine = reportStep("duplicate check (Vkr321Bch)", findExistingBooking(noBooking), true,
                    settings.password) &&
         fine;
  closeConnection();
  printMessage("rolled back and closed\n");
  return fine;
}

// Whether the booking table of the connected schema has a unique key on the duplicate check's
// columns, which keeps two runs of one file at the same time from storing a booking twice: one
// line on standard output with the key's name, "none" or "cannot tell" and why; a schema without
// one, or whose catalogue cannot tell, is named on standard error too.
void reportUniqueKey(const std::string& schema, const std::string& password) {
  BookingTableShape shape = describeBookingTable();
  const char* answer = shape.key == UniqueKeyAnswer::kHasKey    ? ""
                       : shape.key == UniqueKeyAnswer::kHasNone ? "none"
                                                                : "cannot tell";
  std::string detail = withoutPassword(shape.detail, password);
  printMessage("unique key on %s (Vkr321Bch): %s%s%s\n", kBookingKeyColumnList, answer,
               shape.key != UniqueKeyAnswer::kHasKey && !detail.empty() ? ": " : "",
               detail.c_str());
  reportUniqueKeyProblem(schema.c_str(), shape, password.c_str());
}

}  // namespace

int runInitDbCommand(int argCount, char** args) {
  setDiagnosticPrefix("tarvek-admin init-db: ");
  const char* settingsPath = nullptr;
  if (argCount >= 2 && std::strcmp(args[0], "--settings") == 0) {
    settingsPath = args[1];
    argCount -= 2;
    args += 2;
  }
  if (argCount < 2) {
    setDiagnosticPrefix("");
    reportProblem(
        "usage: tarvek-admin init-db DIR SCHEMA...\n"
        "       tarvek-admin init-db [--settings FILE] postgresql://... SCHEMA...");
    return kExitUsage;
  }
  SchemaRequest request;
  const Backend* backend = findSchemaBackend(args[0], &request.service);
  if (backend == nullptr || backend->open == nullptr || backend->createSchemas == nullptr) {
    reportProblem("this build cannot create schemas for %s (it has: %s)",
                  shownService(args[0]).c_str(), backendNames().c_str());
    return kExitFailure;
  }
  if (settingsPath != nullptr && !backend->takesLogin) {
    reportProblem("--settings is for a database on a server");
    return kExitUsage;
  }
  std::vector<std::string> names;
  for (int i = 1; i < argCount; ++i) {
    std::string name;
    if (int32_t error = backend->parseSchemaName(args[i], &name); error != ora::kSuccess) {
      reportProblem("'%s' is not a schema name (%s); nothing created", args[i],
                    oracleErrorText(error));
      return kExitFailure;
    }
    names.push_back(std::move(name));
  }
  if (settingsPath != nullptr) {
    RunSettings settings;
    const StepResult loaded = loadRunSettings(settingsPath, &settings);
    request.login = settings.login;
    request.password = settings.password;
    platform::wipeSecret(settings.password, sizeof settings.password);
    if (!loaded.ok()) {
      reportFailure(loaded);
      return kExitFailure;
    }
  }
  if (platform::isTerminal(stdin)) request.askPassword = askSecretOnTerminal;
  SqlCommArea area;
  backend->createSchemas(
      request, names,
      [](const std::string& name, const std::string& where) {
        printMessage("schema %s: %s\n", name.c_str(), where.c_str());
      },
      area);
  platform::wipeSecret(request.password.data(), request.password.size());
  flushMessages();
  if (area.sqlcode != ora::kSuccess) {
    reportProblem("%s", area.message);
    return kExitFailure;
  }
  return 0;
}

int runCheckCommand(int argCount, char** args) {
  setDiagnosticPrefix("tarvek-admin check: ");
  if (argCount != 1) {
    setDiagnosticPrefix("");
    reportProblem("usage: tarvek-admin check SETTINGS");
    return kExitUsage;
  }
  RunSettings settings;
  const StepResult connected = connectWithSettings(args[0], &settings);
  int status = 0;
  // Nothing shown may give the password away: a record that answers every lookup makes it the
  // service, the login and the schema too, and a database may repeat those in its message.
  const std::string schema = withoutPassword(settings.schema, settings.password);
  // The outcome names the version it speaks for: a run of the same installation connects the
  // same way. Standard output stays empty when the check fails.
  if (connected.ok()) {
    printMessage("tarVek %s\n", tarvekVersion());
    printMessage("connected: %s, schema %s\n", connectedBackendName(), schema.c_str());
    const Backend* backend = findBackend(settings.netService);
    std::string client = backend != nullptr && backend->describeClient != nullptr
                             ? backend->describeClient()
                             : std::string();
    if (!client.empty()) printMessage("Oracle client library: %s\n", client.c_str());
    reportUniqueKey(schema, settings.password);
    if (backend != nullptr && backend->createSchemas == nullptr && !checkStatements(settings)) {
      reportProblem("the schema %s lacks a table, a column or a grant that a run needs",
                    schema.c_str());
      status = kExitFailure;
    }
  } else {
    reportProblem("tarVek %s", tarvekVersion());
    reportFailure(connected);
    status = kExitFailure;
  }
  platform::wipeSecret(settings.password, sizeof settings.password);
  flushMessages();
  return status;
}
