// The PostgreSQL backend: NET8 "postgresql://..." or "postgres://...", a libpq connection URI.
//
// CONNECT opens one connection with the URI expanded into libpq's connection parameters and the
// login and password as the separate parameters "user" and "password" (empty ones leave libpq its
// defaults: the URI's user, PGPASSWORD, ~/.pgpass). client_encoding is WIN1252, so the booking
// file's bytes are stored as the characters they stand for.
//
// Each booking schema is one PostgreSQL schema. Its name is read as Oracle reads the identifier
// after "ALTER SESSION SET CURRENT_SCHEMA=" (SQLHlp/oracle_identifier.h) and then mapped to
// PostgreSQL's normal form (SQLHlp/postgres_schema.h): the switch checks pg_namespace and sets
// search_path to that one schema, with the name as a parameter, never spliced into a statement.
// The switch also learns the schema as the server holds it (currentSchema): its name, and
// whether the server cut the name to the 63 bytes it keeps. checkText sends a text as the insert
// sends its values, so that the server's conversion into the database's encoding answers for it.
//
// The booking statements run by their catalogue entry (SQLHlp/statement_catalogue.h): the host
// variables are converted by the shared emulation (SQLHlp/emulating_session.h: convertInputs)
// and bound as parameters of statements prepared once per schema. Transactions follow Oracle: the
// first write opens one (BEGIN travels with it), COMMIT ends it, and every statement inside an
// open transaction runs under a savepoint, so that a failure rolls back only itself; PostgreSQL
// would otherwise abort the whole transaction. A first write that fails rolls its transaction back.
//
// sqlcode of each statement, besides those of SQLHlp/database_session.h:
//   CONNECT   -1017 user or password refused (SQLSTATE class 28, or a password needed and none
//             given); -12154 a URI libpq cannot parse, a host name that cannot be resolved, a
//             database that does not exist; -12541 nothing listening; -12170 the connect timeout
//             expired; -12543 host unreachable; -1033 the server is starting up or shutting down;
//             -12516 the server accepts no more connections; -20000 anything else
//   PREPARE / EXECUTE of the schema statement
//             -900 any other statement text; the identifier errors (-922, -911, -972, -1740,
//             -1741); -1435 no such schema; an EXECUTE reports the error of its PREPARE again;
//             -1003 EXECUTE without PREPARE
//   booking statements
//             -942 no schema selected yet; 1403, -1422, -1405, -1406 as for any single-row query;
//             -1008 host variables that do not fit the statement; the conversion errors of the
//             shared emulation (-18xx, -1722, -1426)
//   any       the SQLSTATE of a failed statement as sqlcodeOfSqlState gives it; -3114 once the
//             connection is lost (it is never opened again: a new session would silently lose
//             the current schema)
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/emulating_session.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/postgres_schema.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/statement_catalogue.h"
#include "platform/platform.h"

namespace {

// Oracle's text for sqlcode (SQLHlp/sqlcode.h); -20000 says that PostgreSQL gave no number.
const char* errorText(int32_t sqlcode) {
  if (sqlcode == ora::kBackendFailure) {
    return "ORA-20000: PostgreSQL failed in a way that has no Oracle number";
  }
  return oracleErrorText(sqlcode);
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
      // A date that the Julian calendar has and PostgreSQL's Gregorian one has not (29.02.1500).
      {"22008", ora::kDayInvalidForMonth},
      {"22P05", ora::kCharacterSetMismatch},
      {"22021", ora::kCharacterSetMismatch},
      {"22001", ora::kValueTooLarge},
      {"23514", ora::kCheckViolated},
      {"23503", ora::kParentKeyMissing},
      {"40P01", ora::kDeadlock},
      {"55P03", ora::kResourceBusy},
      {"57014", ora::kCancelled},
      {"42501", ora::kNoPrivilege},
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

// The SQLSTATE in a verbose libpq message ("FATAL:  28P01: password authentication failed"), or
// "" when the message has none (a failure that libpq found itself).
std::string sqlStateInMessage(const char* message) {
  std::string_view text = message != nullptr ? message : "";
  for (std::size_t at = 0; (at = text.find(":  ", at)) != std::string_view::npos; at += 3) {
    std::string_view token = text.substr(at + 3, 7);
    if (token.size() < 7 || token[5] != ':' || token[6] != ' ') continue;
    bool isState = true;
    for (std::size_t i = 0; i < 5; ++i) {
      isState =
          isState && ((token[i] >= '0' && token[i] <= '9') || (token[i] >= 'A' && token[i] <= 'Z'));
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
    sqlcode = ora::kInvalidLogin;
  } else if (state == "3D000") {
    sqlcode = ora::kServiceUnresolved;
  } else if (state == "57P03") {
    sqlcode = ora::kStartingOrStopping;
  } else if (state == "53300") {
    sqlcode = ora::kNoFreeHandler;
  } else if (!state.empty()) {
    sqlcode = sqlcodeOfSqlState(state);
    if (sqlcode == ora::kNotConnected) sqlcode = ora::kBackendFailure;
  } else if (PQconnectionNeedsPassword(connection)) {
    sqlcode = ora::kInvalidLogin;
  } else if (text.find("could not translate host name") != std::string_view::npos ||
             (atStart && text.find("connection to server") == std::string_view::npos)) {
    // Refused before any attempt to reach a server: the URI or one of its options is invalid.
    sqlcode = ora::kServiceUnresolved;
  } else if (text.find("Connection refused") != std::string_view::npos ||
             text.find("No such file or directory") != std::string_view::npos) {
    sqlcode = ora::kNoListener;
  } else if (text.find("timeout expired") != std::string_view::npos) {
    sqlcode = ora::kConnectTimeout;
  } else if (text.find("No route to host") != std::string_view::npos ||
             text.find("Network is unreachable") != std::string_view::npos) {
    sqlcode = ora::kHostUnreachable;
  }
  reportWithMessage(sqlcode, postgresMessageLine(message), area);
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
    platform::SocketWait ready = platform::waitForSocket(
        PQsocket(connection), polling != PGRES_POLLING_READING, timeout > 0 ? timeout * 1000 : -1);
    if (ready == platform::SocketWait::kInterrupted) continue;
    if (ready == platform::SocketWait::kTimedOut) {
      *timedOut = true;
      return false;
    }
    polling = PQconnectPoll(connection);
  }
  return true;
}

// The statements that run in place of the catalogue's (SQLHlp/statement_catalogue.h). Their
// parameters are left untyped wherever a column gives the type, so that the tables of a database
// administrator work with their own column types (varchar or text, numeric or integer, timestamp
// of any precision). No text of the booking file is ever part of a statement's text.
constexpr DialectStatement kPostgresStatements[] = {
    {CatalogueId::kTranslateFunctionCode,
     "SELECT fcdnew FROM vkr131fcdueb WHERE fcdold = $1 LIMIT 2"},
    // The converted key (SQLHlp/emulating_session.h: convertInputs): $2 and $3 are the
    // employee-day's first moment and that of the next day, so that the key index leads to the
    // day's entries alone; $4 is the time as 'HH24:MI' writes it.
    {CatalogueId::kFindExistingBooking,
     "SELECT bchpnr FROM vkr321bch WHERE bchpnr = $1 AND bchvon >= $2 AND bchvon < $3 "
     "AND to_char(bchuhr, 'HH24:MI') = $4 AND bchfkt = $5::numeric LIMIT 2"},
    // $1 to $7 are :b0 to :b6, converted; $8 is systimestamp (convertInputs).
    {CatalogueId::kInsertBooking,
     "INSERT INTO vkr321bch (bchpnr, bchvon, bchuhr, bchfkt, bchfcd, bchtxt, bchsta, bchdat, "
     "bcherf, bchtrm, bchkst) VALUES ($1, $2, $3, $4, $5, NULL, 1, $8, 'QUOVARN', $6, $7)"},
};

// Sets the schema of the session when it exists: one row with search_path set to it, the schema's
// name and whether that is shorter than the name asked for, or no row. The name is compared as
// type name, which cuts it to PostgreSQL's longest identifier (63 bytes in the database's
// encoding, at a character's end) as the server cuts the name in a CREATE SCHEMA.
constexpr char kSwitchName[] = "tarvek_switch";
constexpr char kSwitchSql[] =
    "SELECT set_config('search_path', quote_ident(nspname), false), nspname::text, "
    "nspname::text <> $1::text FROM pg_namespace WHERE nspname = $1::text::name";

// Sends a text to the server as the insert sends its text values: the server converts the bytes
// from the client encoding into the database's, and fails as the insert would.
constexpr char kCheckTextName[] = "tarvek_check_text";
constexpr char kCheckTextSql[] = "SELECT $1::text IS NULL";

constexpr char kSavepoint[] = "SAVEPOINT tarvek";
constexpr char kReleaseSavepoint[] = "RELEASE SAVEPOINT tarvek";
constexpr char kRollbackToSavepoint[] = "ROLLBACK TO SAVEPOINT tarvek; RELEASE SAVEPOINT tarvek";

// A date as PostgreSQL reads it in every DateStyle: "YYYY-MM-DD HH:MM:SS". The year has five
// digits past 9999, where the duplicate check's range of 31.12.9999 ends (kDayEnd).
std::string dateText(const DateTime& date) {
  if (date.year > 9999) {
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", date.year, date.month, date.day,
                  date.hour, date.minute, date.second);
    return text;
  }
  char text[20];
  formatStoredDate(date, text);
  return std::string(text, 19);
}

// The parameters of one statement: each a text, or NULL.
class Parameters {
 public:
  void addNull() { texts_.emplace_back(std::nullopt); }
  void add(std::string text) { texts_.emplace_back(std::move(text)); }
  // A converted value (SQLHlp/emulating_session.h) as PostgreSQL reads it.
  void add(const BoundValue& value) {
    switch (value.kind) {
      case BoundValue::Kind::kNull:
        return addNull();
      case BoundValue::Kind::kText:
        if (value.text.empty()) return addNull();
        return add(std::string(value.text));
      case BoundValue::Kind::kNumber:
        return add(oracleNumberText(value.number));
      case BoundValue::Kind::kDate:
      case BoundValue::Kind::kDayStart:
      case BoundValue::Kind::kDayEnd:
        return add(dateText(value.date));
      case BoundValue::Kind::kTimestamp: {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%06ld", value.microseconds);
        return add(dateText(value.date) + fraction);
      }
    }
  }
  int count() const { return static_cast<int>(texts_.size()); }
  // The values as libpq takes them; valid until the next add.
  const char* const* values() {
    pointers_.clear();
    for (const std::optional<std::string>& text : texts_) {
      pointers_.push_back(text ? text->c_str() : nullptr);
    }
    return pointers_.data();
  }

 private:
  std::vector<std::optional<std::string>> texts_;
  std::vector<const char*> pointers_;
};

// Owns a PGresult.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// How long a statement's answer is watched for before the client goes to sleep on its socket.
// An answer from a server nearby takes tens of microseconds; a process that sleeps instead lets its
// processor idle, and on a virtual machine waking an idle processor can cost more than the answer
// itself (a loopback round trip on the build machine: 85 to 105 microseconds asleep, 30 to 35
// watching). Slow answers, such as a commit that waits for its disk, are waited for asleep after
// this.
constexpr std::chrono::microseconds kAnswerWatch{250};

// How much longer than the server's own time limits (statement_timeout, lock_timeout) the client
// waits for an answer before it gives the connection up: the server's limits answer first
// whenever the server still answers at all.
constexpr std::chrono::seconds kClientDeadlineGrace{5};

// The latest moment for the answers of one statement; expired once the client gave up.
struct AnswerDeadline {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  bool expired = false;
};

// Reads the answer of what was sent until PQgetResult can return without waiting: first watching
// the socket for kAnswerWatch, giving the processor away between looks, then asleep, at most until
// the deadline (when given). A server that has not answered by then is given up: the socket is
// shut down, so that the connection fails at once, and deadline->expired is set. Returns false
// when the connection failed; PQgetResult then reports why.
bool awaitAnswer(PGconn* connection, AnswerDeadline* deadline = nullptr) {
  const auto watchEnd = std::chrono::steady_clock::now() + kAnswerWatch;
  bool watching = true;
  while (PQisBusy(connection) == 1) {
    const auto now = std::chrono::steady_clock::now();
    if (watching && now >= watchEnd) watching = false;
    if (watching) {
      platform::yieldProcessor();
    } else {
      const int socket = PQsocket(connection);
      if (socket < 0) return false;
      int waitMs = -1;
      if (deadline != nullptr && deadline->at != std::chrono::steady_clock::time_point::max()) {
        if (now >= deadline->at) {
          deadline->expired = true;
          platform::shutDownSocket(socket);
        } else {
          waitMs = static_cast<int>(
              std::chrono::ceil<std::chrono::milliseconds>(deadline->at - now).count());
        }
      }
      if (!deadline || !deadline->expired) {
        if (platform::waitForReadable(socket, waitMs) == platform::SocketWait::kFailed) {
          return false;
        }
      }
    }
    if (PQconsumeInput(connection) != 1) return false;
  }
  return true;
}

bool succeeded(const PGresult* result) {
  ExecStatusType status = PQresultStatus(result);
  return result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

// Waits for the answer of what `send` sent and returns its result as PQexec would: the first that
// failed, else the last; nullptr when nothing could be sent.
template <typename Send>
Result exchange(PGconn* connection, Send send, AnswerDeadline* deadline = nullptr) {
  if (!send()) return nullptr;
  Result kept;
  bool keptFailed = false;
  while (true) {
    awaitAnswer(connection, deadline);
    Result next(PQgetResult(connection));
    if (next == nullptr) break;
    if (!keptFailed) {
      keptFailed = !succeeded(next.get());
      kept = std::move(next);
    }
    if (PQstatus(connection) == CONNECTION_BAD) break;
  }
  return kept;
}

Result exchange(PGconn* connection, const char* sql, AnswerDeadline* deadline = nullptr) {
  return exchange(
      connection, [&] { return PQsendQuery(connection, sql) == 1; }, deadline);
}

// The booking table's shape from the catalogue, in one query: the table as the booking statements
// find it (to_regclass through search_path), each column with NOT NULL and the declared length
// of a varchar or char, whether the server fills it when an insert leaves it out, and on every row
// the name of the first valid, non-partial unique index (primary keys and unique constraints have
// one) whose key columns, and the columns its expressions use, are all among the duplicate check's.
// No row: the catalogue shows no table.
constexpr char kDescribeBookingTableSql[] =
    "select a.attname::text, a.attnotnull,"
    " case when a.atttypid in ('varchar'::regtype, 'bpchar'::regtype) and a.atttypmod > 4"
    " then a.atttypmod - 4 else 0 end,"
    " a.atthasdef or a.attidentity <> '' or a.attgenerated <> '',"
    " (select min(i.indexrelid::regclass::text) from pg_index i"
    "   where i.indrelid = c.oid and i.indisunique and i.indisvalid and i.indpred is null"
    "   and not exists (select 1 from pg_attribute x where x.attrelid = c.oid and x.attnum > 0"
    "     and (x.attnum = any ((i.indkey::int2[])[0:i.indnkeyatts - 1])"
    "       or (i.indexprs is not null and x.attnum in (select d.refobjsubid from pg_depend d"
    "         where d.classid = 'pg_class'::regclass and d.objid = i.indexrelid"
    "         and d.refobjid = c.oid)))"
    "     and lower(x.attname) not in ('bchpnr', 'bchvon', 'bchuhr', 'bchfkt')))"
    " from pg_class c join pg_attribute a on a.attrelid = c.oid and a.attnum > 0"
    " and not a.attisdropped"
    " where c.oid = to_regclass('vkr321bch') order by a.attnum";

class PostgresSession final : public EmulatingSession {
 public:
  explicit PostgresSession(PGconn* connection)
      : EmulatingSession(kPostgresStatements, "PostgreSQL"), connection_(connection) {}
  ~PostgresSession() override { PQfinish(connection_); }
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  const char* backendName() const override { return "postgresql"; }

  void describeBookingTable(BookingTableShape& shape) override {
    shape = BookingTableShape();
    if (current_ == nullptr) {
      shape.detail = "no schema is current";
      return;
    }
    // A failed query would end an open transaction; the run asks between bookings, when none is.
    if (transactionOpen_) {
      shape.detail = "a transaction is open";
      return;
    }
    SqlCommArea area;
    if (!ready(nullptr, area)) {
      shape.detail = area.message;
      return;
    }
    settleAhead();
    Result result = exchange(connection_, kDescribeBookingTableSql, &deadline_);
    if (report(result.get(), area) != 0) {
      shape.detail = area.message;
      return;
    }
    const int rows = PQntuples(result.get());
    if (rows == 0) {
      shape.detail = "PostgreSQL: the catalogue shows no table vkr321bch in the schema";
      return;
    }
    shape.lengthsEnforced = true;
    for (int row = 0; row < rows; ++row) {
      BookingColumn column;
      column.name = PQgetvalue(result.get(), row, 0);
      column.notNull = PQgetvalue(result.get(), row, 1)[0] == 't';
      column.maxLength = std::strtoul(PQgetvalue(result.get(), row, 2), nullptr, 10);
      column.hasDefault = PQgetvalue(result.get(), row, 3)[0] == 't';
      shape.columns.push_back(std::move(column));
    }
    shape.key =
        PQgetisnull(result.get(), 0, 4) ? UniqueKeyAnswer::kHasNone : UniqueKeyAnswer::kHasKey;
    if (shape.key == UniqueKeyAnswer::kHasKey) shape.detail = PQgetvalue(result.get(), 0, 4);
  }

 private:
  bool ready(const CatalogueEntry*, SqlCommArea& area) override {
    // Every statement has its time limit, as the server keeps it, and the client gives the
    // connection up a little later (kClientDeadlineGrace) if no answer comes at all.
    deadline_.at = std::chrono::steady_clock::now() + timeLimit_ + kClientDeadlineGrace;
    if (PQstatus(connection_) != CONNECTION_BAD) return true;
    reportLost(area);
    return false;
  }

  // Oracle's normal form becomes PostgreSQL's (postgresSchemaName); whether the schema exists is
  // seen at the switch.
  int32_t schemaNameFor(const std::string& oracleName, std::string* name) override {
    *name = postgresSchemaName(oracleName);
    return ora::kSuccess;
  }

  bool hasCurrentSchema() const override { return current_ != nullptr; }

  // The statement prepared in the current schema, once (a round trip the first time only): the
  // server resolves its table and columns then.
  bool resolveStatic(const DialectStatement& known, SqlCommArea& area) override {
    return preparedStatement(known, area) != nullptr;
  }

  void runStatic(const CatalogueEntry&, const DialectStatement& known, const BoundInputs& inputs,
                 const SqlStatement& statement, SqlCommArea& area) override {
    Parameters parameters;
    for (std::size_t i = 0; i < inputs.count; ++i) parameters.add(inputs.values[i]);
    const std::string* name = preparedStatement(known, area);
    if (name == nullptr) return;
    if (known.catalogueId == CatalogueId::kInsertBooking) {
      Result result = runProtected(*name, parameters, /*write=*/true);
      report(result.get(), area);
    } else {
      selectInto(*name, parameters, statement, area);
    }
  }

  // Per schema: the names of its prepared statements, empty until prepared.
  struct SchemaStatements {
    std::size_t number = 0;  // in the order of first use, for the names
    std::string names[kCatalogueIdCount];
  };

  void reportLost(SqlCommArea& area) {
    if (deadline_.expired) {
      // Reported once, for the statement that met the deadline; later ones find no connection.
      deadline_.expired = false;
      setSqlError(area, ora::kCallTimedOut,
                  "%s (PostgreSQL: no answer from the server within %lld s; the connection is "
                  "given up)",
                  errorText(ora::kCallTimedOut),
                  static_cast<long long>((timeLimit_ + kClientDeadlineGrace).count()));
      return;
    }
    reportWithMessage(ora::kNotConnected, postgresMessageLine(PQerrorMessage(connection_)), area);
  }

  // The one place where the outcome of a statement on the server becomes a sqlcode. Returns the
  // sqlcode (0 for a result that succeeded) and leaves it with its message in area.
  int32_t report(const PGresult* result, SqlCommArea& area) {
    if (succeeded(result)) return 0;
    if (PQstatus(connection_) == CONNECTION_BAD) {
      reportLost(area);
      return area.sqlcode;
    }
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* message =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    reportWithMessage(
        sqlcodeOfSqlState(state != nullptr ? state : ""),
        postgresMessageLine(message != nullptr ? message : PQerrorMessage(connection_)), area);
    return area.sqlcode;
  }

  // Runs one step (a statement prepared as `name`, or a PQprepare of sql when sql is given) so
  // that a failure rolls back only itself, as on Oracle: in an open transaction under a savepoint;
  // a write outside one opens the transaction with BEGIN, and a failed first write rolls it back.
  // Reads outside a transaction run on their own. The wrapping travels in one pipeline with the
  // step: one round trip. Returns the step's result (nullptr when the connection is lost).
  Result runProtected(const std::string& name, Parameters& parameters, bool write,
                      const char* sql = nullptr) {
    settleAhead();
    const bool wrapped = transactionOpen_ || write;
    if (!wrapped) {
      return exchange(
          connection_,
          [&] {
            int sent = sql != nullptr
                           ? PQsendPrepare(connection_, name.c_str(), sql, 0, nullptr)
                           : PQsendQueryPrepared(connection_, name.c_str(), parameters.count(),
                                                 parameters.values(), nullptr, nullptr, 0);
            return sent == 1;
          },
          &deadline_);
    }
    const bool beginsTransaction = !transactionOpen_;
    if (PQenterPipelineMode(connection_) != 1) return nullptr;
    bool sent = PQsendQueryParams(connection_, beginsTransaction ? "BEGIN" : kSavepoint, 0, nullptr,
                                  nullptr, nullptr, nullptr, 0) == 1;
    sent = sent &&
           (sql != nullptr ? PQsendPrepare(connection_, name.c_str(), sql, 0, nullptr)
                           : PQsendQueryPrepared(connection_, name.c_str(), parameters.count(),
                                                 parameters.values(), nullptr, nullptr, 0)) == 1;
    if (!beginsTransaction) {
      sent = sent && PQsendQueryParams(connection_, kReleaseSavepoint, 0, nullptr, nullptr, nullptr,
                                       nullptr, 0) == 1;
    }
    sent = sent && PQpipelineSync(connection_) == 1;
    std::vector<Result> results;
    if (sent) results = pipelineResults();
    PQexitPipelineMode(connection_);
    if (!sent || results.size() < 2 || PQstatus(connection_) == CONNECTION_BAD) {
      return results.size() >= 2 && !succeeded(results[1].get()) ? std::move(results[1]) : nullptr;
    }
    Result& step = succeeded(results[0].get()) ? results[1] : results[0];
    if (!succeeded(step.get())) {
      Result undone =
          exchange(connection_, beginsTransaction ? "ROLLBACK" : kRollbackToSavepoint, &deadline_);
      if (beginsTransaction) transactionOpen_ = false;
    } else if (beginsTransaction) {
      transactionOpen_ = true;
    }
    return std::move(step);
  }

  // The results of the queries of one pipeline, up to its sync, in order. Stops early when the
  // connection is lost.
  std::vector<Result> pipelineResults() {
    std::vector<Result> results;
    int emptyInARow = 0;
    while (true) {
      awaitAnswer(connection_, &deadline_);
      PGresult* result = PQgetResult(connection_);
      if (result == nullptr) {
        // One empty answer ends each query's results; two in a row mean nothing more comes.
        if (PQstatus(connection_) == CONNECTION_BAD || ++emptyInARow > 1) break;
        continue;
      }
      emptyInARow = 0;
      if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
        PQclear(result);
        break;
      }
      results.emplace_back(result);
    }
    return results;
  }

  // The name of known's statement prepared in the current schema, prepared on first use; nullptr
  // with the error in area.
  const std::string* preparedStatement(const DialectStatement& known, SqlCommArea& area) {
    std::string& name = current_->names[static_cast<int>(known.catalogueId)];
    if (!name.empty()) return &name;
    std::string candidate = "tarvek_" + std::to_string(current_->number) + "_" +
                            std::to_string(static_cast<int>(known.catalogueId));
    Parameters none;
    Result result = runProtected(candidate, none, /*write=*/false, known.text);
    if (report(result.get(), area) != 0) return nullptr;
    name = std::move(candidate);
    return &name;
  }

  void selectInto(const std::string& name, Parameters& parameters, const SqlStatement& statement,
                  SqlCommArea& area) {
    Result result = runProtected(name, parameters, /*write=*/false);
    storeSelected(result.get(), statement, area);
  }

  // The single row of a SELECT ... INTO, or the failure, into statement's output and area.
  void storeSelected(const PGresult* result, const SqlStatement& statement, SqlCommArea& area) {
    if (report(result, area) != 0) return;
    const int rows = PQntuples(result);
    const bool isNull = rows == 0 || PQgetisnull(result, 0, 0);
    std::string_view value;
    if (!isNull) {
      value = std::string_view(PQgetvalue(result, 0, 0),
                               static_cast<std::size_t>(PQgetlength(result, 0, 0)));
    }
    storeSingleRow(static_cast<std::size_t>(std::min(rows, 2)), isNull ? nullptr : &value,
                   statement.variables[0], area);
  }

 public:
  // Statements that travel together go in one pipeline, so that the server answers them in one
  // round trip: a booking's lookups with the schema switch ahead of them, each in a sync of its
  // own, so that the failure of one leaves the others as they would be alone; an insert with its
  // commit, in one transaction. A statement not prepared yet in its schema is prepared in the same
  // pipeline. Anything else runs one statement after the other.
  bool sendsTogether() const override { return true; }
  void runTogether(const SqlStatement* statements, SqlCommArea* areas, std::size_t count,
                   std::size_t gate) override {
    const bool switchFirst = count >= 2 && statements[0].kind == StatementKind::Prepare &&
                             statements[1].kind == StatementKind::Execute && gate == 1;
    const std::size_t first = switchFirst ? 2 : 0;
    const bool lookups =
        count > first && !transactionOpen_ &&
        std::all_of(statements + first, statements + count, [](const SqlStatement& statement) {
          return statement.kind == StatementKind::SelectInto;
        });
    if (lookups) return lookUpTogether(statements, areas, count, switchFirst);
    if (count == 2 && statements[0].kind == StatementKind::Insert &&
        statements[1].kind == StatementKind::Commit && gate == 0 && !transactionOpen_) {
      return insertAndCommit(statements[0], areas[0], areas[1]);
    }
    DatabaseSession::runTogether(statements, areas, count, gate);
  }

 private:
  // One sync group of a pipeline: what it sends, and what it makes of its results.
  struct PipelineStep {
    std::function<bool()> send;  // its messages but the sync; false when they could not be sent
    std::function<void(std::vector<Result>&)> receive;  // its results, up to its sync
  };

  // Sends the steps in one pipeline, each followed by a sync, and hands each step its results, in
  // order: one round trip for all. A step whose results did not come gets none.
  void runPipeline(std::vector<PipelineStep>& steps) {
    settleAhead();
    bool sent = PQenterPipelineMode(connection_) == 1;
    for (PipelineStep& step : steps) sent = sent && step.send() && PQpipelineSync(connection_) == 1;
    for (PipelineStep& step : steps) {
      std::vector<Result> results;
      if (sent) results = pipelineResults();
      step.receive(results);
    }
    PQexitPipelineMode(connection_);
  }

  // The result that stands for a step's results, as PQexec gives one: the first that failed, else
  // the last; nullptr when none came.
  static const PGresult* answerOf(const std::vector<Result>& results, std::size_t from = 0,
                                  std::size_t to = SIZE_MAX) {
    const PGresult* answer = nullptr;
    for (std::size_t i = from; i < results.size() && i < to; ++i) {
      answer = results[i].get();
      if (!succeeded(answer)) break;
    }
    return answer;
  }

  // The name under which the statement known runs in schema (nullptr: a schema not known yet),
  // and whether it must be prepared first under that name.
  struct StatementName {
    std::string name;
    bool prepare;
  };
  StatementName statementName(const SchemaStatements* schema, const DialectStatement& known) {
    const int id = static_cast<int>(known.catalogueId);
    if (schema == nullptr) {
      // Prepared under a name of its own, kept only if the switch reaches a schema.
      return {"tarvek_n" + std::to_string(++unnamed_) + "_" + std::to_string(id), true};
    }
    if (!schema->names[id].empty()) return {schema->names[id], false};
    return {"tarvek_" + std::to_string(schema->number) + "_" + std::to_string(id), true};
  }

  // The switch (when it leads), the translation and the duplicate check in one round trip.
  void lookUpTogether(const SqlStatement* statements, SqlCommArea* areas, std::size_t count,
                      bool switchFirst) {
    std::vector<PipelineStep> steps;
    std::size_t first = 0;
    const std::string* schemaName = nullptr;
    const SchemaStatements* target = current_;
    Parameters switchParameters;
    bool switched = true;
    if (switchFirst) {
      run(statements[0], areas[0]);  // the PREPARE: parsed here
      first = 2;
      if (ready(nullptr, areas[1])) schemaName = schemaToSwitchTo(statements[1], areas[1]);
      if (schemaName == nullptr || !switchPrepared_ || refusedSwitches_.count(*schemaName) != 0) {
        // Without the switch's own statement prepared, or to a schema that was refused before
        // (each booking of a schema that does not exist asks again), the switch goes alone.
        if (schemaName != nullptr) switchTo(*schemaName, areas[1]);
        if (areas[1].sqlcode != 0) {
          for (std::size_t later = 2; later < count; ++later) areas[later] = areas[1];
          return;
        }
        switchFirst = false;
        target = current_;
      } else {
        auto known = schemasByName_.find(*schemaName);
        target = known != schemasByName_.end() ? known->second : nullptr;
        switchParameters.add(*schemaName);
        steps.push_back({[&] {
                           return PQsendQueryPrepared(
                                      connection_, kSwitchName, switchParameters.count(),
                                      switchParameters.values(), nullptr, nullptr, 0) == 1;
                         },
                         [&](std::vector<Result>& results) {
                           takeSwitch(answerOf(results), *schemaName, areas[1]);
                           switched = areas[1].sqlcode == 0;
                         }});
      }
    }
    struct Query {
      std::size_t index;
      int id;
      StatementName name;
      Parameters parameters;
      const char* text;
      int32_t unconverted;  // the conversion's outcome (BoundInputs::outcome): 0, or only prepared
    };
    std::vector<Query> queries;
    queries.reserve(count);
    for (std::size_t i = first; i < count; ++i) {
      const DialectStatement* known = nullptr;
      BoundInputs inputs;
      if (!readyStatic(statements[i], areas[i], &known, &inputs)) continue;
      Query query{i,
                  static_cast<int>(known->catalogueId),
                  statementName(target, *known),
                  Parameters(),
                  known->text,
                  inputs.outcome};
      // A value that does not convert in a statement prepared already is answered here, without a
      // round trip; one not prepared yet is prepared alone first (valuesBind).
      if (inputs.outcome != 0 && !query.name.prepare) {
        valuesBind(inputs, areas[i]);
        continue;
      }
      for (std::size_t v = 0; v < inputs.count; ++v) query.parameters.add(inputs.values[v]);
      queries.push_back(std::move(query));
    }
    for (Query& query : queries) {
      steps.push_back(
          {[&] {
             return (!query.name.prepare || PQsendPrepare(connection_, query.name.name.c_str(),
                                                          query.text, 0, nullptr) == 1) &&
                    (query.unconverted != 0 ||
                     PQsendQueryPrepared(connection_, query.name.name.c_str(),
                                         query.parameters.count(), query.parameters.values(),
                                         nullptr, nullptr, 0) == 1);
           },
           [&](std::vector<Result>& results) {
             // A statement prepared here belongs to the schema the switch reached.
             if (query.name.prepare && switched && current_ != nullptr && !results.empty() &&
                 succeeded(results[0].get()) && current_->names[query.id].empty()) {
               current_->names[query.id] = query.name.name;
             }
             SqlCommArea& area = areas[query.index];
             if (query.unconverted == 0) {
               return storeSelected(answerOf(results), statements[query.index], area);
             }
             if (report(answerOf(results), area) != 0) return;
             BoundInputs unconverted;
             unconverted.outcome = query.unconverted;
             valuesBind(unconverted, area);
           }});
    }
    runPipeline(steps);
    if (switchFirst && !switched) {
      for (std::size_t later = 2; later < count; ++later) areas[later] = areas[1];
    }
  }

  // The insert and its commit in one round trip: BEGIN, the insert (prepared first when it is not
  // yet) and COMMIT in one pipeline. A failed insert leaves the transaction failed at the sync,
  // and it is rolled back; the commit's area then holds the insert's failure.
  void insertAndCommit(const SqlStatement& insert, SqlCommArea& inserted, SqlCommArea& committed) {
    const DialectStatement* known = nullptr;
    BoundInputs inputs;
    if (!readyStatic(insert, inserted, &known, &inputs)) {
      committed = inserted;
      return;
    }
    if (inputs.outcome != 0) {
      // A value that does not convert: the statement is resolved first, alone.
      if (resolveStatic(*known, inserted)) valuesBind(inputs, inserted);
      committed = inserted;
      return;
    }
    Parameters parameters;
    for (std::size_t i = 0; i < inputs.count; ++i) parameters.add(inputs.values[i]);
    const int id = static_cast<int>(known->catalogueId);
    const StatementName name = statementName(current_, *known);
    std::vector<PipelineStep> steps;
    steps.push_back({[&] {
                       return PQsendQueryParams(connection_, "BEGIN", 0, nullptr, nullptr, nullptr,
                                                nullptr, 0) == 1 &&
                              (!name.prepare || PQsendPrepare(connection_, name.name.c_str(),
                                                              known->text, 0, nullptr) == 1) &&
                              PQsendQueryPrepared(connection_, name.name.c_str(),
                                                  parameters.count(), parameters.values(), nullptr,
                                                  nullptr, 0) == 1 &&
                              PQsendQueryParams(connection_, "COMMIT", 0, nullptr, nullptr, nullptr,
                                                nullptr, 0) == 1;
                     },
                     [&](std::vector<Result>& results) {
                       takeInsertAndCommit(results, name, id, inserted, committed);
                     }});
    runPipeline(steps);
    endFailedInsert(inserted);
  }

  // The answers of BEGIN, the insert (prepared first as name when name.prepare) and COMMIT, sent
  // in one sync, into inserted and committed as insertAndCommit gives them.
  void takeInsertAndCommit(const std::vector<Result>& results, const StatementName& name, int id,
                           SqlCommArea& inserted, SqlCommArea& committed) {
    const std::size_t insertAt = name.prepare ? 2 : 1;
    if (name.prepare && results.size() > 1 && succeeded(results[0].get()) &&
        succeeded(results[1].get())) {
      current_->names[id] = name.name;
    }
    // BEGIN's failure and the preparing's are the insert's, as when they travel alone.
    const PGresult* step = results.size() > insertAt ? answerOf(results, 0, insertAt + 1) : nullptr;
    if (!succeeded(step)) {
      report(step, inserted);
      committed = inserted;
      return;
    }
    const PGresult* commitResult =
        results.size() > insertAt + 1 ? results[insertAt + 1].get() : nullptr;
    if (report(commitResult, committed) != 0) return;
    // A transaction that failed is ended by COMMIT as a rollback, without an error.
    if (std::strcmp(PQcmdStatus(const_cast<PGresult*>(commitResult)), "ROLLBACK") == 0) {
      reportWithMessage(ora::kBackendFailure, "the transaction was rolled back", committed);
    }
  }

  // A failed insert leaves the transaction that BEGIN opened failed at the sync: it is rolled back,
  // once what was sent ahead is read.
  void endFailedInsert(const SqlCommArea& inserted) {
    if (inserted.sqlcode == 0 || PQstatus(connection_) == CONNECTION_BAD) return;
    settleAhead();
    if (PQstatus(connection_) != CONNECTION_BAD &&
        PQtransactionStatus(connection_) != PQTRANS_IDLE) {
      Result undone = exchange(connection_, "ROLLBACK", &deadline_);
    }
  }

 public:
  // Sends ahead, in a pipeline that stays open between the calls, a booking's lookups (each
  // query prepared in the current schema already, in one sync: a query after one that failed on
  // the server runs again alone when received) or an insert with BEGIN and COMMIT in one sync, as
  // insertAndCommit sends them. The server runs them in the order sent, after what was sent
  // before; any other statement reads what was sent ahead first (settleAhead).
  bool sendAhead(const SqlStatement* statements, std::size_t count) override {
    if (count == 0 || transactionOpen_ || current_ == nullptr ||
        PQstatus(connection_) == CONNECTION_BAD) {
      return false;
    }
    AheadGroup group;
    group.insert = count == 2 && statements[0].kind == StatementKind::Insert &&
                   statements[1].kind == StatementKind::Commit;
    const std::size_t queries = group.insert ? 1 : count;
    std::vector<Parameters> parameters(queries);
    std::vector<const char*> texts(queries);
    for (std::size_t i = 0; i < queries; ++i) {
      if (!group.insert && statements[i].kind != StatementKind::SelectInto) return false;
      SqlCommArea scratch;
      const DialectStatement* known = nullptr;
      BoundInputs inputs;
      if (!readyStatic(statements[i], scratch, &known, &inputs) || inputs.outcome != 0) {
        return false;
      }
      StatementName name = statementName(current_, *known);
      if (name.prepare && !group.insert) return false;
      for (std::size_t v = 0; v < inputs.count; ++v) parameters[i].add(inputs.values[v]);
      group.names.push_back(std::move(name));
      group.id = static_cast<int>(known->catalogueId);
      texts[i] = known->text;
    }
    if (!aheadPipeline_) {
      if (PQenterPipelineMode(connection_) != 1) return false;
      aheadPipeline_ = true;
    }
    group.statements.assign(statements, statements + count);
    auto execute = [&](std::size_t i) {
      return PQsendQueryPrepared(connection_, group.names[i].name.c_str(), parameters[i].count(),
                                 parameters[i].values(), nullptr, nullptr, 0) == 1;
    };
    auto command = [&](const char* sql) {
      return PQsendQueryParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    bool sent = true;
    if (group.insert) {
      sent = command("BEGIN") &&
             (!group.names[0].prepare ||
              PQsendPrepare(connection_, group.names[0].name.c_str(), texts[0], 0, nullptr) == 1) &&
             execute(0) && command("COMMIT");
    } else {
      for (std::size_t i = 0; i < queries && sent; ++i) sent = execute(i);
    }
    group.sent = sent && PQpipelineSync(connection_) == 1;
    ahead_.push_back(std::move(group));
    return true;
  }

  bool receiveAhead(SqlCommArea* areas, std::size_t count) override {
    dropForgottenAhead();
    if (ahead_.empty()) {
      for (std::size_t i = 0; areas != nullptr && i < count; ++i) {
        reportWithMessage(ora::kBackendFailure, "nothing was sent ahead", areas[i]);
      }
      return false;
    }
    bool waited = false;
    if (aheadRead_ == 0) {
      waited = PQconsumeInput(connection_) != 1 || PQisBusy(connection_) == 1;
      readNextAhead();
    }
    AheadGroup group = std::move(ahead_.front());
    ahead_.pop_front();
    --aheadRead_;
    if (areas == nullptr) return waited;
    if (group.insert) {
      if (count < 2) return waited;
      takeInsertAndCommit(group.results, group.names[0], group.id, areas[0], areas[1]);
      endFailedInsert(areas[0]);
      return waited;
    }
    for (std::size_t i = 0; i < count && i < group.statements.size(); ++i) {
      const PGresult* result = i < group.results.size() ? group.results[i].get() : nullptr;
      if (result != nullptr && PQresultStatus(result) == PGRES_PIPELINE_ABORTED) {
        // Not run, as a query after one that failed: it runs now, alone, as it would have.
        settleAhead();
        run(group.statements[i], areas[i]);
        continue;
      }
      storeSelected(result, group.statements[i], areas[i]);
    }
    return waited;
  }

  void forgetAhead() override {
    for (AheadGroup& group : ahead_) {
      group.forgotten = true;
      group.statements.clear();
    }
  }

 private:
  // A group sent ahead (sendAhead), with the results of its sync once they are read.
  struct AheadGroup {
    bool insert = false;     // BEGIN, the insert and COMMIT; otherwise single-row queries
    bool sent = false;       // every message and the sync went out
    bool forgotten = false;  // forgetAhead: read and dropped
    std::vector<SqlStatement> statements;
    std::vector<StatementName> names;  // of each query, or of the insert
    int id = 0;                        // the insert's catalogue id
    std::vector<Result> results;       // once read
  };

  // Reads the results of the oldest group sent ahead whose results are not read yet, within the
  // time limit; leaves the pipeline once every group is read.
  void readNextAhead() {
    AheadGroup& group = ahead_[aheadRead_++];
    if (group.sent) {
      deadline_.at = std::chrono::steady_clock::now() + timeLimit_ + kClientDeadlineGrace;
      group.results = pipelineResults();
    }
    if (group.forgotten) group.results.clear();
    if (aheadRead_ == ahead_.size() && aheadPipeline_) {
      PQexitPipelineMode(connection_);
      aheadPipeline_ = false;
    }
  }

  // Reads and drops the forgotten groups at the front.
  void dropForgottenAhead() {
    while (!ahead_.empty() && ahead_.front().forgotten) {
      if (aheadRead_ == 0) readNextAhead();
      ahead_.pop_front();
      --aheadRead_;
    }
  }

  // Reads everything sent ahead, keeping the answers for receiveAhead, so that the session can run
  // another statement.
  void settleAhead() {
    while (aheadRead_ < ahead_.size()) readNextAhead();
    dropForgottenAhead();
  }

  void switchTo(const std::string& schemaName, SqlCommArea& area) override {
    Parameters none;
    if (!switchPrepared_) {
      Result prepared = runProtected(kSwitchName, none, /*write=*/false, kSwitchSql);
      if (report(prepared.get(), area) != 0) return;
      switchPrepared_ = true;
    }
    Parameters name;
    name.add(schemaName);
    Result result = runProtected(kSwitchName, name, /*write=*/false);
    takeSwitch(result.get(), schemaName, area);
  }

  // The schema statement's answer for schemaName: the schema becomes the current one, or the
  // failure is in area.
  void takeSwitch(const PGresult* result, const std::string& schemaName, SqlCommArea& area) {
    if (report(result, area) != 0) return;
    if (PQntuples(result) == 0) {
      refusedSwitches_.insert(schemaName);
      setSqlError(area, ora::kSchemaMissing,
                  "%s (PostgreSQL: no schema \"%.300s\" in the database)",
                  errorText(ora::kSchemaMissing), schemaName.c_str());
      return;
    }
    // The name as the server holds it (perhaps cut to its longest identifier).
    const std::string serverName = PQgetvalue(result, 0, 0);
    auto [schema, added] = schemas_.try_emplace(serverName);
    if (added) schema->second.number = schemas_.size();
    current_ = &schema->second;
    schemasByName_[schemaName] = current_;
    refusedSwitches_.erase(schemaName);
    held_.name = PQgetvalue(result, 0, 1);
    held_.note.clear();
    if (std::strcmp(PQgetvalue(result, 0, 2), "t") == 0) {
      held_.note = "is cut to the " + std::to_string(kPostgresMaxNameBytes) +
                   " bytes that PostgreSQL keeps of a name: " + held_.name;
    }
  }

  HeldSchema currentSchema() const override { return current_ != nullptr ? held_ : HeldSchema{}; }

  int32_t checkText(std::string_view text, SqlCommArea& area) override {
    // Every encoding that PostgreSQL stores has the ASCII characters as they are.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      return 0;
    }
    if (!ready(nullptr, area)) return area.sqlcode;
    Parameters none;
    if (!checkTextPrepared_) {
      Result prepared = runProtected(kCheckTextName, none, /*write=*/false, kCheckTextSql);
      if (report(prepared.get(), area) != 0) return area.sqlcode;
      checkTextPrepared_ = true;
    }
    Parameters value;
    value.add(std::string(text));
    Result result = runProtected(kCheckTextName, value, /*write=*/false);
    return report(result.get(), area);
  }

  void commit(SqlCommArea& area) override {
    if (!transactionOpen_) return;
    settleAhead();
    Result result = exchange(connection_, "COMMIT", &deadline_);
    transactionOpen_ = false;
    if (report(result.get(), area) != 0) return;
    // A transaction that failed is ended by COMMIT as a rollback, without an error. The savepoints
    // keep that from happening; should it happen all the same, it is no success.
    if (std::strcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0) {
      reportWithMessage(ora::kBackendFailure, "the transaction was rolled back", area);
    }
  }

  PGconn* connection_;
  std::chrono::seconds timeLimit_{statementTimeLimitSeconds()};
  AnswerDeadline deadline_;
  bool switchPrepared_ = false;
  bool checkTextPrepared_ = false;
  HeldSchema held_;  // the schema of the last successful switch, as the server holds it
  bool transactionOpen_ = false;
  std::map<std::string, SchemaStatements> schemas_;         // by the server's schema name
  std::map<std::string, SchemaStatements*> schemasByName_;  // by the name a switch asked for
  std::set<std::string> refusedSwitches_;                   // names a switch found no schema for
  std::size_t unnamed_ = 0;              // statements prepared before their schema was known
  std::deque<AheadGroup> ahead_;         // sent ahead and not received, oldest first
  std::size_t aheadRead_ = 0;            // of them, those at the front whose results are read
  bool aheadPipeline_ = false;           // the pipeline that groups sent ahead travel in is open
  SchemaStatements* current_ = nullptr;  // the schema of the last successful switch
};

std::unique_ptr<DatabaseSession> openPostgresSession(const ConnectTarget& target,
                                                     SqlCommArea& area) {
  // Later parameters override earlier ones, and the URI's own ones override those before it: a
  // timeout and a name for the URI to change, then the login, password and encoding of the run.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", "user",
                            "password",        "client_encoding",           nullptr};
  const char* values[] = {
      "30",      "tarVek", target.service.c_str(), target.login.c_str(), target.password.c_str(),
      "WIN1252", nullptr};
  PGconn* connection = PQconnectStartParams(keywords, values, 1);
  bool timedOut = false;
  bool atStart = connection == nullptr || PQstatus(connection) == CONNECTION_BAD;
  if (!atStart) {
    // Verbose errors carry the SQLSTATE of a refusal, which tells a wrong password from a missing
    // database whatever the language of the server's messages.
    PQsetErrorVerbosity(connection, PQERRORS_VERBOSE);
    if (completeConnection(connection, &timedOut)) {
      PQsetErrorVerbosity(connection, PQERRORS_DEFAULT);
      // libpq keeps the password in the connection to connect again, which this backend never
      // does; it is cleared there too. (The password of the SCRAM exchange stays in libpq's
      // state of the connection, out of reach, until the connection closes.)
      if (char* kept = PQpass(connection)) platform::wipeSecret(kept, std::strlen(kept));
      // Every statement's time limit, as the server keeps it: the statement as a whole, and a
      // lock waited for.
      const int limitSeconds = statementTimeLimitSeconds();
      std::string limits = "SET statement_timeout = " + std::to_string(limitSeconds * 1000) +
                           "; SET lock_timeout = " + std::to_string(limitSeconds * 1000);
      // A session that must change nothing has the server refuse every write.
      if (target.readOnly) limits += "; SET default_transaction_read_only = on";
      AnswerDeadline deadline;
      deadline.at = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds) +
                    kClientDeadlineGrace;
      Result set = exchange(connection, limits.c_str(), &deadline);
      if (!succeeded(set.get())) {
        reportRefusal(connection, false, area);
        PQfinish(connection);
        return nullptr;
      }
      return std::make_unique<PostgresSession>(connection);
    }
  }
  if (timedOut) {
    reportWithMessage(ora::kConnectTimeout, "timeout expired", area);
  } else {
    reportRefusal(connection, atStart, area);
  }
  PQfinish(connection);
  return nullptr;
}

// A schema name for init-db: as the schema statement reads it, and no longer than PostgreSQL keeps
// a name (-972), since the server would cut two long names to one schema.
int32_t parseCreatableSchemaName(std::string_view text, std::string* name) {
  int32_t parsed = parseSchemaIdentifier(text, name);
  if (parsed == ora::kSuccess && postgresSchemaName(*name).size() > kPostgresMaxNameBytes) {
    return ora::kIdentifierTooLong;
  }
  return parsed;
}

}  // namespace

extern const Backend kPostgresBackend = {{"postgresql://", "postgres://"},
                                         "postgresql",
                                         openPostgresSession,
                                         parseCreatableSchemaName,
                                         createPostgresSchemas,
                                         true,
                                         nullptr};
