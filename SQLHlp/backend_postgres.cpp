// The PostgreSQL backend: NET8 "postgresql://..." or "postgres://...", a libpq connection URI.
//
// CONNECT opens one connection with the URI expanded into libpq's connection parameters and the
// login and password of the connect string as the separate parameters "user" and "password"
// (empty ones leave libpq its defaults: the URI's user, PGPASSWORD, ~/.pgpass). client_encoding is
// WIN1252, so the booking file's bytes are stored as the characters they stand for.
//
// Each booking schema is one PostgreSQL schema. Its name is read as Oracle reads the identifier
// after "ALTER SESSION SET CURRENT_SCHEMA=" and then mapped to PostgreSQL's normal form
// (postgresSchemaName): the switch checks pg_namespace and sets search_path to that one schema,
// both with the name as a parameter, never spliced into a statement.
//
// sqlcode of each statement, besides those of SQLHlp/sql_runtime.h:
//   CONNECT   -1017 user or password refused (SQLSTATE class 28, or a password needed and none
//             given); -12154 a URI libpq cannot parse, a host name that cannot be resolved, a
//             database that does not exist; -12541 nothing listening; -12170 the connect timeout
//             expired; -12543 host unreachable; -1033 the server is starting up or shutting down;
//             -12516 the server accepts no more connections; -20000 anything else
//   PREPARE / EXECUTE of the schema statement
//             -900 any other statement text; the identifier errors of SQLHlp/sqlite_schema.h
//             (-922, -911, -972, -1740, -1741); -1435 no such schema; an EXECUTE reports the error
//             of its PREPARE again; -1003 EXECUTE without PREPARE
//   any       the SQLSTATE of a failed statement as sqlcodeOfSqlState gives it; -3114 once the
//             connection is lost (it is never opened again: a new session would silently lose
//             the current schema)
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlite_schema.h"

namespace {

constexpr char kSchemaStatementPrefix[] = "ALTER SESSION SET CURRENT_SCHEMA=";

// Oracle's numbers for the refusals and failures that only a server database has.
namespace pg_ora {
constexpr int32_t kInvalidLogin = -1017;          // ORA-01017
constexpr int32_t kStartingOrStopping = -1033;    // ORA-01033
constexpr int32_t kConnectTimeout = -12170;       // ORA-12170
constexpr int32_t kNoFreeHandler = -12516;        // ORA-12516
constexpr int32_t kNoListener = -12541;           // ORA-12541
constexpr int32_t kHostUnreachable = -12543;      // ORA-12543
constexpr int32_t kCharacterSetMismatch = -12704; // ORA-12704
constexpr int32_t kValueTooLarge = -12899;        // ORA-12899
constexpr int32_t kDeadlock = -60;                // ORA-00060
constexpr int32_t kResourceBusy = -54;            // ORA-00054
constexpr int32_t kCancelled = -1013;             // ORA-01013
constexpr int32_t kNoPrivilege = -1031;           // ORA-01031
constexpr int32_t kCheckViolated = -2290;         // ORA-02290
constexpr int32_t kParentKeyMissing = -2291;      // ORA-02291
}  // namespace pg_ora

// Oracle's text for the numbers above and those of SQLHlp/oracle_conversions.h.
const char* errorText(int32_t sqlcode) {
  switch (sqlcode) {
    case pg_ora::kInvalidLogin:
      return "ORA-01017: invalid username/password; logon denied";
    case pg_ora::kStartingOrStopping:
      return "ORA-01033: ORACLE initialization or shutdown in progress";
    case pg_ora::kConnectTimeout:
      return "ORA-12170: TNS:Connect timeout occurred";
    case pg_ora::kNoFreeHandler:
      return "ORA-12516: TNS:listener could not find available handler";
    case pg_ora::kNoListener:
      return "ORA-12541: TNS:no listener";
    case pg_ora::kHostUnreachable:
      return "ORA-12543: TNS:destination host unreachable";
    case pg_ora::kCharacterSetMismatch:
      return "ORA-12704: character set mismatch";
    case pg_ora::kValueTooLarge:
      return "ORA-12899: value too large for column";
    case pg_ora::kDeadlock:
      return "ORA-00060: deadlock detected while waiting for resource";
    case pg_ora::kResourceBusy:
      return "ORA-00054: resource busy";
    case pg_ora::kCancelled:
      return "ORA-01013: user requested cancel of current operation";
    case pg_ora::kNoPrivilege:
      return "ORA-01031: insufficient privileges";
    case pg_ora::kCheckViolated:
      return "ORA-02290: check constraint violated";
    case pg_ora::kParentKeyMissing:
      return "ORA-02291: integrity constraint violated - parent key not found";
    case ora::kBackendFailure:
      return "ORA-20000: the PostgreSQL server reported an error";
    default:
      return oracleErrorText(sqlcode);
  }
}

// The one place where a SQLSTATE becomes a sqlcode. The README's sqlcode table lists the same.
int32_t sqlcodeOfSqlState(std::string_view state) {
  struct Mapping {
    const char* state;  // five characters, or two for a whole class
    int32_t sqlcode;
  };
  static constexpr Mapping kMappings[] = {
      {"23505", ora::kUniqueConstraint},
      {"23502", ora::kNotNull},
      {"42P01", ora::kTableMissing},
      {"42703", ora::kInvalidIdentifier},
      {"3F000", ora::kSchemaMissing},
      {"21000", ora::kTooManyRows},
      {"22P02", ora::kInvalidNumber},
      {"22003", ora::kInvalidNumber},
      {"22007", ora::kLiteralMismatch},
      {"22008", ora::kYearOutOfRange},
      {"22P05", pg_ora::kCharacterSetMismatch},
      {"22021", pg_ora::kCharacterSetMismatch},
      {"22001", pg_ora::kValueTooLarge},
      {"23514", pg_ora::kCheckViolated},
      {"23503", pg_ora::kParentKeyMissing},
      {"40P01", pg_ora::kDeadlock},
      {"55P03", pg_ora::kResourceBusy},
      {"57014", pg_ora::kCancelled},
      {"42501", pg_ora::kNoPrivilege},
      {"57P01", ora::kNotConnected},
      {"57P02", ora::kNotConnected},
      {"57P03", ora::kNotConnected},
      {"08", ora::kNotConnected},
  };
  for (const Mapping& mapping : kMappings) {
    if (state.substr(0, std::strlen(mapping.state)) == mapping.state) return mapping.sqlcode;
  }
  return ora::kBackendFailure;
}

// libpq's message in one line: line ends and tabs become blanks, and the verbose form's SQLSTATE
// and LOCATION line (the connection is opened with verbose errors to learn the SQLSTATE of a
// refusal) are dropped, so the message reads as psql would show it.
std::string oneLine(const char* message) {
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

// The SQLSTATE in a verbose libpq message ("FATAL:  28P01: password authentication failed"), or
// "" when the message has none (a failure that libpq found itself).
std::string sqlStateInMessage(const char* message) {
  std::string_view text = message != nullptr ? message : "";
  for (std::size_t at = 0; (at = text.find(":  ", at)) != std::string_view::npos; at += 3) {
    std::string_view token = text.substr(at + 3, 7);
    if (token.size() < 7 || token[5] != ':' || token[6] != ' ') continue;
    bool isState = true;
    for (std::size_t i = 0; i < 5; ++i) {
      isState = isState && ((token[i] >= '0' && token[i] <= '9') ||
                            (token[i] >= 'A' && token[i] <= 'Z'));
    }
    if (isState) return std::string(token.substr(0, 5));
  }
  return "";
}

void reportWithMessage(int32_t sqlcode, const std::string& detail, SqlCommArea& area) {
  if (detail.empty()) {
    setSqlError(area, sqlcode, "%s", errorText(sqlcode));
  } else {
    setSqlError(area, sqlcode, "%s (PostgreSQL: %s)", errorText(sqlcode), detail.c_str());
  }
}

// The sqlcode of a connection that libpq could not open, with libpq's message. atStart: libpq
// gave up before the connection was under way.
void reportRefusal(PGconn* connection, bool atStart, SqlCommArea& area) {
  if (connection == nullptr) return reportWithMessage(ora::kBackendFailure, "out of memory", area);
  const char* message = PQerrorMessage(connection);
  std::string state = sqlStateInMessage(message);
  std::string_view text = message;
  int32_t sqlcode = ora::kBackendFailure;
  if (state.compare(0, 2, "28") == 0) {
    sqlcode = pg_ora::kInvalidLogin;
  } else if (state == "3D000") {
    sqlcode = ora::kServiceUnresolved;
  } else if (state == "57P03") {
    sqlcode = pg_ora::kStartingOrStopping;
  } else if (state == "53300") {
    sqlcode = pg_ora::kNoFreeHandler;
  } else if (!state.empty()) {
    sqlcode = sqlcodeOfSqlState(state);
    if (sqlcode == ora::kNotConnected) sqlcode = ora::kBackendFailure;
  } else if (PQconnectionNeedsPassword(connection)) {
    sqlcode = pg_ora::kInvalidLogin;
  } else if (text.find("could not translate host name") != std::string_view::npos ||
             (atStart && text.find("connection to server") == std::string_view::npos)) {
    // Refused before any attempt to reach a server: the URI or one of its options is invalid.
    sqlcode = ora::kServiceUnresolved;
  } else if (text.find("Connection refused") != std::string_view::npos ||
             text.find("No such file or directory") != std::string_view::npos) {
    sqlcode = pg_ora::kNoListener;
  } else if (text.find("timeout expired") != std::string_view::npos) {
    sqlcode = pg_ora::kConnectTimeout;
  } else if (text.find("No route to host") != std::string_view::npos ||
             text.find("Network is unreachable") != std::string_view::npos) {
    sqlcode = pg_ora::kHostUnreachable;
  }
  reportWithMessage(sqlcode, oneLine(message), area);
}

// The connect timeout that libpq would apply: the connection's connect_timeout in seconds, or 0
// for none. libpq leaves the timing of an asynchronous connection to its caller.
int connectTimeoutSeconds(PGconn* connection) {
  int seconds = 0;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val != nullptr) {
      seconds = std::atoi(option->val);
    }
  }
  PQconninfoFree(options);
  // libpq treats 1 as 2 seconds, the least it honours.
  return seconds == 1 ? 2 : std::max(seconds, 0);
}

// Drives an asynchronous connection to its end. Returns true when it is open; false with libpq's
// message in the connection, or "timeout expired" in *timedOut.
bool completeConnection(PGconn* connection, bool* timedOut) {
  const int timeout = connectTimeoutSeconds(connection);
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED || PQstatus(connection) == CONNECTION_BAD) return false;
    pollfd descriptor{PQsocket(connection),
                      static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int ready = poll(&descriptor, 1, timeout > 0 ? timeout * 1000 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      *timedOut = true;
      return false;
    }
    polling = PQconnectPoll(connection);
  }
  return true;
}

// The PostgreSQL name of a booking schema whose Oracle name is `oracleName` (as parseSchemaName
// gives it): a name with no lower-case letter (Oracle's normal form) becomes lower case, the
// normal form of PostgreSQL; any other name stays as written. Only the letters A to Z change, as
// PostgreSQL folds unquoted names in a UTF8 database.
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

// Sets the schema of the session when it exists: one row with search_path set to it, or none.
constexpr char kSwitchName[] = "tarvek_switch";
constexpr char kSwitchSql[] =
    "SELECT set_config('search_path', quote_ident(nspname), false) FROM pg_namespace "
    "WHERE nspname = $1";

// The outcome of the PREPARE of a schema statement.
struct DynamicStatement {
  int32_t parseError = 0;
  std::string message;
  std::string schemaName;  // PostgreSQL's name
};

class PostgresSession final : public DatabaseSession {
 public:
  explicit PostgresSession(PGconn* connection) : connection_(connection) {}
  ~PostgresSession() override { PQfinish(connection_); }
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  void run(const SqlStatement& statement, SqlCommArea& area) override {
    if (PQstatus(connection_) == CONNECTION_BAD) return reportLost(area);
    switch (statement.kind) {
      case StatementKind::Prepare:
        return prepare(statement, area);
      case StatementKind::Execute:
        return execute(statement, area);
      case StatementKind::Commit:
        return commit(area);
      case StatementKind::SelectInto:
      case StatementKind::Insert:
        setSqlError(area, ora::kInvalidStatement,
                    "%s: the PostgreSQL backend does not run the booking statements yet",
                    errorText(ora::kInvalidStatement));
        return;
      case StatementKind::Connect:
        return reportWithMessage(ora::kInvalidStatement, "", area);
    }
  }

  const char* backendName() const override { return "postgresql"; }

 private:
  void reportLost(SqlCommArea& area) {
    reportWithMessage(ora::kNotConnected, oneLine(PQerrorMessage(connection_)), area);
  }

  // The one place where the outcome of a statement on the server becomes a sqlcode. Returns the
  // sqlcode (0 for a result that succeeded) and leaves it with its message in area.
  int32_t report(const PGresult* result, SqlCommArea& area) {
    ExecStatusType status = PQresultStatus(result);
    if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) return 0;
    if (PQstatus(connection_) == CONNECTION_BAD) {
      reportLost(area);
      return area.sqlcode;
    }
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* message =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    reportWithMessage(sqlcodeOfSqlState(state != nullptr ? state : ""),
                      oneLine(message != nullptr ? message : PQerrorMessage(connection_)), area);
    return area.sqlcode;
  }

  void prepare(const SqlStatement& statement, SqlCommArea& area) {
    if (statement.id == nullptr || statement.variableCount != 1 ||
        statement.variables[0].text == nullptr || statement.variables[0].capacity == 0) {
      return reportWithMessage(ora::kNotAllVariablesBound, "", area);
    }
    DynamicStatement& dynamic = dynamic_[statement.id];
    dynamic = DynamicStatement();
    const HostVariable& variable = statement.variables[0];
    std::string_view text(variable.text, strnlen(variable.text, variable.capacity));
    constexpr std::size_t kPrefixLength = sizeof kSchemaStatementPrefix - 1;
    std::string oracleName;
    if (text.substr(0, kPrefixLength) != kSchemaStatementPrefix) {
      dynamic.parseError = ora::kInvalidStatement;
      dynamic.message = std::string(errorText(ora::kInvalidStatement)) +
                        ": this database runs only ALTER SESSION SET CURRENT_SCHEMA=";
    } else if ((dynamic.parseError = parseSchemaName(text.substr(kPrefixLength), &oracleName)) !=
               0) {
      dynamic.message = std::string(errorText(dynamic.parseError)) +
                        " (the schema must be one name: letters, digits, _ $ #, or a name in "
                        "double quotes)";
    } else {
      dynamic.schemaName = postgresSchemaName(oracleName);
    }
    if (dynamic.parseError != 0) setSqlError(area, dynamic.parseError, "%s", dynamic.message.c_str());
  }

  void execute(const SqlStatement& statement, SqlCommArea& area) {
    auto found = statement.id != nullptr ? dynamic_.find(statement.id) : dynamic_.end();
    if (found == dynamic_.end()) return reportWithMessage(ora::kNoStatementParsed, "", area);
    const DynamicStatement& dynamic = found->second;
    if (dynamic.parseError != 0) {
      setSqlError(area, dynamic.parseError, "%s", dynamic.message.c_str());
      return;
    }
    if (!switchPrepared_) {
      PGresult* prepared = PQprepare(connection_, kSwitchName, kSwitchSql, 1, nullptr);
      int32_t failed = report(prepared, area);
      PQclear(prepared);
      if (failed != 0) return;
      switchPrepared_ = true;
    }
    const char* values[] = {dynamic.schemaName.c_str()};
    PGresult* result = PQexecPrepared(connection_, kSwitchName, 1, values, nullptr, nullptr, 0);
    if (report(result, area) == 0 && PQntuples(result) == 0) {
      setSqlError(area, ora::kSchemaMissing, "%s (no schema \"%.300s\" in the database)",
                  errorText(ora::kSchemaMissing), dynamic.schemaName.c_str());
    }
    PQclear(result);
  }

  void commit(SqlCommArea& area) {
    if (!transactionOpen_) return;
    PGresult* result = PQexec(connection_, "COMMIT");
    transactionOpen_ = false;
    report(result, area);
    PQclear(result);
  }

  PGconn* connection_;
  bool switchPrepared_ = false;
  bool transactionOpen_ = false;
  std::map<std::string, DynamicStatement> dynamic_;  // by statement id
};

}  // namespace

std::unique_ptr<DatabaseSession> openPostgresSession(const ConnectTarget& target,
                                                     SqlCommArea& area) {
  // Later parameters override earlier ones, and the URI's own ones override those before it: a
  // timeout and a name for the URI to change, then the login, password and encoding of the run.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", "user",
                            "password", "client_encoding", nullptr};
  const char* values[] = {"30",
                          "tarVek",
                          target.service.c_str(),
                          target.login.c_str(),
                          target.password.c_str(),
                          "WIN1252",
                          nullptr};
  PGconn* connection = PQconnectStartParams(keywords, values, 1);
  bool timedOut = false;
  bool atStart = connection == nullptr || PQstatus(connection) == CONNECTION_BAD;
  if (!atStart) {
    // Verbose errors carry the SQLSTATE of a refusal, which tells a wrong password from a missing
    // database whatever the language of the server's messages.
    PQsetErrorVerbosity(connection, PQERRORS_VERBOSE);
    if (completeConnection(connection, &timedOut)) {
      PQsetErrorVerbosity(connection, PQERRORS_DEFAULT);
      return std::make_unique<PostgresSession>(connection);
    }
  }
  if (timedOut) {
    reportWithMessage(pg_ora::kConnectTimeout, "timeout expired", area);
  } else {
    reportRefusal(connection, atStart, area);
  }
  PQfinish(connection);
  return nullptr;
}
