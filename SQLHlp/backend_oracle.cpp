// The Oracle backend: every NET8 value that is neither "sqlite:" nor a PostgreSQL URI is an Oracle
// Net service name (a tnsnames alias or an EZConnect host:port/service), reached through the
// Oracle Call Interface of the client library that SQLHlp/oci_api.h loads at run time.
//
// Oracle is the dialect of the statements, so nothing is translated, but a statement goes to the
// server in the form that the call interface takes, derived from the statement catalogue in one
// place (SQLHlp/statement_catalogue.h: clientStatement): a single-row query without its INTO list,
// which belongs to the host program ("select FcdNew from Vkr131FcdUeb where FcdOld=:b1"), its
// outputs defined by their position in the select list, 1 first; every input bound by the name of
// its placeholder in the text (":b1"), so that no numbering can put a value on another placeholder.
// The insert and the schema statement go as they are. A static statement that is not in the
// catalogue is not sent (-900). The host variables are NUL-terminated strings (SQLT_STR) of the
// variable's capacity, NUL included, with the indicator where one is passed. A single-row query
// runs with exact fetch of one row: a second row gives ORA-01422, no row 1403.
//
// One session (OCILogon2 with the statement cache), one statement handle per static statement,
// prepared at its first use and reused; the dynamic statement is prepared again at each PREPARE.
// Transactions are Oracle's own and end only with an explicit COMMIT; closing the session rolls
// back what was not committed, as the end of the process would, and releases every handle.
//
// The client environment is created with the client character set WE8MSWIN1252, the bytes of the
// booking file, unless NLS_LANG names a character set: then the client takes NLS_LANG's.
//
// sqlcode of each statement: 0 on success (also with a warning from the client), 1403 for no row,
// and otherwise the ORA number of OCIErrorGet, negated and unchanged (a lost connection reports
// what Oracle reports: -3113, -3114, -3135 ...). An output longer than its buffer is cut to fit
// with sqlwarn[1] set: 0 with an indicator (which gets the full length), -1406 without one.
// Besides those:
//   CONNECT  -20001 no client library could be loaded (the message names every file tried and
//            what to install); -1019 the client environment could not be created
//   PREPARE  the refusals of parseSchemaStatement() (-900, -911, -922, -972, -1740, -1741): a
//            text that is not the schema statement with one identifier is not sent
//   EXECUTE  the error of a failed PREPARE again; -1003 EXECUTE without PREPARE
//   booking statements
//            -900 a text that is not the catalogue's (nothing is sent); -1008 host variables that
//            do not fit the catalogue's entry
//   any      -3156 a call that got no answer within the time limit (statementTimeLimitSeconds,
//            the client's call timeout; a client before 18c has none and says so once on
//            standard error); -20000 an OCI call that failed without an error record; -4030 out of
//            memory in the backend (SQLHlp/database_session.h)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/oci_api.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_dictionary.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlcode.h"
#include "SQLHlp/statement_catalogue.h"
#include "platform/platform.h"

namespace {

using oci::OciApi;
using oci::OraText;
using oci::sb4;
using oci::sword;
using oci::ub4;

// Column-level return codes of a fetch: the ORA numbers of the two fetch errors, not negated.
constexpr oci::ub2 kColumnNull = -ora::kNullFetched;
constexpr oci::ub2 kColumnTruncated = -ora::kValueTruncated;

const OraText* oraText(const char* text) { return reinterpret_cast<const OraText*>(text); }

// The client character set for the environment: 0 (take NLS_LANG's) when NLS_LANG names one after
// its '.', else WE8MSWIN1252.
oci::ub2 clientCharset() {
  const char* nlsLang = std::getenv("NLS_LANG");
  const char* dot = nlsLang != nullptr ? std::strchr(nlsLang, '.') : nullptr;
  if (dot != nullptr && dot[1] != '\0') return 0;
  return oci::kCharsetWe8MsWin1252;
}

// The refusal for a client that cannot be loaded: the loader's reason for the file that
// TARVEK_OCI_LIBRARY names (the one meant to load), the files tried, the reason for the last one,
// and what to install.
void reportClientMissing(const oci::LoadFailure& failure, SqlCommArea& area) {
  std::string named;
  const char* variable = std::getenv("TARVEK_OCI_LIBRARY");
  if (variable != nullptr && variable[0] != '\0' && failure.attempts.size() > 1) {
    named = "TARVEK_OCI_LIBRARY's file: " + failure.attempts.front().reason + "; ";
  }
  std::string lastReason =
      failure.attempts.empty() ? "nothing to try" : failure.attempts.back().reason;
  setConnectRefusal(area, ora::kClientMissing,
                    "ORA-20001: no Oracle client library could be loaded (" + named + "tried " +
                        oci::searchedFiles() + "; the last: " + lastReason +
                        "); install the Oracle Instant Client and name its folder in " +
                        oci::librarySearchVariable() +
                        " or ORACLE_HOME, or its library in TARVEK_OCI_LIBRARY");
}

// A statement handle prepared from a text, or the error of its preparation.
struct PreparedStatement {
  std::string text;
  oci::OCIStmt* handle = nullptr;
  int32_t error = 0;
  std::string message;
};

class OracleSession final : public DatabaseSession {
 public:
  explicit OracleSession(const OciApi& api) : api_(api) {}

  OracleSession(const OracleSession&) = delete;
  OracleSession& operator=(const OracleSession&) = delete;

  // Releases every statement, rolls back what was not committed, logs off and frees the handles.
  ~OracleSession() override {
    for (auto& [id, statement] : statements_) release(statement);
    for (auto& [id, statement] : dynamic_) release(statement);
    if (service_ != nullptr) {
      api_.transRollback(service_, error_, oci::kDefault);
      api_.logoff(service_, error_);
    }
    if (error_ != nullptr) api_.handleFree(error_, oci::kHtypeError);
    if (environment_ != nullptr) api_.handleFree(environment_, oci::kHtypeEnv);
  }

  // Creates the environment and the error handle and logs on. Returns false with the refusal in
  // area.
  bool open(const ConnectTarget& target, SqlCommArea& area) {
    sword rc = api_.envNlsCreate(&environment_, oci::kDefault, nullptr, nullptr, nullptr, nullptr,
                                 0, nullptr, clientCharset(), 0);
    if (rc != oci::kSuccess && rc != oci::kSuccessWithInfo) {
      if (environment_ == nullptr || !readError(environment_, oci::kHtypeEnv, area)) {
        setSqlError(area, ora::kEnvironmentFailed,
                    "ORA-01019: unable to allocate memory in the user side (the Oracle client "
                    "environment could not be created; OCI status %d)",
                    rc);
      }
      return false;
    }
    rc = api_.handleAlloc(environment_, reinterpret_cast<void**>(&error_), oci::kHtypeError, 0,
                          nullptr);
    if (rc != oci::kSuccess) {
      error_ = nullptr;
      if (!readError(environment_, oci::kHtypeEnv, area)) {
        setSqlError(area, ora::kEnvironmentFailed,
                    "ORA-01019: unable to allocate memory in the user side (no error handle; OCI "
                    "status %d)",
                    rc);
      }
      return false;
    }
    rc = api_.logon2(environment_, error_, &service_, oraText(target.login.data()),
                     static_cast<ub4>(target.login.size()), oraText(target.password.data()),
                     static_cast<ub4>(target.password.size()), oraText(target.service.data()),
                     static_cast<ub4>(target.service.size()), oci::kLogon2StmtCache);
    if (report(rc, area) != 0) {
      service_ = nullptr;
      return false;
    }
    setCallTimeout();
    return true;
  }

  void run(const SqlStatement& statement, SqlCommArea& area) override {
    switch (statement.kind) {
      case StatementKind::Prepare:
        return prepareDynamic(statement, area);
      case StatementKind::Execute:
        return executeDynamic(statement, area);
      case StatementKind::Commit:
        report(api_.transCommit(service_, error_, oci::kDefault), area);
        return;
      case StatementKind::SelectInto:
      case StatementKind::Insert:
        return runStatic(statement, area);
      case StatementKind::Connect:
        break;
    }
    setSqlError(area, ora::kInvalidStatement, "%s (CONNECT on an open session)",
                oracleErrorText(ora::kInvalidStatement));
  }

  const char* backendName() const override { return "oracle"; }

  // From the data dictionary (SQLHlp/oracle_dictionary.h), on the session's current schema.
  void describeBookingTable(BookingTableShape& shape) override {
    shape = BookingTableShape();
    SqlCommArea area;
    PreparedStatement& prepared = statements_["SQLHlp.describeBookingTable"];
    if (prepare(prepared, kOracleBookingTableQuery, area) != 0) {
      shape.detail = area.message;
      return;
    }
    char columns[kOracleColumnListCapacity] = "";
    char key[kOracleNameCapacity] = "";
    int16_t columnsIndicator = 0;
    int16_t keyIndicator = 0;
    oci::OCIDefine* define = nullptr;
    sword rc = api_.defineByPos(prepared.handle, &define, error_, 1, columns, sizeof columns,
                                oci::kSqltStr, &columnsIndicator, nullptr, nullptr, oci::kDefault);
    if (report(rc, area) == 0) {
      rc = api_.defineByPos(prepared.handle, &define, error_, 2, key, sizeof key, oci::kSqltStr,
                            &keyIndicator, nullptr, nullptr, oci::kDefault);
    }
    if (report(rc, area) == 0) {
      rc = api_.stmtExecute(service_, prepared.handle, error_, 1, 0, nullptr, nullptr,
                            oci::kExactFetch);
      report(rc, area);
    }
    if (area.sqlcode != 0) {
      shape.detail = area.message;
      return;
    }
    if (columnsIndicator == -1) {
      shape.detail =
          "the data dictionary shows no table VKR321BCH in the current schema (a synonym, or no "
          "grant on it)";
      return;
    }
    if (columnsIndicator != 0 || (keyIndicator != 0 && keyIndicator != -1) ||
        !parseOracleColumnList(columns, shape)) {
      shape = BookingTableShape();
      shape.detail = "the data dictionary's answer is not in the expected form";
      return;
    }
    shape.lengthsEnforced = true;
    shape.key = keyIndicator == -1 ? UniqueKeyAnswer::kHasNone : UniqueKeyAnswer::kHasKey;
    if (shape.key == UniqueKeyAnswer::kHasKey) shape.detail = key;
  }

 private:
  // Reads the first error record of handle into area. False when there is none.
  bool readError(void* handle, ub4 handleType, SqlCommArea& area) {
    sb4 number = 0;
    OraText text[sizeof area.message] = {};
    sword rc = api_.errorGet(handle, 1, nullptr, &number, text, sizeof text, handleType);
    if ((rc != oci::kSuccess && rc != oci::kSuccessWithInfo) || number == 0) return false;
    std::size_t length = strnlen(reinterpret_cast<const char*>(text), sizeof text - 1);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    // 1403 is the one positive sqlcode: no data is not a failure.
    area.sqlcode = number == ora::kNoRow ? ora::kNoRow : -number;
    std::memcpy(area.message, text, length);
    area.message[length] = '\0';
    return true;
  }

  // Sets the client's call timeout on the session to the time limit of every statement, so that a
  // call that gets no answer in time (a row locked by another session, a server that stopped)
  // fails with ORA-03156 instead of waiting for ever. A client before 18c refuses the attribute:
  // the run goes on without a time limit, which standard error says once.
  void setCallTimeout() {
    const int limitSeconds = statementTimeLimitSeconds();
    ub4 milliseconds = static_cast<ub4>(limitSeconds) * 1000;
    sword rc =
        api_.attrSet(service_, oci::kHtypeSvcCtx, &milliseconds, 0, oci::kAttrCallTimeout, error_);
    SqlCommArea refusal;
    if (report(rc, refusal) == 0) return;
    static bool told = false;
    if (told) return;
    told = true;
    reportSessionNotice("warning: the Oracle client " + oci::loadedClientDescription() +
                        " has no call timeout (" + refusal.message +
                        "): a statement waits for the server as long as it takes, without the " +
                        "time limit of " + std::to_string(limitSeconds) +
                        " s; a client of release 18c or later keeps it");
  }

  // The one place where an outcome of OCI becomes a sqlcode. Leaves it with its message in area
  // and returns it: 0 for success, also with a warning; 1403 for no data; the ORA number negated
  // for an error.
  int32_t report(sword rc, SqlCommArea& area) {
    switch (rc) {
      case oci::kSuccess:
      case oci::kSuccessWithInfo:
        return 0;
      case oci::kNoData:
        setSqlError(area, ora::kNoRow, "%s", oracleErrorText(ora::kNoRow));
        return ora::kNoRow;
      case oci::kError:
        if (readError(error_, oci::kHtypeError, area)) return area.sqlcode;
        break;
      default:
        break;
    }
    setSqlError(area, ora::kBackendFailure,
                "ORA-20000: the Oracle client returned status %d without an error record", rc);
    return area.sqlcode;
  }

  void release(PreparedStatement& statement) {
    if (statement.handle != nullptr) api_.stmtRelease(statement.handle, error_, nullptr, 0, 0);
    statement.handle = nullptr;
  }

  // Prepares text into statement unless it holds that text prepared already. Returns the sqlcode;
  // a failure stays in statement.
  int32_t prepare(PreparedStatement& statement, std::string_view text, SqlCommArea& area) {
    if (statement.handle != nullptr && statement.text == text) return 0;
    release(statement);
    statement.text.assign(text);
    statement.error = 0;
    statement.message.clear();
    sword rc = api_.stmtPrepare2(service_, &statement.handle, error_, oraText(text.data()),
                                 static_cast<ub4>(text.size()), nullptr, 0, oci::kNtvSyntax,
                                 oci::kDefault);
    if (report(rc, area) != 0) {
      statement.handle = nullptr;
      statement.error = area.sqlcode;
      statement.message = area.message;
      return area.sqlcode;
    }
    return 0;
  }

  // PREPARE: the one input host variable holds the text. A failed PREPARE leaves no statement.
  void prepareDynamic(const SqlStatement& statement, SqlCommArea& area) {
    if (statement.id == nullptr || statement.variableCount != 1 ||
        statement.variables[0].text == nullptr) {
      setSqlError(area, ora::kNotAllVariablesBound, "%s",
                  oracleErrorText(ora::kNotAllVariablesBound));
      return;
    }
    PreparedStatement& dynamic = dynamic_[statement.id];
    // Prepared again even for the same text, as the precompiler does: the statement cache keeps
    // the server's cursor.
    release(dynamic);
    // The text must be the schema statement with one identifier, as on every backend: anything
    // else never reaches the server.
    std::string schemaName;
    int32_t refused = parseSchemaStatement(hostText(statement.variables[0]), &schemaName);
    if (refused != 0) {
      dynamic.error = refused;
      dynamic.message = std::string(oracleErrorText(refused)) +
                        " (the schema statement must name one schema: letters, digits, _ $ #, or "
                        "a name in double quotes)";
      setSqlError(area, refused, "%s", dynamic.message.c_str());
      return;
    }
    prepare(dynamic, hostText(statement.variables[0]), area);
  }

  // EXECUTE of the last PREPARE; after a failed PREPARE it reports that failure again.
  void executeDynamic(const SqlStatement& statement, SqlCommArea& area) {
    auto found = statement.id != nullptr ? dynamic_.find(statement.id) : dynamic_.end();
    if (found != dynamic_.end() && found->second.error != 0) {
      setSqlError(area, found->second.error, "%s", found->second.message.c_str());
      return;
    }
    if (found == dynamic_.end() || found->second.handle == nullptr) {
      setSqlError(area, ora::kNoStatementParsed, "%s", oracleErrorText(ora::kNoStatementParsed));
      return;
    }
    report(api_.stmtExecute(service_, found->second.handle, error_, 1, 0, nullptr, nullptr,
                            oci::kDefault),
           area);
  }

  // A single-row query or an insert of the catalogue, sent in its client form
  // (SQLHlp/statement_catalogue.h: clientStatement): outputs defined by select-list position,
  // inputs bound by the placeholder names of the text.
  void runStatic(const SqlStatement& statement, SqlCommArea& area) {
    const CatalogueEntry* entry = findCatalogueEntry(statement);
    if (entry == nullptr) {
      setSqlError(area, ora::kInvalidStatement, "%s (not a statement of this system; not sent)",
                  oracleErrorText(ora::kInvalidStatement));
      return;
    }
    if (checkHostVariables(*entry, statement) != 0 || statement.id == nullptr) {
      setSqlError(area, ora::kNotAllVariablesBound, "%s",
                  oracleErrorText(ora::kNotAllVariablesBound));
      return;
    }
    for (std::size_t i = 0; i < statement.variableCount; ++i) {
      if (statement.variables[i].capacity > 0x7fffffff) {
        setSqlError(area, ora::kNotAllVariablesBound, "%s",
                    oracleErrorText(ora::kNotAllVariablesBound));
        return;
      }
    }
    const ClientStatement& form = clientStatement(*entry);
    PreparedStatement& prepared = statements_[statement.id];
    if (prepare(prepared, form.text, area) != 0) return;
    // The column-level return code of each output, written by the fetch.
    std::vector<oci::ub2> returnCodes(statement.variableCount, 0);
    ub4 definePosition = 0;
    std::size_t inputIndex = 0;
    for (std::size_t i = 0; i < statement.variableCount; ++i) {
      HostVariable& variable = statement.variables[i];
      sb4 size = static_cast<sb4>(variable.capacity);
      sword rc;
      if (variable.direction == HostDirection::Out) {
        variable.text[0] = '\0';
        oci::OCIDefine* define = nullptr;
        rc = api_.defineByPos(prepared.handle, &define, error_, ++definePosition, variable.text,
                              size, oci::kSqltStr, variable.indicator, nullptr, &returnCodes[i],
                              oci::kDefault);
      } else {
        const std::string& name = form.inputNames[inputIndex++];
        oci::OCIBind* bind = nullptr;
        rc = api_.bindByName(prepared.handle, &bind, error_, oraText(name.c_str()),
                             static_cast<sb4>(name.size()), variable.text, size, oci::kSqltStr,
                             variable.indicator, nullptr, nullptr, 0, nullptr, oci::kDefault);
      }
      if (report(rc, area) != 0) return;
    }
    bool query = statement.kind == StatementKind::SelectInto;
    sword rc = api_.stmtExecute(service_, prepared.handle, error_, 1, 0, nullptr, nullptr,
                                query ? oci::kExactFetch : oci::kDefault);
    int32_t outcome = report(rc, area);
    if (outcome == 0 || outcome == ora::kValueTruncated) {
      outcome = checkOutputs(statement, returnCodes, area);
      if (outcome == 0) area.message[0] = '\0';
    }
    if (outcome == 0 || outcome == ora::kValueTruncated) return;
    // A failed fetch may have left part of a value: no output holds more than the empty string.
    for (std::size_t i = 0; i < statement.variableCount; ++i) {
      HostVariable& variable = statement.variables[i];
      if (variable.direction == HostDirection::Out) variable.text[0] = '\0';
    }
  }

  // After a fetch: an output cut to fit its buffer sets the warning, and without an indicator
  // fails the statement with -1406, as the precompiler's runtime does; the buffer keeps what fits.
  // A NULL leaves the empty text. Returns the sqlcode, left in area.
  static int32_t checkOutputs(const SqlStatement& statement,
                              const std::vector<oci::ub2>& returnCodes, SqlCommArea& area) {
    area.sqlcode = 0;
    for (std::size_t i = 0; i < statement.variableCount; ++i) {
      HostVariable& variable = statement.variables[i];
      if (variable.direction != HostDirection::Out) continue;
      if (returnCodes[i] == kColumnNull) variable.text[0] = '\0';
      if (returnCodes[i] != kColumnTruncated) continue;
      area.sqlwarn[0] = area.sqlwarn[1] = 'W';
      if (variable.indicator == nullptr) {
        setSqlError(area, ora::kValueTruncated, "%s", oracleErrorText(ora::kValueTruncated));
      }
    }
    return area.sqlcode;
  }

  const OciApi& api_;
  oci::OCIEnv* environment_ = nullptr;
  oci::OCIError* error_ = nullptr;
  oci::OCISvcCtx* service_ = nullptr;
  std::map<std::string, PreparedStatement> statements_;  // static statements by id
  std::map<std::string, PreparedStatement> dynamic_;     // the dynamic statement of each id
};

std::unique_ptr<DatabaseSession> openOracleSession(const ConnectTarget& target, SqlCommArea& area) {
  oci::LoadFailure failure;
  const OciApi* api = oci::loadOciLibrary(&failure);
  if (api == nullptr) {
    reportClientMissing(failure, area);
    return nullptr;
  }
  auto session = std::make_unique<OracleSession>(*api);
  if (!session->open(target, area)) return nullptr;
  return session;
}

}  // namespace

// The schemas on Oracle are made by its administrator (sql/oracle_tables.sql).
extern const Backend kOracleBackend = {
    {"", nullptr}, "oracle", openOracleSession,           parseSchemaIdentifier,
    nullptr,       true,     oci::loadedClientDescription};
