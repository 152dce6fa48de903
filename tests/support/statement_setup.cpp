#include "tests/support/statement_setup.h"

#include <string>
#include <vector>

#include "SQLHlp/sqlite_schema.h"
#include "gtest/gtest.h"
#include "tests/support/oci_standin.h"
#include "tests/support/process.h"

namespace {

using statement_test::Row;

class SqliteSetup final : public BackendSetup {
 public:
  std::string service() const override { return "sqlite:" + directory_.path(); }
  std::string unreachableService() const override {
    return "sqlite:" + directory_.file("no-such-directory");
  }
  void createSchema(const std::string& name) override {
    std::string error;
    EXPECT_TRUE(createSchemaFile(directory_.path(), name, &error)) << error;
  }
  std::vector<Row> query(const std::string& schema, const std::string& sql) override {
    return statement_test::sqliteQuery(directory_.file(schema + ".db"), sql);
  }
  void dropBookingKey(const std::string& schema) override {
    query(schema, "DROP INDEX Vkr321Bch_Key");
  }

 private:
  TempDir directory_;
};

// The Oracle backend with the stand-in client (tests/support/oci_standin/) answering from SQLite
// databases of its own: the backend's statements as they reach a client, and the outcomes that the
// same data gives on the other backends. The stand-in refuses what a server would refuse (an INTO
// list in a text, a placeholder left unbound or bound by a wrong name, a define outside the select
// list), so a fault of the backend's binding fails here.
class OracleSetup final : public BackendSetup {
 public:
  std::string service() const override { return "TARVEK"; }
  std::string unreachableService() const override { return "NOWHERE"; }
  void createSchema(const std::string& name) override {
    std::string error;
    EXPECT_TRUE(createSchemaFile(folder_, name, &error)) << error;
  }
  std::vector<Row> query(const std::string& schema, const std::string& sql) override {
    return statement_test::sqliteQuery(folder_ + "/" + schema + ".db", sql);
  }
  void dropBookingKey(const std::string& schema) override {
    query(schema, "DROP INDEX Vkr321Bch_Key");
  }

 private:
  OciStandin standin_;
  std::string folder_ = standin_.database(service());
};

}  // namespace

std::unique_ptr<BackendSetup> makeSqliteSetup() { return std::make_unique<SqliteSetup>(); }

std::unique_ptr<BackendSetup> makeOracleSetup() { return std::make_unique<OracleSetup>(); }
