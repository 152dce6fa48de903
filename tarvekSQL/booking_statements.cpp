#include "tarvekSQL/booking_statements.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/statement_catalogue.h"

namespace {

// The host variables of the module.
BookingHostVariables& hostVariables() {
  static BookingHostVariables variables{};
  return variables;
}

// Copies text into a field of `capacity` bytes, cut to capacity - 1 characters.
void copyText(char* field, std::size_t capacity, const char* text) {
  std::size_t length = strnlen(text, capacity - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

template <std::size_t N>
HostVariable input(char (&field)[N]) {
  return HostVariable{HostDirection::In, field, N};
}

template <std::size_t N>
HostVariable output(char (&field)[N], int16_t* indicator = nullptr) {
  return HostVariable{HostDirection::Out, field, N, indicator};
}

// The duplicate check's host variables in host, filled from booking.
std::array<HostVariable, 5> findVariables(const BookingRecord& booking,
                                          BookingHostVariables& host = hostVariables()) {
  host.bookingCopy = booking;
  BookingRecord& copy = host.bookingCopy;
  return {output(host.foundPnr, &host.foundPnrIndicator), input(copy.pnr), input(copy.date),
          input(copy.time), input(copy.funcType)};
}

// The insert's host variables in host, filled from booking and terminalName.
std::array<HostVariable, 7> insertVariables(const BookingRecord& booking, const char* terminalName,
                                            BookingHostVariables& host = hostVariables()) {
  host.bookingCopy = booking;
  copyText(host.terminalCopy, sizeof host.terminalCopy, terminalName);
  BookingRecord& copy = host.bookingCopy;
  return {input(copy.pnr),       input(copy.date),     input(copy.time),
          input(copy.funcType),  input(copy.funcCode), input(host.terminalCopy),
          input(copy.costCentre)};
}

int32_t run(CatalogueId which, HostVariable* variables, std::size_t count) {
  runStatement(catalogueStatement(which, variables, count), sqlca());
  return sqlca().sqlcode;
}

}  // namespace

int32_t translateFunctionCode(const char* funcCode, char* newCode) {
  BookingHostVariables& host = hostVariables();
  copyText(host.oldCode, sizeof host.oldCode, funcCode);
  HostVariable variables[] = {output(host.fetchedCode), input(host.oldCode)};
  int32_t sqlcode = run(CatalogueId::kTranslateFunctionCode, variables, std::size(variables));
  if (sqlcode == 0) std::memcpy(newCode, host.fetchedCode, sizeof host.fetchedCode);
  return sqlcode;
}

int32_t findExistingBooking(const BookingRecord& booking) {
  std::array<HostVariable, 5> variables = findVariables(booking);
  return run(CatalogueId::kFindExistingBooking, variables.data(), variables.size());
}

int32_t insertBooking(const BookingRecord& booking, const char* terminalName) {
  std::array<HostVariable, 7> variables = insertVariables(booking, terminalName);
  return run(CatalogueId::kInsertBooking, variables.data(), variables.size());
}

void lookUpBooking(const BookingRecord& booking, bool switchFirst, BookingLookups* answers) {
  BookingHostVariables& host = hostVariables();
  copyText(host.oldCode, sizeof host.oldCode, booking.funcCode);
  HostVariable translation[] = {output(host.fetchedCode), input(host.oldCode)};
  std::array<HostVariable, 5> find = findVariables(booking);
  SqlStatement statements[4];
  SqlCommArea areas[4];
  std::size_t count = 0;
  std::size_t gate = std::size(statements);
  answers->switchAsked = switchFirst;
  if (switchFirst) {
    if (!schemaSwitchStatements(booking.schema, statements, answers->switched)) {
      answers->translation = answers->switched;
      answers->found = answers->switched;
      return;
    }
    count = 2;
    gate = 1;
  }
  statements[count++] =
      catalogueStatement(CatalogueId::kTranslateFunctionCode, translation, std::size(translation));
  statements[count++] =
      catalogueStatement(CatalogueId::kFindExistingBooking, find.data(), find.size());
  runStatements(statements, areas, count, gate);
  if (switchFirst) answers->switched = areas[1];
  answers->translation = areas[count - 2];
  answers->found = areas[count - 1];
  if (answers->translation.sqlcode == 0) {
    std::memcpy(answers->newCode, host.fetchedCode, sizeof host.fetchedCode);
  }
  // The module's area holds the last outcome, as after the single statements.
  sqlca() = areas[count - 1];
}

void insertAndCommitBooking(const BookingRecord& booking, const char* terminalName,
                            SqlCommArea* inserted, SqlCommArea* committed) {
  std::array<HostVariable, 7> variables = insertVariables(booking, terminalName);
  SqlStatement statements[] = {
      catalogueStatement(CatalogueId::kInsertBooking, variables.data(), variables.size()),
      commitStatement()};
  SqlCommArea areas[2];
  runStatements(statements, areas, 2, 0);
  *inserted = areas[0];
  *committed = areas[1];
  sqlca() = areas[1];
}

int32_t BookingStatementValues::ofDuplicateCheck(const BookingRecord& booking) {
  std::array<HostVariable, 5> variables = findVariables(booking, host_);
  return convertInputs(catalogueEntry(CatalogueId::kFindExistingBooking), variables.data(),
                       &inputs_);
}

int32_t BookingStatementValues::ofInsert(const BookingRecord& booking, const char* terminalName) {
  std::array<HostVariable, 7> variables = insertVariables(booking, terminalName, host_);
  return convertInputs(catalogueEntry(CatalogueId::kInsertBooking), variables.data(), &inputs_);
}

BookingsAhead::~BookingsAhead() {
  if (!groups_.empty()) forgetStatementsAhead();
}

bool BookingsAhead::sendLookups(const BookingRecord& booking, std::size_t index,
                                std::uint64_t era) {
  Group& group = groups_.emplace_back();
  BookingHostVariables& host = group.host;
  copyText(host.oldCode, sizeof host.oldCode, booking.funcCode);
  group.variables[0] = output(host.fetchedCode);
  group.variables[1] = input(host.oldCode);
  std::array<HostVariable, 5> find = findVariables(booking, host);
  std::copy(find.begin(), find.end(), group.variables + 2);
  group.statements[0] = catalogueStatement(CatalogueId::kTranslateFunctionCode, group.variables, 2);
  group.statements[1] =
      catalogueStatement(CatalogueId::kFindExistingBooking, group.variables + 2, find.size());
  group.tag = Tag{index, era, false, std::chrono::steady_clock::now()};
  if (!sendStatementsAhead(group.statements, 2)) {
    groups_.pop_back();
    return false;
  }
  return true;
}

bool BookingsAhead::sendInsertAndCommit(const BookingRecord& booking, const char* terminalName,
                                        std::size_t index, std::uint64_t era) {
  Group& group = groups_.emplace_back();
  std::array<HostVariable, 7> variables = insertVariables(booking, terminalName, group.host);
  std::copy(variables.begin(), variables.end(), group.variables);
  group.statements[0] =
      catalogueStatement(CatalogueId::kInsertBooking, group.variables, variables.size());
  group.statements[1] = commitStatement();
  group.tag = Tag{index, era, true, std::chrono::steady_clock::now()};
  if (!sendStatementsAhead(group.statements, 2)) {
    groups_.pop_back();
    return false;
  }
  return true;
}

bool BookingsAhead::receiveLookups(BookingLookups* answers) {
  SqlCommArea areas[2];
  const bool waited = receiveStatementsAhead(areas, 2);
  const BookingHostVariables& host = groups_.front().host;
  answers->switchAsked = false;
  answers->translation = areas[0];
  answers->found = areas[1];
  if (answers->translation.sqlcode == 0) {
    std::memcpy(answers->newCode, host.fetchedCode, sizeof host.fetchedCode);
  }
  sqlca() = areas[1];
  groups_.pop_front();
  return waited;
}

void BookingsAhead::receiveInsertAndCommit(SqlCommArea* inserted, SqlCommArea* committed) {
  SqlCommArea areas[2];
  receiveStatementsAhead(areas, 2);
  *inserted = areas[0];
  *committed = areas[1];
  sqlca() = areas[1];
  groups_.pop_front();
}

void BookingsAhead::dropOldest() {
  receiveStatementsAhead(nullptr, 0);
  groups_.pop_front();
}
