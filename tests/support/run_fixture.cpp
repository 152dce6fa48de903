#include "tests/support/run_fixture.h"

#include <sys/stat.h>

#include "SQLHlp/statement_test_support.h"
#include "gtest/gtest.h"

namespace {

std::string fit(const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

}  // namespace

std::string bookingLine(const std::string& schema, const std::string& pnr, const std::string& date,
                        const std::string& time, const std::string& funcType,
                        const std::string& funcCode, const std::string& costCentre) {
  return fit(schema, 20) + fit(pnr, 8) + fit(date, 10) + fit(time, 5) + fit(funcType, 5) +
         fit(funcCode, 3) + costCentre;
}

std::string printedFields(const std::string& line) {
  return line.substr(0, 20) + ", " + line.substr(20, 8) + ", " + line.substr(28, 10) + ", " +
         line.substr(38, 5) + ", " + line.substr(43, 5) + ", " + line.substr(48, 3) + ", " +
         line.substr(51);
}

std::string listLine(const std::string& line) {
  return line.substr(0, 20) + "," + line.substr(20, 8) + "," + line.substr(28, 10) + "\r\n";
}

RunSetting::RunSetting(const std::vector<std::string>& schemas, const std::string& defaultSchema) {
  mkdir(databaseDir().c_str(), 0700);
  std::vector<std::string> initArgs = {"init-db", databaseDir()};
  initArgs.insert(initArgs.end(), schemas.begin(), schemas.end());
  ProgramResult init = runProgram(builtProgram("tarvek-admin"), initArgs);
  EXPECT_EQ(init.exitStatus, 0) << init.err;
  ProgramResult settings = runProgram(builtProgram("tarvek-admin"),
                                      {"settings", settingsPath(), "--net8", "sqlite:" + databaseDir(),
                                       "--schema", defaultSchema, "--login", "tarvek"},
                                      "geheim\n");
  EXPECT_EQ(settings.exitStatus, 0) << settings.err;
}

std::string RunSetting::schemaFile(const std::string& schema) const {
  return databaseDir() + "/" + schema + ".db";
}

void RunSetting::writeBookings(const std::vector<std::string>& lines) const {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  writeFile(bookingPath(), bytes);
}

ProgramResult RunSetting::run(const char* terminalName) const {
  std::vector<std::string> args = {settingsPath(), bookingPath(), recalcPath()};
  if (terminalName) args.push_back(terminalName);
  return runProgram(builtProgram("tarVek"), args);
}

std::vector<std::string> RunSetting::query(const std::string& schema, const std::string& sql) const {
  std::vector<std::string> rows;
  for (const statement_test::Row& row : statement_test::sqliteQuery(schemaFile(schema), sql)) {
    std::string joined;
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (column) joined += "|";
      joined += row[column].value_or("NULL");
    }
    rows.push_back(joined);
  }
  return rows;
}
