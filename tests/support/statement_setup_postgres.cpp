/*
 * Gives the statement suite a PostgreSQL backend on the tests' server. One connection creates each
 * booking schema under postgresSchemaName of its name and runs query text with search_path set to
 * that schema. When the setup is destroyed and the server is running, every schema it created is
 * dropped. Logins come from the test server's user, and acceptLogin adds a role that inherits that
 * user's rights. Names and literals are quoted by doubling their quote character.
 */
#include <string>
#include <vector>

#include "SQLHlp/postgres_schema.h"
#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/statement_setup.h"

namespace {

using statement_test::Row;

// A database of the tests' PostgreSQL server (tests/support/postgres_server.h). Each test starts
// without schemas; each booking schema is created under its PostgreSQL name, as init-db does.
class PostgresSetup final : public BackendSetup {
 public:
  ~PostgresSetup() override {
    if (!testServer().running) return;
    for (const std::string& name : created_) {
      // CASCADE also drops the schema's tables, so the next test starts without schemas.
      connection_.query("DROP SCHEMA IF EXISTS " + quoted(name) + " CASCADE");
    }
  }
  std::string service() const override { return testDatabaseUri(); }
  std::string unreachableService() const override {
    return "postgresql://127.0.0.1:1/" + testDatabase();
  }
  void createSchema(const std::string& name) override {
    std::string error;
    std::string postgresName = postgresSchemaName(name);
    EXPECT_TRUE(createPostgresSchema(connection_.get(), postgresName, &error)) << error;
    // Recorded under the PostgreSQL name, so the destructor drops the schema the server holds.
    created_.push_back(postgresName);
  }
  std::vector<Row> query(const std::string& schema, const std::string& sql) override {
    // The SET and the sql go in one text on the same connection, so the sql runs with that
    // search_path in force.
    return connection_.query("SET search_path TO " + quoted(postgresSchemaName(schema)) + "; " +
                             sql);
  }
  void dropBookingKey(const std::string& schema) override {
    query(schema, "DROP INDEX Vkr321Bch_Key");
  }
  std::string login() const override { return testServer().user; }
  std::string password() const override { return testServer().password; }
  void acceptLogin(const std::string& login, const std::string& password) override {
    // A role of its own that inherits the test user's rights (PostgreSQL cuts the name to 63
    // bytes, on creation and at login alike).
    PgTestConnection admin(true);
    // Dropping first lets a test accept the same login twice.
    admin.query("DROP ROLE IF EXISTS " + quoted(login));
    admin.query("CREATE ROLE " + quoted(login) + " LOGIN IN ROLE " + testServer().user +
                " PASSWORD " + literal(password));
  }
  std::string unavailable() const override {
    return testServer().running ? "" : "no PostgreSQL: " + testServer().reason;
  }
  bool loseConnection() override {
    std::vector<Row> ended = connection_.query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'tarVek' AND datname = current_database()");
    // True only when the query returns exactly one row holding "t", that is, when one matching
    // session was found and ended.
    return ended == std::vector<Row>{{"t"}};
  }

 private:
  static std::string quoted(const std::string& name) {
    std::string text = "\"";
    // Doubles each embedded double quote, so the name a"b becomes "a""b".
    for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
  }
  static std::string literal(const std::string& text) {
    std::string quotedText = "'";
    for (char c : text) quotedText += c == '\'' ? std::string("''") : std::string(1, c);
    return quotedText + "'";
  }

  PgTestConnection connection_;
  std::vector<std::string> created_;
};

}  // namespace

std::unique_ptr<BackendSetup> makePostgresSetup() { return std::make_unique<PostgresSetup>(); }
