#include "SQLHlp/emulating_session.h"

#include <algorithm>
#include <cstring>

#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/sqlcode.h"

void reportEmulated(int32_t sqlcode, const char* label, std::string_view detail,
                    SqlCommArea& area) {
  if (detail.empty()) {
    // Copied instead of formatted: 1403 is the common outcome of the duplicate check.
    const char* text = oracleErrorText(sqlcode);
    std::size_t length = std::min(std::strlen(text), sizeof area.message - 1);
    std::memcpy(area.message, text, length);
    area.message[length] = '\0';
    area.sqlcode = sqlcode;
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

namespace {

BoundValue boundValue(const OracleValue& value, int hostIndex) {
  BoundValue bound;
  bound.hostIndex = hostIndex;
  switch (value.kind) {
    case OracleValue::Kind::kNull:
      break;
    case OracleValue::Kind::kText:
      bound.kind = BoundValue::Kind::kText;
      bound.text = value.text;
      break;
    case OracleValue::Kind::kDate:
      bound.kind = BoundValue::Kind::kDate;
      bound.date = value.date;
      break;
    case OracleValue::Kind::kNumber:
      bound.kind = BoundValue::Kind::kNumber;
      bound.number = value.number;
      break;
  }
  return bound;
}

// The duplicate check: pnr, date, time and function type are :b2 to :b5 (the output and its
// indicator are :b0:b1, the statement's first host variable).
int32_t convertKeyInputs(const HostVariable* variables, BoundInputs* inputs) {
  BookingKey key;
  inputs->outcome = convertBookingKey(hostText(variables[1]), hostText(variables[2]),
                                      hostText(variables[3]), hostText(variables[4]), &key);
  if (inputs->outcome != 0) {
    // The function type is the only input whose failure is an error rather than "no row".
    if (inputs->outcome != ora::kNoRow) inputs->failedHostIndex = 4;
    return inputs->outcome;
  }
  formatKeyTime(key, inputs->keyTime);
  BoundValue* value = inputs->values;
  value[0].kind = BoundValue::Kind::kText;
  value[0].text = key.pnr;
  value[0].hostIndex = 1;
  value[1].kind = BoundValue::Kind::kDayStart;
  value[1].date = key.day;
  value[1].hostIndex = 2;
  value[2].kind = BoundValue::Kind::kDayEnd;
  value[2].date = nextDay(key.day);
  value[2].hostIndex = 2;
  value[3].kind = BoundValue::Kind::kText;
  value[3].text = std::string_view(inputs->keyTime, 5);
  value[3].hostIndex = 3;
  value[4].kind = BoundValue::Kind::kNumber;
  value[4].number = key.funcType;
  value[4].hostIndex = 4;
  inputs->count = 5;
  return 0;
}

}  // namespace

int32_t convertInputs(const CatalogueEntry& entry, const HostVariable* variables,
                      BoundInputs* inputs) {
  inputs->outcome = 0;
  inputs->failedHostIndex = -1;
  inputs->count = 0;
  if (entry.which == CatalogueId::kFindExistingBooking) return convertKeyInputs(variables, inputs);
  // The month of a time without a date (to_date(:b, 'hh24:mi')), read only when one is bound.
  DateTime month;
  for (std::size_t i = 0; i < entry.variableCount; ++i) {
    if (entry.variables[i].meaning == HostMeaning::kHourMinute) {
      month = currentMonth();
      break;
    }
  }
  // Oracle converts every value before it runs the statement: the first failure is the answer.
  for (std::size_t i = 0; i < entry.variableCount; ++i) {
    if (entry.variables[i].direction == HostDirection::Out) continue;
    OracleValue value;
    int32_t error =
        convertHostInput(entry.variables[i].meaning, hostText(variables[i]), month, &value);
    if (error != 0) {
      inputs->outcome = error;
      inputs->failedHostIndex = static_cast<int>(i);
      inputs->count = 0;
      return error;
    }
    inputs->values[inputs->count++] = boundValue(value, static_cast<int>(i));
  }
  if (entry.which == CatalogueId::kInsertBooking) {
    BoundValue& now = inputs->values[inputs->count++];
    now.kind = BoundValue::Kind::kTimestamp;
    now.date = localTimeNow(&now.microseconds);
  }
  return 0;
}

void EmulatingSession::run(const SqlStatement& statement, SqlCommArea& area) {
  if (statement.kind == StatementKind::SelectInto || statement.kind == StatementKind::Insert) {
    const DialectStatement* known = nullptr;
    BoundInputs inputs;
    if (!readyStatic(statement, area, &known, &inputs)) return;
    if (!resolveStatic(*known, area) || !valuesBind(inputs, area)) return;
    return runStatic(*findCatalogueEntry(statement), *known, inputs, statement, area);
  }
  if (!ready(findCatalogueEntry(statement), area)) return;
  switch (statement.kind) {
    case StatementKind::Prepare:
      return prepare(statement, area);
    case StatementKind::Execute:
      return execute(statement, area);
    case StatementKind::Commit:
      return commit(area);
    case StatementKind::SelectInto:
    case StatementKind::Insert:
    case StatementKind::Connect:
      return reportEmulated(ora::kInvalidStatement, label_, "", area);
  }
}

bool EmulatingSession::readyStatic(const SqlStatement& statement, SqlCommArea& area,
                                   const DialectStatement** known, BoundInputs* inputs) {
  const CatalogueEntry* entry = findCatalogueEntry(statement);
  if (!ready(entry, area)) return false;
  *known = nullptr;
  for (const DialectStatement& candidate : statements_) {
    if (entry != nullptr && candidate.catalogueId == entry->which) *known = &candidate;
  }
  if (*known == nullptr) {
    reportEmulated(ora::kInvalidStatement, label_, "this database runs only tarVek's statements",
                   area);
    return false;
  }
  if (int32_t error = checkHostVariables(*entry, statement); error != ora::kSuccess) {
    reportEmulated(error, label_, "", area);
    return false;
  }
  if (!hasCurrentSchema()) {
    reportEmulated(ora::kTableMissing, label_, "no schema selected", area);
    return false;
  }
  convertInputs(*entry, statement.variables, inputs);
  return true;
}

bool EmulatingSession::valuesBind(const BoundInputs& inputs, SqlCommArea& area) const {
  if (inputs.outcome == 0) return true;
  reportEmulated(inputs.outcome, label_, "", area);
  return false;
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
  if (const std::string* name = schemaToSwitchTo(statement, area)) switchTo(*name, area);
}

const std::string* EmulatingSession::schemaToSwitchTo(const SqlStatement& execute,
                                                      SqlCommArea& area) {
  auto found = execute.id != nullptr ? dynamic_.find(execute.id) : dynamic_.end();
  if (found == dynamic_.end()) {
    reportEmulated(ora::kNoStatementParsed, label_, "", area);
    return nullptr;
  }
  const DynamicStatement& dynamic = found->second;
  if (dynamic.parseError != ora::kSuccess) {
    reportParseError(dynamic.parseError, area);
    return nullptr;
  }
  return &dynamic.schemaName;
}

void EmulatingSession::reportParseError(int32_t parseError, SqlCommArea& area) const {
  reportEmulated(parseError, label_,
                 parseError == ora::kInvalidStatement
                     ? "this database runs only ALTER SESSION SET CURRENT_SCHEMA="
                     : "the schema must be one name: letters, digits, _ $ #, or a name in double "
                       "quotes",
                 area);
}
