// What every backend that does not speak Oracle's SQL (an "emulating" backend) shares: the
// dispatch of a statement on its catalogue entry, the check of its host variables, their
// conversion into the values that the backend binds (convertInputs), the schema statement's
// PREPARE and EXECUTE, and the rules of a single-row fetch. A backend derives its final session
// class from EmulatingSession and supplies the database's own part: its texts for the static
// statements, the binding and stepping of the converted values, the schema switch, the commit,
// its one map of the driver's errors to sqlcodes and the question to its catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "SQLHlp/database_session.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/statement_catalogue.h"

// One value that an emulating backend binds to a parameter of its own text for a static statement
// of the catalogue: an input host variable converted by its meaning (SQLHlp/oracle_conversions.h),
// or a value that Oracle's text computes itself (systimestamp, the duplicate check's day range).
// Each backend writes a value in the form its database stores: a date as the text
// "YYYY-MM-DD HH:MM:SS" on SQLite, as a timestamp parameter on PostgreSQL.
struct BoundValue {
  enum class Kind {
    kNull,
    // text: bytes of the host variable, or of BoundInputs::keyTime
    kText,
    // number
    kNumber,
    // date: to_date's value
    kDate,
    // The employee-day's range of moments [day, next day): kDayStart is the first moment of the
    // day (date: the day at midnight), included; kDayEnd the first moment after it (date: the
    // next day at midnight, as convertInputs computes it once for every backend), excluded.
    kDayStart,
    kDayEnd,
    // systimestamp: date is the local time now, with microseconds
    kTimestamp,
  };
  Kind kind = Kind::kNull;
  std::string_view text;
  OracleNumber number;
  DateTime date;
  long microseconds = 0;  // kTimestamp
  // The input host variable that the value comes from (its position in the statement), or -1 for
  // a value of the text itself (systimestamp).
  int hostIndex = -1;
};

// The values of one static statement, in the order of the backend's parameters (1 first): what
// every emulating backend binds, converted once here.
//   translation       1: :b1 as it is (the empty text is NULL)
//   duplicate check   1: rtrim(:b2); 2, 3: the day of to_date(:b3, 'dd.mm.yyyy') as the range of
//                     moments [day, next day), so that an index on the date leads to the day's
//                     entries alone; 4: to_date(:b4, 'hh24:mi') as to_char(.., 'hh24:mi') writes
//                     it, "HH:MI"; 5: to_number(:b5) (SQLHlp/duplicate_check.h)
//   insert            1 to 7: :b0 to :b6 by their meaning; 8: systimestamp
constexpr std::size_t kMaxBoundValues = 8;
struct BoundInputs {
  // 0: values[0 .. count) are to be bound. Otherwise the sqlcode that the statement answers
  // without running: the first conversion error in the order of the host variables (-18xx, -1722,
  // -1426), with its host variable in failedHostIndex; or 1403 for a duplicate check that no
  // stored booking can match (SQLHlp/duplicate_check.h: convertBookingKey).
  int32_t outcome = 0;
  int failedHostIndex = -1;
  BoundValue values[kMaxBoundValues];
  std::size_t count = 0;
  char keyTime[6] = {};  // the duplicate check's "HH:MI", which its value 4 points to

  BoundInputs() = default;
  BoundInputs(const BoundInputs&) = delete;  // a value may point into keyTime
  BoundInputs& operator=(const BoundInputs&) = delete;
};

// Converts the input host variables of a static statement of the catalogue (SelectInto, Insert)
// into the values that every emulating backend binds, as listed above, and returns
// inputs->outcome. The texts of the values point into the host variables and into *inputs.
// REQUIRES: checkHostVariables(entry, ...) gave 0 for variables; entry.text != nullptr.
int32_t convertInputs(const CatalogueEntry& entry, const HostVariable* variables,
                      BoundInputs* inputs);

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

  // What run() does for a static statement of the catalogue before the statement itself: the
  // readiness of the session, the statement's entry and the backend's text of it, the host
  // variables' fit, a current schema, the conversion of the inputs. True with *known and *inputs
  // set when the backend is to resolve it (inputs->outcome may say that its values must not be
  // bound); false when its outcome is in area already. For a backend that sends several
  // statements together.
  bool readyStatic(const SqlStatement& statement, SqlCommArea& area, const DialectStatement** known,
                   BoundInputs* inputs);
  // The order in which the errors of a static statement are found, the same on every emulating
  // backend, as Oracle finds them: the statement first (its table or a column that does not
  // resolve: -942, -904, found when the statement is parsed), its values second (a value that does
  // not convert, found when they are bound), the run last. Called once the statement resolved
  // (resolveStatic, or the backend's own parse sent with other statements): true when the values
  // are to be bound and the statement run; false with the conversion's outcome in area.
  bool valuesBind(const BoundInputs& inputs, SqlCommArea& area) const;
  // What the EXECUTE of the schema statement does before switchTo: the database's name of the
  // schema that its PREPARE parsed, or nullptr with the failure in area. For a backend that sends
  // the switch together with other statements.
  const std::string* schemaToSwitchTo(const SqlStatement& execute, SqlCommArea& area);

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
  // Whether the backend's own text known of a static statement resolves in the current schema
  // (its tables and columns exist): the backend's parse of it, before any value is bound. False
  // with the failure in area. A schema is current.
  virtual bool resolveStatic(const DialectStatement& known, SqlCommArea& area) = 0;
  // Binds the values that convertInputs() made of a static statement's host variables
  // (inputs.outcome is 0) to the backend's own text known, which resolved, and runs it.
  virtual void runStatic(const CatalogueEntry& entry, const DialectStatement& known,
                         const BoundInputs& inputs, const SqlStatement& statement,
                         SqlCommArea& area) = 0;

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
