#include "tests/support/run_fixture.h"

#include <sqlite3.h>
#include <sys/stat.h>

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
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(schemaFile(schema).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << schemaFile(schema);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  const char* tail = sql.c_str();
  while (*tail) {
    if (sqlite3_prepare_v2(db, tail, -1, &statement, &tail) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      break;
    }
    if (!statement) break;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        if (column) row += "|";
        const unsigned char* text = sqlite3_column_text(statement, column);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    if (step != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}
