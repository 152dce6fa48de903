// The backends of this build, found by the form of the service (the NET8 setting), as a URL's
// scheme names its driver:
//
//   sqlite:DIR                           the embedded SQLite backend (SQLHlp/backend_sqlite.cpp)
//   postgresql://...  or  postgres://... PostgreSQL (SQLHlp/backend_postgres.cpp)
//   anything else                        Oracle (SQLHlp/backend_oracle.cpp)
//
// CONNECT (SQLHlp/sql_runtime.cpp), tarvek-admin init-db and tarvek-admin check ask this table and
// nothing else. A backend left out of the build (CMake: TARVEK_WITH_POSTGRESQL,
// TARVEK_WITH_ORACLE) has no entry: its services are refused with -12154.
//
// A new backend is one source file that defines its Backend entry (a final DatabaseSession in an
// anonymous namespace behind `open`), its tables in sql/, its set-up in the tests, and one line in
// the table of backend_registry.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/database_session.h"

// What tarvek-admin init-db hands a backend to create schemas with.
struct SchemaRequest {
  std::string service;   // as a run's NET8 names the database ("sqlite:DIR", a URI)
  std::string login;     // from a settings file; empty: the database client's own defaults
  std::string password;  // likewise; the backend clears its copies when it has connected
  // Asks for a password that the database wants and nobody gave; nullptr when nobody can be
  // asked. Returns false when no password is given.
  bool (*askPassword)(const char* prompt, std::string& answer) = nullptr;
};

// Called for each schema created: its name and where it now is ("DIR/NAME.db", "PostgreSQL schema
// werk1").
using SchemaCreated = std::function<void(const std::string& name, const std::string& where)>;

struct Backend {
  // The beginnings of the services that this backend takes; the empty text takes any service that
  // no other entry takes. One or two.
  const char* prefixes[2];
  const char* name;  // "sqlite", "postgresql", "oracle": DatabaseSession::backendName()
  // Opens a session for target, or returns nullptr with area.sqlcode negative and area.message set.
  // nullptr for a backend that this build left out.
  SessionFactory open;
  // Parses a schema name as the backend's schema statement reads it (parseSchemaIdentifier and
  // what the backend adds); returns 0 with the name in Oracle's normal form, or the refusal.
  int32_t (*parseSchemaName)(std::string_view text, std::string* name);
  // Creates each of names (from parseSchemaName) with the system's tables, or completes it (tables
  // that exist keep their rows), calling created after each. area.sqlcode 0 when all were made;
  // otherwise negative, with the reason in area.message, at the first failure. nullptr for a
  // database whose administrator creates the schemas (Oracle: sql/oracle_tables.sql).
  void (*createSchemas)(const SchemaRequest& request, const std::vector<std::string>& names,
                        const SchemaCreated& created, SqlCommArea& area);
  // Whether the backend connects to a server with a login (a settings file's LOGIN and PASS mean
  // something to init-db).
  bool takesLogin;
  // A line about the client library that the session uses, or empty; nullptr when there is none.
  std::string (*describeClient)();
};

// The backends of this build, in the order in which a service is matched against them.
std::vector<const Backend*> backends();

// The backend for service: the first whose prefix begins it. An entry whose open is nullptr is a
// backend that this build left out: its services are refused. nullptr for a service that no
// backend takes.
const Backend* findBackend(std::string_view service);

// The backend and service for the target of tarvek-admin init-db: a service that begins with a
// backend's own (non-empty) prefix, or else a directory of the embedded database, whose service
// *service becomes "sqlite:" + target. The entry may be one that the build left out (open is
// nullptr).
const Backend* findSchemaBackend(const std::string& target, std::string* service);

// "sqlite, postgresql, oracle": the names of the backends of this build.
std::string backendNames();

// A service fit to show: the password of a connection URI ("postgresql://user:secret@host")
// replaced by asterisks, also in a URI that a driver cannot read.
std::string shownService(const std::string& service);
