// A stand-in for the Oracle client library, built only for the tests. It exports the entry points
// that the Oracle backend resolves (SQLHlp/oci_api.h), with the same signatures, records every call
// in a log file and answers from a script. The backend loads it through TARVEK_OCI_LIBRARY, exactly
// as it would load the real client.
//
// It holds the backend to what a server enforces, reading each text at prepare as a server parses
// it (placeholders named once each, ignoring case; the select list):
//   - a text with an INTO list between the select list and FROM is refused at prepare with
//     ORA-00905, the answer of a server to an embedded statement's INTO in SQL;
//   - a bind to a name the text does not hold, or to a position past its placeholders: ORA-01036;
//     a placeholder bound twice for one execution: ORA-01036 as well;
//   - a define of a position outside the select list (or on a statement that is no query):
//     ORA-01007;
//   - an execution with a placeholder left unbound: ORA-01008; a SQLT_STR input without its NUL
//     within value_sz (the size counts the NUL): ORA-01480; a type other than SQLT_STR: ORA-03115.
//
// The environment, read again by every OCIEnvNlsCreate (every CONNECT):
//   TARVEK_OCI_STANDIN_SCRIPT  the script, one rule a line, fields separated by tabs:
//       error FUNCTION TEXT BIND FROM TO NUMBER MESSAGE
//           the calls of FUNCTION that match TEXT and BIND, counted from 1 per rule, from FROM to
//           TO, fail with ORA-NUMBER and MESSAGE
//       rows TEXT BIND FROM TO VALUE...
//           a query that matches fetches one row per VALUE (one column; \N is NULL); no VALUE is
//           no row. A query that no rule answers finds no row.
//       slow TEXT BIND FROM TO
//           the statements that match are slower than any call timeout: with a call timeout set
//           they fail with ORA-03156 once it passes; without one they answer after 200 ms
//       lost N
//           from the Nth call that reaches the server on (OCILogon2, OCIStmtExecute,
//           OCITransCommit, OCITransRollback), every such call fails: ORA-03113 the first time,
//           ORA-03114 after that
//     TEXT is a part of the statement text (of the service name for OCILogon2), or * for any;
//     BIND is NAME=VALUE, the input bound to the placeholder NAME (":b1") holding that text, or *.
//   TARVEK_OCI_STANDIN_NO_CALL_TIMEOUT  when set and not empty, the stand-in is a client before
//     18c: OCIAttrSet refuses OCI_ATTR_CALL_TIMEOUT with ORA-24315, and calls wait without limit.
//   TARVEK_OCI_STANDIN_LOG  the log, appended: one line per call, the function's name and then
//     NAME=VALUE fields separated by tabs (tab, line feed and backslash escaped as \t \n \\).
//     Handles are named by type and number (env1, err2, svc3, stmt4); the inputs of a statement
//     at its execution are logged under their placeholder's name (:b1=..., \N for NULL).
//
// Fetching follows Oracle's documented behaviour for the modes and types that it is given:
// SQLT_STR values cut to fit value_sz with an indicator set to the full length, the column's return
// code 1406 and OCI_SUCCESS_WITH_INFO (ORA-24345); a NULL sets the indicator to -1 and the return
// code 1405, or fails with ORA-01405 without an indicator; a second row fails an exact fetch with
// ORA-01422; no row is OCI_NO_DATA (ORA-01403).
//
// The call timeout (OCIAttrSet of OCI_ATTR_CALL_TIMEOUT on the service context, in milliseconds)
// is kept as a client of 18c or later keeps it: answering from databases, an insert waits as a
// server waits for a table that another session has locked (another connection holding a write
// transaction on the schema's file, such as BEGIN EXCLUSIVE) until the lock is released, and fails
// with ORA-03156 once the call timeout passes first; with no call timeout set it waits for as long
// as the lock is held.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/oci_api.h"
#include "SQLHlp/oracle_dictionary.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlite_schema.h"
#include "SQLHlp/statement_catalogue.h"

using namespace oci;

namespace {

// Every handle of the stand-in: the type, a name for the log, and what the type needs.
struct Bound {
  void* value = nullptr;
  sb4 size = 0;
  ub2 type = 0;
  sb2* indicator = nullptr;
  ub2* returnCode = nullptr;  // defines: the column-level return code
};

struct Handle {
  ub4 type = 0;
  std::string name;
  // service contexts with a database: the session, what opened it, and the schema statement that
  // took effect last (a rollback opens the session again and repeats it)
  std::unique_ptr<DatabaseSession> database;
  ConnectTarget target;
  std::string schemaStatement;
  // service contexts: the call timeout in milliseconds (0: none), and whether the session has
  // written in its open transaction, so that it holds the schema's write lock itself
  ub4 callTimeout = 0;
  bool writing = false;
  // error and environment handles: the last error
  sb4 errorNumber = 0;
  std::string errorMessage;
  // statement handles
  std::string text;
  bool query = false;
  std::size_t selectListLength = 0;
  std::vector<std::string> placeholders;  // distinct, in order of appearance, lower case
  std::map<std::size_t, Bound> binds;     // by the placeholder's index
  std::set<std::size_t> boundSinceExecute;
  std::map<ub4, Bound> defines;
  std::map<std::size_t, Handle*> bindHandles;  // by placeholder, freed with the statement
  std::map<ub4, Handle*> defineHandles;
};

struct Rule {
  bool rows = false;
  bool slow = false;
  std::string function;
  std::string text;
  std::string bindName;  // empty: any
  std::string bindValue;
  int from = 1;
  int to = 1;
  sb4 number = 0;
  std::string message;
  std::vector<std::optional<std::string>> values;
  int matches = 0;
};

struct State {
  std::vector<Rule> rules;
  int lostFrom = 0;  // 0: never
  int serverCalls = 0;
  bool lostReported = false;
  std::string logPath;
  std::string databases;  // TARVEK_OCI_STANDIN_DATA: empty, or the folder of the databases
  int handleCount = 0;
  bool refusesCallTimeout = false;  // TARVEK_OCI_STANDIN_NO_CALL_TIMEOUT: a client before 18c
};

// Never destroyed: the backend may still call in while the process ends.
State& state() {
  static State* instance = new State();
  return *instance;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void parseBind(const std::string& field, Rule& rule) {
  std::size_t equals = field.find('=');
  if (field == "*" || equals == std::string::npos) return;
  rule.bindName = lowerCase(field.substr(0, equals));
  rule.bindValue = field.substr(equals + 1);
}

void loadScript() {
  State& s = state();
  s.rules.clear();
  s.lostFrom = 0;
  s.serverCalls = 0;
  s.lostReported = false;
  const char* log = std::getenv("TARVEK_OCI_STANDIN_LOG");
  s.logPath = log != nullptr ? log : "";
  const char* databases = std::getenv("TARVEK_OCI_STANDIN_DATA");
  s.databases = databases != nullptr ? databases : "";
  const char* noCallTimeout = std::getenv("TARVEK_OCI_STANDIN_NO_CALL_TIMEOUT");
  s.refusesCallTimeout = noCallTimeout != nullptr && noCallTimeout[0] != '\0';
  const char* path = std::getenv("TARVEK_OCI_STANDIN_SCRIPT");
  if (path == nullptr || path[0] == '\0') return;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = splitTabs(line);
    Rule rule;
    if (f[0] == "lost" && f.size() >= 2) {
      s.lostFrom = std::atoi(f[1].c_str());
      continue;
    }
    if (f[0] == "error" && f.size() >= 8) {
      rule.function = f[1];
      rule.text = f[2];
      parseBind(f[3], rule);
      rule.from = std::atoi(f[4].c_str());
      rule.to = std::atoi(f[5].c_str());
      rule.number = std::atoi(f[6].c_str());
      rule.message = f[7];
    } else if (f[0] == "slow" && f.size() >= 5) {
      rule.slow = true;
      rule.function = "OCIStmtExecute";
      rule.text = f[1];
      parseBind(f[2], rule);
      rule.from = std::atoi(f[3].c_str());
      rule.to = std::atoi(f[4].c_str());
      rule.number = 3156;
      rule.message = "ORA-03156: OCI call timed out";
    } else if (f[0] == "rows" && f.size() >= 5) {
      rule.rows = true;
      rule.function = "OCIStmtExecute";
      rule.text = f[1];
      parseBind(f[2], rule);
      rule.from = std::atoi(f[3].c_str());
      rule.to = std::atoi(f[4].c_str());
      for (std::size_t i = 5; i < f.size(); ++i) {
        if (f[i] == "\\N") {
          rule.values.emplace_back(std::nullopt);
        } else {
          rule.values.emplace_back(f[i]);
        }
      }
    } else {
      std::fprintf(stderr, "oci stand-in: script line not understood: %s\n", line.c_str());
      continue;
    }
    s.rules.push_back(std::move(rule));
  }
  std::fclose(file);
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One log line: the function and its fields.
class LogLine {
 public:
  explicit LogLine(const char* function) : function_(function), line_(function) {}
  const char* function() const { return function_; }
  LogLine& add(const char* name, const std::string& value) {
    line_ += std::string("\t") + name + "=" + escape(value);
    return *this;
  }
  LogLine& add(const char* name, long long value) { return add(name, std::to_string(value)); }
  // Writes the line with the return code and, for an error, the ORA number.
  sword write(sword rc, sb4 oraNumber = 0) {
    add("rc", rc);
    if (oraNumber != 0) add("ora", oraNumber);
    const std::string& path = state().logPath;
    if (!path.empty()) {
      // Binary: each line ends with LF alone on Windows too.
      if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fprintf(file, "%s\n", line_.c_str());
        std::fclose(file);
      }
    }
    return rc;
  }

 private:
  const char* function_;
  std::string line_;
};

const char* typeName(ub4 type) {
  switch (type) {
    case kHtypeEnv:
      return "env";
    case kHtypeError:
      return "err";
    case kHtypeSvcCtx:
      return "svc";
    case kHtypeStmt:
      return "stmt";
    case 5:
      return "bind";
    case 6:
      return "define";
    default:
      return "handle";
  }
}

Handle* newHandle(ub4 type) {
  auto* handle = new Handle();
  handle->type = type;
  handle->name = typeName(type) + std::to_string(++state().handleCount);
  return handle;
}

void deleteHandle(Handle* handle) {
  for (auto& [position, child] : handle->bindHandles) delete child;
  for (auto& [position, child] : handle->defineHandles) delete child;
  delete handle;
}

Handle* asHandle(const void* pointer) { return static_cast<Handle*>(const_cast<void*>(pointer)); }

std::string nameOf(const void* pointer) {
  return pointer != nullptr ? asHandle(pointer)->name : std::string("null");
}

// Leaves an error in the error handle and returns OCI_ERROR.
sword fail(OCIError* error, sb4 number, const std::string& message) {
  if (error != nullptr) {
    Handle* handle = asHandle(error);
    handle->errorNumber = number;
    handle->errorMessage = message;
  }
  return kError;
}

void clearError(OCIError* error) {
  if (error != nullptr) asHandle(error)->errorNumber = 0;
}

// The text of an input bound as SQLT_STR, or nullopt for NULL.
std::optional<std::string> boundText(const Bound& bound) {
  if (bound.indicator != nullptr && *bound.indicator == -1) return std::nullopt;
  if (bound.value == nullptr || bound.size <= 0) return std::string();
  const char* text = static_cast<const char*>(bound.value);
  return std::string(text, strnlen(text, static_cast<std::size_t>(bound.size)));
}

// A NUL-terminated string (SQLT_STR) has its NUL within value_sz, the size that counts it; a NULL
// given by the indicator needs none.
bool hasTerminatingNul(const Bound& bound) {
  if (bound.indicator != nullptr && *bound.indicator == -1) return true;
  if (bound.value == nullptr || bound.size <= 0) return false;
  return std::memchr(bound.value, '\0', static_cast<std::size_t>(bound.size)) != nullptr;
}

bool matches(Rule& rule, const std::string& function, const std::string& text,
             const Handle* statement) {
  if (rule.function != function) return false;
  if (rule.text != "*" && text.find(rule.text) == std::string::npos) return false;
  if (!rule.bindName.empty()) {
    if (statement == nullptr) return false;
    auto bound = statement->binds.end();
    for (std::size_t i = 0; i < statement->placeholders.size(); ++i) {
      if (statement->placeholders[i] == rule.bindName) bound = statement->binds.find(i);
    }
    if (bound == statement->binds.end()) return false;
    std::optional<std::string> value = boundText(bound->second);
    if (!value || *value != rule.bindValue) return false;
  }
  ++rule.matches;
  return rule.matches >= rule.from && rule.matches <= rule.to;
}

// The first error rule that answers this call, or nullptr. Every rule counts its matches.
const Rule* scriptedError(const std::string& function, const std::string& text,
                          const Handle* statement) {
  const Rule* answer = nullptr;
  for (Rule& rule : state().rules) {
    if (!rule.rows && matches(rule, function, text, statement) && answer == nullptr) {
      answer = &rule;
    }
  }
  return answer;
}

// A call that reaches the server: false, with ORA-03113 or ORA-03114 in error, once the
// connection is lost.
bool serverReached(OCIError* error, sb4* number, Handle* service = nullptr) {
  State& s = state();
  ++s.serverCalls;
  if (s.lostFrom == 0 || s.serverCalls < s.lostFrom) return true;
  // The server's side of the session is gone, and with it the work not committed.
  if (service != nullptr) service->database.reset();
  if (!s.lostReported) {
    s.lostReported = true;
    *number = 3113;
    fail(error, 3113, "ORA-03113: end-of-file on communication channel");
  } else {
    *number = 3114;
    fail(error, 3114, "ORA-03114: not connected to ORACLE");
  }
  return false;
}

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
}

// What a server reads from a statement text when it parses it: whether it is a query, the length
// of its select list, whether an INTO list stands between the select list and FROM (the host
// program's part of an embedded statement, which SQL itself does not have), and its placeholders,
// each named once, in lower case (names of placeholders ignore case).
struct TextShape {
  bool query = false;
  bool holdsInto = false;
  std::size_t selectListLength = 0;
  std::vector<std::string> placeholders;
};

TextShape shapeOf(const std::string& text) {
  TextShape shape;
  bool quoted = false;
  int depth = 0;
  bool inSelectList = false;
  bool firstWord = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0 && inSelectList) ++shape.selectListLength;
    if (c == ':' && i + 1 < text.size() && isNameCharacter(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < text.size() && isNameCharacter(text[end])) ++end;
      std::string name = lowerCase(text.substr(i, end - i));
      bool known = false;
      for (const std::string& placeholder : shape.placeholders)
        known = known || placeholder == name;
      if (!known) shape.placeholders.push_back(name);
      i = end - 1;
      continue;
    }
    if (!isNameCharacter(c) || (i > 0 && isNameCharacter(text[i - 1]))) continue;
    std::size_t end = i;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    std::string word = lowerCase(text.substr(i, end - i));
    if (firstWord) {
      shape.query = word == "select" || word == "with";
      inSelectList = word == "select";
      if (inSelectList) shape.selectListLength = 1;
      firstWord = false;
    } else if (depth == 0 && inSelectList && (word == "into" || word == "from")) {
      shape.holdsInto = word == "into";
      inSelectList = false;
    }
    i = end - 1;
  }
  return shape;
}

// The index of a placeholder in a statement, or npos.
std::size_t placeholderIndex(const Handle& statement, const std::string& name) {
  std::string wanted = lowerCase(name);
  for (std::size_t i = 0; i < statement.placeholders.size(); ++i) {
    if (statement.placeholders[i] == wanted) return i;
  }
  return std::string::npos;
}

// Copies value into a define as a fetch does: cut to the define's room with its terminating zero,
// the indicator telling the whole length of a value that was cut. Returns the length copied.
std::size_t copyIntoDefine(Bound& define, const std::string& value) {
  std::size_t room = define.size > 0 ? static_cast<std::size_t>(define.size) - 1 : 0;
  std::size_t length = value.size() < room ? value.size() : room;
  if (define.size > 0) {
    std::memcpy(define.value, value.data(), length);
    static_cast<char*>(define.value)[length] = '\0';
  }
  if (define.indicator != nullptr) {
    *define.indicator = length < value.size() ? static_cast<sb2>(value.size()) : 0;
  }
  return length;
}

// Fetches one row into the defines. Returns the OCI status; the error number in *number.
sword fetchRow(Handle& statement, const std::optional<std::string>& value, OCIError* error,
               sb4* number) {
  sword rc = kSuccess;
  for (auto& [position, define] : statement.defines) {
    if (position != 1) continue;  // one column per row
    if (!value) {
      if (define.returnCode != nullptr) *define.returnCode = 1405;
      if (define.indicator == nullptr) {
        *number = 1405;
        return fail(error, 1405, "ORA-01405: fetched column value is NULL");
      }
      *define.indicator = -1;
      continue;
    }
    std::size_t length = copyIntoDefine(define, *value);
    if (define.returnCode != nullptr) *define.returnCode = length < value->size() ? 1406 : 0;
    if (length < value->size()) {
      *number = 24345;
      fail(error, 24345, "ORA-24345: A Truncation or null fetch error occurred");
      rc = kSuccessWithInfo;
    }
  }
  return rc;
}

// ---------------------------------------------------------------------------------------------
// The database behind the stand-in. With TARVEK_OCI_STANDIN_DATA set, the service SERVICE is the
// folder DATA/SERVICE with one SQLite file per schema (as the embedded backend keeps them, made
// with createSchemaFile), and the stand-in evaluates what the system sends, after every check
// above, through the project's own SQLite backend and its Oracle conversions: the schema statement,
// the client forms of the catalogue's statements (matched by their text, inputs taken by
// placeholder name), commit and rollback, and the backend's data dictionary query about the
// booking table, answered from the schema file's own catalogue. Any other text is ORA-00900. A
// service without its folder is ORA-12154. A rows rule of the script that matches still answers in
// place of the database.

constexpr char kDynamicStatementId[] = "standin.schemaStatement";
constexpr char kSqlitePrefix[] = "sqlite:";

// Leaves the outcome of a statement of the database in error. Returns the OCI status.
sword outcomeOf(const SqlCommArea& area, OCIError* error, sb4* number) {
  if (area.sqlcode == 0) return kSuccess;
  if (area.sqlcode == 1403) {
    *number = 1403;
    fail(error, 1403, "ORA-01403: no data found");
    return kNoData;
  }
  *number = -area.sqlcode;
  return fail(error, *number, area.message);
}

// Runs the schema statement text on database.
void runSchemaStatement(DatabaseSession& database, const std::string& text, SqlCommArea& area) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  HostVariable variable{HostDirection::In, buffer.data(), buffer.size()};
  database.run(SqlStatement{StatementKind::Prepare, kDynamicStatementId, nullptr, &variable, 1},
               area);
  if (area.sqlcode != 0) return;
  database.run(SqlStatement{StatementKind::Execute, kDynamicStatementId, nullptr, nullptr, 0},
               area);
}

// Opens the database of service's target, and repeats its last schema statement.
void openDatabase(Handle& service, SqlCommArea& area) {
  service.database = findBackend(kSqlitePrefix)->open(service.target, area);
  if (service.database && !service.schemaStatement.empty()) {
    runSchemaStatement(*service.database, service.schemaStatement, area);
  }
}

bool isServiceName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    if (!isNameCharacter(c) && c != '.' && c != '-') return false;
  }
  return true;
}

const CatalogueEntry* entryWithClientText(const std::string& text) {
  for (CatalogueId which : {CatalogueId::kTranslateFunctionCode, CatalogueId::kFindExistingBooking,
                            CatalogueId::kInsertBooking}) {
    const CatalogueEntry& entry = catalogueEntry(which);
    if (clientStatement(entry).text == text) return &entry;
  }
  return nullptr;
}

// Writes value (NULL when absent) into the define at position, as a fetch of one column does.
void fetchColumn(Handle& statement, ub4 position, const std::optional<std::string>& value) {
  auto found = statement.defines.find(position);
  if (found == statement.defines.end()) return;
  Bound& define = found->second;
  if (define.returnCode != nullptr) *define.returnCode = value ? 0 : 1405;
  if (!value) {
    if (define.indicator != nullptr) *define.indicator = -1;
    return;
  }
  std::size_t length = copyIntoDefine(define, *value);
  if (define.returnCode != nullptr && length < value->size()) *define.returnCode = 1406;
}

// The data dictionary's answer about the booking table (SQLHlp/oracle_dictionary.h), from the
// schema file's own catalogue as the embedded backend reads it: the declared lengths as byte
// lengths, the names folded to upper case.
void answerBookingTableQuery(Handle& service, Handle& statement) {
  BookingTableShape shape;
  service.database->describeBookingTable(shape);
  std::optional<std::string> columns;
  if (!shape.columns.empty()) columns = oracleColumnList(shape);
  std::optional<std::string> key;
  if (shape.key == UniqueKeyAnswer::kHasKey) key = shape.detail;
  fetchColumn(statement, 1, columns);
  fetchColumn(statement, 2, key);
}

// Waits, as a server waits for a table that another session has locked, until the schema file
// that the service works in can be written: at most the service's call timeout, without one for as
// long as the lock is held. False when the call timeout passed first. A session that has written in
// its open transaction holds the lock itself and never waits.
bool awaitWriteLock(const Handle& service) {
  if (service.writing || service.schemaStatement.empty()) return true;
  std::string name;
  std::string_view schema =
      std::string_view(service.schemaStatement).substr(kSchemaStatementPrefixLength);
  if (parseSchemaName(schema, &name) != 0) return true;
  const std::string path =
      schemaFilePath(service.target.service.substr(sizeof kSqlitePrefix - 1), name);
  sqlite3* probe = nullptr;
  bool writable = true;
  if (sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
      // Anything but a lock held elsewhere is left to the statement to meet.
      if ((rc & 0xff) != SQLITE_BUSY) break;
      if (service.callTimeout != 0 && std::chrono::steady_clock::now() - start >=
                                          std::chrono::milliseconds(service.callTimeout)) {
        writable = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  sqlite3_close_v2(probe);
  return writable;
}

// Evaluates the statement on the service's database; the outputs go to its defines.
sword evaluate(Handle& service, Handle& statement, OCIError* error, sb4* number) {
  SqlCommArea area;
  if (!service.database) {
    *number = 3114;
    return fail(error, 3114, "ORA-03114: not connected to ORACLE");
  }
  if (!statement.query && statement.text.rfind(kSchemaStatementPrefix, 0) != 0 &&
      !awaitWriteLock(service)) {
    *number = 3156;
    return fail(error, 3156, "ORA-03156: OCI call timed out");
  }
  if (statement.text.rfind(kSchemaStatementPrefix, 0) == 0) {
    runSchemaStatement(*service.database, statement.text, area);
    if (area.sqlcode == 0) service.schemaStatement = statement.text;
    return outcomeOf(area, error, number);
  }
  if (statement.text == kOracleBookingTableQuery) {
    answerBookingTableQuery(service, statement);
    return kSuccess;
  }
  const CatalogueEntry* entry = entryWithClientText(statement.text);
  if (entry == nullptr) {
    *number = 900;
    return fail(error, 900, "ORA-00900: invalid SQL statement");
  }
  const ClientStatement& form = clientStatement(*entry);
  std::vector<std::string> inputs;
  inputs.reserve(entry->variableCount);
  std::vector<HostVariable> variables;
  char output[4001] = {};
  int16_t outputIndicator = 0;
  std::size_t inputIndex = 0;
  for (std::size_t i = 0; i < entry->variableCount; ++i) {
    if (entry->variables[i].direction == HostDirection::Out) {
      variables.push_back({HostDirection::Out, output, sizeof output, &outputIndicator});
      continue;
    }
    std::size_t placeholder = placeholderIndex(statement, form.inputNames.at(inputIndex++));
    std::optional<std::string> value = boundText(statement.binds.at(placeholder));
    inputs.push_back(value.value_or(""));
    variables.push_back({HostDirection::In, inputs.back().data(), inputs.back().size() + 1});
  }
  service.database->run(
      SqlStatement{entry->kind, entry->id, entry->text, variables.data(), variables.size()}, area);
  if (area.sqlcode == 0 && !statement.query) service.writing = true;
  if (area.sqlcode != 0 || !statement.query) return outcomeOf(area, error, number);
  std::optional<std::string> fetched;
  if (outputIndicator != -1) fetched = output;
  return fetchRow(statement, fetched, error, number);
}

}  // namespace

extern "C" {

sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 mode, void* ctxp,
                      void* (*malocfp)(void* ctxp, std::size_t size),
                      void* (*ralocfp)(void* ctxp, void* memptr, std::size_t newsize),
                      void (*mfreefp)(void* ctxp, void* memptr), std::size_t xtramemsz,
                      void** usrmempp, ub2 charset, ub2 ncharset) {
  (void)ctxp, (void)malocfp, (void)ralocfp, (void)mfreefp, (void)xtramemsz, (void)usrmempp;
  loadScript();
  Handle* env = newHandle(kHtypeEnv);
  *envhpp = reinterpret_cast<OCIEnv*>(env);
  LogLine line("OCIEnvNlsCreate");
  line.add("env", env->name).add("mode", mode).add("charset", charset).add("ncharset", ncharset);
  if (const Rule* rule = scriptedError("OCIEnvNlsCreate", "", nullptr)) {
    env->errorNumber = rule->number;
    env->errorMessage = rule->message;
    return line.write(kError, rule->number);
  }
  return line.write(kSuccess);
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, std::size_t xtramem_sz,
                     void** usrmempp) {
  (void)xtramem_sz, (void)usrmempp;
  LogLine line("OCIHandleAlloc");
  line.add("parent", nameOf(parenth)).add("type", type);
  if (parenth == nullptr || asHandle(parenth)->type != kHtypeEnv) {
    return line.write(kInvalidHandle);
  }
  if (const Rule* rule = scriptedError("OCIHandleAlloc", typeName(type), nullptr)) {
    Handle* env = asHandle(parenth);
    env->errorNumber = rule->number;
    env->errorMessage = rule->message;
    return line.write(kError, rule->number);
  }
  Handle* handle = newHandle(type);
  *hndlpp = handle;
  return line.add("handle", handle->name).write(kSuccess);
}

sword OCIHandleFree(void* hndlp, ub4 type) {
  LogLine line("OCIHandleFree");
  line.add("handle", nameOf(hndlp)).add("type", type);
  if (hndlp == nullptr || asHandle(hndlp)->type != type) return line.write(kInvalidHandle);
  deleteHandle(asHandle(hndlp));
  return line.write(kSuccess);
}

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp,
                  ub4 bufsiz, ub4 type) {
  (void)sqlstate, (void)type;
  if (hndlp == nullptr) return kInvalidHandle;
  Handle* handle = asHandle(hndlp);
  if (recordno != 1 || handle->errorNumber == 0) return kNoData;
  *errcodep = handle->errorNumber;
  if (bufp != nullptr && bufsiz > 0) {
    std::string text = handle->errorMessage + "\n";
    std::size_t length = text.size() < bufsiz - 1 ? text.size() : bufsiz - 1;
    std::memcpy(bufp, text.data(), length);
    bufp[length] = '\0';
  }
  return kSuccess;
}

sword OCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username,
                ub4 uname_len, const OraText* password, ub4 passwd_len, const OraText* dbname,
                ub4 dbname_len, ub4 mode) {
  (void)envhp;
  std::string user(reinterpret_cast<const char*>(username), uname_len);
  std::string secret(reinterpret_cast<const char*>(password), passwd_len);
  std::string service(reinterpret_cast<const char*>(dbname), dbname_len);
  LogLine line("OCILogon2");
  line.add("user", user).add("password", secret).add("db", service).add("mode", mode);
  clearError(errhp);
  sb4 number = 0;
  if (!serverReached(errhp, &number)) return line.write(kError, number);
  if (const Rule* rule = scriptedError("OCILogon2", service, nullptr)) {
    return line.write(fail(errhp, rule->number, rule->message), rule->number);
  }
  Handle* context = newHandle(kHtypeSvcCtx);
  if (!state().databases.empty()) {
    std::string folder = state().databases + "/" + service;
    struct stat status {};
    if (!isServiceName(service) || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      deleteHandle(context);
      return line.write(
          fail(errhp, 12154, "ORA-12154: TNS:could not resolve the connect identifier specified"),
          12154);
    }
    context->target = ConnectTarget{user, secret, kSqlitePrefix + folder};
    SqlCommArea area;
    openDatabase(*context, area);
    if (!context->database) {
      deleteHandle(context);
      return line.write(outcomeOf(area, errhp, &number), number);
    }
  }
  *svchp = reinterpret_cast<OCISvcCtx*>(context);
  return line.add("service", context->name).write(kSuccess);
}

sword OCILogoff(OCISvcCtx* svchp, OCIError* errhp) {
  LogLine line("OCILogoff");
  line.add("service", nameOf(svchp));
  if (svchp == nullptr) return line.write(kInvalidHandle);
  deleteHandle(asHandle(svchp));
  clearError(errhp);
  return line.write(kSuccess);
}

sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext,
                      ub4 stmt_len, const OraText* key, ub4 keylen, ub4 language, ub4 mode) {
  std::string text(reinterpret_cast<const char*>(stmttext), stmt_len);
  LogLine line("OCIStmtPrepare2");
  line.add("service", nameOf(svchp)).add("text", text).add("language", language).add("mode", mode);
  if (key != nullptr) line.add("key", std::string(reinterpret_cast<const char*>(key), keylen));
  clearError(errhp);
  if (svchp == nullptr) return line.write(kInvalidHandle);
  if (const Rule* rule = scriptedError("OCIStmtPrepare2", text, nullptr)) {
    return line.write(fail(errhp, rule->number, rule->message), rule->number);
  }
  TextShape shape = shapeOf(text);
  if (shape.holdsInto) {
    // The backend sends the call interface's form only: an INTO list reaching the client is a
    // fault, refused here at once as the server refuses it at the first execution.
    return line.write(fail(errhp, 905, "ORA-00905: missing keyword (an INTO list in a SQL text)"),
                      905);
  }
  Handle* statement = newHandle(kHtypeStmt);
  statement->text = text;
  statement->query = shape.query;
  statement->selectListLength = shape.selectListLength;
  statement->placeholders = shape.placeholders;
  *stmthp = reinterpret_cast<OCIStmt*>(statement);
  return line.add("stmt", statement->name).write(kSuccess);
}

sword OCIStmtRelease(OCIStmt* stmthp, OCIError* errhp, const OraText* key, ub4 keylen, ub4 mode) {
  (void)key, (void)keylen;
  LogLine line("OCIStmtRelease");
  line.add("stmt", nameOf(stmthp)).add("mode", mode);
  clearError(errhp);
  if (stmthp == nullptr) return line.write(kInvalidHandle);
  deleteHandle(asHandle(stmthp));
  return line.write(kSuccess);
}

}  // extern "C"

namespace {

// Binds the placeholder with this index (npos: none of the text) for the next execution.
sword bindPlaceholder(LogLine& line, Handle* statement, OCIBind** bindpp, OCIError* errhp,
                      std::size_t index, void* valuep, sb4 value_sz, ub2 dty, void* indp) {
  if (const Rule* rule = scriptedError(line.function(), statement->text, nullptr)) {
    return line.write(fail(errhp, rule->number, rule->message), rule->number);
  }
  if (index == std::string::npos) {
    return line.write(fail(errhp, 1036, "ORA-01036: illegal variable name/number"), 1036);
  }
  if (!statement->boundSinceExecute.insert(index).second) {
    return line.write(fail(errhp, 1036,
                           "ORA-01036: illegal variable name/number (" +
                               statement->placeholders[index] + " bound twice for one execution)"),
                      1036);
  }
  if (dty != kSqltStr) {
    return line.write(
        fail(errhp, 3115, "ORA-03115: unsupported network datatype or representation"), 3115);
  }
  statement->binds[index] = Bound{valuep, value_sz, dty, static_cast<sb2*>(indp)};
  // Binding a placeholder again reuses its bind handle, which the statement owns.
  Handle*& bind = statement->bindHandles[index];
  if (bind == nullptr) bind = newHandle(5);
  *bindpp = reinterpret_cast<OCIBind*>(bind);
  return line.write(kSuccess);
}

}  // namespace

extern "C" {

sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, const OraText* placeholder,
                    sb4 placeh_len, void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp,
                    ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode) {
  (void)alenp, (void)rcodep, (void)curelep;
  std::string name = placeholder != nullptr && placeh_len > 0
                         ? std::string(reinterpret_cast<const char*>(placeholder),
                                       static_cast<std::size_t>(placeh_len))
                         : std::string();
  LogLine line("OCIBindByName");
  line.add("stmt", nameOf(stmtp)).add("name", name).add("size", value_sz).add("dty", dty);
  line.add("indicator", indp != nullptr ? "yes" : "no").add("maxarr", maxarr_len).add("mode", mode);
  clearError(errhp);
  if (stmtp == nullptr) return line.write(kInvalidHandle);
  Handle* statement = asHandle(stmtp);
  return bindPlaceholder(line, statement, bindpp, errhp, placeholderIndex(*statement, name), valuep,
                         value_sz, dty, indp);
}

// A client also binds by position: position n is the nth placeholder of the text, each name
// counted once.
sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, void* valuep,
                   sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len,
                   ub4* curelep, ub4 mode) {
  (void)alenp, (void)rcodep, (void)curelep;
  LogLine line("OCIBindByPos");
  line.add("stmt", nameOf(stmtp)).add("position", position).add("size", value_sz).add("dty", dty);
  line.add("indicator", indp != nullptr ? "yes" : "no").add("maxarr", maxarr_len).add("mode", mode);
  clearError(errhp);
  if (stmtp == nullptr) return line.write(kInvalidHandle);
  Handle* statement = asHandle(stmtp);
  std::size_t index = position >= 1 && position <= statement->placeholders.size()
                          ? position - 1
                          : std::string::npos;
  return bindPlaceholder(line, statement, bindpp, errhp, index, valuep, value_sz, dty, indp);
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                     void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep,
                     ub4 mode) {
  (void)rlenp;
  LogLine line("OCIDefineByPos");
  line.add("stmt", nameOf(stmtp)).add("position", position).add("size", value_sz).add("dty", dty);
  line.add("indicator", indp != nullptr ? "yes" : "no").add("mode", mode);
  clearError(errhp);
  if (stmtp == nullptr) return line.write(kInvalidHandle);
  Handle* statement = asHandle(stmtp);
  if (const Rule* rule = scriptedError("OCIDefineByPos", statement->text, nullptr)) {
    return line.write(fail(errhp, rule->number, rule->message), rule->number);
  }
  if (!statement->query || position < 1 || position > statement->selectListLength) {
    return line.write(fail(errhp, 1007, "ORA-01007: variable not in select list"), 1007);
  }
  if (dty != kSqltStr) {
    return line.write(
        fail(errhp, 3115, "ORA-03115: unsupported network datatype or representation"), 3115);
  }
  statement->defines[position] = Bound{valuep, value_sz, dty, static_cast<sb2*>(indp), rcodep};
  Handle*& define = statement->defineHandles[position];
  if (define == nullptr) define = newHandle(6);
  *defnpp = reinterpret_cast<OCIDefine*>(define);
  return line.write(kSuccess);
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode) {
  (void)snap_in, (void)snap_out;
  LogLine line("OCIStmtExecute");
  line.add("stmt", nameOf(stmtp)).add("iters", iters).add("rowoff", rowoff).add("mode", mode);
  clearError(errhp);
  if (svchp == nullptr || stmtp == nullptr) return line.write(kInvalidHandle);
  Handle& statement = *asHandle(stmtp);
  for (const auto& [index, bound] : statement.binds) {
    std::optional<std::string> value = boundText(bound);
    line.add(statement.placeholders[index].c_str(), value ? *value : "\\N");
  }
  statement.boundSinceExecute.clear();
  // Every placeholder needs its value: the server refuses the statement otherwise.
  for (std::size_t i = 0; i < statement.placeholders.size(); ++i) {
    if (statement.binds.count(i) == 0) {
      return line.write(fail(errhp, 1008, "ORA-01008: not all variables bound"), 1008);
    }
    if (!hasTerminatingNul(statement.binds[i])) {
      return line.write(fail(errhp, 1480, "ORA-01480: trailing null missing from STR bind value"),
                        1480);
    }
  }
  sb4 number = 0;
  Handle& service = *asHandle(svchp);
  if (!serverReached(errhp, &number, &service)) return line.write(kError, number);
  if (const Rule* rule = scriptedError("OCIStmtExecute", statement.text, &statement)) {
    if (!rule->slow) return line.write(fail(errhp, rule->number, rule->message), rule->number);
    // A statement that takes longer than the call timeout: the client gives it up.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        service.callTimeout != 0 ? service.callTimeout : static_cast<ub4>(200)));
    if (service.callTimeout != 0) {
      return line.write(fail(errhp, rule->number, rule->message), rule->number);
    }
  }
  const Rule* answer = nullptr;
  if (statement.query && iters > 0) {
    for (Rule& rule : state().rules) {
      if (rule.rows && matches(rule, "OCIStmtExecute", statement.text, &statement) &&
          answer == nullptr) {
        answer = &rule;
      }
    }
  }
  if (answer == nullptr && !state().databases.empty()) {
    sword rc = evaluate(service, statement, errhp, &number);
    return line.write(rc, number);
  }
  if (!statement.query || iters == 0) return line.write(kSuccess);
  if (answer == nullptr || answer->values.empty()) {
    fail(errhp, 1403, "ORA-01403: no data found");
    return line.write(kNoData, 1403);
  }
  sword rc = fetchRow(statement, answer->values[0], errhp, &number);
  if (rc == kError) return line.write(rc, number);
  if ((mode & kExactFetch) != 0 && answer->values.size() > iters) {
    number = 1422;
    return line.write(
        fail(errhp, 1422, "ORA-01422: exact fetch returns more than requested number of rows"),
        number);
  }
  return line.write(rc, number);
}

sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags) {
  LogLine line("OCITransCommit");
  line.add("service", nameOf(svchp)).add("flags", flags);
  clearError(errhp);
  if (svchp == nullptr) return line.write(kInvalidHandle);
  sb4 number = 0;
  Handle& service = *asHandle(svchp);
  if (!serverReached(errhp, &number, &service)) return line.write(kError, number);
  if (const Rule* rule = scriptedError("OCITransCommit", "", nullptr)) {
    return line.write(fail(errhp, rule->number, rule->message), rule->number);
  }
  if (state().databases.empty()) return line.write(kSuccess);
  if (!service.database) {
    return line.write(fail(errhp, 3114, "ORA-03114: not connected to ORACLE"), 3114);
  }
  SqlCommArea area;
  service.database->run(SqlStatement{StatementKind::Commit, "standin.commit", nullptr, nullptr, 0},
                        area);
  if (area.sqlcode == 0) service.writing = false;
  sword rc = outcomeOf(area, errhp, &number);
  return line.write(rc, number);
}

sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags) {
  LogLine line("OCITransRollback");
  line.add("service", nameOf(svchp)).add("flags", flags);
  clearError(errhp);
  if (svchp == nullptr) return line.write(kInvalidHandle);
  sb4 number = 0;
  Handle& service = *asHandle(svchp);
  if (!serverReached(errhp, &number, &service)) return line.write(kError, number);
  if (const Rule* rule = scriptedError("OCITransRollback", "", nullptr)) {
    return line.write(fail(errhp, rule->number, rule->message), rule->number);
  }
  if (state().databases.empty()) return line.write(kSuccess);
  if (!service.database) {
    return line.write(fail(errhp, 3114, "ORA-03114: not connected to ORACLE"), 3114);
  }
  // Closing the session rolls its work back; a new one goes on in the same schema.
  service.database.reset();
  service.writing = false;
  SqlCommArea area;
  openDatabase(service, area);
  sword rc = outcomeOf(area, errhp, &number);
  return line.write(rc, number);
}

// Only the call timeout of a service context is an attribute that the stand-in keeps; any other
// is refused as a client refuses an attribute it does not know.
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp) {
  LogLine line("OCIAttrSet");
  line.add("handle", nameOf(trgthndlp)).add("type", trghndltyp).add("attribute", attrtype);
  line.add("size", size);
  clearError(errhp);
  if (trgthndlp == nullptr || asHandle(trgthndlp)->type != trghndltyp) {
    return line.write(kInvalidHandle);
  }
  if (trghndltyp == kHtypeSvcCtx && attrtype == kAttrCallTimeout && attributep != nullptr) {
    line.add("value", *static_cast<const ub4*>(attributep));
  }
  if (const Rule* rule = scriptedError("OCIAttrSet", "", nullptr)) {
    return line.write(fail(errhp, rule->number, rule->message), rule->number);
  }
  if (trghndltyp != kHtypeSvcCtx || attrtype != kAttrCallTimeout || attributep == nullptr ||
      state().refusesCallTimeout) {
    return line.write(fail(errhp, 24315, "ORA-24315: illegal attribute type"), 24315);
  }
  asHandle(trgthndlp)->callTimeout = *static_cast<const ub4*>(attributep);
  return line.write(kSuccess);
}

void OCIClientVersion(sword* major_version, sword* minor_version, sword* update_num,
                      sword* patch_num, sword* port_update_num) {
  *major_version = 0;
  *minor_version = 1;
  *update_num = 0;
  *patch_num = 0;
  *port_update_num = 0;
}

}  // extern "C"

// The stand-in's entry points have the signatures that the backend declares.
static_assert(std::is_same_v<decltype(&OCIEnvNlsCreate), EnvNlsCreateFn>);
static_assert(std::is_same_v<decltype(&OCIHandleAlloc), HandleAllocFn>);
static_assert(std::is_same_v<decltype(&OCIHandleFree), HandleFreeFn>);
static_assert(std::is_same_v<decltype(&OCIErrorGet), ErrorGetFn>);
static_assert(std::is_same_v<decltype(&OCILogon2), Logon2Fn>);
static_assert(std::is_same_v<decltype(&OCILogoff), LogoffFn>);
static_assert(std::is_same_v<decltype(&OCIStmtPrepare2), StmtPrepare2Fn>);
static_assert(std::is_same_v<decltype(&OCIStmtRelease), StmtReleaseFn>);
static_assert(std::is_same_v<decltype(&OCIBindByName), BindByNameFn>);
static_assert(std::is_same_v<decltype(&OCIDefineByPos), DefineByPosFn>);
static_assert(std::is_same_v<decltype(&OCIStmtExecute), StmtExecuteFn>);
static_assert(std::is_same_v<decltype(&OCITransCommit), TransCommitFn>);
static_assert(std::is_same_v<decltype(&OCITransRollback), TransRollbackFn>);
static_assert(std::is_same_v<decltype(&OCIAttrSet), AttrSetFn>);
static_assert(std::is_same_v<decltype(&OCIClientVersion), ClientVersionFn>);
