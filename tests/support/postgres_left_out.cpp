// A build without libpq (CMake: TARVEK_WITH_POSTGRESQL=OFF) has no PostgreSQL backend and no test
// server: the statement suite skips its PostgreSQL cases, and a run setting on PostgreSQL fails
// its test. The test files that need the server are left out of such a build.
#include "gtest/gtest.h"
#include "tests/support/run_fixture_postgres.h"
#include "tests/support/statement_setup.h"

namespace {

constexpr const char* kLeftOut = "this build has no PostgreSQL backend (built without libpq)";

class LeftOutPostgresSetup final : public BackendSetup {
 public:
  std::string service() const override { return ""; }
  std::string unreachableService() const override { return ""; }
  void createSchema(const std::string& /*name*/) override { ADD_FAILURE() << kLeftOut; }
  std::vector<statement_test::Row> query(const std::string& /*schema*/,
                                         const std::string& /*sql*/) override {
    ADD_FAILURE() << kLeftOut;
    return {};
  }
  void dropBookingKey(const std::string& /*schema*/) override { ADD_FAILURE() << kLeftOut; }
  std::string unavailable() const override { return kLeftOut; }
};

}  // namespace

std::unique_ptr<BackendSetup> makePostgresSetup() {
  return std::make_unique<LeftOutPostgresSetup>();
}

namespace run_postgres {

ServerLogin serverLogin() {
  ADD_FAILURE() << kLeftOut;
  return {};
}

std::string schemaNameOf(const std::string& schema) {
  ADD_FAILURE() << kLeftOut;
  return schema;
}

void dropSchemas(const std::vector<std::string>& /*postgresNames*/) { ADD_FAILURE() << kLeftOut; }

std::vector<statement_test::Row> query(const std::string& /*schema*/, const std::string& /*sql*/) {
  ADD_FAILURE() << kLeftOut;
  return {};
}

}  // namespace run_postgres
