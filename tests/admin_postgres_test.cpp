// End-to-end tests of tarvek-admin init-db and check on the tests' own PostgreSQL server, run as
// built.
#include <signal.h>

#include <string>
#include <vector>

#include "common/version.h"
#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/process.h"
#include "tests/support/run_fixture.h"

namespace {

class AdminPostgresTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    // Comes before any connection is opened, so a test skipped here never reaches the server.
    SKIP_WITHOUT_TEST_SERVER();
    PgTestConnection setup;
    // Drops what earlier tests left, with CASCADE so that their tables go too, and recreates only
    // werk1, empty. Each test can then rely on werk1 existing without tables and on werk2 and the
    // quoted schema being absent. The quoted name keeps its case; unquoted, PostgreSQL would fold
    // it to lower case.
    setup.query("DROP SCHEMA IF EXISTS werk1, werk2, \"Mixed Case\" CASCADE; CREATE SCHEMA werk1");
  }

  // The URI of the test database with the test user in it.
  static std::string uriWithUser() {
    // Carries the user but no password, so a test that uses it must give the password another way,
    // such as PGPASSWORD in the environment, or expect the program to find none.
    const TestServer& server = testServer();
    return "postgresql://" + server.user + "@" + server.host + ":" + server.port + "/" +
           testDatabase();
  }

  // The columns of table in schema: "name type nullable", in order.
  static std::vector<std::string> columns(const std::string& schema, const std::string& table) {
    PgTestConnection observer;
    std::vector<std::string> described;
    // Each row is one string built in SQL. A NULL datetime_precision makes the '(' || ... part
    // NULL, and coalesce turns that into '', so only timestamp columns get a precision: "bchvon
    // timestamp without time zone(0) NO" but "fcdold text NO". The schema and table go in as $1
    // and $2 parameters.
    for (const PgRow& row :
         observer.query("SELECT column_name || ' ' || data_type || coalesce('(' || "
                        "datetime_precision || ')', '') || ' ' || is_nullable FROM "
                        "information_schema.columns WHERE table_schema = $1 AND table_name = $2 "
                        "ORDER BY ordinal_position",
                        {schema, table})) {
      // A NULL cell becomes the text "NULL", so it still shows up in the list.
      described.push_back(row[0].value_or("NULL"));
    }
    return described;
  }

  static ProgramResult admin(const std::vector<std::string>& args, const std::string& input = "",
                             const std::vector<std::string>& environment = {}) {
    // Runs the built tarvek-admin with args, feeds input on its standard input and passes
    // environment entries such as PGPASSWORD= on to runProgram.
    return runProgram(builtProgram("tarvek-admin"), args, input, environment);
  }

  // Writes a settings file with tarvek-admin settings and returns its path.
  std::string writeSettings(const std::string& net8, const std::string& schema,
                            const std::string& login, const std::string& password) {
    // Every call writes the same settings.txt in the test's folder, so a second call replaces the
    // first.
    const std::string path = dir_.file("settings.txt");
    // The password is not an option: it goes on standard input, ended by a line feed, which is
    // where the settings command reads it.
    ProgramResult written = admin(
        {"settings", path, "--net8", net8, "--schema", schema, "--login", login}, password + "\n");
    // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions that return void. A
    // failure is reported and the path is still returned, so the caller's next step fails visibly.
    EXPECT_EQ(written.exitStatus, 0) << written.err;
    return path;
  }

  // Temporary folder that holds this test's settings files.
  TempDir dir_;
};

TEST_F(AdminPostgresTest, InitDbCreatesSchemasWithTheTablesUnderPostgresNames) {
  const TestServer& server = testServer();
  const std::string settings =
      writeSettings(testDatabaseUri(), "WERK1", server.user, server.password);
  // The unquoted werk2 is reported as WERK2 but created as werk2. The quoted name loses its quotes
  // and keeps its case on both sides, as the expected output shows.
  ProgramResult result =
      admin({"init-db", "--settings", settings, testDatabaseUri(), "werk2", "\"Mixed Case\""});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "schema WERK2: PostgreSQL schema werk2\nschema Mixed Case: PostgreSQL schema Mixed "
            "Case\n");
  // Both new schemas must get the same two tables, with the same columns, types, precisions and
  // nullability, in column order.
  for (const char* schema : {"werk2", "Mixed Case"}) {
    SCOPED_TRACE(schema);
    EXPECT_EQ(columns(schema, "vkr131fcdueb"),
              (std::vector<std::string>{"fcdold text NO", "fcdnew text YES"}));
    EXPECT_EQ(
        columns(schema, "vkr321bch"),
        (std::vector<std::string>{"bchpnr text NO", "bchvon timestamp without time zone(0) NO",
                                  "bchuhr timestamp without time zone(0) NO", "bchfkt numeric NO",
                                  "bchfcd text YES", "bchtxt text YES", "bchsta numeric YES",
                                  "bchdat timestamp without time zone(6) YES", "bcherf text YES",
                                  "bchtrm text YES", "bchkst text YES"}));
  }
  PgTestConnection observer;
  // Only werk2's key is checked. It cuts bchuhr to the minute and casts it to a time, so two rows
  // that differ only in the seconds of bchuhr collide: 07:30:10 and 07:30:50 both become 07:30:00.
  EXPECT_EQ(observer.query("SELECT indexdef FROM pg_indexes WHERE schemaname = 'werk2' "
                           "AND indexname = 'vkr321bch_key'"),
            (std::vector<PgRow>{{"CREATE UNIQUE INDEX vkr321bch_key ON werk2.vkr321bch USING "
                                 "btree (bchpnr, bchvon, ((date_trunc('minute'::text, "
                                 "bchuhr))::time without time zone), bchfkt)"}}));
}

TEST_F(AdminPostgresTest, InitDbAgainKeepsTheRowsAndCompletesAnExistingSchema) {
  // werk1 exists without tables, as a database administrator may have made it.
  ProgramResult first =
      admin({"init-db", uriWithUser(), "WERK1"}, "", {"PGPASSWORD=" + testServer().password});
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  PgTestConnection setup;
  // A row put in by hand between the two runs.
  setup.query("INSERT INTO werk1.vkr131fcdueb VALUES ('A1 ', 'B2')");
  // Names werk1 again, and quoted "WERK1" as well, in one call.
  ProgramResult again = admin({"init-db", uriWithUser(), "werk1", "\"WERK1\""}, "",
                              {"PGPASSWORD=" + testServer().password});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  // Reading B2 back shows that the second init-db neither dropped nor emptied the existing table.
  EXPECT_EQ(setup.query("SELECT fcdnew FROM werk1.vkr131fcdueb"), (std::vector<PgRow>{{"B2"}}));
}

TEST_F(AdminPostgresTest, InitDbWithoutCredentialsOrWithABadNameCreatesNothing) {
  // No password anywhere, and no terminal to ask on.
  ProgramResult noPassword =
      admin({"init-db", uriWithUser(), "WERK2"}, "", {"PGPASSWORD=", "PGPASSFILE=/nonexistent"});
  // PGPASSWORD set empty and PGPASSFILE pointing at no file leave libpq with no password to send.
  // Exit status 1 is a refusal, not the usage error 2.
  EXPECT_EQ(noPassword.exitStatus, 1);
  EXPECT_NE(noPassword.err.find("no password supplied"), std::string::npos) << noPassword.err;
  // A name with a semicolon and a blank is refused outright; the counts further down show that
  // neither it nor WERK2 changed anything.
  ProgramResult badName = admin({"init-db", uriWithUser(), "WERK2", "a;DROP SCHEMA werk1"}, "",
                                {"PGPASSWORD=" + testServer().password});
  EXPECT_EQ(badName.exitStatus, 1);
  EXPECT_NE(badName.err.find("'a;DROP SCHEMA werk1' is not a schema name"), std::string::npos)
      << badName.err;
  // Two names that PostgreSQL would cut to one: the first 63 bytes are the same.
  const std::string stem(63, 'L');
  // stem + "A" and stem + "B" are 64 bytes each. The refusal names the first of them, with the
  // Oracle-style code shown in the message.
  ProgramResult tooLong = admin({"init-db", uriWithUser(), "WERK2", stem + "A", stem + "B"}, "",
                                {"PGPASSWORD=" + testServer().password});
  EXPECT_EQ(tooLong.exitStatus, 1);
  EXPECT_NE(tooLong.err.find("'" + stem + "A' is not a schema name (ORA-00972"), std::string::npos)
      << tooLong.err;
  // No schema line is printed although WERK2 comes first, so every name is checked before anything
  // is created.
  EXPECT_EQ(tooLong.out, "");
  PgTestConnection observer;
  // Exactly one row counts: werk1 from SetUp. WERK2 was not created by any of the calls above.
  EXPECT_EQ(observer.query("SELECT count(*) FROM pg_namespace WHERE nspname IN ('werk1', 'werk2')"),
            (std::vector<PgRow>{{"1"}}));
  // The long names are unquoted, so PostgreSQL would have folded them to lower case; this looks
  // for any of them.
  EXPECT_EQ(observer.query("SELECT count(*) FROM pg_namespace WHERE nspname LIKE 'llll%'"),
            (std::vector<PgRow>{{"0"}}));
  // 33 characters of Windows-1252, 31 of which take two bytes each in the database's UTF-8: 64
  // bytes, which the server would cut to the same 63.
  const std::string umlauts(31, '\xC4');
  // In the program's own encoding each quoted name is only 33 bytes, so the check below the
  // 63-byte limit must measure the name in the database's encoding, where it is 64.
  ProgramResult tooLongThere =
      admin({"init-db", uriWithUser(), "WERK2", "\"" + umlauts + "AB\"", "\"" + umlauts + "AC\""},
            "", {"PGPASSWORD=" + testServer().password});
  EXPECT_EQ(tooLongThere.exitStatus, 1);
  EXPECT_NE(tooLongThere.err.find("is 64 bytes long in the database's encoding, more than the 63 "
                                  "bytes that PostgreSQL keeps of a name; nothing created"),
            std::string::npos)
      << tooLongThere.err;
  EXPECT_EQ(tooLongThere.out, "");
  // Looks for werk2 and for any name of 62 bytes or more, to catch a cut name whether the server
  // stopped at 63 bytes or one byte earlier at a character boundary.
  EXPECT_EQ(observer.query("SELECT count(*) FROM pg_namespace WHERE nspname = 'werk2' OR "
                           "octet_length(nspname) >= 62"),
            (std::vector<PgRow>{{"0"}}));
}

TEST_F(AdminPostgresTest, CheckConnectsAsARunWould) {
  const TestServer& server = testServer();
  // check takes its credentials only from the settings file. It prints the version, the connection
  // and schema, then one line about the unique key.
  ProgramResult result =
      admin({"check", writeSettings(testDatabaseUri(), "WERK1", server.user, server.password)});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The schema has no tables yet: the catalogue cannot tell about a key.
  EXPECT_EQ(result.out,
            "tarVek " + std::string(tarvekVersion()) +
                "\nconnected: postgresql, schema WERK1\n"
                "unique key on BchPnr, BchVon, BchUhr, BchFkt (Vkr321Bch): cannot tell: "
                "PostgreSQL: the catalogue shows no table vkr321bch in the schema\n");
}

TEST_F(AdminPostgresTest, CheckReportsRefusalsWithoutThePassword) {
  const TestServer& server = testServer();
  // Used to build URIs that point at another database or carry other credentials.
  const std::string hostPort = server.host + ":" + server.port;
  struct Case {
    std::string net8;
    std::string schema;
    std::string password;
    const char* expected;  // in standard error
  };
  // One row for each refusal: wrong password, a database that does not exist, a schema NICHTDA
  // that does not exist, and a URI with its own password that the settings' password overrides.
  const Case cases[] = {
      {testDatabaseUri(), "WERK1", "Falsch-4711",
       "(sqlcode -1017): ORA-01017: invalid username/password; logon denied (PostgreSQL: "},
      {"postgresql://" + hostPort + "/no_such_db", "WERK1", server.password,
       "(sqlcode -12154): ORA-12154: TNS:could not resolve the connect identifier specified "
       "(PostgreSQL: "},
      {testDatabaseUri(), "NICHTDA", server.password, "(sqlcode -1435): ORA-01435"},
      // A password in the URI is masked as well; the settings' password takes its place.
      {"postgresql://x:Uri-Geheim@" + hostPort + "/" + testDatabase(), "WERK1", "Falsch-4711",
       "(sqlcode -1017): ORA-01017"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net8 + ", schema " + c.schema);
    ProgramResult result =
        admin({"check", writeSettings(c.net8, c.schema, server.user, c.password)});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    // No password may appear in standard error, whatever the refusal: not the wrong one, not the
    // one in the URI and not the real one.
    for (const std::string& secret :
         {std::string("Falsch-4711"), std::string("Uri-Geheim"), server.password}) {
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
  }
}

// The grants that the set-up guide for a database administrator (docs/database-setup.md) gives the
// account of the runs are enough for a run, and the run needs the insert among them.
TEST_F(AdminPostgresTest, ARunNeedsNoMoreThanTheGrantsOfTheSetUpGuide) {
  // werk1 gets its tables, made as the test user, before the restricted role exists.
  ASSERT_EQ(admin({"init-db", uriWithUser(), "WERK1"}, "", {"PGPASSWORD=" + testServer().password})
                .exitStatus,
            0);
  // Roles belong to the whole server, which test programs share: the name is this process's own.
  const std::string role = testDatabase() + "_booker";
  PgTestConnection superuser(true);
  // DROP ROLE IF EXISTS clears a role that was left behind when an earlier run stopped before its
  // last lines.
  superuser.query("DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                  " LOGIN PASSWORD 'Buchen-2024'");
  PgTestConnection owner;
  // Connect is taken from PUBLIC, so the role can connect only through its own grant. It gets
  // select on vkr131fcdueb and select and insert on vkr321bch, and nothing more.
  owner.query("REVOKE CONNECT ON DATABASE " + testDatabase() + " FROM PUBLIC;" +
              "GRANT CONNECT ON DATABASE " + testDatabase() + " TO " + role + ";" +
              "GRANT USAGE ON SCHEMA werk1 TO " + role + ";" +
              "GRANT SELECT ON werk1.vkr131fcdueb TO " + role + ";" +
              "GRANT SELECT, INSERT ON werk1.vkr321bch TO " + role);
  const std::string settings = writeSettings(testDatabaseUri(), "WERK1", role, "Buchen-2024");
  const std::string bookings = dir_.file("bookings.txt");
  const std::string recalc = dir_.file("tgb.txt");
  // Each run rewrites the one-line bookings file and starts the built tarVek with the settings,
  // the bookings and the tgb path, so it connects as the role.
  auto run = [&](const std::string& line) {
    writeFile(bookings, line + "\n");
    return runProgram(builtProgram("tarVek"), {settings, bookings, recalc});
  };

  const std::string first = bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01");
  ProgramResult written = run(first);
  EXPECT_EQ(written.exitStatus, 0) << written.err;
  EXPECT_NE(written.out.find(printedFields(first) + " geschrieben."), std::string::npos)
      << written.out;
  // The same line a second time must still exit 0 but print no "geschrieben.": a duplicate is left
  // out without failing the run.
  ProgramResult again = run(first);
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(again.out.find("geschrieben."), std::string::npos) << again.out;

  // With insert revoked, a booking that differs in its second field makes the run end with 255 and
  // sqlcode -1031.
  owner.query("REVOKE INSERT ON werk1.vkr321bch FROM " + role);
  ProgramResult refused = run(bookingLine("WERK1", "00000002", "01.02.2024", "07:30", "1", "K01"));
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_NE(refused.err.find("sqlcode -1031"), std::string::npos) << refused.err;

  // EXPECT failures above do not stop the test, so this clean-up still runs. It gives PUBLIC back
  // its connect right and removes the role, so later test programs on the shared server find
  // neither.
  owner.query("GRANT CONNECT ON DATABASE " + testDatabase() + " TO PUBLIC");
  superuser.query("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
