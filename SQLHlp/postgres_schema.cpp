#include "SQLHlp/postgres_schema.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlcode.h"
#include "platform/platform.h"
#include "settings/password_text.h"

namespace {

const char kTablesSql[] =
#include "postgresql_tables.inc"
    ;

// Runs sql (with text parameters) and returns true, or false with the server's reason in *error.
bool run(PGconn* connection, const char* sql, const char* parameter, std::string* error) {
  const char* values[] = {parameter};
  PGresult* result = parameter != nullptr
                         ? PQexecParams(connection, sql, 1, nullptr, values, nullptr, nullptr, 0)
                         : PQexec(connection, sql);
  ExecStatusType status = PQresultStatus(result);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) *error = PQerrorMessage(connection);
  PQclear(result);
  return ok;
}

// Connects to uri as PostgreSQL's own programs do: the user and password of the URI, of
// PGUSER/PGPASSWORD or ~/.pgpass, unless the request gives a login and password (from a run's
// settings file); a password that the server asks for and nobody gave is asked for once through
// request.askPassword. Returns the open connection, or nullptr with the reason in area.
PGconn* connectAsAdministrator(const SchemaRequest& request, SqlCommArea& area) {
  std::string password = request.password;
  PGconn* open = nullptr;
  for (int attempt = 0; attempt < 2 && open == nullptr; ++attempt) {
    const char* keywords[] = {"fallback_application_name", "dbname", "user", "password",
                              "client_encoding",           nullptr};
    const char* values[] = {
        "tarvek-admin", request.service.c_str(), request.login.c_str(), password.c_str(), "WIN1252",
        nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection) == CONNECTION_OK) {
      open = connection;
      break;
    }
    bool ask = attempt == 0 && password.empty() && PQconnectionNeedsPassword(connection) &&
               request.askPassword != nullptr;
    if (ask) {
      std::string prompt = std::string("Password for user ") + PQuser(connection) + ": ";
      PQfinish(connection);
      if (request.askPassword(prompt.c_str(), password) && !password.empty()) continue;
      setSqlError(area, ora::kInvalidLogin, "no password given");
      break;
    }
    setSqlError(
        area, ora::kInvalidLogin, "no connection to %s: %s", shownService(request.service).c_str(),
        withoutSecrets(postgresMessageLine(PQerrorMessage(connection)), password, request.service)
            .c_str());
    PQfinish(connection);
    break;
  }
  platform::wipeSecret(password.data(), password.size());
  return open;
}

}  // namespace

std::string postgresMessageLine(const char* message) {
  std::string text;
  std::string_view rest = message != nullptr ? message : "";
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    if (line.substr(0, 9) == "LOCATION:") continue;
    if (!text.empty() && !line.empty()) text += ' ';
    for (char c : line) text += c == '\t' ? ' ' : c;
  }
  for (std::size_t at = 0; (at = text.find(":  ", at)) != std::string::npos; at += 3) {
    std::string_view token = std::string_view(text).substr(at + 3, 7);
    bool isState = token.size() == 7 && token[5] == ':' && token[6] == ' ';
    for (std::size_t i = 0; isState && i < 5; ++i) {
      isState = (token[i] >= '0' && token[i] <= '9') || (token[i] >= 'A' && token[i] <= 'Z');
    }
    if (isState) text.erase(at + 3, 7);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void createPostgresSchemas(const SchemaRequest& request, const std::vector<std::string>& names,
                           const SchemaCreated& created, SqlCommArea& area) {
  PGconn* connection = connectAsAdministrator(request, area);
  if (connection == nullptr) return;
  // The server keeps 63 bytes of a name in the database's encoding, where a character of
  // Windows-1252 may take more than one byte: a name that it would cut (and so perhaps make one
  // schema of two) is refused before any schema is made.
  for (const std::string& name : names) {
    const std::string postgresName = postgresSchemaName(name);
    const char* values[] = {postgresName.c_str()};
    PGresult* result = PQexecParams(connection, "SELECT octet_length($1::text)", 1, nullptr, values,
                                    nullptr, nullptr, 0);
    const bool measured = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    const long bytes = measured ? std::atol(PQgetvalue(result, 0, 0)) : 0;
    if (!measured) {
      setSqlError(area, ora::kBackendFailure, "schema %s: %s", postgresName.c_str(),
                  postgresMessageLine(PQerrorMessage(connection)).c_str());
    } else if (bytes > static_cast<long>(kPostgresMaxNameBytes)) {
      setSqlError(area, ora::kIdentifierTooLong,
                  "schema %s is %ld bytes long in the database's encoding, more than the %zu "
                  "bytes that PostgreSQL keeps of a name; nothing created",
                  postgresName.c_str(), bytes, kPostgresMaxNameBytes);
    }
    PQclear(result);
    if (area.sqlcode != ora::kSuccess) {
      PQfinish(connection);
      return;
    }
  }
  for (const std::string& name : names) {
    const std::string postgresName = postgresSchemaName(name);
    std::string error;
    if (!createPostgresSchema(connection, postgresName, &error)) {
      setSqlError(area, ora::kBackendFailure, "schema %s: %s", postgresName.c_str(),
                  postgresMessageLine(error.c_str()).c_str());
      break;
    }
    created(name, "PostgreSQL schema " + postgresName);
  }
  PQfinish(connection);
}

std::string postgresSchemaName(const std::string& oracleName) {
  bool hasLowerCase = std::any_of(oracleName.begin(), oracleName.end(),
                                  [](char c) { return c >= 'a' && c <= 'z'; });
  if (hasLowerCase) return oracleName;
  std::string lower = oracleName;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool createPostgresSchema(PGconn* connection, const std::string& name, std::string* error) {
  char* quoted = PQescapeIdentifier(connection, name.c_str(), name.size());
  if (quoted == nullptr) {
    *error = PQerrorMessage(connection);
    return false;
  }
  const std::string createSchema = std::string("CREATE SCHEMA IF NOT EXISTS ") + quoted;
  PQfreemem(quoted);
  // One transaction: SET LOCAL search_path ends with it.
  bool ok = run(connection, "BEGIN", nullptr, error) &&
            run(connection, "SET LOCAL client_min_messages = warning", nullptr, error) &&
            run(connection, createSchema.c_str(), nullptr, error) &&
            run(connection, "SELECT set_config('search_path', quote_ident($1::name), true)",
                name.c_str(), error) &&
            run(connection, kTablesSql, nullptr, error) &&
            run(connection, "COMMIT", nullptr, error);
  if (!ok) {
    std::string ignored;
    run(connection, "ROLLBACK", nullptr, &ignored);
  }
  return ok;
}
