// tarvek-admin init-db on a PostgreSQL database: creating its schemas and tables.

#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SQLHlp/postgres_schema.h"
#include "platform/platform.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"
#include "tools/admin_commands.h"

namespace {

constexpr int kExitFailure = 1;

// libpq's message in one line.
std::string oneLine(const char* message) {
  std::string text;
  for (const char* c = message; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\t') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += *c;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Connects to uri as PostgreSQL's own programs do: the user and password of the URI, of
// PGUSER/PGPASSWORD or ~/.pgpass, unless login and password are given (from a run's settings
// file); a password the server asks for and nobody gave is asked for on the terminal. Returns the
// open connection, or nullptr after a message on standard error.
PGconn* connectAsAdministrator(const std::string& uri, const std::string& login,
                               std::string password) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const char* keywords[] = {"fallback_application_name", "dbname", "user", "password",
                              "client_encoding",           nullptr};
    const char* values[] = {"tarvek-admin",   uri.c_str(), login.c_str(),
                            password.c_str(), "WIN1252",   nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection) == CONNECTION_OK) {
      wipeSecret(password.data(), password.size());
      return connection;
    }
    bool ask = attempt == 0 && password.empty() && PQconnectionNeedsPassword(connection) &&
               platform::isTerminal(stdin);
    if (ask) {
      std::string prompt = std::string("Password for user ") + PQuser(connection) + ": ";
      PQfinish(connection);
      if (askSecretOnTerminal(prompt.c_str(), password) && !password.empty()) continue;
      std::fprintf(stderr, "tarvek-admin init-db: no password given\n");
      return nullptr;
    }
    std::fprintf(stderr, "tarvek-admin init-db: no connection to %s: %s\n",
                 shownService(uri).c_str(), oneLine(PQerrorMessage(connection)).c_str());
    PQfinish(connection);
    break;
  }
  wipeSecret(password.data(), password.size());
  return nullptr;
}

}  // namespace

int initPostgresSchemas(const std::string& uri, const std::vector<std::string>& names,
                        const char* settingsPath) {
  std::string login;
  std::string password;
  if (settingsPath != nullptr) {
    if (std::FILE* file = std::fopen(settingsPath, "rb")) {
      std::fclose(file);
    } else {
      std::fprintf(stderr, "tarvek-admin init-db: cannot read the settings file %s\n",
                   settingsPath);
      return kExitFailure;
    }
    RunSettings settings = loadRunSettings(settingsPath);
    login = settings.login;
    password = settings.password;
    wipeSecret(settings.password, sizeof settings.password);
  }
  PGconn* connection = connectAsAdministrator(uri, login, std::move(password));
  if (connection == nullptr) return kExitFailure;
  int status = 0;
  for (const std::string& name : names) {
    const std::string postgresName = postgresSchemaName(name);
    std::string error;
    if (!createPostgresSchema(connection, postgresName, &error)) {
      std::fprintf(stderr, "tarvek-admin init-db: schema %s: %s\n", postgresName.c_str(),
                   oneLine(error.c_str()).c_str());
      status = kExitFailure;
      break;
    }
    std::printf("schema %s: PostgreSQL schema %s\n", name.c_str(), postgresName.c_str());
  }
  PQfinish(connection);
  return status;
}
