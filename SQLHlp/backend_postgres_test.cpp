// The PostgreSQL backend on the tests' own server (tests/support/postgres_server.h): the login
// and its refusals, the schema names, a lost connection. The statements that every backend shares
// are tested in SQLHlp/statement_suite_test.cpp.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/process.h"

namespace {

// The sessions of the system in this process's database.
constexpr char kOurSessions[] =
    "FROM pg_stat_activity WHERE application_name = 'tarVek' AND datname = current_database()";

class PostgresBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_SERVER();
    resetRuntime();
    setup_ = std::make_unique<PgTestConnection>();
    // Each test starts from its own schemas.
    setup_->query(
        "SET client_min_messages = warning;"
        "DROP SCHEMA IF EXISTS werk1, \"Werk1\", \"WERK2\", velmorant CASCADE;"
        "CREATE SCHEMA werk1; CREATE SCHEMA velmorant");
  }
  void TearDown() override { resetRuntime(); }

  int32_t connect(const std::string& login, const std::string& password, const std::string& uri,
                  const std::string& schema = "WERK1") {
    return connectDatabase(login.c_str(), password.c_str(), uri.c_str(), schema.c_str());
  }
  int32_t connectAsTestUser(const std::string& schema = "WERK1") {
    return connect(testServer().user, testServer().password, testDatabaseUri(), schema);
  }

  std::unique_ptr<PgTestConnection> setup_;
};

TEST_F(PostgresBackendTest, LoginAndPasswordAreTheSettingsOnes) {
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  EXPECT_STREQ(connectedBackendName(), "postgresql");
  // The settings' login and password take the place of a user and password in the URI.
  const TestServer& server = testServer();
  resetRuntime();
  const std::string uriWithOtherUser =
      "postgresql://nobody:wrong@" + server.host + ":" + server.port + "/" + testDatabase();
  EXPECT_EQ(connect(server.user, server.password, uriWithOtherUser), 0) << sqlca().message;
  PgTestConnection observer;
  EXPECT_EQ(observer.query(std::string("SELECT usename ") + kOurSessions),
            (std::vector<PgRow>{{server.user}}));
}

TEST_F(PostgresBackendTest, RefusedConnectionsHaveOracleCodesAndLibpqsReason) {
  const TestServer& server = testServer();
  const std::string database = "/" + testDatabase();
  const std::string here = "postgresql://" + server.host + ":" + server.port;
  struct Case {
    const char* what;
    std::string login;
    std::string password;
    std::string uri;
    int32_t sqlcode;
    const char* reason;  // part of libpq's message
  };
  const std::vector<Case> cases = {
      {"wrong password", server.user, "wrong-password-17", here + database, -1017,
       "password authentication failed"},
      {"unknown user", "no_such_user", "wrong-password-17", here + database, -1017,
       "password authentication failed"},
      {"no password", server.user, "", here + database, -1017, "no password supplied"},
      {"missing database", server.user, server.password, here + "/no_such_db", -12154,
       "does not exist"},
      {"unresolvable host", server.user, server.password, "postgresql://no-such-host.invalid/x",
       -12154, "could not translate host name"},
      {"invalid option", server.user, server.password, here + database + "?sslmode=bogus",
       -12154, "sslmode"},
      {"nothing listening", server.user, server.password,
       "postgresql://127.0.0.1:1" + database, -12541,
       "Connection refused"},
      {"postgres:// form", server.user, "wrong-password-17",
       "postgres://" + server.host + ":" + server.port + database, -1017,
       "password authentication failed"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.what);
    resetRuntime();
    EXPECT_EQ(connect(refused.login, refused.password, refused.uri), refused.sqlcode);
    const std::string message = sqlca().message;
    EXPECT_NE(message.find(refused.reason), std::string::npos) << message;
    EXPECT_EQ(message.find("wrong-password-17"), std::string::npos) << message;
    EXPECT_EQ(message.find(server.password), std::string::npos) << message;
    EXPECT_EQ(connectedBackendName(), nullptr);
    EXPECT_FALSE(commitWork());
    EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected);
  }
}

TEST_F(PostgresBackendTest, SchemaNamesMapToPostgresNormalForm) {
  setup_->query("CREATE SCHEMA \"Werk1\"; CREATE SCHEMA \"WERK2\"");
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  struct Case {
    const char* schemaText;
    int32_t sqlcode;
  };
  const Case cases[] = {
      {"werk1", 0},
      {"WERK1", 0},
      {"\"WERK1\"", 0},
      {"WERK1               ", 0},
      {"\"Werk1\"", 0},
      {"\"werk1\"", 0},
      {"VELMORANT           ", 0},
      // "WERK2" exists only as a quoted upper-case name, which no booking schema reaches.
      {"WERK2", -1435},
      {"\"WERK2\"", -1435},
      {"NICHTDA", -1435},
      {"werk1; DROP SCHEMA velmorant", -911},
      {"\"werk1\" x", -922},
      {"", -922},
      {"\"", -1740},
      {"\"\"", -1741},
  };
  for (const Case& schema : cases) {
    SCOPED_TRACE(schema.schemaText);
    EXPECT_EQ(switchSchema(schema.schemaText), schema.sqlcode) << sqlca().message;
    // A failed switch keeps the schema of the last successful one.
    if (schema.sqlcode == 0) continue;
    EXPECT_EQ(switchSchema("VELMORANT"), 0) << sqlca().message;
  }
  EXPECT_EQ(setup_->query("SELECT count(*) FROM pg_namespace WHERE nspname = 'velmorant'"),
            (std::vector<PgRow>{{"1"}}));
}

TEST_F(PostgresBackendTest, MissingSchemaAtConnectIsRefused) {
  EXPECT_EQ(connectAsTestUser("NICHTDA"), -1435);
  EXPECT_NE(std::string(sqlca().message).find("nichtda"), std::string::npos) << sqlca().message;
}

TEST_F(PostgresBackendTest, LostConnectionIsReportedAndNeverReopened) {
  ASSERT_EQ(connectAsTestUser(), 0) << sqlca().message;
  PgTestConnection observer;
  ASSERT_EQ(observer.query(std::string("SELECT pg_terminate_backend(pid) ") + kOurSessions),
            (std::vector<PgRow>{{"t"}}));
  EXPECT_EQ(switchSchema("WERK1"), ora::kNotConnected) << sqlca().message;
  EXPECT_EQ(switchSchema("WERK1"), ora::kNotConnected) << sqlca().message;
  EXPECT_FALSE(commitWork());
  EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected);
  // No new session appears: the terminated one leaves the list within moments.
  std::vector<PgRow> count;
  for (int attempt = 0; attempt < 50; ++attempt) {
    count = observer.query(std::string("SELECT count(*) ") + kOurSessions);
    if (count == std::vector<PgRow>{{"0"}}) break;
    usleep(100000);
  }
  EXPECT_EQ(count, (std::vector<PgRow>{{"0"}}));
}

}  // namespace
