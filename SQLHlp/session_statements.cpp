#include "SQLHlp/session_statements.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/statement_catalogue.h"
#include "platform/platform.h"

namespace {

struct SessionWorkArea {
  SqlCommArea sqlca;
  // The connect fields as CONNECT gets them; the password is cleared after the CONNECT.
  std::string login;
  std::string password;
  std::string service;
  char connectText[kConnectTextCapacity];
  char switchText[201];
};

SessionWorkArea& workArea() {
  static SessionWorkArea* area = new SessionWorkArea{};
  return *area;
}

// Joins parts into buffer when their total length fits below its capacity. Returns false, and
// leaves buffer alone, when they do not.
bool joinInto(char* buffer, std::size_t capacity, std::initializer_list<const char*> parts) {
  std::size_t total = 0;
  for (const char* part : parts) total += std::strlen(part);
  if (total >= capacity) return false;
  char* out = buffer;
  for (const char* part : parts) {
    std::size_t length = std::strlen(part);
    std::memcpy(out, part, length);
    out += length;
  }
  *out = '\0';
  return true;
}

void issue(CatalogueId which, HostVariable* variables, std::size_t count) {
  runStatement(catalogueStatement(which, variables, count), sqlca());
}

// PREPARE the dynamic statement from buffer, then EXECUTE it. Returns the EXECUTE's sqlcode.
int32_t prepareAndExecute(char* buffer, std::size_t capacity) {
  HostVariable text{HostDirection::In, buffer, capacity};
  issue(CatalogueId::kSchemaStatement, &text, 1);
  SqlStatement execute = catalogueStatement(CatalogueId::kSchemaStatement, nullptr, 0);
  execute.kind = StatementKind::Execute;
  runStatement(execute, sqlca());
  return sqlca().sqlcode;
}

// Binds a connect field with the capacity of its text and NUL.
HostVariable connectField(std::string& field) {
  return HostVariable{HostDirection::In, field.data(), field.size() + 1};
}

int32_t refuseTooLong(const char* what, std::size_t limit) {
  setSqlError(sqlca(), ora::kTextTooLong, "%s: the %s is longer than %zu characters",
              oracleErrorText(ora::kTextTooLong), what, limit);
  return sqlca().sqlcode;
}

}  // namespace

SqlCommArea& sqlca() { return workArea().sqlca; }

int32_t connectDatabase(const char* login, const char* password, const char* netService,
                        const char* schema) {
  SessionWorkArea& area = workArea();
  constexpr std::size_t kCapacity = sizeof area.connectText;
  if (kSchemaStatementPrefixLength + std::strlen(schema) >= kCapacity) {
    return refuseTooLong("connection's schema statement", kCapacity - 1);
  }
  area.login.assign(login);
  area.password.assign(password);
  area.service.assign(netService);
  HostVariable fields[] = {connectField(area.login), connectField(area.password),
                           connectField(area.service)};
  issue(CatalogueId::kConnect, fields, std::size(fields));
  platform::wipeSecret(area.password.data(), area.password.size());
  area.password.clear();
  if (sqlca().sqlcode != 0) return sqlca().sqlcode;
  joinInto(area.connectText, kCapacity, {kSchemaStatementPrefix, schema});
  return prepareAndExecute(area.connectText, kCapacity);
}

int32_t switchSchema(const char* schema) {
  SessionWorkArea& area = workArea();
  constexpr std::size_t kCapacity = sizeof area.switchText;
  if (!joinInto(area.switchText, kCapacity, {kSchemaStatementPrefix, schema})) {
    return refuseTooLong("schema statement", kCapacity - 1);
  }
  return prepareAndExecute(area.switchText, kCapacity);
}

bool schemaSwitchStatements(const char* schema, SqlStatement* prepareAndExecute,
                            SqlCommArea& area) {
  SessionWorkArea& work = workArea();
  constexpr std::size_t kCapacity = sizeof work.switchText;
  if (!joinInto(work.switchText, kCapacity, {kSchemaStatementPrefix, schema})) {
    setSqlError(area, ora::kTextTooLong, "%s: the %s is longer than %zu characters",
                oracleErrorText(ora::kTextTooLong), "schema statement", kCapacity - 1);
    return false;
  }
  static HostVariable text;
  text = HostVariable{HostDirection::In, work.switchText, kCapacity};
  prepareAndExecute[0] = catalogueStatement(CatalogueId::kSchemaStatement, &text, 1);
  prepareAndExecute[1] = catalogueStatement(CatalogueId::kSchemaStatement, nullptr, 0);
  prepareAndExecute[1].kind = StatementKind::Execute;
  return true;
}

SqlStatement commitStatement() { return catalogueStatement(CatalogueId::kCommit, nullptr, 0); }

bool commitWork() {
  issue(CatalogueId::kCommit, nullptr, 0);
  return sqlca().sqlcode == 0;
}
