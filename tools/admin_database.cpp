// tarvek-admin init-db and check: creating the schemas and tables of the embedded and the
// PostgreSQL backend, and trying the connection that a run would open.

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "SQLHlp/oci_api.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/postgres_schema.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlite_schema.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"
#include "tarvekSQL/version.h"
#include "tools/admin_commands.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A service name fit to show: the password of a connection URI ("postgresql://user:secret@host")
// replaced by asterisks.
std::string shownService(const std::string& service) {
  std::size_t scheme = service.find("://");
  if (scheme == std::string::npos) return service;
  std::size_t authorityEnd = service.find_first_of("/?", scheme + 3);
  std::size_t at = service.rfind('@', authorityEnd);
  if (at == std::string::npos || at < scheme + 3) return service;
  std::size_t colon = service.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return service;
  return service.substr(0, colon + 1) + "********" + service.substr(at);
}

bool isPostgresUri(const std::string& target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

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
               isatty(STDIN_FILENO);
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

// Creates each schema in the PostgreSQL database of uri. names are in Oracle's normal form.
int initPostgres(const std::string& uri, const std::vector<std::string>& names,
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

}  // namespace

int runInitDbCommand(int argCount, char** args) {
  const char* settingsPath = nullptr;
  if (argCount >= 2 && std::strcmp(args[0], "--settings") == 0) {
    settingsPath = args[1];
    argCount -= 2;
    args += 2;
  }
  if (argCount < 2) {
    std::fprintf(stderr,
                 "usage: tarvek-admin init-db DIR SCHEMA...\n"
                 "       tarvek-admin init-db [--settings FILE] postgresql://... SCHEMA...\n");
    return kExitUsage;
  }
  const std::string target = args[0];
  const bool postgres = isPostgresUri(target);
  if (settingsPath != nullptr && !postgres) {
    std::fprintf(stderr, "tarvek-admin init-db: --settings is for a PostgreSQL database\n");
    return kExitUsage;
  }
  std::vector<std::string> names;
  for (int i = 1; i < argCount; ++i) {
    std::string name;
    int32_t error =
        postgres ? parseSchemaIdentifier(args[i], &name) : parseSchemaName(args[i], &name);
    if (error != 0) {
      std::fprintf(stderr,
                   "tarvek-admin init-db: '%s' is not a schema name (%s); nothing created\n",
                   args[i], oracleErrorText(error));
      return kExitFailure;
    }
    names.push_back(std::move(name));
  }
  if (postgres) return initPostgres(target, names, settingsPath);
  const std::string& directory = target;
  std::error_code failure;
  std::filesystem::create_directories(directory, failure);
  if (!std::filesystem::is_directory(directory, failure)) {
    std::fprintf(stderr, "tarvek-admin init-db: cannot create the directory %s\n",
                 directory.c_str());
    return kExitFailure;
  }
  for (const std::string& name : names) {
    std::string error;
    if (!createSchemaFile(directory, name, &error)) {
      std::fprintf(stderr, "tarvek-admin init-db: %s\n", error.c_str());
      return kExitFailure;
    }
    std::printf("schema %s: %s\n", name.c_str(), schemaFilePath(directory, name).c_str());
  }
  return 0;
}

int runCheckCommand(int argCount, char** args) {
  if (argCount != 1) {
    std::fprintf(stderr, "usage: tarvek-admin check SETTINGS\n");
    return kExitUsage;
  }
  std::FILE* file = std::fopen(args[0], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "tarvek-admin check: cannot read the settings file %s\n", args[0]);
    return kExitFailure;
  }
  std::fclose(file);
  RunSettings settings = loadRunSettings(args[0]);
  int32_t result =
      connectDatabase(settings.login, settings.password, settings.netService, settings.schema);
  int status = 0;
  // Nothing shown may give the password away: a record that answers every lookup makes it the
  // service, the login and the schema too, and a database may repeat those in its message.
  const std::string schema = withoutPassword(settings.schema, settings.password);
  // The outcome names the version it speaks for: a run of the same installation connects the
  // same way. Standard output stays empty when the check fails.
  if (result == 0) {
    std::printf("tarVek %s\n", tarvekVersion());
    std::printf("connected: %s, schema %s\n", connectedBackendName(), schema.c_str());
    std::string client = oci::loadedClientDescription();
    if (!client.empty()) std::printf("Oracle client library: %s\n", client.c_str());
  } else {
    std::fprintf(stderr, "tarvek-admin check: tarVek %s\n", tarvekVersion());
    std::fprintf(stderr,
                 "tarvek-admin check: no connection to %s as %s, schema '%s': sqlcode %d: %s\n",
                 withoutPassword(shownService(settings.netService), settings.password).c_str(),
                 withoutPassword(settings.login, settings.password).c_str(), schema.c_str(), result,
                 withoutPassword(sqlca().message, settings.password).c_str());
    status = kExitFailure;
  }
  wipeSecret(settings.password, sizeof settings.password);
  releaseConnection();
  return status;
}
