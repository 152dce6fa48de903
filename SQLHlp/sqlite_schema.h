// The schema files of the embedded SQLite backend: each schema is one database file DIR/NAME.db,
// created by "tarvek-admin init-db" and opened by the backend when a session switches to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

// How long a statement waits for another process's lock before it fails.
constexpr int kBusyTimeoutMs = 10000;

// Longest schema name in bytes, as Oracle allows for an identifier.
constexpr std::size_t kMaxSchemaNameBytes = 128;

// Reads text as Oracle reads the one identifier that follows "ALTER SESSION SET CURRENT_SCHEMA=",
// and gives the schema's name, which is also the name of its file without ".db". White space
// (blank, tab, CR, LF) before and after the identifier is skipped. An unquoted identifier is an
// ASCII letter followed by ASCII letters, digits, '_', '$' and '#', and is upper-cased; a
// double-quoted one is taken as written, without its quotes. Returns 0 and sets *name, or a
// negative sqlcode and leaves *name alone:
//   -922  nothing but white space, or anything after the identifier ("A B", "\"A\"B")
//   -911  a character that cannot begin or continue an unquoted identifier ("../x", "a/b",
//         "A;DROP TABLE x", "1A")
//   -972  more than 128 bytes
//   -1740 an opening quote without its closing one, -1741 the empty quoted name ""
//   -1435 a quoted name that could not be a file name in the directory: one holding '/', '\' or
//         a NUL byte, or "." or "..". Oracle would accept the name; no such schema can exist here.
int32_t parseSchemaName(std::string_view text, std::string* name);

// directory + "/" + name + ".db". REQUIRES: name came from parseSchemaName.
std::string schemaFilePath(const std::string& directory, const std::string& name);

// Sets up a freshly opened connection to a schema file: extended result codes, the busy timeout,
// the WAL journal and synchronous=FULL, so that a commit is on disk when it returns. Returns
// SQLITE_OK or the SQLite error code (the connection's error message tells more).
int configureSchemaConnection(sqlite3* db);

// Creates the file of schema `name` in directory with the tables of sql/sqlite_tables.sql, or
// completes an existing one (tables that exist are kept with their rows). Returns true; on failure
// false with the reason in *error. REQUIRES: name came from parseSchemaName.
bool createSchemaFile(const std::string& directory, const std::string& name, std::string* error);
