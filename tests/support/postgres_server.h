// The throw-away PostgreSQL server of the tests. The CTest fixture "postgres" starts it before the
// first test that includes this header and stops it after the last (tarvek-test-postgres, built
// from tests/support/postgres_server_main.cpp): a fresh cluster made by initdb in a temporary
// folder, listening on a free port of 127.0.0.1 only, with scram password authentication. The
// fixture leaves a state file in the build folder that tells the tests how to reach the server, or
// why there is none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

struct TestServer {
  bool running = false;
  std::string reason;  // why there is no server, when running is false
  std::string host;
  std::string port;
  std::string database;  // owned by user
  std::string user;      // a plain login role with a scram password
  std::string password;
  std::string adminUser;  // the cluster's superuser, also with a scram password
  std::string adminPassword;

  // "postgresql://HOST:PORT/DATABASE": a NET8 value, without user or password.
  std::string uri(const std::string& database) const;
};

// The state file of the fixture in this build folder.
std::string testServerStatePath();

// The server as the fixture left it, read once.
const TestServer& testServer();

// The database of this test process, created on first use and dropped when the process ends:
// test programs run at the same time, and each works in a database of its own. Owned by the test
// user, empty but for the schema public.
const std::string& testDatabase();
// testServer().uri(testDatabase())
std::string testDatabaseUri();

// Skips the calling test with the fixture's reason when no server runs. A missing server fails
// in the fixture itself under CI=true, so the skip is for machines without PostgreSQL.
#define SKIP_WITHOUT_TEST_SERVER()                                                       \
  do {                                                                                   \
    if (!testServer().running) GTEST_SKIP() << "no PostgreSQL: " << testServer().reason; \
  } while (0)

// One row of a query: each column as text, nullopt for NULL.
using PgRow = std::vector<std::optional<std::string>>;

// A connection of the tests' own to the test server, for setting up and reading tables past the
// session under test. Every call fails the calling test on an error. Without a server it is never
// opened (the test skips).
class PgTestConnection {
 public:
  // Connects as the test user (admin: as the superuser) to `database`, by default this process's.
  explicit PgTestConnection(bool admin = false, const std::string& database = testDatabase());
  ~PgTestConnection();
  PgTestConnection(const PgTestConnection&) = delete;
  PgTestConnection& operator=(const PgTestConnection&) = delete;

  bool ok() const;
  // Runs sql (one or more statements, committed at once). Returns the rows of its last statement.
  std::vector<PgRow> query(const std::string& sql);
  // Runs sql with text parameters $1, $2, ... (one statement).
  std::vector<PgRow> query(const std::string& sql, const std::vector<std::string>& parameters);
  // The process id of the server process of this connection.
  int backendPid() const;
  // The connection itself, for code under test that takes one.
  struct pg_conn* get() const {
    return connection_;
  }

 private:
  struct pg_conn* connection_ = nullptr;
};
