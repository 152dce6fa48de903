// Schemas that a run cannot open. A run over many more schemas than its limit of open files:
// every schema that a run touches once held three descriptors until the end of the run, and the
// schemas beyond the limit were skipped with the switch message on every rerun. A schema whose file
// exists but cannot be opened gets the switch message of a missing one, and standard error says
// why.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/run_fixture.h"

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Three times as many schemas as the process may have files open: a run that kept even one
// descriptor per schema it touched would run out long before the last of them.
TEST(ManySchemasTest, ThreeTimesAsManySchemasAsOpenFiles) {
  constexpr int kFileLimit = 16;
  constexpr int kSchemas = 3 * kFileLimit;
  std::vector<std::string> schemas = {"VELMORANT"};
  std::vector<std::string> lines;
  for (int i = 1; i <= kSchemas; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "W%03d", i);
    schemas.push_back(name);
    lines.push_back(bookingLine(name, "00000001", "01.02.2024", "07:30", "1", "K01"));
  }
  RunSetting setting(schemas);
  setting.writeBookings(lines);
  // The limit holds for the soft and the hard value, so the run cannot raise it.
  auto runUnderLimit = [&setting] {
    return runProgram("/bin/sh",
                      {"-c", "ulimit -n " + std::to_string(kFileLimit) + " && exec \"$0\" \"$@\"",
                       builtProgram("tarVek"), setting.settingsPath(), setting.bookingPath(),
                       setting.recalcPath()});
  };

  ProgramResult first = runUnderLimit();
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(occurrences(first.out, " geschrieben.\n"), std::size_t{kSchemas}) << first.err;
  EXPECT_EQ(occurrences(first.out, "Schema konnte nicht gewechselt werden"), 0u) << first.err;
  std::string expectedList;
  for (const std::string& line : lines) expectedList += listLine(line);
  EXPECT_EQ(readFile(setting.recalcPath()), expectedList);

  ProgramResult rerun = runUnderLimit();
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(occurrences(rerun.out, "existiert schon"), std::size_t{kSchemas}) << rerun.err;
  EXPECT_EQ(occurrences(rerun.out, "Schema konnte nicht gewechselt werden"), 0u) << rerun.err;
  for (const char* schema : {"W001", "W024", "W048"}) {
    EXPECT_EQ(setting.query(schema, "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"1"})
        << schema;
  }
}

TEST(ManySchemasTest, SchemaThatExistsButCannotBeOpenedStopsTheRunWithItsReason) {
  RunSetting setting({"VELMORANT", "WERK1"});
  writeFile(setting.schemaFile("BROKEN"), std::string(4096, 'x'));
  std::vector<std::string> lines;
  for (const char* pnr : {"00000001", "00000002", "00000003"}) {
    lines.push_back(bookingLine("BROKEN", pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  lines.push_back(bookingLine("WERK1", "00000001", "01.02.2024", "07:30", "1", "K01"));
  setting.writeBookings(lines);
  ProgramResult result = setting.run();
  // A damaged file is no missing schema: its bookings would be lost to a run that went on, so
  // the run stops at the first of them, after its switch message.
  EXPECT_EQ(result.exitStatus, 255) << result.err;
  EXPECT_EQ(occurrences(result.out, "- Schema konnte nicht gewechselt werden: BROKEN"), 1u);
  EXPECT_EQ(occurrences(result.out, " geschrieben.\n"), 0u);
  EXPECT_NE(result.err.find("stopped at booking 1 of the file: the schema switch failed"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(occurrences(result.err, "cannot switch to schema BROKEN"), 1u) << result.err;
  EXPECT_NE(result.err.find("(sqlcode -20000)"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("not a database"), std::string::npos) << result.err;
}

}  // namespace
