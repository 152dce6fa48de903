// The PostgreSQL side of the run fixture (run_fixture.h): the tests' server as the database of a
// RunSetting. run_fixture_postgres.cpp has it in a build with libpq; a build without libpq has
// postgres_left_out.cpp instead, where a setting on PostgreSQL fails its test.
#pragma once

#include <string>
#include <vector>

#include "tests/support/statement_test_support.h"

namespace run_postgres {

// What tarvek-admin settings is given for the test server: the NET8 value of this process's
// database, the login and its password.
struct ServerLogin {
  std::string net8;
  std::string login;
  std::string password;
};
ServerLogin serverLogin();

// The PostgreSQL name of a booking schema text.
std::string schemaNameOf(const std::string& schema);

// Drops each PostgreSQL schema (by its PostgreSQL name) with its tables, where it exists.
void dropSchemas(const std::vector<std::string>& postgresNames);

// Runs sql on the tables of the booking schema `schema`; returns the rows of its last statement.
std::vector<statement_test::Row> query(const std::string& schema, const std::string& sql);

}  // namespace run_postgres
