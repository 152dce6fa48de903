/*
 * Connects RunSetting to the tests' PostgreSQL server. A booking schema text is parsed as an
 * Oracle identifier and mapped to its PostgreSQL name, and each drop or query opens its own
 * PgTestConnection. Names go into SQL in double quotes, with embedded quotes doubled.
 */
#include "tests/support/run_fixture_postgres.h"

#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/postgres_schema.h"
#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"

namespace run_postgres {
namespace {

// name as an SQL identifier in double quotes.
std::string quotedName(const std::string& name) {
  std::string text = "\"";
  // Each embedded quote is doubled: a"b becomes "a""b".
  for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

}  // namespace

ServerLogin serverLogin() {
  const TestServer& server = testServer();
  return {testDatabaseUri(), server.user, server.password};
}

std::string schemaNameOf(const std::string& schema) {
  std::string oracleName;
  // A parse failure marks the test failed, but the name is still mapped from whatever oracleName
  // holds.
  EXPECT_EQ(parseSchemaIdentifier(schema, &oracleName), 0) << schema;
  return postgresSchemaName(oracleName);
}

void dropSchemas(const std::vector<std::string>& postgresNames) {
  PgTestConnection setup;
  for (const std::string& name : postgresNames) {
    setup.query("DROP SCHEMA IF EXISTS " + quotedName(name) + " CASCADE");
  }
}

std::vector<statement_test::Row> query(const std::string& schema, const std::string& sql) {
  PgTestConnection connection;
  // search_path is set in the same query text, so unqualified table names in sql resolve to that
  // schema.
  return connection.query("SET search_path TO " + quotedName(schemaNameOf(schema)) + "; " + sql);
}

}  // namespace run_postgres
