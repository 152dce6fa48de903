// tarvek-admin init-db and check: creating the schemas and tables of the embedded backend (those of
// the PostgreSQL backend in tools/admin_postgres.cpp), and trying the connection that a run would
// open.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "SQLHlp/oci_api.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlite_schema.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"
#include "tools/admin_commands.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace

std::string shownService(const std::string& service) {
  std::size_t scheme = service.find("://");
  if (scheme == std::string::npos) return service;
  // When neither "/" nor "?" follows the authority, this is npos and rfind below searches the
  // whole string.
  std::size_t authorityEnd = service.find_first_of("/?", scheme + 3);
  std::size_t at = service.rfind('@', authorityEnd);
  if (at == std::string::npos || at < scheme + 3) return service;
  // The first colon after the scheme separates the login from the password, so a colon inside the
  // password stays masked.
  std::size_t colon = service.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return service;
  return service.substr(0, colon + 1) + "********" + service.substr(at);
}

namespace {

// Only the URI prefix decides the backend; any other target is taken as a directory for the
// embedded backend.
bool isPostgresUri(const std::string& target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

}  // namespace

int runInitDbCommand(int argCount, char** args) {
  const char* settingsPath = nullptr;
  // "--settings FILE" is recognised only as the first two arguments.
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
  // Every name is parsed before anything is created, so one bad name leaves the database
  // untouched. PostgreSQL names and embedded schema names follow different rules.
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
  if (postgres) return initPostgresSchemas(target, names, settingsPath);
  const std::string& directory = target;
  std::error_code failure;
  // A failure here is not reported by itself; the directory test below decides, so an existing
  // directory is accepted.
  std::filesystem::create_directories(directory, failure);
  if (!std::filesystem::is_directory(directory, failure)) {
    std::fprintf(stderr, "tarvek-admin init-db: cannot create the directory %s\n",
                 directory.c_str());
    return kExitFailure;
  }
  // The command stops at the first schema that cannot be created, and the schemas created before
  // it stay.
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
  // Opening the file first gives a clear message for a missing or unreadable file before the
  // settings are parsed.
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
  // Zero means connected; any other value is the sqlcode that the failure message prints.
  if (result == 0) {
    std::printf("connected: %s, schema %s\n", connectedBackendName(), schema.c_str());
    std::string client = oci::loadedClientDescription();
    if (!client.empty()) std::printf("Oracle client library: %s\n", client.c_str());
  } else {
    std::fprintf(stderr,
                 "tarvek-admin check: no connection to %s as %s, schema '%s': sqlcode %d: %s\n",
                 withoutPassword(shownService(settings.netService), settings.password).c_str(),
                 withoutPassword(settings.login, settings.password).c_str(), schema.c_str(), result,
                 withoutPassword(sqlca().message, settings.password).c_str());
    status = kExitFailure;
  }
  // The password is cleared on both paths, including after a failed connection.
  wipeSecret(settings.password, sizeof settings.password);
  releaseConnection();
  return status;
}
