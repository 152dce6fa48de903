// End-to-end tests of tarvek-admin check on the tests' own PostgreSQL server, run as built.
#include <signal.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/process.h"

namespace {

class AdminPostgresTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    SKIP_WITHOUT_TEST_SERVER();
    PgTestConnection setup;
    setup.query("DROP SCHEMA IF EXISTS werk1 CASCADE; CREATE SCHEMA werk1");
  }

  static ProgramResult admin(const std::vector<std::string>& args, const std::string& input = "",
                             const std::vector<std::string>& environment = {}) {
    return runProgram(builtProgram("tarvek-admin"), args, input, environment);
  }

  // Writes a settings file with tarvek-admin settings and returns its path.
  std::string writeSettings(const std::string& net8, const std::string& schema,
                            const std::string& login, const std::string& password) {
    const std::string path = dir_.file("settings.txt");
    ProgramResult written =
        admin({"settings", path, "--net8", net8, "--schema", schema, "--login", login},
              password + "\n");
    EXPECT_EQ(written.exitStatus, 0) << written.err;
    return path;
  }

  TempDir dir_;
};

TEST_F(AdminPostgresTest, CheckConnectsAsARunWould) {
  const TestServer& server = testServer();
  ProgramResult result =
      admin({"check", writeSettings(testDatabaseUri(), "WERK1", server.user, server.password)});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "connected: postgresql, schema WERK1\n");
}

TEST_F(AdminPostgresTest, CheckReportsRefusalsWithoutThePassword) {
  const TestServer& server = testServer();
  const std::string hostPort = server.host + ":" + server.port;
  struct Case {
    std::string net8;
    std::string schema;
    std::string password;
    const char* expected;  // in standard error
  };
  const Case cases[] = {
      {testDatabaseUri(), "WERK1", "Falsch-4711",
       "sqlcode -1017: ORA-01017: invalid username/password; logon denied (PostgreSQL: "},
      {"postgresql://" + hostPort + "/no_such_db", "WERK1", server.password,
       "sqlcode -12154: ORA-12154: TNS:could not resolve the connect identifier specified "
       "(PostgreSQL: "},
      {testDatabaseUri(), "NICHTDA", server.password, "sqlcode -1435: ORA-01435"},
      // A password in the URI is masked as well; the settings' password takes its place.
      {"postgresql://x:Uri-Geheim@" + hostPort + "/" + testDatabase(), "WERK1", "Falsch-4711",
       "sqlcode -1017: ORA-01017"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net8 + ", schema " + c.schema);
    ProgramResult result = admin({"check", writeSettings(c.net8, c.schema, server.user,
                                                         c.password)});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    for (const std::string& secret : {std::string("Falsch-4711"), std::string("Uri-Geheim"),
                                      server.password}) {
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
  }
}

}  // namespace
