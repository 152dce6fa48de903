// The schemas of the PostgreSQL backend: how a booking schema's name becomes a PostgreSQL schema
// name, and the creation of a schema with the system's tables (tarvek-admin init-db).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "SQLHlp/backend_registry.h"

struct pg_conn;

// PostgreSQL's longest name in bytes; the server cuts a longer one to this length.
constexpr std::size_t kPostgresMaxNameBytes = 63;

// The PostgreSQL name of a booking schema whose name in Oracle's normal form (as
// parseSchemaIdentifier gives it) is oracleName: a name without lower-case letters becomes lower
// case, PostgreSQL's normal form; any other name stays as written. Only the letters A to Z change,
// as PostgreSQL folds an unquoted name in a UTF8 database. So WERK1 (from werk1, WERK1 or
// "WERK1") is werk1, and Werk1 (from "Werk1") stays Werk1.
std::string postgresSchemaName(const std::string& oracleName);

// Creates the schema `name` (a PostgreSQL name, as postgresSchemaName gives it) on connection
// with the tables of sql/postgresql_tables.sql, or completes one that exists (tables that exist
// are kept with their rows), and commits. Leaves the connection's search_path as it was. Returns
// true; on failure false with the server's reason in *error.
bool createPostgresSchema(pg_conn* connection, const std::string& name, std::string* error);

// libpq's message in one line: line ends and tabs become blanks, and the verbose form's SQLSTATE
// and LOCATION line (the connection is opened with verbose errors to learn the SQLSTATE of a
// refusal) are dropped, so the message reads as psql would show it.
std::string postgresMessageLine(const char* message);

// init-db's schemas on PostgreSQL (Backend::createSchemas): one connection as the database's own
// programs connect, then each schema as createPostgresSchema makes it.
void createPostgresSchemas(const SchemaRequest& request, const std::vector<std::string>& names,
                           const SchemaCreated& created, SqlCommArea& area);
