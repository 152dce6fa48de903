// The password is never printed, by a run or by tarvek-admin, and may hold any character: the
// connect fields reach the backend separately, so a password that looks like a service name or
// holds '/' and '@' connects like any other.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/run_fixture.h"

namespace {

ProgramResult admin(const std::vector<std::string>& args, const std::string& input = "") {
  return runProgram(builtProgram("tarvek-admin"), args, input);
}

std::string hexOf(const std::string& plain) {
  ProgramResult encrypted = admin({"encrypt"}, plain + "\n");
  EXPECT_EQ(encrypted.exitStatus, 0) << encrypted.err;
  return encrypted.out.substr(0, encrypted.out.size() - 1);
}

// Every text that a password could leak into, with the password itself and the password without
// its last character (the schema that a record answering every lookup yields).
void expectNoPassword(const ProgramResult& result, const std::string& password,
                      const std::string& what) {
  for (const std::string& secret : {password, password.substr(0, password.size() - 1)}) {
    EXPECT_EQ(result.out.find(secret), std::string::npos) << what << ":\n" << result.out;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << what << ":\n" << result.err;
  }
}

TEST(PasswordTest, PasswordOfAnyCharactersConnectsAndIsNeverShown) {
  const std::string passwords[] = {
      "pw@sqlite:/tmp/elsewhere", "pw@postgres://host/db", "pw@postgresql://u:p@host", "a/b@c/d@e",
      "; semicolon and blanks ",  "Schl\xFCssel\xFF",
  };
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    RunSetting setting({"VELMORANT"});
    ProgramResult written =
        admin({"settings", setting.settingsPath(), "--net8", "sqlite:" + setting.databaseDir(),
               "--schema", "VELMORANT", "--login", "tarvek"},
              password + "\n");
    ASSERT_EQ(written.exitStatus, 0) << written.err;
    setting.writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K")});

    ProgramResult run = setting.run();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    expectNoPassword(run, password, "run");
    EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"1"});
    ProgramResult check = admin({"check", setting.settingsPath()});
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    expectNoPassword(check, password, "check");
    expectNoPassword(admin({"show", setting.settingsPath()}), password, "show");
  }
}

TEST(PasswordTest, RecordThatAnswersEveryLookupDoesNotShowThePassword) {
  // The password's record comes first and has the number 0, so it also answers the lookups of
  // NET8, SCHEMA and LOGIN: the run connects with the password as service and login.
  const std::string passwords[] = {"sqlite:/no/such/folder/Geheim1", "Geheim2@postgres://host/db",
                                   "Geheim3"};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    RunSetting setting({"VELMORANT"});
    writeFile(setting.settingsPath(),
              "tarVek;DATABASE;\n0;PASS;" + hexOf(password) + "\ntarVek;DATABASE;\n1;NET8;" +
                  hexOf("sqlite:" + setting.databaseDir()) + "\ntarVek;DATABASE;\n2;SCHEMA;" +
                  hexOf("VELMORANT.") + "\ntarVek;DATABASE;\n3;LOGIN;" + hexOf("tarvek") + "\n");
    setting.writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K")});

    ProgramResult run = setting.run();
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_NE(run.err.find("cannot connect to the database"), std::string::npos) << run.err;
    expectNoPassword(run, password, "run");

    ProgramResult check = admin({"check", setting.settingsPath()});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_NE(check.err.find("no connection to ********"), std::string::npos) << check.err;
    expectNoPassword(check, password, "check");

    ProgramResult show = admin({"show", setting.settingsPath()});
    EXPECT_EQ(show.exitStatus, 0);
    EXPECT_EQ(show.out, "NET8    ********\nSCHEMA  ********\nLOGIN   ********\nPASS    ********\n");
    expectNoPassword(show, password, "show");
  }
}

}  // namespace
