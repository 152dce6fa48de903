#include "settings/password_text.h"

#include <string>

#include "gtest/gtest.h"

namespace {

struct Row {
  const char* name;
  std::string text;
  std::string secret;  // the settings' password, or the service
  std::string expected;
};

TEST(WithoutServicePassword, MasksThePasswordInEveryFormOfAConnectString) {
  const Row rows[] = {
      {"user information", "postgresql://tarvek:geheim@db/x?sslmode=require", "",
       "postgresql://tarvek:********@db/x?sslmode=require"},
      {"user information without a user", "postgres://:geheim@db", "", "postgres://:********@db"},
      {"user information without a password", "postgresql://tarvek@db:5432/x", "",
       "postgresql://tarvek@db:5432/x"},
      {"query, first parameter", "postgresql://127.0.0.1:1/db?password=SECRETVALUE", "",
       "postgresql://127.0.0.1:1/db?password=********"},
      {"query, later parameter",
       "postgresql://db/x?sslmode=require&password=SECRETVALUE&connect_timeout=5", "",
       "postgresql://db/x?sslmode=require&password=********&connect_timeout=5"},
      {"query, escaped name", "postgresql://db/x?pass%77ord=SECRETVALUE", "",
       "postgresql://db/x?pass%77ord=********"},
      {"query, key password", "postgresql://db/x?sslpassword=Kennwort&sslmode=verify-full", "",
       "postgresql://db/x?sslpassword=********&sslmode=verify-full"},
      {"query and user information", "postgresql://u:one@db/x?password=two", "",
       "postgresql://u:********@db/x?password=********"},
      {"keyword/value", "host=127.0.0.1 port=1 password=SECRETVALUE", "",
       "host=127.0.0.1 port=1 password=********"},
      {"keyword/value, quoted", "host=127.0.0.1 port=1 password='SECRET VALUE'", "",
       "host=127.0.0.1 port=1 password=********"},
      {"keyword/value, blanks and an escaped quote", "password = 'it\\'s secret' dbname=zeit", "",
       "password = ******** dbname=zeit"},
      {"keyword/value, escaped blank", "password=a\\ b host=db", "", "password=******** host=db"},
      {"keyword/value, no other keyword takes it", "host=db passwordless=yes user=password", "",
       "host=db passwordless=yes user=password"},
      {"escaped in the user information", "postgresql://tarvek:Geh%65im@db/x", "",
       "postgresql://tarvek:********@db/x"},
      {"a message that quotes a URI",
       "invalid URI \"postgresql://u:pw@db/x?password=abc&x%=1\" at 40", "",
       "invalid URI \"postgresql://u:********@db/x?password=********&x%=1\" at 40"},
      {"a message that quotes a keyword/value connect string",
       "cannot use \"host=db password='a b' port=x\"", "",
       "cannot use \"host=db password=******** port=x\""},
      {"a message's punctuation after a URI",
       "no connection to postgresql://db/x?password=abc: refused", "",
       "no connection to postgresql://db/x?password=********: refused"},
      {"a message's punctuation after a keyword/value connect string",
       "cannot use \"password=abc\", or password=abc.", "",
       "cannot use \"password=********\", or password=********."},
      {"a message without a connect string", "no password given; password authentication failed",
       "", "no password given; password authentication failed"},
      // The service's password parts, wherever else the text has them.
      {"the service's password, quoted as written",
       "invalid percent-encoded token: \"SECRET%zzVALUE\"",
       "postgresql://db/x?password=SECRET%zzVALUE", "invalid percent-encoded token: \"********\""},
      {"the service's password, decoded", "password authentication failed: \"Geheim9x\"",
       "postgresql://tarvek:Geh%65im9x@db/x", "password authentication failed: \"********\""},
      {"the service's password, escaped", "cannot read \"SECRET%20VALUE!\"",
       "host=db password='SECRET VALUE!'", "cannot read \"********\""},
      {"the service's quoted password, unquoted", "no such role: SECRET VALUE",
       "host=127.0.0.1 port=1 password='SECRET VALUE'", "no such role: ********"},
      {"the service's password, whole in a URI that the text does not quote",
       "service postgresql://u:pa ss@db", "postgresql://u:pa ss@db",
       "service postgresql://u:********@db"},
      {"the service's short password in an ordinary message",
       "could not load /lib/x86_64-linux-gnu/libpq.so: a file is missing",
       "postgresql://db/x?password=x",
       "could not load /lib/x86_64-linux-gnu/libpq.so: a file is missing"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(withoutServicePassword(row.text, row.secret), row.expected) << row.name;
  }
}

TEST(WithoutPassword, MasksThePasswordWhereItStandsAsAWord) {
  const std::string longName(70, 'n');
  const Row rows[] = {
      // A short password leaves an ordinary message readable.
      {"short, inside words", "/lib/x86_64-linux-gnu/libpq.so.5: xml extension", "x",
       "/lib/x86_64-linux-gnu/libpq.so.5: xml extension"},
      {"short, a word of the message", "ORA-20000: the check of a text failed", "a",
       "ORA-20000: the check of a text failed"},
      {"short, a word at the beginning", "a directory is missing in /var/lib/tarvek/data", "a",
       "a directory is missing in /var/lib/tarvek/data"},
      {"short, in upper case", "role \"X\" does not exist", "x",
       "role \"********\" does not exist"},
      {"short, the whole value", "x", "x", "********"},
      {"short, quoted", "FATAL:  role \"x\" does not exist", "x",
       "FATAL:  role \"********\" does not exist"},
      {"short, in a path", "(sqlite:/tmp/a: no such directory)", "a",
       "(sqlite:/tmp/********: no such directory)"},
      // A long password wherever it stands as a word.
      {"long, quoted", "FATAL:  role \"Geheim3\" does not exist", "Geheim3",
       "FATAL:  role \"********\" does not exist"},
      {"long, between blanks", "the account Geheim3 is locked", "Geheim3",
       "the account ******** is locked"},
      {"long, folded, without its last character", "schema \"geheim\" does not exist", "Geheim3",
       "schema \"********\" does not exist"},
      {"long, inside longer words", "xGeheim3 and Geheim3x and Geheim35", "Geheim3",
       "xGeheim3 and Geheim3x and Geheim35"},
      {"long, beside other characters", "a-Geheim3_b", "Geheim3", "a-********_b"},
      {"long, percent-encoded", "invalid value \"p%40ss%20wort\"", "p@ss wort",
       "invalid value \"********\""},
      {"long, percent-encoded in part", "user p%40ss wort", "p@ss wort", "user ********"},
      {"long, beginning and ending with other characters", "x@Geheim@x", "@Geheim@", "x********x"},
      {"cut to a PostgreSQL name", "schema \"" + longName.substr(0, 63) + "\" does not exist",
       longName, "schema \"********\" does not exist"},
      {"not in the text", "ORA-00942: table or view does not exist", "Geheim3",
       "ORA-00942: table or view does not exist"},
      {"empty", "ORA-00942: table or view does not exist", "",
       "ORA-00942: table or view does not exist"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(withoutPassword(row.text, row.secret), row.expected) << row.name;
  }
}

TEST(WithoutSecrets, MasksTheSettingsPasswordAndTheServicesTogether) {
  const std::string service = "postgresql://tarvek@db.example/zeit?password=SECRETVALUE";
  EXPECT_EQ(withoutSecrets("no connection to " + service + ": /lib/x86_64/libpq.so", "x", service),
            "no connection to postgresql://tarvek@db.example/zeit?password=********: "
            "/lib/x86_64/libpq.so");
  // A settings password that holds a URI of its own is masked whole.
  EXPECT_EQ(withoutSecrets("service pw@postgresql://u:p@host", "pw@postgresql://u:p@host",
                           "pw@postgresql://u:p@host"),
            "service ********");
}

}  // namespace
