// The Windows build has no PostgreSQL backend; its statement suite runs on the embedded database.
#include "tests/support/statement_setup.h"

const std::vector<BackendChoice>& statementSuiteBackends() {
  static const std::vector<BackendChoice> backends = {
      {"SQLite", makeSqliteSetup},
  };
  return backends;
}
