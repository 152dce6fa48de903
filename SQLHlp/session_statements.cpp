#include "SQLHlp/session_statements.h"

#include <cstring>
#include <initializer_list>

#include "SQLHlp/oracle_conversions.h"

namespace {

constexpr char kSchemaStatementPrefix[] = "ALTER SESSION SET CURRENT_SCHEMA=";
constexpr std::size_t kPrefixLength = sizeof kSchemaStatementPrefix - 1;  // 33

// The statement ids; the schema operations share the one dynamic statement.
constexpr char kConnectId[] = "SQLHlp.connect";
constexpr char kDynamicId[] = "SQLHlp.schemaStatement";
constexpr char kCommitId[] = "SQLHlp.commit";

struct SessionWorkArea {
  SqlCommArea sqlca;
  char connectText[101];
  char switchText[201];
};

SessionWorkArea& workArea() {
  static SessionWorkArea area{};
  return area;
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

void issue(StatementKind kind, const char* id, HostVariable* variables, std::size_t count) {
  SqlStatement statement{kind, id, nullptr, variables, count};
  runStatement(statement, sqlca());
}

// PREPARE the dynamic statement from buffer, then EXECUTE it. Returns the EXECUTE's sqlcode.
int32_t prepareAndExecute(char* buffer, std::size_t capacity) {
  HostVariable text{HostDirection::In, buffer, capacity};
  issue(StatementKind::Prepare, kDynamicId, &text, 1);
  issue(StatementKind::Execute, kDynamicId, nullptr, 0);
  return sqlca().sqlcode;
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
  if (kPrefixLength + std::strlen(schema) >= kCapacity) {
    return refuseTooLong("connection's schema statement", kCapacity - 1);
  }
  if (!joinInto(area.connectText, kCapacity, {login, "/", password, "@", netService})) {
    return refuseTooLong("connect string", kCapacity - 1);
  }
  HostVariable connectString{HostDirection::In, area.connectText, kCapacity};
  issue(StatementKind::Connect, kConnectId, &connectString, 1);
  // The connect string holds the password: it does not stay in the buffer.
  std::memset(area.connectText, 0, kCapacity);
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

bool commitWork() {
  issue(StatementKind::Commit, kCommitId, nullptr, 0);
  return sqlca().sqlcode == 0;
}
