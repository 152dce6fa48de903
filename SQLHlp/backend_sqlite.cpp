// The embedded SQLite backend: NET8 "sqlite:DIR", one database file DIR/NAME.db per schema.
//
// The backend runs the statements of the statement catalogue (SQLHlp/statement_catalogue.h) and
// nothing else: the schema statement "ALTER SESSION SET CURRENT_SCHEMA=<name>" (PREPARE, then
// EXECUTE), COMMIT, and the three booking statements, found by their exact Oracle text. Their host
// variables are converted by the shared emulation (SQLHlp/emulating_session.h: convertInputs) and
// bound to SQLite SQL as typed values, dates as the texts that the tables hold.
//
// Each schema that the session switches to is opened on first use, with each statement prepared
// once. At most a bounded number of schemas stay open (each holds three descriptors: the file,
// its journal and its shared memory); opening one more closes the one least recently used that
// holds no transaction, so that a run over hundreds of schemas never runs out of descriptors.
//
// Transactions follow Oracle: an INSERT opens a write transaction on its schema's file that stays
// open until COMMIT, which commits the open transaction of every schema. An insert that fails in
// a transaction without a successful write ends it at once, so that no lock is held for nothing.
// Closing the session (the end of the process) rolls back what was not committed.
//
// Reads: the translation lookup of a booking opens a read snapshot that its duplicate check
// shares and then ends, so that both lookups of one booking read the same committed state with
// one lock instead of two. Any other statement ends a snapshot still open first.
//
// sqlcode of each statement, besides those of SQLHlp/database_session.h:
//   CONNECT   -12154 DIR is missing, not a directory, or not readable
//   PREPARE / EXECUTE of the schema statement
//             -900 any other statement text; -922, -911, -972, -1740, -1741 a schema text that
//             is not one identifier (SQLHlp/sqlite_schema.h); -1435 no file DIR/NAME.db; an
//             EXECUTE reports the error of its PREPARE again; -1003 EXECUTE without PREPARE
//   booking statements
//             -942 no schema selected yet, or the table is missing; -904 a column is missing;
//             -1008 host variables that do not fit the statement; 1403, -1422, -1405 as for any
//             single-row query; -1 unique key; -1400 NULL into a NOT NULL column; the conversion
//             errors of to_date and to_number (-18xx, -1722, -1426)
//   any       -54 a schema file locked by another session past the busy timeout; -20000 every
//             other failure of SQLite (I/O, disk full, a file that is not a database, no
//             descriptor left); the message holds SQLite's own text after "SQLite: "
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/emulating_session.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlite_schema.h"
#include "SQLHlp/statement_catalogue.h"
#include "platform/platform.h"

namespace {

constexpr char kServicePrefix[] = "sqlite:";

// The SQLite text that runs in place of each static statement of the catalogue.
constexpr DialectStatement kSqliteStatements[] = {
    {CatalogueId::kTranslateFunctionCode,
     "SELECT FcdNew FROM Vkr131FcdUeb WHERE FcdOld=?1 LIMIT 2"},
    // The converted key (convertInputs); ?2 and ?3 are the employee-day's range of stored dates,
    // so that the key index leads to its entries alone.
    {CatalogueId::kFindExistingBooking,
     "SELECT BchPnr FROM Vkr321Bch WHERE BchPnr=?1 AND BchVon>=?2 AND BchVon<?3 "
     "AND ora_to_char(BchUhr,'hh24:mi')=?4 AND BchFkt=?5 LIMIT 2"},
    // ?1 to ?7 are :b0 to :b6, converted; ?8 is systimestamp (convertInputs).
    {CatalogueId::kInsertBooking,
     "INSERT INTO Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,BchErf,"
     "BchTrm,BchKst) VALUES (?1,?2,?3,?4,?5,NULL,1,?8,'QUOVARN',?6,?7)"},
};

// The one place where an outcome of SQLite becomes a sqlcode. rc is SQLite's (extended) result
// code; db, when there is a connection, supplies SQLite's message. Leaves the sqlcode and a
// message in area and returns the sqlcode: 0 for SQLITE_OK, SQLITE_ROW and SQLITE_DONE (area
// untouched). An "ORA-nnnnn: ..." message comes from the Oracle functions below and keeps its
// number.
int32_t reportSqlite(int rc, sqlite3* db, SqlCommArea& area) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return 0;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (std::strncmp(message, "ORA-", 4) == 0 && std::strlen(message) >= 10 && message[9] == ':') {
    int number = 0;
    bool digits = true;
    for (int i = 4; i < 9; ++i) {
      digits = digits && message[i] >= '0' && message[i] <= '9';
      number = number * 10 + (message[i] - '0');
    }
    if (digits && number > 0) {
      setSqlError(area, -number, "%s", message);
      return area.sqlcode;
    }
  }
  switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      setSqlError(area, ora::kUniqueConstraint, "%s (%s)", oracleErrorText(ora::kUniqueConstraint),
                  message);
      return area.sqlcode;
    case SQLITE_CONSTRAINT_NOTNULL:
      setSqlError(area, ora::kNotNull, "%s (%s)", oracleErrorText(ora::kNotNull), message);
      return area.sqlcode;
    default:
      break;
  }
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
    // A schema file that another session holds past the busy timeout: the lock, as every backend
    // reports it.
    setSqlError(area, ora::kResourceBusy, "%s (SQLite: %s)", oracleErrorText(ora::kResourceBusy),
                message);
  } else if ((rc & 0xff) == SQLITE_ERROR && std::strncmp(message, "no such table", 13) == 0) {
    setSqlError(area, ora::kTableMissing, "%s (%s)", oracleErrorText(ora::kTableMissing), message);
  } else if ((rc & 0xff) == SQLITE_ERROR && (std::strncmp(message, "no such column", 14) == 0 ||
                                             std::strstr(message, "has no column named"))) {
    setSqlError(area, ora::kInvalidIdentifier, "%s (%s)", oracleErrorText(ora::kInvalidIdentifier),
                message);
  } else {
    setSqlError(area, ora::kBackendFailure, "ORA-20000: SQLite: %s (SQLite error %d)", message, rc);
  }
  return area.sqlcode;
}

// ---------------------------------------------------------------------------------------------
// Oracle's to_char(date, format) for the duplicate check, registered on each connection: a
// callback from SQLite's C code, so it never throws.

std::string_view argumentText(sqlite3_value* value) noexcept {
  const unsigned char* text = sqlite3_value_text(value);
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void oraToChar(sqlite3_context* context, int, sqlite3_value** args) noexcept {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  std::optional<DateFormat> format = parseDateFormat(argumentText(args[1]));
  if (!format) return sqlite3_result_error(context, oracleErrorText(ora::kDateFormatUnknown), -1);
  char text[11];
  if (!oracleToChar(argumentText(args[0]), *format, text)) {
    return sqlite3_result_error(context, oracleErrorText(ora::kLiteralMismatch), -1);
  }
  sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
}

int registerOracleFunctions(sqlite3* db) {
  return sqlite3_create_function_v2(db, "ora_to_char", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, oraToChar, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Host variables.

// Room for the text of one bound date: "YYYY-MM-DD HH:MM:SS.ffffff" and its NUL.
using DateStorage = char[27];

// Binds one converted value (SQLHlp/emulating_session.h) as SQLite stores it; the text of a date
// is written into storage, which must live until the statement has run. The empty text is NULL,
// as Oracle binds a character string.
int bindValue(sqlite3_stmt* statement, int index, const BoundValue& value, DateStorage& storage) {
  switch (value.kind) {
    case BoundValue::Kind::kNull:
      return sqlite3_bind_null(statement, index);
    case BoundValue::Kind::kText:
      if (value.text.empty()) return sqlite3_bind_null(statement, index);
      return sqlite3_bind_text(statement, index, value.text.data(),
                               static_cast<int>(value.text.size()), SQLITE_STATIC);
    case BoundValue::Kind::kNumber:
      if (value.number.isInteger) return sqlite3_bind_int64(statement, index, value.number.integer);
      return sqlite3_bind_double(statement, index, value.number.real);
    case BoundValue::Kind::kDate:
      formatStoredDate(value.date, storage);
      return sqlite3_bind_text(statement, index, storage, 19, SQLITE_STATIC);
    case BoundValue::Kind::kDayStart:
    case BoundValue::Kind::kDayEnd: {
      // A range of stored date texts ("YYYY-MM-DD HH:MM:SS", or the day alone): its bounds as
      // texts, which also hold past the year 9999.
      const std::size_t length = storedDayBound(value.date, storage);
      return sqlite3_bind_text(statement, index, storage, static_cast<int>(length), SQLITE_STATIC);
    }
    case BoundValue::Kind::kTimestamp: {
      formatStoredDate(value.date, storage);
      storage[19] = '.';
      long microseconds = value.microseconds;
      for (int i = 25; i >= 20; --i, microseconds /= 10) {
        storage[i] = static_cast<char>('0' + microseconds % 10);
      }
      storage[26] = '\0';
      return sqlite3_bind_text(statement, index, storage, 26, SQLITE_STATIC);
    }
  }
  return SQLITE_MISUSE;
}

// Binds inputs' values to the parameters ?1, ?2, ... in order.
void bindInputs(sqlite3_stmt* statement, const BoundInputs& inputs,
                DateStorage (&storage)[kMaxBoundValues]) {
  for (std::size_t i = 0; i < inputs.count; ++i) {
    bindValue(statement, static_cast<int>(i + 1), inputs.values[i], storage[i]);
  }
}

// How many schemas stay open: a quarter of the descriptors that the process may open (each
// schema holds three), at least 2 and at most 64.
std::size_t openSchemaLimit() {
  return std::clamp<std::size_t>(platform::openFileLimit() / 4 / 3, 2, 64);
}

// ---------------------------------------------------------------------------------------------
// The booking table's shape from the schema file's own catalogue (PRAGMA table_info, index_list,
// index_xinfo).

// Runs sql (with text bound to ?1 when given) and hands each row to row. Returns SQLite's code.
template <typename Row>
int eachRow(sqlite3* db, const char* sql, const char* text, Row row) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK && text != nullptr) {
    rc = sqlite3_bind_text(statement, 1, text, -1, SQLITE_TRANSIENT);
  }
  while (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      row(statement);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The declared length of a character column ("VARCHAR2(8)", "CHAR(3)"); 0 for any other.
std::size_t declaredLength(const std::string& type) {
  std::string upper;
  for (char c : type) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t open = upper.find('(');
  if (upper.find("CHAR") == std::string::npos || open == std::string::npos) return 0;
  std::size_t length = 0;
  for (std::size_t i = open + 1; i < upper.size() && upper[i] >= '0' && upper[i] <= '9'; ++i) {
    length = length * 10 + static_cast<std::size_t>(upper[i] - '0');
  }
  return length;
}

// Whether every column of the table that an index expression names (the words of the index's
// text after its first parenthesis) is one of the duplicate check's.
bool expressionUsesKeyColumnsOnly(const std::string& indexSql,
                                  const std::vector<BookingColumn>& columns) {
  std::size_t at = indexSql.find('(');
  while (at != std::string::npos && at < indexSql.size()) {
    unsigned char c = static_cast<unsigned char>(indexSql[at]);
    if (!(std::isalnum(c) || c == '_')) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < indexSql.size() &&
           (std::isalnum(static_cast<unsigned char>(indexSql[end])) || indexSql[end] == '_')) {
      ++end;
    }
    std::string_view word(indexSql.data() + at, end - at);
    for (const BookingColumn& column : columns) {
      if (sameColumnName(column.name, word) && !isBookingKeyColumn(word)) return false;
    }
    at = end;
  }
  return true;
}

void describeSqliteBookingTable(sqlite3* db, BookingTableShape& shape) {
  shape = BookingTableShape();
  auto failed = [&](int rc) {
    shape = BookingTableShape();
    shape.detail =
        std::string("SQLite: ") + sqlite3_errmsg(db) + " (SQLite error " + std::to_string(rc) + ")";
  };
  std::vector<std::string> primaryKey;
  std::string primaryKeyType;
  int rc = eachRow(db,
                   "SELECT name, type, \"notnull\", pk, dflt_value IS NOT NULL "
                   "FROM pragma_table_info('Vkr321Bch')",
                   nullptr, [&](sqlite3_stmt* row) {
                     BookingColumn column;
                     column.name = columnText(row, 0);
                     column.maxLength = declaredLength(columnText(row, 1));
                     column.notNull = sqlite3_column_int(row, 2) != 0;
                     column.hasDefault = sqlite3_column_int(row, 4) != 0;
                     if (sqlite3_column_int(row, 3) != 0) {
                       primaryKey.push_back(column.name);
                       primaryKeyType = columnText(row, 1);
                     }
                     shape.columns.push_back(std::move(column));
                   });
  if (rc != SQLITE_OK) return failed(rc);
  if (shape.columns.empty()) {
    shape.detail = "SQLite: the schema file has no table Vkr321Bch";
    return;
  }
  shape.key = UniqueKeyAnswer::kHasNone;
  // INTEGER PRIMARY KEY is the rowid itself, without an index of its own.
  bool primaryKeyIndexed = false;
  std::vector<std::string> uniqueIndexes;
  rc = eachRow(db, "SELECT name, \"unique\", origin, partial FROM pragma_index_list('Vkr321Bch')",
               nullptr, [&](sqlite3_stmt* row) {
                 primaryKeyIndexed |= columnText(row, 2) == "pk";
                 // A partial index keeps only the rows of its WHERE unique.
                 if (sqlite3_column_int(row, 1) != 0 && sqlite3_column_int(row, 3) == 0) {
                   uniqueIndexes.push_back(columnText(row, 0));
                 }
               });
  if (rc != SQLITE_OK) return failed(rc);
  const bool rowidKey = !primaryKeyIndexed && primaryKey.size() == 1 &&
                        sqlite3_stricmp(primaryKeyType.c_str(), "INTEGER") == 0;
  for (BookingColumn& column : shape.columns) {
    // The rowid fills an INTEGER PRIMARY KEY that an insert leaves out.
    if (rowidKey && sameColumnName(column.name, primaryKey.front())) column.hasDefault = true;
  }
  if (rowidKey && isBookingKeyColumn(primaryKey.front())) {
    shape.key = UniqueKeyAnswer::kHasKey;
    shape.detail = "INTEGER PRIMARY KEY " + primaryKey.front();
    return;
  }
  for (const std::string& index : uniqueIndexes) {
    bool keyColumnsOnly = true;
    bool expression = false;
    rc = eachRow(db, "SELECT cid, name FROM pragma_index_xinfo(?1) WHERE key", index.c_str(),
                 [&](sqlite3_stmt* row) {
                   int column = sqlite3_column_int(row, 0);
                   if (column == -2) {
                     expression = true;
                   } else if (column < 0 || !isBookingKeyColumn(columnText(row, 1))) {
                     keyColumnsOnly = false;
                   }
                 });
    if (rc != SQLITE_OK) return failed(rc);
    if (keyColumnsOnly && expression) {
      std::string sql;
      rc = eachRow(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1",
                   index.c_str(), [&](sqlite3_stmt* row) { sql = columnText(row, 0); });
      if (rc != SQLITE_OK) return failed(rc);
      keyColumnsOnly = expressionUsesKeyColumnsOnly(sql, shape.columns);
    }
    if (keyColumnsOnly) {
      shape.key = UniqueKeyAnswer::kHasKey;
      shape.detail = index;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------

// One open schema file with its prepared statements and its transaction.
struct SchemaConnection {
  sqlite3* db = nullptr;
  sqlite3_stmt* statements[kCatalogueIdCount] = {};
  bool transactionOpen = false;
  bool wroteInTransaction = false;
  bool snapshotOpen = false;  // a read transaction from a translation lookup
  unsigned long lastUse = 0;  // the session's use counter when the schema was last switched to
  sqlite3_stmt* beginRead = nullptr;
  sqlite3_stmt* endRead = nullptr;

  SchemaConnection() = default;
  SchemaConnection(const SchemaConnection&) = delete;
  SchemaConnection& operator=(const SchemaConnection&) = delete;
  ~SchemaConnection() {
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    sqlite3_finalize(beginRead);
    sqlite3_finalize(endRead);
    sqlite3_close_v2(db);
  }

  // An error may have ended the transaction inside SQLite (a full disk, an I/O error).
  void noteTransactionState() {
    if (sqlite3_get_autocommit(db)) transactionOpen = false;
  }
};

class SqliteSession final : public EmulatingSession {
 public:
  SqliteSession(std::string directory, bool readOnly)
      : EmulatingSession(kSqliteStatements, "SQLite"),
        directory_(std::move(directory)),
        readOnly_(readOnly),
        openLimit_(openSchemaLimit()) {}

  const char* backendName() const override { return "sqlite"; }

  // The schema files of the directory with their write-ahead logs, shared-memory indexes and
  // rollback journals, compared as files so that another name for one of them (a link) is
  // recognised too.
  bool holdsFile(const platform::FileIdentity& file) const override {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
      std::string name = entry.path().filename().string();
      bool databaseName = false;
      for (std::string_view ending : {".db", ".db-wal", ".db-shm", ".db-journal"}) {
        databaseName |= name.size() > ending.size() && name.ends_with(ending);
      }
      platform::FileIdentity identity;
      if (databaseName && platform::regularFileIdentity(entry.path().string().c_str(), &identity) &&
          identity == file) {
        return true;
      }
    }
    return false;
  }

  // From the schema file's catalogue; SQLite keeps any length, so the lengths are only what the
  // table declares.
  void describeBookingTable(BookingTableShape& shape) override {
    if (current_ == nullptr) {
      shape = BookingTableShape();
      shape.detail = "no schema is current";
      return;
    }
    describeSqliteBookingTable(current_->db, shape);
  }

 private:
  // The lookups of one booking read one snapshot: it ends before anything but a single-row query.
  bool ready(const CatalogueEntry* entry, SqlCommArea&) override {
    bool readsInSnapshot = entry != nullptr && entry->kind == StatementKind::SelectInto;
    if (!readsInSnapshot) endSnapshot();
    return true;
  }

  // A quoted name that could not be a file name in the directory is no schema here.
  int32_t schemaNameFor(const std::string& oracleName, std::string* name) override {
    if (!isSchemaFileName(oracleName)) return ora::kSchemaMissing;
    *name = oracleName;
    return ora::kSuccess;
  }

  bool hasCurrentSchema() const override { return current_ != nullptr; }

  // The text prepared on the current schema, once: a missing table or column fails here.
  bool resolveStatic(const DialectStatement& known, SqlCommArea& area) override {
    return preparedStatement(known, area) != nullptr;
  }

  void runStatic(const CatalogueEntry&, const DialectStatement& known, const BoundInputs& inputs,
                 const SqlStatement& statement, SqlCommArea& area) override {
    sqlite3_stmt* prepared = preparedStatement(known, area);
    if (prepared == nullptr) return;
    switch (known.catalogueId) {
      case CatalogueId::kInsertBooking:
        return insert(prepared, inputs, area);
      case CatalogueId::kTranslateFunctionCode:
        beginSnapshot();
        return selectInto(prepared, inputs, statement, area);
      case CatalogueId::kFindExistingBooking:
        selectInto(prepared, inputs, statement, area);
        return endSnapshot();
      default:
        break;
    }
  }

  // Opens a read snapshot on the current schema unless a transaction is open there already. A
  // failure only costs the saving: the lookups then read without it.
  void beginSnapshot() {
    SchemaConnection& schema = *current_;
    if (schema.transactionOpen || schema.snapshotOpen) return;
    if (schema.beginRead == nullptr &&
        sqlite3_prepare_v3(schema.db, "BEGIN", -1, SQLITE_PREPARE_PERSISTENT, &schema.beginRead,
                           nullptr) != SQLITE_OK) {
      return;
    }
    schema.snapshotOpen = sqlite3_step(schema.beginRead) == SQLITE_DONE;
    sqlite3_reset(schema.beginRead);
  }

  // Ends the read snapshot of the current schema, if one is open.
  void endSnapshot() {
    if (current_ == nullptr || !current_->snapshotOpen) return;
    SchemaConnection& schema = *current_;
    schema.snapshotOpen = false;
    if (schema.endRead == nullptr &&
        sqlite3_prepare_v3(schema.db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &schema.endRead,
                           nullptr) != SQLITE_OK) {
      sqlite3_exec(schema.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return;
    }
    if (sqlite3_step(schema.endRead) != SQLITE_DONE) {
      sqlite3_exec(schema.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_reset(schema.endRead);
  }

  void switchTo(const std::string& name, SqlCommArea& area) override {
    SchemaConnection* schema = openSchema(name, area);
    if (schema == nullptr) return;
    current_ = schema;
    current_->lastUse = ++useCounter_;
  }

  // Closes open schemas, least recently used first, that are not current and hold no
  // transaction, until fewer than `keep` are open.
  void closeIdleSchemas(std::size_t keep) {
    while (schemas_.size() >= keep) {
      auto oldest = schemas_.end();
      for (auto it = schemas_.begin(); it != schemas_.end(); ++it) {
        const SchemaConnection& schema = *it->second;
        if (&schema == current_ || schema.transactionOpen) continue;
        if (oldest == schemas_.end() || schema.lastUse < oldest->second->lastUse) oldest = it;
      }
      if (oldest == schemas_.end()) return;
      schemas_.erase(oldest);
    }
  }

  // Opens the schema file at path with the backend's settings; nullptr with the error in area and
  // the system's errno of the failure in *systemError.
  std::unique_ptr<SchemaConnection> openSchemaFile(const std::string& path, SqlCommArea& area,
                                                   int* systemError) {
    auto schema = std::make_unique<SchemaConnection>();
    int rc = sqlite3_open_v2(
        path.c_str(), &schema->db,
        (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = configureSchemaConnection(schema->db, readOnly_);
    if (rc == SQLITE_OK) rc = registerOracleFunctions(schema->db);
    if (rc != SQLITE_OK) {
      *systemError = schema->db != nullptr ? sqlite3_system_errno(schema->db) : 0;
      reportSqlite(rc, schema->db, area);
      return nullptr;
    }
    return schema;
  }

  // The open connection to schema `name`, opened on first use; nullptr with the error in area.
  SchemaConnection* openSchema(const std::string& name, SqlCommArea& area) {
    auto found = schemas_.find(name);
    if (found != schemas_.end()) return found->second.get();
    std::string path = schemaFilePath(directory_, name);
    if (!platform::isRegularFile(path.c_str())) {
      setSqlError(area, ora::kSchemaMissing, "%s (no database file %.400s)",
                  oracleErrorText(ora::kSchemaMissing), path.c_str());
      return nullptr;
    }
    closeIdleSchemas(openLimit_);
    int systemError = 0;
    std::unique_ptr<SchemaConnection> schema = openSchemaFile(path, area, &systemError);
    if (schema == nullptr && (systemError == EMFILE || systemError == ENFILE)) {
      // Other files of the process hold the descriptors: give up every idle schema and retry.
      closeIdleSchemas(1);
      area.sqlcode = 0;
      area.message[0] = '\0';
      schema = openSchemaFile(path, area, &systemError);
    }
    if (schema == nullptr) return nullptr;
    SchemaConnection* opened = schema.get();
    schemas_.emplace(name, std::move(schema));
    return opened;
  }

  sqlite3_stmt* preparedStatement(const DialectStatement& known, SqlCommArea& area) {
    sqlite3_stmt*& prepared = current_->statements[static_cast<int>(known.catalogueId)];
    if (prepared == nullptr) {
      int rc = sqlite3_prepare_v3(current_->db, known.text, -1, SQLITE_PREPARE_PERSISTENT,
                                  &prepared, nullptr);
      if (rc != SQLITE_OK) {
        reportSqlite(rc, current_->db, area);
        sqlite3_finalize(prepared);
        prepared = nullptr;
      }
    }
    return prepared;
  }

  void selectInto(sqlite3_stmt* prepared, const BoundInputs& inputs, const SqlStatement& statement,
                  SqlCommArea& area) {
    DateStorage storage[kMaxBoundValues];
    bindInputs(prepared, inputs, storage);
    // The first row's column, and how many rows there were: 0, 1, or 2 for more than one.
    int32_t outcome = 0;
    std::string value;
    bool isNull = false;
    std::size_t rowCount = 0;
    int rc = sqlite3_step(prepared);
    if (rc == SQLITE_ROW) {
      rowCount = 1;
      isNull = sqlite3_column_type(prepared, 0) == SQLITE_NULL;
      const unsigned char* text = sqlite3_column_text(prepared, 0);
      if (!isNull && text != nullptr) {
        value.assign(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(prepared, 0)));
      }
      rc = sqlite3_step(prepared);
      if (rc == SQLITE_ROW) {
        rowCount = 2;
      } else if (rc != SQLITE_DONE) {
        outcome = reportSqlite(rc, current_->db, area);
      }
    } else if (rc != SQLITE_DONE) {
      outcome = reportSqlite(rc, current_->db, area);
    }
    sqlite3_reset(prepared);
    sqlite3_clear_bindings(prepared);
    if (outcome == 0) {
      std::string_view fetched = value;
      storeSingleRow(rowCount, isNull ? nullptr : &fetched, statement.variables[0], area);
    }
  }

  void insert(sqlite3_stmt* prepared, const BoundInputs& inputs, SqlCommArea& area) {
    SchemaConnection& schema = *current_;
    if (!schema.transactionOpen) {
      int rc = sqlite3_exec(schema.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        reportSqlite(rc, schema.db, area);
        return;
      }
      schema.transactionOpen = true;
      schema.wroteInTransaction = false;
    }
    DateStorage storage[kMaxBoundValues];
    bindInputs(prepared, inputs, storage);
    int rc = sqlite3_step(prepared);
    reportSqlite(rc, schema.db, area);
    sqlite3_reset(prepared);
    sqlite3_clear_bindings(prepared);
    if (rc == SQLITE_DONE) {
      schema.wroteInTransaction = true;
      return;
    }
    schema.noteTransactionState();
    if (schema.transactionOpen && !schema.wroteInTransaction) {
      sqlite3_exec(schema.db, "ROLLBACK", nullptr, nullptr, nullptr);
      schema.transactionOpen = false;
    }
  }

  // Commits the open transaction of every schema. Reports the first failure; the others are still
  // committed.
  void commit(SqlCommArea& area) override {
    for (auto& [name, schema] : schemas_) {
      if (!schema->transactionOpen) continue;
      int rc = sqlite3_exec(schema->db, "COMMIT", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        schema->transactionOpen = false;
      } else {
        if (area.sqlcode == 0) reportSqlite(rc, schema->db, area);
        schema->noteTransactionState();
      }
    }
  }

  std::string directory_;
  bool readOnly_;
  const std::size_t openLimit_;  // schemas that stay open at most
  std::map<std::string, std::unique_ptr<SchemaConnection>> schemas_;
  SchemaConnection* current_ = nullptr;  // the schema of the last successful switch
  unsigned long useCounter_ = 0;
};

std::unique_ptr<DatabaseSession> openSqliteSession(const ConnectTarget& target, SqlCommArea& area) {
  constexpr std::size_t kPrefixLength = sizeof kServicePrefix - 1;
  std::string directory = target.service.compare(0, kPrefixLength, kServicePrefix) == 0
                              ? target.service.substr(kPrefixLength)
                              : std::string();
  const char* problem = nullptr;
  if (directory.empty()) {
    problem = "no directory named";
  } else if (!platform::isFolder(directory.c_str())) {
    problem = "no such directory";
  } else if (!platform::isReadableFolder(directory.c_str())) {
    problem = "directory not readable";
  }
  if (problem != nullptr) {
    setSqlError(area, ora::kServiceUnresolved, "%s (%.300s: %s)",
                oracleErrorText(ora::kServiceUnresolved), target.service.c_str(), problem);
    return nullptr;
  }
  return std::make_unique<SqliteSession>(std::move(directory), target.readOnly);
}

// The schemas of init-db: one file each in the directory of the service, which is created when
// missing.
void createSqliteSchemas(const SchemaRequest& request, const std::vector<std::string>& names,
                         const SchemaCreated& created, SqlCommArea& area) {
  const std::string directory = request.service.substr(sizeof kServicePrefix - 1);
  std::error_code failure;
  std::filesystem::create_directories(directory, failure);
  if (!std::filesystem::is_directory(directory, failure)) {
    setSqlError(area, ora::kServiceUnresolved, "cannot create the directory %s", directory.c_str());
    return;
  }
  for (const std::string& name : names) {
    std::string error;
    if (!createSchemaFile(directory, name, &error)) {
      setSqlError(area, ora::kBackendFailure, "%s", error.c_str());
      return;
    }
    created(name, schemaFilePath(directory, name));
  }
}

}  // namespace

extern const Backend kSqliteBackend = {{kServicePrefix, nullptr},
                                       "sqlite",
                                       openSqliteSession,
                                       parseSchemaName,
                                       createSqliteSchemas,
                                       false,
                                       nullptr};
