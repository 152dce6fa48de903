#include "tests/support/postgres_server.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <fstream>
#include <map>

std::string TestServer::uri(const std::string& name) const {
  return "postgresql://" + host + ":" + port + "/" + name;
}

std::string testServerStatePath() {
  return std::string(TARVEK_BINARY_DIR) + "/test-postgres/server";
}

const TestServer& testServer() {
  static const TestServer server = [] {
    TestServer loaded;
    std::ifstream file(testServerStatePath());
    if (!file) {
      loaded.reason = "no state file " + testServerStatePath() +
                      " (run the tests through ctest, whose fixture starts the server)";
      return loaded;
    }
    std::map<std::string, std::string> state;
    std::string line;
    while (std::getline(file, line)) {
      std::size_t equals = line.find('=');
      if (equals != std::string::npos) state[line.substr(0, equals)] = line.substr(equals + 1);
    }
    loaded.running = state["status"] == "running";
    loaded.reason = state["status"] == "skipped" ? state["reason"] : "the fixture did not start it";
    loaded.host = state["host"];
    loaded.port = state["port"];
    loaded.database = state["database"];
    loaded.user = state["user"];
    loaded.password = state["password"];
    loaded.adminUser = state["admin_user"];
    loaded.adminPassword = state["admin_password"];
    return loaded;
  }();
  return server;
}

namespace {

// Creates the database of this process and drops it again at the end of the process.
class ProcessDatabase {
 public:
  ProcessDatabase() : name_("t" + std::to_string(getpid())) {
    if (!testServer().running) return;
    PgTestConnection setup(false, testServer().database);
    setup.query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    setup.query("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
  }
  ~ProcessDatabase() {
    if (!testServer().running) return;
    PgTestConnection setup(false, testServer().database);
    setup.query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace

const std::string& testDatabase() {
  static const ProcessDatabase database;
  return database.name();
}

std::string testDatabaseUri() { return testServer().uri(testDatabase()); }

PgTestConnection::PgTestConnection(bool admin, const std::string& dbname) {
  const TestServer& server = testServer();
  if (!server.running) return;  // the calling test skips
  const char* keywords[] = {
      "host", "port", "dbname", "user", "password", "client_encoding", "connect_timeout", nullptr};
  const char* values[] = {server.host.c_str(),
                          server.port.c_str(),
                          dbname.c_str(),
                          admin ? server.adminUser.c_str() : server.user.c_str(),
                          admin ? server.adminPassword.c_str() : server.password.c_str(),
                          "WIN1252",
                          "30",
                          nullptr};
  connection_ = PQconnectdbParams(keywords, values, 0);
  if (PQstatus(connection_) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to the test server: " << PQerrorMessage(connection_);
  } else {
    PQclear(PQexec(connection_, "SET client_min_messages = warning"));
  }
}

PgTestConnection::~PgTestConnection() { PQfinish(connection_); }

bool PgTestConnection::ok() const { return PQstatus(connection_) == CONNECTION_OK; }

namespace {

std::vector<PgRow> rowsOf(PGresult* result, const std::string& sql) {
  std::vector<PgRow> rows;
  ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << PQresultErrorMessage(result) << " in: " << sql;
  } else {
    for (int row = 0; row < PQntuples(result); ++row) {
      PgRow values;
      for (int column = 0; column < PQnfields(result); ++column) {
        if (PQgetisnull(result, row, column)) {
          values.emplace_back(std::nullopt);
        } else {
          values.emplace_back(
              std::string(PQgetvalue(result, row, column),
                          static_cast<std::size_t>(PQgetlength(result, row, column))));
        }
      }
      rows.push_back(std::move(values));
    }
  }
  PQclear(result);
  return rows;
}

}  // namespace

std::vector<PgRow> PgTestConnection::query(const std::string& sql) {
  // PQexec returns the result of the last statement of a multi-statement text.
  return rowsOf(PQexec(connection_, sql.c_str()), sql);
}

std::vector<PgRow> PgTestConnection::query(const std::string& sql,
                                           const std::vector<std::string>& parameters) {
  std::vector<const char*> values;
  for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
  return rowsOf(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0),
                sql);
}

int PgTestConnection::backendPid() const { return PQbackendPID(connection_); }
