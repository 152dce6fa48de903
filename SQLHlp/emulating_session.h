// What every backend that does not speak Oracle's SQL (an "emulating" backend) shares: the
// dispatch of a statement on its catalogue entry, the check of its host variables, the schema
// statement's PREPARE and EXECUTE, and the rules of a single-row fetch. A backend derives its
// final session class from EmulatingSession and supplies the database's own part: its texts for
// the static statements, the schema switch, the commit and the running of one static statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "SQLHlp/sql_runtime.h"
#include "SQLHlp/statement_catalogue.h"

// Leaves sqlcode with Oracle's text in area, and with "(label: detail)" after it when detail is
// not empty.
void reportEmulated(int32_t sqlcode, const char* label, std::string_view detail, SqlCommArea& area);

// The single-row fetch of a SELECT ... INTO with one output: rowCount rows were found (2 stands
// for "more than one"), value is the first row's column (nullptr for NULL). Stores the value in
// output as Oracle's runtime does (storeFetchedValue) and returns the sqlcode: 1403 for no row,
// -1422 for more than one, -1405/-1406 for a NULL or a cut value without indicator; area holds
// it with its text and the truncation warning.
int32_t storeSingleRow(std::size_t rowCount, const std::string_view* value, HostVariable& output,
                       SqlCommArea& area);

class EmulatingSession : public DatabaseSession {
 public:
  // Runs statement on this session: PREPARE and EXECUTE of the schema statement, COMMIT, and the
  // static statements of the catalogue, each after the checks that every emulating backend
  // makes. Anything else gets -900.
  void run(const SqlStatement& statement, SqlCommArea& area) final;

 protected:
  // statements: the backend's texts for the static statements of the catalogue. label: how the
  // messages name the database ("SQLite", "PostgreSQL").
  EmulatingSession(std::span<const DialectStatement> statements, const char* label)
      : statements_(statements), label_(label) {}

  const char* label() const { return label_; }

  // Called before each statement with its catalogue entry (nullptr for one not in the catalogue).
  // Returns false after leaving a failure in area (a lost connection).
  virtual bool ready(const CatalogueEntry* entry, SqlCommArea& area) {
    (void)entry;
    (void)area;
    return true;
  }
  // The database's name for the schema whose name in Oracle's normal form is oracleName: 0 and
  // *name, or the refusal's sqlcode (checked at PREPARE, as Oracle parses the statement then).
  virtual int32_t schemaNameFor(const std::string& oracleName, std::string* name) = 0;
  // Makes the schema named name the session's current one (the EXECUTE of the schema statement);
  // leaves the outcome in area.
  virtual void switchTo(const std::string& name, SqlCommArea& area) = 0;
  // Commits; leaves the outcome in area.
  virtual void commit(SqlCommArea& area) = 0;
  // Whether a schema switch has succeeded.
  virtual bool hasCurrentSchema() const = 0;
  // Runs one static statement of the catalogue, in the backend's own text known. Its host
  // variables fit the entry, and a schema is current.
  virtual void runStatic(const CatalogueEntry& entry, const DialectStatement& known,
                         const SqlStatement& statement, SqlCommArea& area) = 0;

 private:
  // A schema statement as its PREPARE left it, for the EXECUTE with the same id.
  struct DynamicStatement {
    int32_t parseError = 0;
    std::string schemaName;
  };

  void prepare(const SqlStatement& statement, SqlCommArea& area);
  void execute(const SqlStatement& statement, SqlCommArea& area);
  void reportParseError(int32_t parseError, SqlCommArea& area) const;

  std::span<const DialectStatement> statements_;
  const char* label_;
  std::map<std::string, DynamicStatement> dynamic_;  // by statement id
};
