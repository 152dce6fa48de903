// The statement catalogue: the client form of each static statement, as the Oracle backend sends
// it, derived from the catalogue's own text.
#include "SQLHlp/statement_catalogue.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// The expected texts are written out by hand, so a change to a catalogue text or to the derivation
// that alters the client form shows up here.
TEST(ClientStatementTest, SingleRowQueriesLoseTheirIntoListAndInputsKeepTheirNames) {
  struct Case {
    CatalogueId which;
    const char* text;
    std::vector<std::string> inputNames;
    std::size_t outputCount;
  };
  // The insert keeps its whole text and has no output. Each query loses only its INTO list; the
  // booking search loses ":b0:b1" but keeps :b2 to :b5 as inputs.
  const Case cases[] = {
      {CatalogueId::kTranslateFunctionCode,
       "select FcdNew from Vkr131FcdUeb where FcdOld=:b1",
       {":b1"},
       1},
      {CatalogueId::kFindExistingBooking,
       "select BchPnr from Vkr321Bch where (((BchPnr=rtrim(:b2) and "
       "to_char(BchVon,'dd.mm.yyyy')=:b3) and to_char(Bchuhr,'hh24:mi')=:b4) and BchFkt=:b5)",
       {":b2", ":b3", ":b4", ":b5"},
       1},
      {CatalogueId::kInsertBooking,
       "insert into Vkr321Bch (BchPnr,BchVon,BchUhr,BchFkt,BchFcd,BchTxt,BchSta,BchDat,BchErf,"
       "BchTrm,BchKst) values (rtrim(:b0),to_date(:b1,'dd.mm.yyyy'),to_date(:b2,'hh24:mi'),"
       "to_number(:b3),rtrim(:b4),null ,1,systimestamp,'QUOVARN',:b5,rtrim(:b6))",
       {":b0", ":b1", ":b2", ":b3", ":b4", ":b5", ":b6"},
       0},
  };
  for (const Case& c : cases) {
    const CatalogueEntry& entry = catalogueEntry(c.which);
    SCOPED_TRACE(entry.id);
    const ClientStatement& form = clientStatement(entry);
    EXPECT_EQ(form.text, c.text);
    EXPECT_EQ(form.inputNames, c.inputNames);
    EXPECT_EQ(form.outputCount, c.outputCount);
    // One name for each input host variable of the entry, one position for each output.
    std::size_t inputs = 0;
    // The booking search has five slots, four of them inputs, so 5 - 4 = 1 output. Its indicator
    // is part of that one output slot and takes no select-list position of its own.
    for (std::size_t i = 0; i < entry.variableCount; ++i) {
      inputs += entry.variables[i].direction == HostDirection::In ? 1 : 0;
    }
    EXPECT_EQ(form.inputNames.size(), inputs);
    EXPECT_EQ(form.outputCount, entry.variableCount - inputs);
  }
}

TEST(ClientStatementTest, PlaceholdersAreFoundOutsideQuotedLiteralsOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // The second case shows that ':' inside the quoted 'hh24:mi' is no placeholder. The third case
  // shows two other ways to yield nothing: a placeholder inside a quoted literal, and a ':'
  // followed by a blank.
  const Case cases[] = {
      {"select a into :b0:b1 from t where x=:b2", {":b0", ":b1", ":b2"}},
      {"select a from t where f=to_char(d,'hh24:mi') and g=:B_1", {":B_1"}},
      {"select ':b0' from t where x = : b1", {}},
      {"values (:b0,:b1)", {":b0", ":b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(placeholdersOf(c.text), c.names);
  }
}

}  // namespace

namespace {

// The insert's columns as its text writes them: each with the host variable its value comes
// from, or the value the text itself writes.
TEST(StatementCatalogueTest, InsertColumnsAreReadFromTheInsertsText) {
  // Values written as literals in the text (null, 1, systimestamp, 'QUOVARN') have no host
  // variable and expect -1.
  const struct {
    const char* name;
    int hostIndex;
    const char* expression;
  } kExpected[] = {
      {"BchPnr", 0, "rtrim(:b0)"},
      {"BchVon", 1, "to_date(:b1,'dd.mm.yyyy')"},
      {"BchUhr", 2, "to_date(:b2,'hh24:mi')"},
      {"BchFkt", 3, "to_number(:b3)"},
      {"BchFcd", 4, "rtrim(:b4)"},
      {"BchTxt", -1, "null"},
      {"BchSta", -1, "1"},
      {"BchDat", -1, "systimestamp"},
      {"BchErf", -1, "'QUOVARN'"},
      {"BchTrm", 5, ":b5"},
      {"BchKst", 6, "rtrim(:b6)"},
  };
  const std::vector<InsertColumn>& columns = insertColumns();
  // A fatal check, so that the loop below never reads kExpected past its end when the counts
  // differ.
  ASSERT_EQ(columns.size(), std::size(kExpected));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(columns[i].name, kExpected[i].name);
    EXPECT_EQ(columns[i].hostIndex, kExpected[i].hostIndex);
    EXPECT_EQ(columns[i].expression, kExpected[i].expression);
  }
}

}  // namespace
