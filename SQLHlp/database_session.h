// The session contract: the types that every embedded SQL statement is made of on its way to a
// database (SqlStatement with its host variables, its outcome in SqlCommArea), the interface that
// every backend implements (DatabaseSession), and the rules that every backend keeps.
//
// The runtime (SQLHlp/sql_runtime.h) runs each statement through runStatement() on the session
// that CONNECT opened. The headers of the registry of backends (SQLHlp/backend_registry.h), of the
// statement catalogue (SQLHlp/statement_catalogue.h) and of the Oracle emulation need these types
// alone, so they include this header and not the runtime's: the runtime uses the registry and the
// conversions, and those never reach back to it. Every sqlcode below has its name in
// SQLHlp/sqlcode.h.
//
// A backend is one file with a final class derived from DatabaseSession in an anonymous namespace,
// its entry in the registry, and one function that turns the driver's errors into a sqlcode. A
// backend that does not speak Oracle's SQL (an "emulating" backend) dispatches on the catalogue
// entry of each statement and uses the shared Oracle emulation: SQLHlp/emulating_session.h for
// the dispatch and the conversion of the host variables into the values it binds,
// SQLHlp/oracle_identifier.h for the schema statement, SQLHlp/oracle_conversions.h for the
// conversions and the error texts, SQLHlp/duplicate_check.h for the key of the duplicate check. The
// statement suite (SQLHlp/statement_suite_test.cpp) checks each point of this contract on the
// backends that tests/support/statement_backends.cpp lists: SQLite, PostgreSQL on the tests'
// server, and Oracle through the stand-in client library.
//
// ---------------------------------------------------------------------------------------------
// THE CONTRACT
//
// Outcome. Every call leaves its outcome in SqlCommArea::sqlcode:
//      0   success
//   1403   a single-row query found no row
//     -1   a unique key was violated (ORA-00001)
//  -3114   not connected: a statement issued before a CONNECT succeeded, or after the connection
//          was lost (see below)
//  other negative: any other failure, as the Oracle error number negated where one fits: -1422 a
//   single-row query found several rows, -1405 a NULL fetched without indicator, -1406 a value
//   cut without indicator, -1400 NULL into a NOT NULL column, -1722 invalid number, -1426 numeric
//   overflow, -18xx date conversions, -900 a statement text that the backend does not run, -942
//   table missing, -904 column missing, -1008 host variables that do not fit the statement, -1435
//   schema missing, -9xx/-17xx a schema text that is not one identifier, -12154 service cannot be
//   resolved, -4030 out of memory, -20000 any other failure of the database. The README has each
//   backend's table.
// SqlCommArea::message holds the reason of a non-zero sqlcode (empty on success); it names the
// backend ("SQLite: disk I/O error"), never "the database" alone, and never holds the password.
//
// runStatement never throws. A backend's exception (an allocation failure or any other) becomes a
// negative sqlcode with a message: -4030 for std::bad_alloc, -20000 for any other. A function that
// a backend hands to C code as a callback is noexcept.
//
// A failed statement rolls back only itself, as on Oracle: after any non-zero sqlcode, -1
// included, the session stays usable, and the work of earlier statements that is not yet
// committed stays as it was, to be committed by the next COMMIT. (PostgreSQL aborts the whole
// transaction on an error: its backend runs each write under a savepoint.)
//
// A lost connection. A backend never reconnects by itself. On an emulating backend every statement
// after the loss reports -3114, the work not committed is gone, and only a new CONNECT opens a
// session again. The Oracle backend reports Oracle's own number unchanged (-3113 end-of-file on
// the communication channel, -3114, -3135, ...), as Oracle's runtime reports it.
//
// Character set. Texts are bytes: the booking file's bytes (Windows-1252) reach the database and
// come back unchanged on every backend. SQLite stores them as they are; PostgreSQL stores them as
// the Windows-1252 characters they stand for and refuses, with -12704, a byte that the database's
// encoding has no character for (DatabaseSession::checkText foresees it). Texts compare byte by
// byte as unsigned values.
//
// Host variables. Each is a NUL-terminated byte string in a buffer of `capacity` bytes (NUL
// included). An input is only read, up to its NUL and never past its capacity; the empty text is
// NULL, as on Oracle. An output is written as Oracle's precompiler runtime writes a character host
// variable:
//   - NULL: only through an indicator (indicator -1, the buffer holds the empty text); without an
//     indicator the statement fails with -1405.
//   - a value that fits: the text and its NUL, indicator 0.
//   - a value longer than capacity - 1: cut to capacity - 1 bytes and its NUL, and sqlwarn[1] set
//     to 'W' (with sqlwarn[0]); with an indicator, the indicator gets the value's full length and
//     the sqlcode is 0; without one, the statement fails with -1406 (ORA-01406). A translation of
//     seven characters fetched into the 4-byte code is thus refused, never stored as three.
//   - a single-row query with two or more rows fails with -1422; its outputs are then unspecified.
//
// CONNECT gets three input host variables, login, password and service, as separate fields of any
// length: the fields are never joined into one string, so a password may hold any character ('/',
// '@', "@sqlite:"). A backend clears its own copies of the password after connecting. A refused
// CONNECT leaves the process not connected and issues nothing else.
//
// The session is closed explicitly: closeConnection() at the end of a run, before the process exits
// and never from a static destructor, so that a client library loaded at run time is still there
// when its session ends. Closing rolls back what was not committed; the run commits first.
//
// Threading: one thread. Calls run strictly one after another on the one default connection.
// ---------------------------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct SqlCommArea {
  int32_t sqlcode = 0;
  // Warning flags of the last call, as the precompiler's: sqlwarn[0] 'W' when any is set,
  // sqlwarn[1] 'W' when an output was cut to fit its buffer. Cleared by every call.
  char sqlwarn[8] = {};
  char message[512] = {};  // NUL-terminated; the reason of a non-zero sqlcode
};

enum class StatementKind {
  Connect,     // three input host variables: login, password, service
  Prepare,     // one input host variable: the text of the dynamic statement
  Execute,     // runs the statement of the last Prepare with the same id; no host variables
  Commit,      // no host variables
  SelectInto,  // single-row query; text is the statement, output variables first as placeholders
               // say
  Insert,      // text is the statement; input variables only
};

enum class HostDirection { In, Out };

// One host variable: a NUL-terminated character string in a buffer of `capacity` bytes (NUL
// included), with an optional indicator for an output. See "Host variables" above.
struct HostVariable {
  HostDirection direction;
  char* text;
  std::size_t capacity;
  int16_t* indicator = nullptr;
};

struct SqlStatement {
  StatementKind kind;
  // Identifies the statement within the system, such as "tarvekSQL.findExistingBooking" (the
  // catalogue's id); backends key their prepared statements on it.
  const char* id;
  // The statement text, byte for byte as issued; nullptr for Connect, Prepare, Execute and Commit.
  const char* text;
  HostVariable* variables;  // in placeholder order (:b0 first); the count below
  std::size_t variableCount;
};

// ---------------------------------------------------------------------------------------------
// The booking table's shape, as the database's own catalogue describes it.

// Whether the booking table has a unique key (a unique index, primary key or unique constraint)
// whose columns are all among the duplicate check's (SQLHlp/duplicate_check.h): with one, the
// insert of a key stored already fails with -1, so two runs of one file at once cannot store a
// booking twice.
enum class UniqueKeyAnswer {
  kHasKey,      // BookingTableShape::detail names the key
  kHasNone,     // the catalogue shows the table and no such key
  kCannotTell,  // the catalogue could not be read, or does not show the table: detail says why
};

// One column of the booking table.
struct BookingColumn {
  std::string name;           // as the catalogue spells it
  std::size_t maxLength = 0;  // the declared length of a character column; 0: none declared
  bool notNull = false;
  // Whether the database fills the column when an insert does not name it (a default, an identity
  // or generated value).
  bool hasDefault = false;
};

struct BookingTableShape {
  UniqueKeyAnswer key = UniqueKeyAnswer::kCannotTell;
  std::string detail;
  // Whether the database refuses a text longer than its column's declared length (SQLite keeps
  // any length whatever the declaration says).
  bool lengthsEnforced = false;
  std::vector<BookingColumn> columns;  // in the table's order; empty when it cannot tell
};

// ---------------------------------------------------------------------------------------------
// The backend interface.

// The current schema as the database holds it.
struct HeldSchema {
  // The database's own name of it: two schema texts name one schema exactly when these are equal
  // (PostgreSQL: `DW1` and `"dw1"` are both dw1). Empty when the backend holds a schema under
  // the name in Oracle's normal form (SQLHlp/oracle_identifier.h).
  std::string name;
  // What the database did to the schema text beyond the backend's documented mapping of a name,
  // as words that follow "schema TEXT " on standard error; empty when nothing (PostgreSQL: a name
  // cut to the 63 bytes that it keeps).
  std::string note;
};

class DatabaseSession {
 public:
  // Ends the session: rolls back what was not committed and releases the connection.
  virtual ~DatabaseSession() = default;
  // Runs any statement kind but Connect on this open session, with the contract above. May throw;
  // runStatement turns an exception into a sqlcode.
  virtual void run(const SqlStatement& statement, SqlCommArea& area) = 0;
  // A short name: "sqlite", "postgresql", "oracle" (the form of the service that chooses it).
  virtual const char* backendName() const = 0;
  // Whether the file is one of the database's own files on this machine, which the run must never
  // write to. A database on a server has none here.
  virtual bool holdsFile(const platform::FileIdentity& file) const {
    (void)file;
    return false;
  }
  // Reads the shape of the booking table (Vkr321Bch) of the current schema from the database's
  // catalogue: one question, asked once per schema by a run, tarvek-admin check and the dry run.
  // Changes nothing and leaves any transaction as it was. A catalogue that cannot be read, a
  // table that it does not show, no current schema: key kCannotTell with the reason in detail,
  // never kHasNone. A backend without a catalogue to ask keeps this answer.
  virtual void describeBookingTable(BookingTableShape& shape) {
    shape = BookingTableShape();
    shape.detail = std::string("the ") + backendName() + " backend does not read its catalogue";
  }
  // Whether the database takes text as a text value of the insert (a host variable bound to a
  // text column): 0, or the sqlcode with its message in area that the insert would meet for these
  // bytes alone, as the database converts them into its character set (PostgreSQL: -12704 for a
  // byte that its encoding has no character for). Changes nothing. A database that stores the
  // bytes as they are takes every text.
  virtual int32_t checkText(std::string_view text, SqlCommArea& area) {
    (void)text;
    (void)area;
    return 0;
  }
  // The current schema (after a successful switch or CONNECT) as the database holds it.
  virtual HeldSchema currentSchema() const { return {}; }

  // Statements that may travel together: runs statements[0, count) in order, each with the
  // outcome in its own area (cleared before) that run() would give it alone. The statement at
  // position gate opens the way for those after it: when it fails, they are not used, and each
  // of their areas holds its outcome (a gate of count or more: none). This one runs them one
  // after the other and stops at a failed gate; a backend that can send several statements in one
  // round trip (sendsTogether) overrides it, and may have sent the statements after a failed
  // gate, as long as their areas say the same. May throw, like run().
  virtual void runTogether(const SqlStatement* statements, SqlCommArea* areas, std::size_t count,
                           std::size_t gate) {
    for (std::size_t i = 0; i < count; ++i) {
      run(statements[i], areas[i]);
      if (i == gate && areas[i].sqlcode != 0) {
        for (std::size_t later = i + 1; later < count; ++later) areas[later] = areas[i];
        return;
      }
    }
  }
  // Whether runTogether sends statements in one round trip (PostgreSQL's pipeline). SQLite, in
  // the process, and Oracle's call interface run one call per statement.
  virtual bool sendsTogether() const { return false; }

  // Statements sent ahead: a group sent now whose answers are taken later, so that the round trips
  // of several groups overlap. Sends statements[0, count) as one group behind those sent ahead
  // before: single-row queries of the current schema, each answered as run() would answer it at
  // that point of the session's order, or an insert and its commit (as runTogether with gate 0).
  // Returns false when the backend does not take the group, and nothing was sent: it sends
  // nothing ahead (the default), the group is of another kind, a transaction is open, no schema is
  // current, a value does not convert or a query is not prepared yet in the schema. The caller
  // then runs the statements as usual when their turn comes.
  // REQUIRES: the host variables of statements stay where they are, unchanged, until the group is
  // received (their outputs are written then); their inputs are read at the call.
  virtual bool sendAhead(const SqlStatement* statements, std::size_t count) {
    (void)statements;
    (void)count;
    return false;
  }
  // Receives the oldest group sent ahead and not received yet: each statement's outcome in
  // areas[0, count), cleared before, and its outputs in its host variables. areas nullptr: the
  // group's answers are dropped. A statement run together with the statements before it in the
  // session's order whose answer was not run (a query after a failed one in its group) runs again
  // then, alone. After a failed insert, the groups sent behind it ran in its failed transaction:
  // the caller drops them. Returns whether the answers had not arrived yet when asked for (the
  // call waited for them). Any other statement of the session first reads what was sent ahead,
  // keeping it for its receive. May throw, like run().
  // REQUIRES: a group sent ahead and not received; count its number of statements.
  virtual bool receiveAhead(SqlCommArea* areas, std::size_t count) {
    (void)areas;
    (void)count;
    return false;
  }
  // Forgets every group sent ahead and not received yet: their answers are read and dropped when
  // the session next runs a statement, and their host variables are no longer used.
  virtual void forgetAhead() {}
};

// The connect fields, as the CONNECT passes them.
struct ConnectTarget {
  std::string login;
  std::string password;
  std::string service;
  // The session only reads, and changes nothing of the database, not even its settings (a dry run):
  // as setReadOnlySessions() asked.
  bool readOnly = false;
};

// Opens a session for target, or returns nullptr with area.sqlcode negative and area.message set.
using SessionFactory = std::unique_ptr<DatabaseSession> (*)(const ConnectTarget& target,
                                                            SqlCommArea& area);
