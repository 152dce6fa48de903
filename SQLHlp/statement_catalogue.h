// The catalogue of the system's statements: every statement that the session statements and the
// booking statements issue, with its Oracle text exactly as issued and the typed meaning of each
// host variable. The statement modules build their calls from these entries; a backend that does
// not speak Oracle's SQL finds the entry of a call with findCatalogueEntry() and runs it by its
// meaning, never by a second copy of the texts. A text that is not in the catalogue gets -900
// (ORA-00900) on such a backend; the Oracle backend sends every text as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/database_session.h"

enum class CatalogueId {
  kConnect,                // CONNECT: login, password, service
  kSchemaStatement,        // PREPARE and EXECUTE of "ALTER SESSION SET CURRENT_SCHEMA=<schema>"
  kCommit,                 // COMMIT
  kTranslateFunctionCode,  // select FcdNew into :b0 ... where FcdOld=:b1
  kFindExistingBooking,    // select BchPnr into :b0:b1 ... the booking key
  kInsertBooking,          // insert into Vkr321Bch ...
};
constexpr std::size_t kCatalogueIdCount = static_cast<std::size_t>(CatalogueId::kInsertBooking) + 1;

// What a host variable means to the statement, which is what an emulating backend must do with
// it. Every host variable is a NUL-terminated byte string (SQLHlp/database_session.h); the
// meanings of the inputs follow Oracle, where an empty text is NULL
// (SQLHlp/oracle_conversions.h: convertHostInput).
enum class HostMeaning {
  kConnectField,         // a connect field (login, password, service), taken as given
  kStatementText,        // the text of a dynamic statement, to be parsed at PREPARE
  kText,                 // a text bound as it is; the empty text is NULL
  kTrimmedText,          // rtrim(:b): trailing blanks dropped; an empty or blank text is NULL
  kDayMonthYear,         // a date read with 'dd.mm.yyyy' (to_date)
  kHourMinute,           // a time read with 'hh24:mi' (to_date: the first day of the month)
  kNumber,               // a number (to_number, or a text compared with a NUMBER column)
  kOutput,               // an output without indicator: NULL gives -1405
  kOutputWithIndicator,  // an output with its 16-bit indicator
};

struct HostSlot {
  const char* name;  // the module's host variable, such as "fetchedCode"
  HostDirection direction;
  HostMeaning meaning;
  std::size_t capacity;  // the capacity that the module binds, NUL included; 0: any
};

struct CatalogueEntry {
  CatalogueId which;
  StatementKind kind;         // the kind of the call; the schema statement's entry is its PREPARE
  const char* id;             // SqlStatement::id, such as "tarvekSQL.findExistingBooking"
  const char* text;           // the Oracle text byte for byte; nullptr for the session statements
  const HostSlot* variables;  // in placeholder order (:b0 first)
  std::size_t variableCount;  // an output with its indicator counts once
};

// "ALTER SESSION SET CURRENT_SCHEMA=" (33 characters), followed directly by the schema text.
inline constexpr char kSchemaStatementPrefix[] = "ALTER SESSION SET CURRENT_SCHEMA=";
inline constexpr std::size_t kSchemaStatementPrefixLength = sizeof kSchemaStatementPrefix - 1;

const CatalogueEntry& catalogueEntry(CatalogueId which);

// The entry of a static statement (SelectInto, Insert) whose kind and text are the statement's,
// byte for byte, or nullptr: an emulating backend then answers -900. The session statements are
// told apart by their kind alone and have no entry here.
const CatalogueEntry* findCatalogueEntry(const SqlStatement& statement);

// Returns 0 when the statement's host variables fit the entry: their count, their directions and a
// buffer of at least one byte each. Otherwise -1008 (ORA-01008), and the statement must not run.
// Capacities and indicators are the caller's: an output behaves by the indicator it has.
int32_t checkHostVariables(const CatalogueEntry& entry, const SqlStatement& statement);

// A static statement in the form that a call interface of the database takes (the Oracle Call
// Interface): the single-row query without its INTO list, which belongs to the host program, so
// that every placeholder left in the text is an input. Derived from the entry's text in one place:
//   select FcdNew into :b0  from Vkr131FcdUeb where FcdOld=:b1
//   becomes  select FcdNew from Vkr131FcdUeb where FcdOld=:b1  with the output at select-list
//   position 1 and the input :b1.
// An insert keeps its text; its inputs are its placeholders.
struct ClientStatement {
  std::string text;
  // The placeholder of each input host variable, in the order of the entry's inputs, as the text
  // names it (":b1"): the name to bind it by, so that no numbering can shift a value.
  std::vector<std::string> inputNames;
  // The outputs, defined by their select-list position (1 first) in the order of the entry's
  // outputs; 0 for an insert.
  std::size_t outputCount = 0;
};

// The client form of a static entry (SelectInto, Insert); computed once.
// REQUIRES: entry.text != nullptr.
const ClientStatement& clientStatement(const CatalogueEntry& entry);

// The placeholders of a statement text, in order of appearance, each time it appears: ':' and a
// name of letters, digits and '_' outside quoted literals, such as ":b1" (":b0:b1", an output and
// its indicator, are two).
std::vector<std::string> placeholdersOf(std::string_view text);

// A column that the insert writes, and what it writes there, read from the insert's text
// ("insert into T (A,B,...) values (expression, expression, ...)").
struct InsertColumn {
  std::string name;        // as the text names it, such as "BchPnr"
  int hostIndex;           // the input host variable the value comes from (":b3" is 3), or -1
  std::string expression;  // the value as the text writes it, blanks trimmed: "rtrim(:b0)", "null"
};

// The columns of the catalogue's insert, in the order of its text; computed once.
const std::vector<InsertColumn>& insertColumns();

// A call of the entry with these host variables (the statement modules' way to issue it).
SqlStatement catalogueStatement(CatalogueId which, HostVariable* variables,
                                std::size_t variableCount);

// An emulating backend's own text for one static statement of the catalogue. A backend keeps its
// prepared statements in a table indexed by the catalogue id (kCatalogueIdCount entries).
struct DialectStatement {
  CatalogueId catalogueId;
  const char* text;
};
