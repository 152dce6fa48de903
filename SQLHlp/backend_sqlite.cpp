// The embedded SQLite backend: NET8 "sqlite:DIR", one database file DIR/NAME.db per schema.
//
// The backend runs the statements that the system issues and nothing else: the schema statement
// "ALTER SESSION SET CURRENT_SCHEMA=<name>" (PREPARE, then EXECUTE), COMMIT, and the three booking
// statements, recognised by their exact Oracle text and run as SQLite SQL with functions that give
// Oracle's semantics (SQLHlp/oracle_conversions.h). Each schema that the session switches to is
// opened once and stays open, with each statement prepared once.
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
// sqlcode of each statement, besides those of SQLHlp/sql_runtime.h:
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
//   any       -20000 every other failure of SQLite (I/O, disk full, locked past the busy timeout,
//             a file that is not a database); the message holds SQLite's own text
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlite_schema.h"

namespace {

constexpr char kServicePrefix[] = "sqlite:";
constexpr char kSchemaStatementPrefix[] = "ALTER SESSION SET CURRENT_SCHEMA=";

// The system's static statements and what runs in their place.
enum class Known { kTranslateFunctionCode, kFindExistingBooking, kInsertBooking, kCount };

struct KnownStatement {
  Known which;
  StatementKind kind;
  const char* oracleText;
  const char* sqliteText;
  std::size_t variableCount;  // host variables, an output with its indicator counting once
  std::size_t outputCount;    // the first outputCount variables are outputs
};

const KnownStatement kKnownStatements[] = {
    {Known::kTranslateFunctionCode, StatementKind::SelectInto,
     "select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1",
     "SELECT FcdNew FROM Vkr131FcdUeb WHERE FcdOld=?1 LIMIT 2", 2, 1},
    // The backend computes rtrim(:b2), to_number(:b5) and the day of :b3 before the query. The
    // dates of day D are stored as "D HH:MM:SS", exactly the texts from D up to D followed by '!'
    // (the byte after the blank), so that the key index leads to the employee-day's entries alone.
    {Known::kFindExistingBooking, StatementKind::SelectInto,
     "select BchPnr into :b0:b1  from Vkr321Bch where (((BchPnr=rtrim(:b2) and "
     "to_char(BchVon,'dd.mm.yyyy')=:b3) and to_char(Bchuhr,'hh24:mi')=:b4) and BchFkt=:b5)",
     "SELECT BchPnr FROM Vkr321Bch WHERE BchPnr=?1 AND BchVon>=?2 AND BchVon<?3 "
     "AND ora_to_char(BchUhr,'hh24:mi')=?4 AND BchFkt=?5 LIMIT 2",
     5, 1},
    {Known::kInsertBooking, StatementKind::Insert,
     "insert into Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,BchErf,"
     "BchTrm,BchKst) values (rtrim(:b0),to_date(:b1,'dd.mm.yyyy'),to_date(:b2,'hh24:mi'),"
     "to_number(:b3),rtrim(:b4),null ,1,systimestamp,'QUOVARN',:b5,rtrim(:b6))",
     "INSERT INTO Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,BchErf,"
     "BchTrm,BchKst) VALUES (ora_rtrim(?1),ora_to_date(?2,'dd.mm.yyyy'),"
     "ora_to_date(?3,'hh24:mi'),ora_to_number(?4),ora_rtrim(?5),NULL,1,ora_systimestamp(),"
     "'QUOVARN',?6,ora_rtrim(?7))",
     7, 0},
};

constexpr std::size_t kMaxOutputs = 1;

const KnownStatement* recognise(const SqlStatement& statement) {
  if (statement.text == nullptr) return nullptr;
  for (const KnownStatement& known : kKnownStatements) {
    if (known.kind == statement.kind && std::strcmp(statement.text, known.oracleText) == 0) {
      return &known;
    }
  }
  return nullptr;
}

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
  if ((rc & 0xff) == SQLITE_ERROR && std::strncmp(message, "no such table", 13) == 0) {
    setSqlError(area, ora::kTableMissing, "%s (%s)", oracleErrorText(ora::kTableMissing), message);
  } else if ((rc & 0xff) == SQLITE_ERROR && (std::strncmp(message, "no such column", 14) == 0 ||
                                             std::strstr(message, "has no column named"))) {
    setSqlError(area, ora::kInvalidIdentifier, "%s (%s)", oracleErrorText(ora::kInvalidIdentifier),
                message);
  } else {
    setSqlError(area, ora::kBackendFailure, "%s: %s (SQLite error %d)",
                oracleErrorText(ora::kBackendFailure), message, rc);
  }
  return area.sqlcode;
}

// Leaves sqlcode with Oracle's text for it in area. Copies instead of formatting: 1403 is the
// common outcome of the duplicate check.
void reportOracle(int32_t sqlcode, SqlCommArea& area) {
  const char* text = oracleErrorText(sqlcode);
  std::size_t length = std::min(std::strlen(text), sizeof area.message - 1);
  std::memcpy(area.message, text, length);
  area.message[length] = '\0';
  area.sqlcode = sqlcode;
}

// ---------------------------------------------------------------------------------------------
// Oracle's functions, registered on each connection. An empty text never reaches them: Oracle's
// empty text is NULL, and the backend binds it as NULL.

std::string_view argumentText(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void raiseOracle(sqlite3_context* context, int32_t sqlcode) {
  sqlite3_result_error(context, oracleErrorText(sqlcode), -1);
}

void oraRtrim(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  std::string_view text = argumentText(args[0]);
  std::size_t length = rtrimmedLength(text);
  if (length == 0) return sqlite3_result_null(context);
  sqlite3_result_text(context, text.data(), static_cast<int>(length), SQLITE_TRANSIENT);
}

DateTime firstOfCurrentMonth() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DateTime month;
  month.year = local.tm_year + 1900;
  month.month = local.tm_mon + 1;
  return month;
}

void oraToDate(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  std::optional<DateFormat> format = parseDateFormat(argumentText(args[1]));
  if (!format) return raiseOracle(context, ora::kDateFormatUnknown);
  std::string_view text = argumentText(args[0]);
  if (text.empty()) return sqlite3_result_null(context);
  DateTime date;
  if (int32_t error = oracleToDate(text, *format, firstOfCurrentMonth(), &date); error != 0) {
    return raiseOracle(context, error);
  }
  char stored[20];
  formatStoredDate(date, stored);
  sqlite3_result_text(context, stored, -1, SQLITE_TRANSIENT);
}

void oraToChar(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  std::optional<DateFormat> format = parseDateFormat(argumentText(args[1]));
  if (!format) return raiseOracle(context, ora::kDateFormatUnknown);
  char text[11];
  if (!oracleToChar(argumentText(args[0]), *format, text)) {
    return raiseOracle(context, ora::kLiteralMismatch);
  }
  sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
}

void oraToNumber(sqlite3_context* context, int, sqlite3_value** args) {
  switch (sqlite3_value_type(args[0])) {
    case SQLITE_NULL:
      return sqlite3_result_null(context);
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_result_value(context, args[0]);
    default:
      break;
  }
  std::string_view text = argumentText(args[0]);
  if (text.empty()) return sqlite3_result_null(context);
  OracleNumber number;
  if (int32_t error = oracleToNumber(text, &number); error != 0) return raiseOracle(context, error);
  if (number.isInteger) return sqlite3_result_int64(context, number.integer);
  sqlite3_result_double(context, number.real);
}

// The current local time with microseconds: "YYYY-MM-DD HH:MM:SS.ffffff".
void oraSystimestamp(sqlite3_context* context, int, sqlite3_value**) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  DateTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec;
  char text[27];
  formatStoredDate(time, text);
  text[19] = '.';
  long microseconds = now.tv_nsec / 1000;
  for (int i = 25; i >= 20; --i, microseconds /= 10)
    text[i] = static_cast<char>('0' + microseconds % 10);
  text[26] = '\0';
  sqlite3_result_text(context, text, 26, SQLITE_TRANSIENT);
}

int registerOracleFunctions(sqlite3* db) {
  struct Function {
    const char* name;
    int argumentCount;
    bool deterministic;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
  };
  // to_date is not deterministic: 'hh24:mi' depends on the current month.
  static constexpr Function kFunctions[] = {{"ora_rtrim", 1, true, oraRtrim},
                                            {"ora_to_date", 2, false, oraToDate},
                                            {"ora_to_char", 2, true, oraToChar},
                                            {"ora_to_number", 1, true, oraToNumber},
                                            {"ora_systimestamp", 0, false, oraSystimestamp}};
  for (const Function& function : kFunctions) {
    int flags = SQLITE_UTF8 | (function.deterministic ? SQLITE_DETERMINISTIC : 0);
    int rc = sqlite3_create_function_v2(db, function.name, function.argumentCount, flags, nullptr,
                                        function.call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------------------------
// Host variables.

// The text of a host variable: its bytes up to the NUL, never beyond its capacity.
std::string_view hostText(const HostVariable& variable) {
  if (variable.text == nullptr || variable.capacity == 0) return {};
  return {variable.text, strnlen(variable.text, variable.capacity)};
}

// Binds a text as Oracle binds a character string: the empty text is NULL.
int bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  if (text.empty()) return sqlite3_bind_null(statement, index);
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_STATIC);
}

// Fills an output host variable with a fetched value, cut to fit its capacity. Returns 0, or
// -1405 for a NULL without an indicator.
int32_t storeOutput(HostVariable& variable, const std::string* value) {
  if (variable.capacity > 0) variable.text[0] = '\0';
  if (value == nullptr) {
    if (variable.indicator == nullptr) return ora::kNullFetched;
    *variable.indicator = -1;
    return 0;
  }
  if (variable.capacity > 0) {
    std::size_t length = std::min(value->size(), variable.capacity - 1);
    std::memcpy(variable.text, value->data(), length);
    variable.text[length] = '\0';
  }
  if (variable.indicator != nullptr) *variable.indicator = 0;
  return 0;
}

bool variablesFit(const KnownStatement& known, const SqlStatement& statement) {
  if (statement.variableCount != known.variableCount) return false;
  for (std::size_t i = 0; i < known.variableCount; ++i) {
    const HostVariable& variable = statement.variables[i];
    HostDirection expected = i < known.outputCount ? HostDirection::Out : HostDirection::In;
    if (variable.direction != expected || variable.text == nullptr || variable.capacity == 0) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

// One open schema file with its prepared statements and its transaction.
struct SchemaConnection {
  sqlite3* db = nullptr;
  sqlite3_stmt* statements[static_cast<int>(Known::kCount)] = {};
  bool transactionOpen = false;
  bool wroteInTransaction = false;
  bool snapshotOpen = false;  // a read transaction from a translation lookup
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

// The outcome of the PREPARE of a schema statement.
struct DynamicStatement {
  int32_t parseError = 0;
  std::string message;
  std::string schemaName;
};

class SqliteSession final : public DatabaseSession {
 public:
  explicit SqliteSession(std::string directory) : directory_(std::move(directory)) {}

  void run(const SqlStatement& statement, SqlCommArea& area) override {
    const KnownStatement* known = recognise(statement);
    bool readsInSnapshot = known != nullptr && (known->which == Known::kTranslateFunctionCode ||
                                                known->which == Known::kFindExistingBooking);
    if (!readsInSnapshot) endSnapshot();
    switch (statement.kind) {
      case StatementKind::Prepare:
        return prepare(statement, area);
      case StatementKind::Execute:
        return execute(statement, area);
      case StatementKind::Commit:
        return commit(area);
      case StatementKind::SelectInto:
      case StatementKind::Insert:
        break;
      case StatementKind::Connect:
        return reportOracle(ora::kInvalidStatement, area);
    }
    if (known == nullptr) {
      setSqlError(area, ora::kInvalidStatement, "%s: this database runs only tarVek's statements",
                  oracleErrorText(ora::kInvalidStatement));
      return;
    }
    if (!variablesFit(*known, statement)) return reportOracle(ora::kNotAllVariablesBound, area);
    if (current_ == nullptr) {
      setSqlError(area, ora::kTableMissing, "%s (no schema selected)",
                  oracleErrorText(ora::kTableMissing));
      return;
    }
    sqlite3_stmt* prepared = preparedStatement(*known, area);
    if (prepared == nullptr) return;
    if (known->kind == StatementKind::Insert) {
      insert(prepared, statement, area);
    } else if (known->which == Known::kTranslateFunctionCode) {
      beginSnapshot();
      selectInto(*known, prepared, statement, area);
    } else {
      selectInto(*known, prepared, statement, area);
      endSnapshot();
    }
  }

  const char* backendName() const override { return "sqlite"; }

  // The schema files of the directory with their write-ahead logs, shared-memory indexes and
  // rollback journals, compared by device and inode so that another name for one of them (a
  // link) is recognised too.
  bool holdsFile(dev_t device, ino_t inode) const override {
    DIR* folder = opendir(directory_.c_str());
    if (folder == nullptr) return false;
    bool held = false;
    while (dirent* entry = readdir(folder)) {
      std::string_view name = entry->d_name;
      bool databaseName = false;
      for (std::string_view ending : {".db", ".db-wal", ".db-shm", ".db-journal"}) {
        databaseName |= name.size() > ending.size() && name.ends_with(ending);
      }
      struct stat info {};
      if (databaseName && fstatat(dirfd(folder), entry->d_name, &info, 0) == 0 &&
          info.st_dev == device && info.st_ino == inode) {
        held = true;
        break;
      }
    }
    closedir(folder);
    return held;
  }

 private:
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

  void prepare(const SqlStatement& statement, SqlCommArea& area) {
    if (statement.id == nullptr || statement.variableCount != 1 ||
        statement.variables[0].text == nullptr) {
      return reportOracle(ora::kNotAllVariablesBound, area);
    }
    DynamicStatement& dynamic = dynamic_[statement.id];
    dynamic = DynamicStatement();
    std::string_view text = hostText(statement.variables[0]);
    constexpr std::size_t kPrefixLength = sizeof kSchemaStatementPrefix - 1;
    if (text.substr(0, kPrefixLength) != kSchemaStatementPrefix) {
      dynamic.parseError = ora::kInvalidStatement;
      dynamic.message = std::string(oracleErrorText(ora::kInvalidStatement)) +
                        ": this database runs only ALTER SESSION SET CURRENT_SCHEMA=";
    } else {
      dynamic.parseError = parseSchemaName(text.substr(kPrefixLength), &dynamic.schemaName);
      if (dynamic.parseError != 0) {
        dynamic.message = std::string(oracleErrorText(dynamic.parseError)) +
                          " (the schema must be one name: letters, digits, _ $ #, or a name in "
                          "double quotes without / \\)";
      }
    }
    if (dynamic.parseError != 0) {
      setSqlError(area, dynamic.parseError, "%s", dynamic.message.c_str());
    }
  }

  void execute(const SqlStatement& statement, SqlCommArea& area) {
    auto found = statement.id != nullptr ? dynamic_.find(statement.id) : dynamic_.end();
    if (found == dynamic_.end()) return reportOracle(ora::kNoStatementParsed, area);
    const DynamicStatement& dynamic = found->second;
    if (dynamic.parseError != 0) {
      setSqlError(area, dynamic.parseError, "%s", dynamic.message.c_str());
      return;
    }
    SchemaConnection* schema = openSchema(dynamic.schemaName, area);
    if (schema != nullptr) current_ = schema;
  }

  // The open connection to schema `name`, opened on first use; nullptr with the error in area.
  SchemaConnection* openSchema(const std::string& name, SqlCommArea& area) {
    auto found = schemas_.find(name);
    if (found != schemas_.end()) return found->second.get();
    std::string path = schemaFilePath(directory_, name);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      setSqlError(area, ora::kSchemaMissing, "%s (no database file %.400s)",
                  oracleErrorText(ora::kSchemaMissing), path.c_str());
      return nullptr;
    }
    auto schema = std::make_unique<SchemaConnection>();
    int rc = sqlite3_open_v2(path.c_str(), &schema->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) rc = configureSchemaConnection(schema->db);
    if (rc == SQLITE_OK) rc = registerOracleFunctions(schema->db);
    if (rc != SQLITE_OK) {
      reportSqlite(rc, schema->db, area);
      return nullptr;
    }
    SchemaConnection* opened = schema.get();
    schemas_.emplace(name, std::move(schema));
    return opened;
  }

  sqlite3_stmt* preparedStatement(const KnownStatement& known, SqlCommArea& area) {
    sqlite3_stmt*& prepared = current_->statements[static_cast<int>(known.which)];
    if (prepared == nullptr) {
      int rc = sqlite3_prepare_v3(current_->db, known.sqliteText, -1, SQLITE_PREPARE_PERSISTENT,
                                  &prepared, nullptr);
      if (rc != SQLITE_OK) {
        reportSqlite(rc, current_->db, area);
        sqlite3_finalize(prepared);
        prepared = nullptr;
      }
    }
    return prepared;
  }

  // Binds the duplicate check's key as the Oracle statement compares it. Returns 0 when the query
  // must run; 1403 when no row can match (a NULL in the key, a date or time that to_char never
  // writes); or the conversion error of to_number(:b5).
  static int32_t bindBookingKey(sqlite3_stmt* prepared, const SqlStatement& statement,
                                char (&dayStart)[12], char (&dayEnd)[12]) {
    std::string_view pnr = hostText(statement.variables[1]);
    std::string_view date = hostText(statement.variables[2]);
    std::string_view time = hostText(statement.variables[3]);
    std::string_view funcType = hostText(statement.variables[4]);
    OracleNumber number;
    if (funcType.empty()) return 1403;
    if (int32_t error = oracleToNumber(funcType, &number); error != 0) return error;
    pnr = pnr.substr(0, rtrimmedLength(pnr));
    if (pnr.empty() || !storedDayOf(date, dayStart) || !isHourMinuteText(time)) return 1403;
    std::memcpy(dayEnd, dayStart, 10);
    dayEnd[10] = '!';
    dayEnd[11] = '\0';
    bindText(prepared, 1, pnr);
    bindText(prepared, 2, std::string_view(dayStart, 10));
    bindText(prepared, 3, std::string_view(dayEnd, 11));
    bindText(prepared, 4, time);
    if (number.isInteger) {
      sqlite3_bind_int64(prepared, 5, number.integer);
    } else {
      sqlite3_bind_double(prepared, 5, number.real);
    }
    return 0;
  }

  void selectInto(const KnownStatement& known, sqlite3_stmt* prepared,
                  const SqlStatement& statement, SqlCommArea& area) {
    char dayStart[12];
    char dayEnd[12];
    int32_t outcome = 0;
    if (known.which == Known::kFindExistingBooking) {
      outcome = bindBookingKey(prepared, statement, dayStart, dayEnd);
    } else {
      for (std::size_t i = known.outputCount; i < known.variableCount; ++i) {
        bindText(prepared, static_cast<int>(i - known.outputCount + 1),
                 hostText(statement.variables[i]));
      }
    }
    std::string values[kMaxOutputs];
    bool isNull[kMaxOutputs] = {};
    if (outcome == 0) {
      int rc = sqlite3_step(prepared);
      if (rc == SQLITE_ROW) {
        for (std::size_t column = 0; column < known.outputCount; ++column) {
          int index = static_cast<int>(column);
          isNull[column] = sqlite3_column_type(prepared, index) == SQLITE_NULL;
          const unsigned char* text = sqlite3_column_text(prepared, index);
          if (!isNull[column] && text != nullptr) {
            values[column].assign(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(prepared, index)));
          }
        }
        rc = sqlite3_step(prepared);
        if (rc == SQLITE_ROW) {
          outcome = ora::kTooManyRows;
        } else if (rc != SQLITE_DONE) {
          outcome = reportSqlite(rc, current_->db, area);
        }
      } else if (rc == SQLITE_DONE) {
        outcome = 1403;
      } else {
        outcome = reportSqlite(rc, current_->db, area);
      }
    }
    sqlite3_reset(prepared);
    sqlite3_clear_bindings(prepared);
    if (outcome == 0) {
      for (std::size_t column = 0; column < known.outputCount; ++column) {
        int32_t stored =
            storeOutput(statement.variables[column], isNull[column] ? nullptr : &values[column]);
        if (stored != 0 && outcome == 0) outcome = stored;
      }
    }
    if (outcome != 0 && area.sqlcode != outcome) reportOracle(outcome, area);
  }

  void insert(sqlite3_stmt* prepared, const SqlStatement& statement, SqlCommArea& area) {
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
    for (std::size_t i = 0; i < statement.variableCount; ++i) {
      bindText(prepared, static_cast<int>(i + 1), hostText(statement.variables[i]));
    }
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
  void commit(SqlCommArea& area) {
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
  std::map<std::string, std::unique_ptr<SchemaConnection>> schemas_;
  SchemaConnection* current_ = nullptr;              // the schema of the last successful switch
  std::map<std::string, DynamicStatement> dynamic_;  // by statement id
};

}  // namespace

std::unique_ptr<DatabaseSession> openSqliteSession(const ConnectTarget& target, SqlCommArea& area) {
  constexpr std::size_t kPrefixLength = sizeof kServicePrefix - 1;
  std::string directory = target.service.compare(0, kPrefixLength, kServicePrefix) == 0
                              ? target.service.substr(kPrefixLength)
                              : std::string();
  struct stat info {};
  const char* problem = nullptr;
  if (directory.empty()) {
    problem = "no directory named";
  } else if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    problem = "no such directory";
  } else if (access(directory.c_str(), R_OK | X_OK) != 0) {
    problem = "directory not readable";
  }
  if (problem != nullptr) {
    setSqlError(area, ora::kServiceUnresolved, "%s (%.300s: %s)",
                oracleErrorText(ora::kServiceUnresolved), target.service.c_str(), problem);
    return nullptr;
  }
  return std::make_unique<SqliteSession>(std::move(directory));
}
