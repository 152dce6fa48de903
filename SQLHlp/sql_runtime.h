// The database runtime: the one call through which every embedded SQL statement of the system runs.
//
// The session statements (SQLHlp/session_statements.h) and the booking statements
// (tarvekSQL/booking_statements.h) describe each statement as a SqlStatement and hand it to
// runStatement() together with the one communications area of the process. They never learn which
// database is behind it: the backend is chosen when CONNECT runs, by the form of the service name
// in the connect string "login/password@service":
//
//   sqlite:DIR                          the embedded SQLite backend (SQLHlp/backend_sqlite.cpp)
//   postgresql://...  or  postgres://... PostgreSQL
//   anything else                       Oracle
//
// Outcome of every call, in SqlCommArea::sqlcode:
//      0   success
//   1403   a single-row query found no row
//     -1   a unique key was violated
//  -3114   not connected: any statement issued before a CONNECT succeeded
//  other negative: any other failure, as the Oracle error number negated where one fits (-1422 a
//   single-row query found several rows, -1405 a NULL fetched without indicator, -1400 NULL into a
//   NOT NULL column, -1722 invalid number, -18xx date conversions, -942 table missing, -1435
//   schema missing, -12154 service cannot be resolved; see the README for each backend's table).
// SqlCommArea::message holds the database's own text for a non-zero sqlcode (empty on success).
//
// Threading: one thread. Calls run strictly one after another on the one default connection,
// which lives until the process ends or resetRuntime() is called.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct SqlCommArea {
  int32_t sqlcode = 0;
  char message[512] = {};  // NUL-terminated; the database's message for a non-zero sqlcode
};

enum class StatementKind {
  Connect,     // one input host variable: the connect string "login/password@service"
  Prepare,     // one input host variable: the text of the dynamic statement
  Execute,     // runs the statement of the last Prepare; no host variables
  Commit,      // no host variables
  SelectInto,  // single-row query; text is the statement, output variables first as placeholders say
  Insert,      // text is the statement; input variables only
};

enum class HostDirection { In, Out };

// One host variable: a NUL-terminated character string in a buffer of `capacity` bytes (NUL
// included). An input is only read. An output receives a NUL-terminated string cut to fit the
// capacity; with an indicator, the indicator gets -1 for NULL (the buffer then holds the empty
// string) and 0 otherwise.
struct HostVariable {
  HostDirection direction;
  char* text;
  std::size_t capacity;
  int16_t* indicator = nullptr;
};

struct SqlStatement {
  StatementKind kind;
  // Identifies the statement within the system, such as "tarvekSQL.findExistingBooking"; backends
  // key their prepared-statement caches on it.
  const char* id;
  // The statement text, byte for byte as issued; nullptr for Connect, Prepare, Execute and Commit.
  const char* text;
  HostVariable* variables;  // in placeholder order (:b0 first); the count below
  std::size_t variableCount;
};

// Runs one statement and leaves its outcome in area. Never throws.
void runStatement(const SqlStatement& statement, SqlCommArea& area);

// ---------------------------------------------------------------------------------------------
// The backend interface. Each backend is one file with a final class in an anonymous namespace and
// a factory function; a backend that speaks another SQL dialect translates inside the backend.

class DatabaseSession {
 public:
  virtual ~DatabaseSession() = default;
  // Runs any statement kind but Connect on this open session, with the contract of runStatement.
  virtual void run(const SqlStatement& statement, SqlCommArea& area) = 0;
  // A short name for messages: "sqlite", "postgresql", "oracle".
  virtual const char* backendName() const = 0;
  // Whether the file with this device and inode number is one of the database's own files on this
  // machine, which the run must never write to. A database on a server has none here.
  virtual bool holdsFile(dev_t device, ino_t inode) const {
    (void)device;
    (void)inode;
    return false;
  }
};

// The parts of a connect string. The service decides the backend.
struct ConnectTarget {
  std::string login;
  std::string password;
  std::string service;
};

// Splits "login/password@service". The login ends at the first '/'. The service begins after the
// '@' that introduces "sqlite:", "postgresql://" or "postgres://" when the text holds one, and
// otherwise after the last '@'. A text without '/' has an empty password; without '@', an empty
// service.
ConnectTarget splitConnectString(const char* connectString);

// Opens a session for target, or returns nullptr with area.sqlcode negative and area.message set.
using SessionFactory = std::unique_ptr<DatabaseSession> (*)(const ConnectTarget& target,
                                                            SqlCommArea& area);

std::unique_ptr<DatabaseSession> openSqliteSession(const ConnectTarget& target, SqlCommArea& area);
std::unique_ptr<DatabaseSession> openPostgresSession(const ConnectTarget& target, SqlCommArea& area);
std::unique_ptr<DatabaseSession> openOracleSession(const ConnectTarget& target, SqlCommArea& area);

// The factory that CONNECT uses for this service name.
SessionFactory chooseBackend(const std::string& service);

// For tests: CONNECT then uses factory whatever the service (nullptr restores the normal choice).
void setSessionFactoryForTesting(SessionFactory factory);
// Drops the default connection, as the end of a process would (tests run several runs in one
// process).
void resetRuntime();
// The open session's backend name, or nullptr when not connected.
const char* connectedBackendName();
// Whether the file with this device and inode number belongs to the connected database (see
// DatabaseSession::holdsFile); false when not connected.
bool isDatabaseFile(dev_t device, ino_t inode);

// Writes a message into area: sqlcode and a printf-formatted text, cut to fit.
void setSqlError(SqlCommArea& area, int32_t sqlcode, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
