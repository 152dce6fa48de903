/*
 * Runs every embedded statement on one process-wide session held in a Runtime that is never
 * destroyed. runStatement() handles CONNECT itself: it picks an open function from the registry by
 * the service, or uses the test factory, and keeps the session that function returns. Every other
 * statement goes to that session. Each entry point clears the communications area first, reports
 * -3114 when no session is open, and turns any exception from a backend into a sqlcode and
 * message, so none escapes. runStatements() and the calls for statements sent ahead do the same
 * for groups, filling each area that has no outcome yet, while setConnectRefusal() keeps a refusal
 * longer than the area for connectRefusalReason().
 */
#include "SQLHlp/sql_runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/sqlcode.h"
#include "platform/platform.h"

namespace {

// The runtime's state: the default connection and, for tests, the factory that replaces the
// normal choice of backend.
struct Runtime {
  // Empty before the first CONNECT, after a refused one and after closeConnection(); runStatement,
  // runStatements, checkInsertText and receiveStatementsAhead report that as -3114.
  std::unique_ptr<DatabaseSession> session;
  // When set, CONNECT calls this for every service instead of looking a backend up in the
  // registry.
  SessionFactory factoryOverride = nullptr;
  // Copied into each ConnectTarget when CONNECT runs, so a change affects only connections opened
  // later.
  bool readOnly = false;
  std::string refusal;  // the whole reason of the last refused CONNECT, from setConnectRefusal()
};

// Each call returns the same object, created on the first call, so no entry point depends on the
// order in which statics are initialised.
Runtime& runtime() {
  // Never destroyed: the session is closed by closeConnection(), not by a static destructor that
  // may run after a client library is gone.
  static Runtime* instance = new Runtime;
  return *instance;
}

// Reads login, password and service from exactly three host variables, in that order. It drops the
// current session before trying the new one. The new session is kept only when the factory both
// returns one and leaves sqlcode 0; a factory that returns nothing without setting an error gets
// -12154, so a failed CONNECT never reports success.
void connect(const SqlStatement& statement, SqlCommArea& area) {
  // Checked before the old session is dropped, so a CONNECT with the wrong number of variables
  // leaves the existing connection open.
  if (statement.variableCount != 3 || statement.variables == nullptr) {
    setSqlError(area, ora::kNotAllVariablesBound,
                "%s: CONNECT needs login, password and service as its host variables",
                oracleErrorText(ora::kNotAllVariablesBound));
    return;
  }
  // A new CONNECT replaces the default connection; a refused one leaves the process unconnected.
  runtime().session.reset();
  // A reason kept from an earlier refusal must not be matched by connectRefusalReason() to this
  // CONNECT's outcome.
  runtime().refusal.clear();
  ConnectTarget target;
  target.login.assign(hostText(statement.variables[0]));
  target.password.assign(hostText(statement.variables[1]));
  target.service.assign(hostText(statement.variables[2]));
  target.readOnly = runtime().readOnly;
  SessionFactory factory = runtime().factoryOverride;
  if (factory == nullptr) {
    // An entry without an open function is a backend this build leaves out, and it is refused the
    // same way as a service that no entry takes.
    const Backend* backend = findBackend(target.service);
    if (backend == nullptr || backend->open == nullptr) {
      // Wiped on this early return too, because the wipe after the factory call is not reached
      // from here.
      platform::wipeSecret(target.password.data(), target.password.size());
      setSqlError(area, ora::kServiceUnresolved,
                  "%s: no backend of this build takes the service (this build has: %s)",
                  oracleErrorText(ora::kServiceUnresolved), backendNames().c_str());
      return;
    }
    factory = backend->open;
  }
  std::unique_ptr<DatabaseSession> session = factory(target, area);
  // The runtime's copy of the password does not outlive the CONNECT (a memset before the
  // string is freed may be dropped as a dead store).
  platform::wipeSecret(target.password.data(), target.password.size());
  // A session returned together with a nonzero sqlcode is not kept; it is destroyed when the local
  // pointer goes out of scope.
  if (session && area.sqlcode == 0) {
    runtime().session = std::move(session);
  } else if (area.sqlcode == 0) {
    setSqlError(area, ora::kServiceUnresolved, "%s: the connection could not be opened",
                oracleErrorText(ora::kServiceUnresolved));
  }
}

// Where the backends' notes go: the program's handler, or nowhere.
SessionNoticeHandler noticeHandler = nullptr;

// Names the backend in an exception message. For CONNECT the session is either not open yet or is
// the one just dropped, so a generic phrase is used; otherwise it is the open session's name, or
// "the runtime" when none is open.
const char* backendOf(const SqlStatement& statement) {
  if (statement.kind == StatementKind::Connect) return "the backend";
  return runtime().session ? runtime().session->backendName() : "the runtime";
}

}  // namespace

// strnlen stops at the capacity, so a text with no NUL inside its buffer is cut there rather than
// read past. For example, capacity 4 holding "ABCD" with no NUL gives "ABCD". A null pointer or a
// capacity of 0 gives an empty view.
std::string_view hostText(const HostVariable& variable) {
  if (variable.text == nullptr || variable.capacity == 0) return {};
  return {variable.text, strnlen(variable.text, variable.capacity)};
}

void setSqlError(SqlCommArea& area, int32_t sqlcode, const char* format, ...) {
  area.sqlcode = sqlcode;
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to the message buffer and ends it with a NUL, so a long message is
  // truncated rather than overflowing.
  std::vsnprintf(area.message, sizeof area.message, format, args);
  va_end(args);
}

void setConnectRefusal(SqlCommArea& area, int32_t sqlcode, std::string reason) {
  setSqlError(area, sqlcode, "%s", reason.c_str());
  // The area is written before the move, which leaves reason empty; the area gets the cut copy and
  // the runtime keeps the whole text.
  runtime().refusal = std::move(reason);
}

std::string connectRefusalReason(const SqlCommArea& area) {
  const std::string& refusal = runtime().refusal;
  // The kept reason belongs to this outcome when the area holds its beginning.
  if (area.sqlcode != 0 && !refusal.empty() && refusal.rfind(area.message, 0) == 0) return refusal;
  return area.message;
}

void setSessionFactoryForTesting(SessionFactory factory) { runtime().factoryOverride = factory; }

void setReadOnlySessions(bool readOnly) { runtime().readOnly = readOnly; }

// The session's destructor is what closes the connection. Resetting an empty pointer does nothing,
// so a second call has no further effect.
void closeConnection() noexcept {
  try {
    runtime().session.reset();
  } catch (...) {
    // A destructor that throws would end the process; the session is gone either way.
  }
}

const char* connectedBackendName() {
  return runtime().session ? runtime().session->backendName() : nullptr;
}

bool isDatabaseFile(const platform::FileIdentity& file) {
  return runtime().session && runtime().session->holdsFile(file);
}

// On an exception the shape is reset to its default before the detail is set, so nothing
// half-written by the backend is returned. If building the detail text itself throws, the detail
// is left empty.
BookingTableShape describeBookingTable() noexcept {
  BookingTableShape shape;
  try {
    if (!runtime().session) {
      shape.detail = oracleErrorText(ora::kNotConnected);
      return shape;
    }
    runtime().session->describeBookingTable(shape);
  } catch (const std::exception& failure) {
    shape = BookingTableShape();
    try {
      shape.detail = std::string("the catalogue could not be read: ") + failure.what();
    } catch (...) {
    }
  } catch (...) {
    shape = BookingTableShape();
  }
  return shape;
}

// The area is cleared first, so a 0 return carries no stale warning or message. The session's
// return value becomes the sqlcode, replacing whatever the backend wrote to area.sqlcode.
int32_t checkInsertText(std::string_view text, SqlCommArea& area) noexcept {
  area.sqlcode = 0;
  std::memset(area.sqlwarn, 0, sizeof area.sqlwarn);
  area.message[0] = '\0';
  try {
    if (!runtime().session) {
      setSqlError(area, ora::kNotConnected, "%s", oracleErrorText(ora::kNotConnected));
      return area.sqlcode;
    }
    area.sqlcode = runtime().session->checkText(text, area);
  } catch (const std::bad_alloc&) {
    setSqlError(area, ora::kOutOfMemory, "%s (the check of a text)",
                oracleErrorText(ora::kOutOfMemory));
  } catch (const std::exception& failure) {
    setSqlError(area, ora::kBackendFailure, "ORA-20000: the check of a text failed: %s",
                failure.what());
  } catch (...) {
    setSqlError(area, ora::kBackendFailure, "ORA-20000: the check of a text failed");
  }
  return area.sqlcode;
}

HeldSchema currentSchemaAsHeld() {
  return runtime().session ? runtime().session->currentSchema() : HeldSchema{};
}

void runStatement(const SqlStatement& statement, SqlCommArea& area) noexcept {
  area.sqlcode = 0;
  std::memset(area.sqlwarn, 0, sizeof area.sqlwarn);
  area.message[0] = '\0';
  try {
    // CONNECT is handled before the connected check because it is the only statement that runs
    // without a session.
    if (statement.kind == StatementKind::Connect) return connect(statement, area);
    if (!runtime().session) {
      setSqlError(area, ora::kNotConnected, "%s", oracleErrorText(ora::kNotConnected));
      return;
    }
    runtime().session->run(statement, area);
  } catch (const std::bad_alloc&) {
    // The exception becomes -4030 or -20000, with the backend and statement id in the message. The
    // session stays open for the next statement.
    setSqlError(area, ora::kOutOfMemory, "%s (%s backend, statement %s)",
                oracleErrorText(ora::kOutOfMemory), backendOf(statement),
                statement.id ? statement.id : "?");
  } catch (const std::exception& failure) {
    setSqlError(area, ora::kBackendFailure, "ORA-20000: %s backend failed in statement %s: %s",
                backendOf(statement), statement.id ? statement.id : "?", failure.what());
  } catch (...) {
    setSqlError(area, ora::kBackendFailure, "ORA-20000: %s backend failed in statement %s",
                backendOf(statement), statement.id ? statement.id : "?");
  }
}

// All areas are cleared before anything can fail, so failAll can leave alone the areas that
// already hold a failure.
void runStatements(const SqlStatement* statements, SqlCommArea* areas, std::size_t count,
                   std::size_t gate) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    areas[i].sqlcode = 0;
    std::memset(areas[i].sqlwarn, 0, sizeof areas[i].sqlwarn);
    areas[i].message[0] = '\0';
  }
  if (count == 0) return;
  if (!runtime().session) {
    for (std::size_t i = 0; i < count; ++i) {
      setSqlError(areas[i], ora::kNotConnected, "%s", oracleErrorText(ora::kNotConnected));
    }
    return;
  }
  // An exception is the outcome of every statement that has none yet.
  auto failAll = [&](int32_t sqlcode, const char* text) {
    for (std::size_t i = 0; i < count; ++i) {
      // Only a nonzero sqlcode counts as an outcome, so a statement that had already succeeded
      // with 0 also receives the exception's code.
      if (areas[i].sqlcode != 0) continue;
      setSqlError(areas[i], sqlcode, "%s (%s backend, statement %s)", text,
                  backendOf(statements[i]), statements[i].id ? statements[i].id : "?");
    }
  };
  try {
    runtime().session->runTogether(statements, areas, count, gate);
  } catch (const std::bad_alloc&) {
    failAll(ora::kOutOfMemory, oracleErrorText(ora::kOutOfMemory));
  } catch (const std::exception&) {
    failAll(ora::kBackendFailure, "ORA-20000: the statements sent together failed");
  } catch (...) {
    failAll(ora::kBackendFailure, "ORA-20000: the statements sent together failed");
  }
}

bool sessionSendsTogether() { return runtime().session && runtime().session->sendsTogether(); }

// Any exception counts as nothing sent, the same false that a session which does not take the
// group returns.
bool sendStatementsAhead(const SqlStatement* statements, std::size_t count) noexcept {
  if (!runtime().session || count == 0) return false;
  try {
    return runtime().session->sendAhead(statements, count);
  } catch (...) {
    return false;
  }
}

// areas may be nullptr; then both loops do nothing and the session alone sees the call. On an
// exception the result is false.
bool receiveStatementsAhead(SqlCommArea* areas, std::size_t count) noexcept {
  for (std::size_t i = 0; areas != nullptr && i < count; ++i) {
    areas[i].sqlcode = 0;
    std::memset(areas[i].sqlwarn, 0, sizeof areas[i].sqlwarn);
    areas[i].message[0] = '\0';
  }
  auto failAll = [&](int32_t sqlcode, const char* text) {
    for (std::size_t i = 0; areas != nullptr && i < count; ++i) {
      if (areas[i].sqlcode == 0) setSqlError(areas[i], sqlcode, "%s", text);
    }
  };
  if (!runtime().session) {
    failAll(ora::kNotConnected, oracleErrorText(ora::kNotConnected));
    return false;
  }
  try {
    return runtime().session->receiveAhead(areas, count);
  } catch (const std::bad_alloc&) {
    failAll(ora::kOutOfMemory, oracleErrorText(ora::kOutOfMemory));
  } catch (...) {
    failAll(ora::kBackendFailure, "ORA-20000: the statements sent ahead failed");
  }
  return false;
}

void forgetStatementsAhead() noexcept {
  if (!runtime().session) return;
  try {
    // Exceptions are swallowed, so the session's state after a failed forget is whatever the
    // backend left.
    runtime().session->forgetAhead();
  } catch (...) {
  }
}

void setSessionNoticeHandler(SessionNoticeHandler handler) { noticeHandler = handler; }

void reportSessionNotice(const std::string& text) {
  if (noticeHandler != nullptr) noticeHandler(text);
}

int statementTimeLimitSeconds() {
  const char* text = std::getenv("TARVEK_STATEMENT_TIMEOUT");
  if (text == nullptr || *text == '\0') return kDefaultStatementTimeLimit;
  char* end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  // strtol stops at the first non-digit, so *end != '\0' rejects trailing text such as "30s"; it
  // also skips leading spaces and takes a sign. For example, "90" gives 90, while "0", "90000" or
  // "x" give kDefaultStatementTimeLimit.
  if (*end != '\0' || seconds < 1 || seconds > 86400) return kDefaultStatementTimeLimit;
  return static_cast<int>(seconds);
}
