#include "SQLHlp/sqlite_schema.h"

#include <sqlite3.h>

#include "SQLHlp/oracle_conversions.h"

namespace {

static const char kTablesSql[] =
#include "sqlite_tables.inc"
    ;

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isIdentifierCharacter(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// 0 when nothing but white space follows position pos of text, else -922.
int32_t checkNothingFollows(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isWhiteSpace(text[pos])) ++pos;
  return pos == text.size() ? 0 : ora::kInvalidOption;
}

}  // namespace

int32_t parseSchemaName(std::string_view text, std::string* name) {
  std::size_t pos = 0;
  while (pos < text.size() && isWhiteSpace(text[pos])) ++pos;
  if (pos == text.size()) return ora::kInvalidOption;
  if (text[pos] == '"') {
    std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos) return ora::kMissingQuote;
    std::string_view quoted = text.substr(pos + 1, close - pos - 1);
    if (quoted.empty()) return ora::kEmptyIdentifier;
    if (quoted.size() > kMaxSchemaNameBytes) return ora::kIdentifierTooLong;
    if (int32_t error = checkNothingFollows(text, close + 1); error != 0) return error;
    // A NUL would end the file's path early: "a\0b" would open the file "a" beside the others.
    if (quoted == "." || quoted == ".." ||
        quoted.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
      return ora::kSchemaMissing;
    }
    name->assign(quoted);
    return 0;
  }
  if (!isAsciiLetter(text[pos])) return ora::kInvalidCharacter;
  std::size_t start = pos;
  while (pos < text.size() && isIdentifierCharacter(text[pos])) ++pos;
  if (pos < text.size() && !isWhiteSpace(text[pos])) return ora::kInvalidCharacter;
  if (pos - start > kMaxSchemaNameBytes) return ora::kIdentifierTooLong;
  if (int32_t error = checkNothingFollows(text, pos); error != 0) return error;
  std::string upper(text.substr(start, pos - start));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  *name = std::move(upper);
  return 0;
}

std::string schemaFilePath(const std::string& directory, const std::string& name) {
  return directory + "/" + name + ".db";
}

int configureSchemaConnection(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  int rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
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
