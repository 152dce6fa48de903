#include "SQLHlp/postgres_schema.h"

#include <libpq-fe.h>

#include <algorithm>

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

}  // namespace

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
