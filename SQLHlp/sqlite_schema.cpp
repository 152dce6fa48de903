#include "SQLHlp/sqlite_schema.h"

#include <sqlite3.h>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"

namespace {

static const char kTablesSql[] =
#include "sqlite_tables.inc"
    ;

}  // namespace

bool isSchemaFileName(const std::string& name) {
  // A NUL would end the file's path early: "a\0b" would open the file "a" beside the others.
  return name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

int32_t parseSchemaName(std::string_view text, std::string* name) {
  std::string parsed;
  if (int32_t error = parseSchemaIdentifier(text, &parsed); error != 0) return error;
  if (!isSchemaFileName(parsed)) return ora::kSchemaMissing;
  *name = std::move(parsed);
  return 0;
}

std::string schemaFilePath(const std::string& directory, const std::string& name) {
  return directory + "/" + name + ".db";
}

int configureSchemaConnection(sqlite3* db, bool readOnly) {
  sqlite3_extended_result_codes(db, 1);
  int rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A reader changes nothing of the file, not even its journal mode: a file made elsewhere keeps
  // its own.
  if (readOnly) return rc;
  // journal_mode answers with a row; sqlite3_exec discards it.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // A page cache of 16 MiB holds the index pages that the duplicate checks of a sorted run visit
  // again and again. No memory map: its pages would count against the run's memory, and a
  // booking table of millions of rows would map hundreds of megabytes.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
  }
  return rc;
}

bool createSchemaFile(const std::string& directory, const std::string& name, std::string* error) {
  std::string path = schemaFilePath(directory, name);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = configureSchemaConnection(db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kTablesSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  sqlite3_close_v2(db);
  return rc == SQLITE_OK;
}
