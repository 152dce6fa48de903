// The password is never printed, by a run or by tarvek-admin, and may hold any character: the
// connect fields reach the backend separately, so a password that looks like a service name or
// holds '/' and '@' connects like any other.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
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

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// text with every byte but letters and digits as a %XX escape, as a URI may carry it.
std::string percentEncoded(const std::string& text) {
  std::string encoded;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      encoded += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      encoded += escape;
    }
  }
  return encoded;
}

// Every text that a password could leak into, with the password itself, the password without its
// last character (the schema that a record answering every lookup yields) and the password
// %XX-escaped, in any case (a schema name is folded).
void expectNoPassword(const ProgramResult& result, const std::string& password,
                      const std::string& what) {
  for (const std::string& secret :
       {password, password.substr(0, password.size() - 1), percentEncoded(password)}) {
    EXPECT_EQ(lowerCase(result.out).find(lowerCase(secret)), std::string::npos) << what << ":\n"
                                                                                << result.out;
    EXPECT_EQ(lowerCase(result.err).find(lowerCase(secret)), std::string::npos) << what << ":\n"
                                                                                << result.err;
  }
}

// What a run, tarvek-admin check and tarvek-admin show print for a setting, each checked for the
// password already.
struct ShownTexts {
  ProgramResult run;
  ProgramResult check;
  ProgramResult show;
};

ShownTexts runCheckAndShow(const RunSetting& setting, const std::string& password) {
  ShownTexts shown{setting.run(), admin({"check", setting.settingsPath()}),
                   admin({"show", setting.settingsPath()})};
  expectNoPassword(shown.run, password, "run");
  expectNoPassword(shown.check, password, "check");
  expectNoPassword(shown.show, password, "show");
  return shown;
}

// A settings file of the given records, each "number;KEY;value", in this order.
void writeSettings(const std::string& path, const std::vector<std::string>& records) {
  std::string content;
  for (const std::string& record : records) {
    std::size_t value = record.rfind(';') + 1;
    content += "tarVek;DATABASE;\n" + record.substr(0, value) + hexOf(record.substr(value)) + "\n";
  }
  writeFile(path, content);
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

    ShownTexts shown = runCheckAndShow(setting, password);
    EXPECT_EQ(shown.run.exitStatus, 0) << shown.run.err;
    EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(shown.check.exitStatus, 0) << shown.check.err;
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

    ShownTexts shown = runCheckAndShow(setting, password);
    EXPECT_EQ(shown.run.exitStatus, 255);
    // The run and the check name the refusal alike, the service masked.
    for (const std::string* err : {&shown.run.err, &shown.check.err}) {
      EXPECT_NE(err->find("cannot connect to the database at ******** as ********"),
                std::string::npos)
          << *err;
    }
    EXPECT_EQ(shown.check.exitStatus, 1);
    EXPECT_EQ(shown.show.exitStatus, 0);
    EXPECT_EQ(shown.show.out,
              "NET8    ********\nSCHEMA  ********\nLOGIN   ********\nPASS    ********\n");
  }
}

TEST(PasswordTest, PasswordInAConnectionUriIsNeverShown) {
  // The password of a URI, also where libpq's message quotes a URI it cannot read.
  const std::string password = "Geheim9x";
  const std::string uris[] = {
      "postgresql://tarvek:" + password + "@127.0.0.1:1/zeit",        // nothing listens there
      "postgresql://tarvek:" + password + "%zz@127.0.0.1:1/zeit",     // a stray %
      "postgresql://tarvek:" + password + "@[::1:1/zeit",             // an unclosed [
      "postgresql://tarvek:" + password + "@127.0.0.1:1/zeit?x%=1",   // an option it cannot read
      "postgresql://tarvek:Geh%65im9x@127.0.0.1:1/zeit?sslmode=nein"  // escaped, a bad option
  };
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    RunSetting setting({"VELMORANT"});
    writeSettings(setting.settingsPath(),
                  {"1;NET8;" + uri, "2;SCHEMA;VELMORANT.", "3;LOGIN;", "4;PASS;"});
    setting.writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K")});
    ShownTexts shown = runCheckAndShow(setting, password);
    EXPECT_EQ(shown.run.exitStatus, 255);
    EXPECT_NE(shown.run.err.find("cannot connect to the database"), std::string::npos)
        << shown.run.err;
    EXPECT_EQ(shown.check.exitStatus, 1);
    EXPECT_NE(shown.show.out.find("NET8    postgresql://tarvek:********@"), std::string::npos)
        << shown.show.out;
    ProgramResult init = admin({"init-db", uri, "WERK1"});
    EXPECT_EQ(init.exitStatus, 1);
    expectNoPassword(init, password, "init-db");
  }
}

TEST(PasswordTest, PasswordInAConnectStringsParametersIsNeverShown) {
  // libpq takes a password from a URI's query and from a keyword/value connect string too (the
  // latter goes to the Oracle backend here, whose client library is missing).
  struct Row {
    std::string service;
    std::string password;
    std::string shownService;
  };
  const Row rows[] = {
      {"postgresql://127.0.0.1:1/db?password=SECRETVALUE", "SECRETVALUE",
       "postgresql://127.0.0.1:1/db?password=********"},
      {"postgresql://127.0.0.1:1/db?connect_timeout=5&password=SECRET%20VALUE", "SECRET VALUE",
       "postgresql://127.0.0.1:1/db?connect_timeout=5&password=********"},
      {"postgresql://127.0.0.1:1/db?password=SECRET%zzVALUE", "SECRET%zzVALUE",  // a stray %
       "postgresql://127.0.0.1:1/db?password=********"},
      {"postgresql://127.0.0.1:1/db?x%=1&password=SECRETVALUE", "SECRETVALUE",  // a bad option
       "postgresql://127.0.0.1:1/db?x%=1&password=********"},
      {"host=127.0.0.1 port=1 password='SECRET VALUE'", "SECRET VALUE",
       "host=127.0.0.1 port=1 password=********"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.service);
    RunSetting setting({"VELMORANT"});
    writeSettings(setting.settingsPath(),
                  {"1;NET8;" + row.service, "2;SCHEMA;VELMORANT.", "3;LOGIN;tarvek", "4;PASS;"});
    setting.writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K")});
    ShownTexts shown = runCheckAndShow(setting, row.password);
    EXPECT_EQ(shown.run.exitStatus, 255);
    for (const std::string* err : {&shown.run.err, &shown.check.err}) {
      EXPECT_NE(err->find("cannot connect to the database at " + row.shownService + " as tarvek"),
                std::string::npos)
          << *err;
    }
    EXPECT_EQ(shown.check.exitStatus, 1);
    EXPECT_EQ(shown.show.exitStatus, 0);
    EXPECT_NE(shown.show.out.find("NET8    " + row.shownService + "\n"), std::string::npos)
        << shown.show.out;
  }
}

TEST(PasswordTest, PasswordFoldedIntoTheSchemaIsNotShown) {
  SKIP_WITHOUT_TEST_SERVER();
  // The password's record has the number 0 and stands before the schema's, so it answers the
  // lookup of SCHEMA: the run's schema is the password without its last character, upper-cased
  // as a name and lower-cased as PostgreSQL's schema, which does not exist.
  const std::string password = "Sup3rGeheim";
  PgTestConnection administrator(true);
  administrator.query(
      "DROP ROLE IF EXISTS tarvek_folded; CREATE ROLE tarvek_folded LOGIN PASSWORD '" + password +
      "'");
  RunSetting setting({"VELMORANT"});
  writeSettings(setting.settingsPath(), {"1;NET8;" + testDatabaseUri(), "3;LOGIN;tarvek_folded",
                                         "0;PASS;" + password, "2;SCHEMA;VELMORANT."});
  setting.writeBookings({bookingLine("VELMORANT", "00000001", "01.02.2024", "07:30", "1", "K")});
  ShownTexts shown = runCheckAndShow(setting, password);
  EXPECT_EQ(shown.run.exitStatus, 255);
  EXPECT_NE(shown.run.err.find("sqlcode -1435"), std::string::npos) << shown.run.err;
  EXPECT_EQ(shown.check.exitStatus, 1);
  administrator.query("DROP ROLE tarvek_folded");
}

// How often bytes occur in the readable memory of process pid.
int occurrencesInMemory(pid_t pid, const std::string& bytes) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  EXPECT_GE(memory, 0) << std::strerror(errno);
  int found = 0;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long begin = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) != 3) continue;
    // Not readable, or a sanitizer's shadow memory (terabytes, none of it the program's data).
    if (permissions[0] != 'r' || end - begin > (1ul << 30)) continue;
    std::string content(end - begin, '\0');
    ssize_t got = pread(memory, content.data(), content.size(), static_cast<off_t>(begin));
    if (got <= 0) continue;
    content.resize(static_cast<std::size_t>(got));
    for (std::size_t at = content.find(bytes); at != std::string::npos;
         at = content.find(bytes, at + 1)) {
      ++found;
    }
  }
  close(memory);
  return found;
}

TEST(PasswordTest, RunKeepsNoCopyOfThePasswordButTheDriversOwn) {
  SKIP_WITHOUT_TEST_SERVER();
  RunSetting setting({"VELMORANT"}, "VELMORANT", RunBackend::kPostgres);
  std::vector<std::string> lines;
  for (int pnr = 1; pnr <= 200; ++pnr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08d", pnr);
    lines.push_back(bookingLine("VELMORANT", text, "01.02.2024", "07:30", "1", "K01"));
  }
  setting.writeBookings(lines);
  StartOptions options;
  options.paths[1] = options.paths[2] = "/dev/null";
  const pid_t pid =
      startProgram(builtProgram("tarVek"),
                   {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, options);
  ASSERT_GT(pid, 0);
  // Once the list has lines, the run is connected and transferring.
  for (int waited = 0; waited < 2000 && readFile(setting.recalcPath()).empty(); ++waited) {
    usleep(5000);
  }
  kill(pid, SIGSTOP);
  int copies = occurrencesInMemory(pid, testServer().password);
  kill(pid, SIGKILL);
  waitForProgram(pid);
  // libpq keeps the password of an open connection in its connection object (it may need it to
  // connect again); no copy of the run's own is left.
  EXPECT_LE(copies, 1);
}

}  // namespace
