#include "SQLHlp/sql_runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::unique_ptr<DatabaseSession>& defaultSession() {
  static std::unique_ptr<DatabaseSession> session;
  return session;
}

SessionFactory& factoryOverride() {
  static SessionFactory factory = nullptr;
  return factory;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

void setSqlError(SqlCommArea& area, int32_t sqlcode, const char* format, ...) {
  area.sqlcode = sqlcode;
  va_list args;
  va_start(args, format);
  std::vsnprintf(area.message, sizeof area.message, format, args);
  va_end(args);
}

ConnectTarget splitConnectString(const char* connectString) {
  ConnectTarget target;
  std::string text = connectString;
  std::size_t slash = text.find('/');
  std::string afterLogin;
  if (slash == std::string::npos) {
    target.login = text;
    return target;
  }
  target.login = text.substr(0, slash);
  afterLogin = text.substr(slash + 1);
  std::size_t at = std::string::npos;
  for (const char* marker : {"@sqlite:", "@postgresql://", "@postgres://"}) {
    std::size_t found = afterLogin.find(marker);
    if (found != std::string::npos && (at == std::string::npos || found < at)) at = found;
  }
  if (at == std::string::npos) at = afterLogin.rfind('@');
  if (at == std::string::npos) {
    target.password = afterLogin;
    return target;
  }
  target.password = afterLogin.substr(0, at);
  target.service = afterLogin.substr(at + 1);
  return target;
}

SessionFactory chooseBackend(const std::string& service) {
  if (startsWith(service, "sqlite:")) return openSqliteSession;
  if (startsWith(service, "postgresql://") || startsWith(service, "postgres://")) {
    return openPostgresSession;
  }
  return openOracleSession;
}

void setSessionFactoryForTesting(SessionFactory factory) { factoryOverride() = factory; }

void resetRuntime() { defaultSession().reset(); }

const char* connectedBackendName() {
  return defaultSession() ? defaultSession()->backendName() : nullptr;
}

bool isDatabaseFile(dev_t device, ino_t inode) {
  return defaultSession() && defaultSession()->holdsFile(device, inode);
}

void runStatement(const SqlStatement& statement, SqlCommArea& area) {
  area.sqlcode = 0;
  area.message[0] = '\0';
  if (statement.kind == StatementKind::Connect) {
    if (statement.variableCount != 1 || statement.variables[0].text == nullptr) {
      setSqlError(area, -1012, "CONNECT needs the connect string as its one host variable");
      return;
    }
    // A new CONNECT replaces the default connection; a refused one leaves the process unconnected.
    defaultSession().reset();
    ConnectTarget target = splitConnectString(statement.variables[0].text);
    SessionFactory factory = factoryOverride() ? factoryOverride() : chooseBackend(target.service);
    std::unique_ptr<DatabaseSession> session = factory(target, area);
    if (session && area.sqlcode == 0) {
      defaultSession() = std::move(session);
    } else if (area.sqlcode == 0) {
      setSqlError(area, -12154, "the connection could not be opened");
    }
    return;
  }
  if (!defaultSession()) {
    setSqlError(area, -3114, "ORA-03114: not connected to ORACLE");
    return;
  }
  defaultSession()->run(statement, area);
}
