/*
 * Names each backend that the statement suite runs on, with the function that makes its setup.
 */
#include "tests/support/statement_setup.h"

const std::vector<BackendChoice>& statementSuiteBackends() {
  static const std::vector<BackendChoice> backends = {
      {"SQLite", makeSqliteSetup},
      {"PostgreSQL", makePostgresSetup},
      {"Oracle", makeOracleSetup},
  };
  return backends;
}
