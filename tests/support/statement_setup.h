// The databases that the statement suite (SQLHlp/statement_suite_test.cpp) runs on: one setup per
// backend. statementSuiteBackends() lists those of this build: statement_backends.cpp for a build
// on Linux (in a build without libpq its PostgreSQL setup, postgres_left_out.cpp, says why it
// cannot run), statement_backends_windows.cpp for the Windows build (the embedded database alone).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/statement_test_support.h"

// A fresh database of one backend, and access to its tables past the session under test.
class BackendSetup {
 public:
  virtual ~BackendSetup() = default;
  // The NET8 value that reaches this database.
  virtual std::string service() const = 0;
  // A NET8 value of the same form that reaches no database.
  virtual std::string unreachableService() const = 0;
  // Creates the schema `name`, as the database names it, with the system's two tables.
  virtual void createSchema(const std::string& name) = 0;
  // Runs sql on the tables of schema through a connection of its own, committed at once; returns
  // the rows of its last statement.
  virtual std::vector<statement_test::Row> query(const std::string& schema,
                                                 const std::string& sql) = 0;
  // Drops the unique key of Vkr321Bch in schema, so that a test can store a key twice.
  virtual void dropBookingKey(const std::string& schema) = 0;
  // The login and password that this database accepts.
  virtual std::string login() const { return "tarvek"; }
  virtual std::string password() const { return "secret"; }
  // Makes the database accept login and password as well, where it checks them.
  virtual void acceptLogin(const std::string& /*login*/, const std::string& /*password*/) {}
  // Why this backend cannot run here, or "" when it can.
  virtual std::string unavailable() const { return ""; }
  // Ends the session under test from the database's side, as a server that goes away would.
  // Returns false when the database cannot lose a connection (an embedded one).
  virtual bool loseConnection() { return false; }
};

// The embedded database in a temporary folder (statement_setup.cpp).
std::unique_ptr<BackendSetup> makeSqliteSetup();
// The Oracle backend with the stand-in client answering from SQLite databases of its own
// (statement_setup.cpp).
std::unique_ptr<BackendSetup> makeOracleSetup();
// A database of the tests' PostgreSQL server (statement_setup_postgres.cpp, or
// postgres_left_out.cpp in a build without libpq).
std::unique_ptr<BackendSetup> makePostgresSetup();

struct BackendChoice {
  const char* name;
  std::unique_ptr<BackendSetup> (*make)();
};

inline void PrintTo(const BackendChoice& choice, std::ostream* out) { *out << choice.name; }

// The backends that the statement suite runs on in this build.
const std::vector<BackendChoice>& statementSuiteBackends();
