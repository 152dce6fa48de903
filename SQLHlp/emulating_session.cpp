#include "SQLHlp/emulating_session.h"

#include <cstring>

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/sqlcode.h"

void reportEmulated(int32_t sqlcode, const char* label, std::string_view detail,
                    SqlCommArea& area) {
  if (detail.empty()) {
    setSqlError(area, sqlcode, "%s", oracleErrorText(sqlcode));
  } else {
    setSqlError(area, sqlcode, "%s (%s: %.*s)", oracleErrorText(sqlcode), label,
                static_cast<int>(detail.size()), detail.data());
  }
}

int32_t storeSingleRow(std::size_t rowCount, const std::string_view* value, HostVariable& output,
                       SqlCommArea& area) {
  int32_t outcome = ora::kSuccess;
  if (rowCount == 0) {
    outcome = ora::kNoRow;
  } else if (rowCount > 1) {
    outcome = ora::kTooManyRows;
  } else {
    bool truncated = false;
    outcome = storeFetchedValue(output, value, &truncated);
    if (truncated) area.sqlwarn[0] = area.sqlwarn[1] = 'W';
  }
  if (outcome != ora::kSuccess) setSqlError(area, outcome, "%s", oracleErrorText(outcome));
  return outcome;
}

void EmulatingSession::run(const SqlStatement& statement, SqlCommArea& area) {
  const CatalogueEntry* entry = findCatalogueEntry(statement);
  if (!ready(entry, area)) return;
  switch (statement.kind) {
    case StatementKind::Prepare:
      return prepare(statement, area);
    case StatementKind::Execute:
      return execute(statement, area);
    case StatementKind::Commit:
      return commit(area);
    case StatementKind::SelectInto:
    case StatementKind::Insert:
      break;
    case StatementKind::Connect:
      return reportEmulated(ora::kInvalidStatement, label_, "", area);
  }
  const DialectStatement* known = nullptr;
  for (const DialectStatement& candidate : statements_) {
    if (entry != nullptr && candidate.catalogueId == entry->which) known = &candidate;
  }
  if (known == nullptr) {
    return reportEmulated(ora::kInvalidStatement, label_,
                          "this database runs only tarVek's statements", area);
  }
  if (int32_t error = checkHostVariables(*entry, statement); error != ora::kSuccess) {
    return reportEmulated(error, label_, "", area);
  }
  if (!hasCurrentSchema()) {
    return reportEmulated(ora::kTableMissing, label_, "no schema selected", area);
  }
  runStatic(*entry, *known, statement, area);
}

void EmulatingSession::prepare(const SqlStatement& statement, SqlCommArea& area) {
  if (statement.id == nullptr || statement.variableCount != 1 || statement.variables == nullptr ||
      statement.variables[0].text == nullptr || statement.variables[0].capacity == 0) {
    return reportEmulated(ora::kNotAllVariablesBound, label_, "", area);
  }
  DynamicStatement& dynamic = dynamic_[statement.id];
  dynamic = DynamicStatement();
  std::string oracleName;
  dynamic.parseError = parseSchemaStatement(hostText(statement.variables[0]), &oracleName);
  if (dynamic.parseError == ora::kSuccess) {
    dynamic.parseError = schemaNameFor(oracleName, &dynamic.schemaName);
  }
  if (dynamic.parseError != ora::kSuccess) reportParseError(dynamic.parseError, area);
}

void EmulatingSession::execute(const SqlStatement& statement, SqlCommArea& area) {
  auto found = statement.id != nullptr ? dynamic_.find(statement.id) : dynamic_.end();
  if (found == dynamic_.end()) return reportEmulated(ora::kNoStatementParsed, label_, "", area);
  const DynamicStatement& dynamic = found->second;
  if (dynamic.parseError != ora::kSuccess) return reportParseError(dynamic.parseError, area);
  switchTo(dynamic.schemaName, area);
}

void EmulatingSession::reportParseError(int32_t parseError, SqlCommArea& area) const {
  reportEmulated(parseError, label_,
                 parseError == ora::kInvalidStatement
                     ? "this database runs only ALTER SESSION SET CURRENT_SCHEMA="
                     : "the schema must be one name: letters, digits, _ $ #, or a name in double "
                       "quotes",
                 area);
}
