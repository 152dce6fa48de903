// The schema files of the embedded SQLite backend: each schema is one database file DIR/NAME.db,
// created by "tarvek-admin init-db" and opened by the backend when a session switches to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

// How long a statement waits for another process's lock before it fails.
constexpr int kBusyTimeoutMs = 10000;

// The schema's name for the schema text: parseSchemaIdentifier() (SQLHlp/oracle_identifier.h),
// which also names the schema's file, and -1435 for a quoted name that could not be a file name in
// the directory: one holding '/', '\' or a NUL byte, or "." or "..". Oracle would accept the name;
// no such schema can exist here.
int32_t parseSchemaName(std::string_view text, std::string* name);

// False for a schema name (from parseSchemaIdentifier) that cannot name a file in the directory.
bool isSchemaFileName(const std::string& name);

// directory + "/" + name + ".db". REQUIRES: name came from parseSchemaName.
std::string schemaFilePath(const std::string& directory, const std::string& name);

// Sets up a freshly opened connection to a schema file: extended result codes, the busy timeout,
// the WAL journal and synchronous=FULL, so that a commit is on disk when it returns. Returns
// SQLITE_OK or the SQLite error code (the connection's error message tells more).
int configureSchemaConnection(sqlite3* db, bool readOnly = false);

// Creates the file of schema `name` in directory with the tables of sql/sqlite_tables.sql, or
// completes an existing one (tables that exist are kept with their rows). Returns true; on failure
// false with the reason in *error. REQUIRES: name came from parseSchemaName.
bool createSchemaFile(const std::string& directory, const std::string& name, std::string* error);
