// The shared Oracle emulation that every backend without Oracle's SQL uses: the statement
// catalogue, the schema statement, the conversion of host variables by their meaning, the fetch
// into an output, and the duplicate check's key.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/duplicate_check.h"
#include "SQLHlp/emulating_session.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/oracle_identifier.h"
#include "SQLHlp/statement_catalogue.h"
#include "gtest/gtest.h"

namespace {

// For each of the three entries, a copy of its text in another buffer must find the same entry, so
// lookup goes by bytes and kind rather than by pointer.
TEST(StatementCatalogue, FindsExactlyItsOwnTexts) {
  for (CatalogueId which : {CatalogueId::kTranslateFunctionCode, CatalogueId::kFindExistingBooking,
                            CatalogueId::kInsertBooking}) {
    const CatalogueEntry& entry = catalogueEntry(which);
    ASSERT_EQ(entry.which, which);
    SCOPED_TRACE(entry.id);
    // The text in another buffer is found by its bytes.
    std::string copy = entry.text;
    // No host variables are attached: finding the entry needs none.
    SqlStatement statement{entry.kind, entry.id, copy.c_str(), nullptr, 0};
    EXPECT_EQ(findCatalogueEntry(statement), &entry);
    // Any changed byte, a blank less or more, or another kind is not the statement.
    for (std::string changed : {copy.substr(0, copy.size() - 1), copy + " ", copy + ";"}) {
      statement.text = changed.c_str();
      EXPECT_EQ(findCatalogueEntry(statement), nullptr) << changed;
    }
    // XOR with 0x20 flips the case of an ASCII letter, so the first keyword's first letter changes
    // case and the lookup must fail: it is case-sensitive.
    copy[0] = static_cast<char>(copy[0] ^ 0x20);  // Select / Insert
    statement.text = copy.c_str();
    EXPECT_EQ(findCatalogueEntry(statement), nullptr);
    // The original text under another kind must also fail, because kind is part of the match.
    statement.text = entry.text;
    statement.kind = StatementKind::Execute;
    EXPECT_EQ(findCatalogueEntry(statement), nullptr);
  }
}

// The entry wants an output, then an input. Each departure tried here gives -1008: too few
// variables, directions swapped, an input without a buffer, or an output of capacity 0. An
// indicator on the output is accepted.
TEST(StatementCatalogue, HostVariablesMustFitTheEntry) {
  const CatalogueEntry& entry = catalogueEntry(CatalogueId::kTranslateFunctionCode);
  char fetched[4] = "";
  char code[4] = "A1 ";
  int16_t indicator = 0;
  HostVariable fits[] = {{HostDirection::Out, fetched, 4}, {HostDirection::In, code, 4}};
  HostVariable withIndicator[] = {{HostDirection::Out, fetched, 4, &indicator},
                                  {HostDirection::In, code, 4}};
  HostVariable swapped[] = {{HostDirection::In, code, 4}, {HostDirection::Out, fetched, 4}};
  HostVariable noBuffer[] = {{HostDirection::Out, fetched, 4}, {HostDirection::In, nullptr, 4}};
  HostVariable noRoom[] = {{HostDirection::Out, fetched, 0}, {HostDirection::In, code, 4}};
  struct Case {
    const char* what;
    HostVariable* variables;
    std::size_t count;
    int32_t sqlcode;
  };
  const Case cases[] = {
      {"as the module binds them", fits, 2, 0},
      {"with an indicator", withIndicator, 2, 0},
      {"one missing", fits, 1, ora::kNotAllVariablesBound},
      {"directions swapped", swapped, 2, ora::kNotAllVariablesBound},
      {"an input without buffer", noBuffer, 2, ora::kNotAllVariablesBound},
      {"an output of capacity 0", noRoom, 2, ora::kNotAllVariablesBound},
  };
  for (const Case& c : cases) {
    SqlStatement statement{entry.kind, entry.id, entry.text, c.variables, c.count};
    EXPECT_EQ(checkHostVariables(entry, statement), c.sqlcode) << c.what;
  }
}

// Only the upper-case prefix 'ALTER SESSION SET CURRENT_SCHEMA=' is accepted. An unquoted name is
// upper-cased and loses trailing blanks, while a quoted name is kept as written. An empty name
// gives the invalid-option error and a ';' the invalid-character error.
TEST(SchemaStatement, IsTheOneDynamicStatementAndNamesOneIdentifier) {
  struct Case {
    std::string text;
    int32_t sqlcode;
    std::string name;
  };
  const Case cases[] = {
      {"ALTER SESSION SET CURRENT_SCHEMA=werk1", 0, "WERK1"},
      {"ALTER SESSION SET CURRENT_SCHEMA=VELMORANT           ", 0, "VELMORANT"},
      // Oracle's rules alone: a quoted name may hold any character but the quote.
      {"ALTER SESSION SET CURRENT_SCHEMA=\"a/b\"", 0, "a/b"},
      {"ALTER SESSION SET CURRENT_SCHEMA=\"..\"", 0, ".."},
      {"ALTER SESSION SET CURRENT_SCHEMA=", ora::kInvalidOption, ""},
      {"ALTER SESSION SET CURRENT_SCHEMA=A;DROP TABLE Vkr321Bch", ora::kInvalidCharacter, ""},
      {"alter session set current_schema=ALPHA", ora::kInvalidStatement, ""},
      {"DROP TABLE Vkr321Bch", ora::kInvalidStatement, ""},
      {"", ora::kInvalidStatement, ""},
  };
  for (const Case& c : cases) {
    // Preset so that every failing row can check that name was left as it was.
    std::string name = "unchanged";
    EXPECT_EQ(parseSchemaStatement(c.text, &name), c.sqlcode) << c.text;
    EXPECT_EQ(name, c.sqlcode == 0 ? c.name : "unchanged") << c.text;
  }
}

// Only year and month are set, to July 2030, so an hh24:mi input lands on 2030-07-01.
TEST(HostInput, IsConvertedByItsMeaning) {
  DateTime month;
  month.year = 2030;
  month.month = 7;
  using Kind = OracleValue::Kind;
  struct Case {
    HostMeaning meaning;
    std::string text;
    int32_t sqlcode;
    Kind kind;
    std::string expected;  // the text, the stored date or the number
  };
  // kText keeps blanks, even a text of blanks alone, and only the empty text is NULL; kTrimmedText
  // turns a text of blanks into NULL. For kNumber a text of blanks is not empty, so it reaches
  // to_number and fails with -1722.
  const Case cases[] = {
      {HostMeaning::kText, "TERM  ", 0, Kind::kText, "TERM  "},
      {HostMeaning::kText, "", 0, Kind::kNull, ""},
      {HostMeaning::kText, "   ", 0, Kind::kText, "   "},
      {HostMeaning::kTrimmedText, "1234    ", 0, Kind::kText, "1234"},
      {HostMeaning::kTrimmedText, " 12 4 ", 0, Kind::kText, " 12 4"},
      {HostMeaning::kTrimmedText, "    ", 0, Kind::kNull, ""},
      {HostMeaning::kTrimmedText, "", 0, Kind::kNull, ""},
      {HostMeaning::kDayMonthYear, "01.02.2024", 0, Kind::kDate, "2024-02-01 00:00:00"},
      {HostMeaning::kDayMonthYear, "1.2.2024", 0, Kind::kDate, "2024-02-01 00:00:00"},
      {HostMeaning::kDayMonthYear, "", 0, Kind::kNull, ""},
      {HostMeaning::kDayMonthYear, "32.01.2024", ora::kDayOutOfRange, Kind::kNull, ""},
      {HostMeaning::kHourMinute, "07:05", 0, Kind::kDate, "2030-07-01 07:05:00"},
      {HostMeaning::kHourMinute, " 7:5", 0, Kind::kDate, "2030-07-01 07:05:00"},
      {HostMeaning::kHourMinute, "24:00", ora::kHourOutOfRange, Kind::kNull, ""},
      {HostMeaning::kNumber, " 12 ", 0, Kind::kNumber, "12"},
      {HostMeaning::kNumber, "1e1", 0, Kind::kNumber, "10"},
      {HostMeaning::kNumber, "", 0, Kind::kNull, ""},
      {HostMeaning::kNumber, "   ", ora::kInvalidNumber, Kind::kNull, ""},
      {HostMeaning::kNumber, "1e200", ora::kNumericOverflow, Kind::kNull, ""},
      {HostMeaning::kOutput, "x", ora::kNotAllVariablesBound, Kind::kNull, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    OracleValue value;
    // Preset to a text so that a failing conversion can be seen to leave *value untouched.
    value.kind = Kind::kText;
    value.text = "untouched";
    int32_t sqlcode = convertHostInput(c.meaning, c.text, month, &value);
    EXPECT_EQ(sqlcode, c.sqlcode);
    if (sqlcode != 0) {
      EXPECT_EQ(value.text, "untouched");
      continue;
    }
    EXPECT_EQ(value.kind, c.kind);
    if (c.kind == Kind::kText) {
      EXPECT_EQ(value.text, c.expected);
    }
    if (c.kind == Kind::kDate) {
      char stored[20];
      formatStoredDate(value.date, stored);
      EXPECT_EQ(std::string(stored), c.expected);
    }
    if (c.kind == Kind::kNumber) {
      // Every numeric row here reads as a whole number, so the integer member carries the value.
      ASSERT_TRUE(value.number.isInteger);
      EXPECT_EQ(std::to_string(value.number.integer), c.expected);
    }
  }
}

// The 8-byte buffer is filled with 'Z' and every capacity is at most 4, so the byte at the
// capacity shows whether anything was written beyond it. The indicator starts at 99 so that an
// unwritten indicator is noticed.
TEST(FetchedValue, IsStoredAsThePrecompilerStoresIt) {
  struct Case {
    const char* what;
    const char* value;  // nullptr for NULL
    bool withIndicator;
    std::size_t capacity;
    int32_t sqlcode;
    std::string text;
    int16_t indicator;
    bool truncated;
  };
  // 'abcdefg' in capacity 4 keeps 'abc' and its NUL. With an indicator the fetch succeeds and the
  // indicator holds the full length 7; without one it answers -1406. Capacity 1 leaves room only
  // for the NUL, so 'a' becomes the empty text with indicator 1.
  const Case cases[] = {
      {"fits", "abc", false, 4, 0, "abc", 0, false},
      {"fits with indicator", "abc", true, 4, 0, "abc", 0, false},
      {"empty text", "", true, 4, 0, "", 0, false},
      {"too long", "abcdefg", false, 4, ora::kValueTruncated, "abc", 0, true},
      {"too long with indicator", "abcdefg", true, 4, 0, "abc", 7, true},
      {"room for the NUL alone", "a", true, 1, 0, "", 1, true},
      {"NULL", nullptr, false, 4, ora::kNullFetched, "", 0, false},
      {"NULL with indicator", nullptr, true, 4, 0, "", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    int16_t indicator = 99;
    HostVariable variable{HostDirection::Out, buffer, c.capacity,
                          c.withIndicator ? &indicator : nullptr};
    std::string_view value = c.value ? c.value : "";
    bool truncated = false;
    EXPECT_EQ(storeFetchedValue(variable, c.value ? &value : nullptr, &truncated), c.sqlcode);
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(buffer[c.capacity], 'Z') << "nothing written past the capacity";
    EXPECT_EQ(truncated, c.truncated);
    if (c.withIndicator) {
      EXPECT_EQ(indicator, c.indicator);
    }
  }
}

// Several inputs answer 1403, the no-data sqlcode, instead of an error: a date or time that does
// not convert, a time with seconds, a pnr of blanks, and any empty field. A function type that is
// not a number answers -1722, even with an invalid date beside it. The pnr is kept without its
// trailing blanks.
TEST(DuplicateCheckKey, ComparesConvertedValues) {
  struct Case {
    const char* pnr;
    const char* date;
    const char* time;
    const char* funcType;
    int32_t sqlcode;
    const char* dayStart = "";
    const char* clock = "";
  };
  const Case cases[] = {
      {"1234    ", "01.02.2024", "07:05", "1", 0, "2024-02-01", "07:05"},
      {"1234", "1.2.2024", " 7:2", "1", 0, "2024-02-01", "07:02"},
      {"1234", "29.02.2024", "0705", "01", 0, "2024-02-29", "07:05"},
      {"1234", "01.02.24", "23:59", "1", 0, "0024-02-01", "23:59"},
      {"1234", "31.12.9999", "23:59", "1", 0, "9999-12-31", "23:59"},
      {"1234", "30.02.2024", "07:05", "1", 1403},
      {"1234", "01.02.2024", "07:65", "1", 1403},
      {"1234", "01.02.2024", "07:05:00", "1", 1403},
      {"1234", "", "07:05", "1", 1403},
      {"1234", "01.02.2024", "", "1", 1403},
      {"        ", "01.02.2024", "07:05", "1", 1403},
      {"1234", "01.02.2024", "07:05", "", 1403},
      {"1234", "01.02.2024", "07:05", "1x", ora::kInvalidNumber},
      {"1234", "32.01.2024", "07:05", "1x", ora::kInvalidNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pnr) + "|" + c.date + "|" + c.time + "|" + c.funcType);
    BookingKey key;
    ASSERT_EQ(convertBookingKey(c.pnr, c.date, c.time, c.funcType, &key), c.sqlcode);
    if (c.sqlcode != 0) continue;
    EXPECT_EQ(key.pnr, std::string_view(c.pnr).substr(0, 4));
    char start[11];
    char end[11];
    // storedDayBound writes 'YYYY-MM-DD' and its NUL. The day's range is [its day, the next day)
    // in text order.
    storedDayBound(key.day, start);
    storedDayBound(nextDay(key.day), end);
    EXPECT_STREQ(start, c.dayStart);
    // Every stored time of the day lies in the range, the day before and the next day do not.
    for (const char* time : {"", " 00:00:00", " 23:59:59"}) {
      // A stored text of the day starts with the day's bound and is at least as long, so it
      // compares at or above start. The next day's bound is greater in the day digits.
      std::string stored = std::string(c.dayStart) + time;
      EXPECT_TRUE(stored >= start && stored < std::string(end)) << stored;
    }
    char next[20];
    // Skipped for 31.12.9999, whose next day lies in the year 10000.
    if (nextDay(key.day).year <= 9999) {
      formatStoredDate(nextDay(key.day), next);
      // The next day at midnight must compare at or above end, so it falls outside the range.
      EXPECT_GE(std::string(next), std::string(end));
    }
    // formatKeyTime writes 'HH:MI' and its NUL, zero-padded, so ' 7:2' becomes '07:02'.
    char clock[6];
    formatKeyTime(key, clock);
    EXPECT_STREQ(clock, c.clock);
  }
}

// A bound value in words, for the table below: "text:1234", "null", "number:12", "date:...",
// "day:2024-02-01 00:00:00" and "until:2024-02-02 00:00:00" for the day range [day, next day),
// "time:07:05" for a time of day (its day is the first of the current month), "now" for
// systimestamp; each followed by "@" and its host variable.
std::string describe(const BoundValue& value) {
  using Kind = BoundValue::Kind;
  // Formatted for every kind, though only the date kinds use it.
  char stored[20] = "";
  formatStoredDate(value.date, stored);
  std::string text;
  switch (value.kind) {
    case Kind::kNull:
      text = "null";
      break;
    case Kind::kText:
      text = "text:" + std::string(value.text);
      break;
    case Kind::kNumber:
      text = "number:" + (value.number.isInteger ? std::to_string(value.number.integer)
                                                 : std::to_string(value.number.real));
      break;
    case Kind::kDate:
      // A date on the 1st with a nonzero hour or minute is shown as its 'HH:MI' part (five
      // characters from offset 11); any other date is shown in full. An hh24:mi input of 00:00
      // would therefore show as a date.
      text = value.date.day == 1 && value.date.hour + value.date.minute > 0
                 ? "time:" + std::string(stored + 11, 5)
                 : "date:" + std::string(stored);
      break;
    case Kind::kDayStart:
      text = "day:" + std::string(stored);
      break;
    case Kind::kDayEnd:
      // The year is printed from the number and the rest from the stored text's fifth character
      // on. That way the day after 31.12.9999 reads 'until:10000-01-01 00:00:00'.
      text = "until:" + std::to_string(value.date.year) + std::string(stored + 4);
      break;
    case Kind::kTimestamp:
      // systimestamp cannot be predicted, so a value counts as 'now' when its microseconds lie in
      // 0..999999 and its year is after 2000.
      text = value.microseconds >= 0 && value.microseconds < 1000000 && value.date.year > 2000
                 ? "now"
                 : "a wrong timestamp";
      break;
  }
  // The table expects host index -1 for the timestamp, which comes from no host variable.
  return text + "@" + std::to_string(value.hostIndex);
}

// Each row gives a catalogue statement, its inputs in order, and the expected bound values with
// their host variables. In the duplicate check the output sits at index 0, so inputs start at 1,
// and the day yields two values, both from variable 2. Failing rows expect no values and the index
// of the first input that failed, or -1 for 1403.
TEST(BoundInputs, AreTheHostVariablesConvertedForEveryEmulatingBackend) {
  struct Case {
    CatalogueId statement;
    std::vector<std::string> inputs;  // the input host variables, in the statement's order
    int32_t outcome;
    int failedHostIndex;
    std::vector<std::string> values;
  };
  // In the insert, the values at 0, 4 and 6 lose their trailing blanks, and the blanks at 6 become
  // NULL, while 'TERM ' at 5 keeps its blank. With date, time and number all invalid, the date at
  // index 1 answers first with -1847.
  const Case cases[] = {
      {CatalogueId::kTranslateFunctionCode, {"K1 "}, 0, -1, {"text:K1 @1"}},
      {CatalogueId::kTranslateFunctionCode, {""}, 0, -1, {"null@1"}},
      // The duplicate check: the key's day as the range [day, next day), the time as "HH:MI".
      {CatalogueId::kFindExistingBooking,
       {"1234    ", "1.2.2024", " 7:5", " 100 "},
       0,
       -1,
       {"text:1234@1", "day:2024-02-01 00:00:00@2", "until:2024-02-02 00:00:00@2", "text:07:05@3",
        "number:100@4"}},
      {CatalogueId::kFindExistingBooking,
       {"1", "31.12.9999", "23:59", "1"},
       0,
       -1,
       {"text:1@1", "day:9999-12-31 00:00:00@2", "until:10000-01-01 00:00:00@2", "text:23:59@3",
        "number:1@4"}},
      {CatalogueId::kFindExistingBooking, {"1234", "30.02.2024", "07:05", "1"}, 1403, -1, {}},
      {CatalogueId::kFindExistingBooking, {"    ", "01.02.2024", "07:05", "1"}, 1403, -1, {}},
      {CatalogueId::kFindExistingBooking,
       {"1234", "01.02.2024", "07:05", "1x"},
       ora::kInvalidNumber,
       4,
       {}},
      // The insert: every value by its meaning, then systimestamp.
      {CatalogueId::kInsertBooking,
       {"1234    ", "01.02.2024", "07:05", "2", "K1 ", "TERM ", "   "},
       0,
       -1,
       {"text:1234@0", "date:2024-02-01 00:00:00@1", "time:07:05@2", "number:2@3", "text:K1@4",
        "text:TERM @5", "null@6", "now@-1"}},
      {CatalogueId::kInsertBooking,
       {"", "", "", "", "", "", ""},
       0,
       -1,
       {"null@0", "null@1", "null@2", "null@3", "null@4", "null@5", "null@6", "now@-1"}},
      // The first value that does not convert answers, in the order of the host variables.
      {CatalogueId::kInsertBooking,
       {"1234", "32.01.2024", "99:99", "x", "", "", ""},
       ora::kDayOutOfRange,
       1,
       {}},
      {CatalogueId::kInsertBooking,
       {"1234", "01.02.2024", "07:05", "1e200", "", "", ""},
       ora::kNumericOverflow,
       3,
       {}},
  };
  for (const Case& c : cases) {
    const CatalogueEntry& entry = catalogueEntry(c.statement);
    std::string trace = entry.id;
    for (const std::string& input : c.inputs) trace += "|" + input;
    SCOPED_TRACE(trace);
    // The host variables as a statement module binds them: an output first where there is one.
    std::vector<std::string> texts;
    std::vector<HostVariable> variables;
    texts.reserve(entry.variableCount);
    std::size_t next = 0;
    for (std::size_t i = 0; i < entry.variableCount; ++i) {
      const bool output = entry.variables[i].direction == HostDirection::Out;
      texts.push_back(output ? std::string(16, '\0') : c.inputs.at(next++));
    }
    // Every input in the row must have been used.
    ASSERT_EQ(next, c.inputs.size());
    for (std::size_t i = 0; i < entry.variableCount; ++i) {
      variables.push_back({entry.variables[i].direction, texts[i].data(), texts[i].size() + 1});
    }
    SqlStatement statement = catalogueStatement(c.statement, variables.data(), variables.size());
    // The bound variables must fit the entry before conversion is tested.
    ASSERT_EQ(checkHostVariables(entry, statement), 0);
    BoundInputs inputs;
    // The outcome is both returned and kept in inputs, and the two must agree.
    EXPECT_EQ(convertInputs(entry, variables.data(), &inputs), c.outcome);
    EXPECT_EQ(inputs.outcome, c.outcome);
    EXPECT_EQ(inputs.failedHostIndex, c.failedHostIndex);
    std::vector<std::string> values;
    // Only the first inputs.count values are read; failing rows expect none.
    for (std::size_t i = 0; i < inputs.count; ++i) values.push_back(describe(inputs.values[i]));
    EXPECT_EQ(values, c.values);
  }
}

}  // namespace
