/*
 * Checks printableSchema against a table: trailing blanks go, leading and inner blanks stay, and
 * control bytes, DEL and bytes above 0x7F become \xNN.
 */
#include "common/printable.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(PrintableSchemaTest, DropsTrailingBlanksAndEscapesControlBytes) {
  const struct {
    std::string schema;
    std::string shown;
  } kCases[] = {
      {"VELMORANT           ", "VELMORANT"},
      {"  A B  ", "  A B"},
      {"", ""},
      {"A\nB\x1b[2J", "A\\x0AB\\x1B[2J"},
      {"\xFC\x7F\t", "\\xFC\\x7F\\x09"},
  };
  for (const auto& row : kCases) {
    EXPECT_EQ(printableSchema(row.schema), row.shown) << row.schema;
  }
}

}  // namespace
