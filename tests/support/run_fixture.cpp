#include "tests/support/run_fixture.h"

#include <sys/stat.h>

#include <cstdio>

#include "SQLHlp/sqlite_schema.h"
#include "common/console.h"
#include "gtest/gtest.h"
#include "tarvekSQL/run_frame.h"
#include "tests/support/run_fixture_postgres.h"
#include "tests/support/statement_test_support.h"

namespace {

// Cuts text to width and pads it with spaces: fit("AB", 4) gives "AB  " and fit("ABCDE", 4) gives
// "ABCD".
std::string fit(const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

}  // namespace

// Offsets: schema 0–19, pnr 20–27, date 28–37, time 38–42, funcType 43–47, funcCode 48–50, and the
// unpadded cost centre from 51 on. A line is therefore at least 51 characters long.
std::string bookingLine(const std::string& schema, const std::string& pnr, const std::string& date,
                        const std::string& time, const std::string& funcType,
                        const std::string& funcCode, const std::string& costCentre) {
  return fit(schema, 20) + fit(pnr, 8) + fit(date, 10) + fit(time, 5) + fit(funcType, 5) +
         fit(funcCode, 3) + costCentre;
}

// Needs a line of at least 51 characters. One of exactly 51 prints an empty cost centre, and a
// shorter one makes substr throw.
std::string printedFields(const std::string& line) {
  return line.substr(0, 20) + ", " + line.substr(20, 8) + ", " + line.substr(28, 10) + ", " +
         line.substr(38, 5) + ", " + line.substr(43, 5) + ", " + line.substr(48, 3) + ", " +
         line.substr(51);
}

// Keeps only schema, pnr and date, with their padding.
std::string listLine(const std::string& line) {
  return line.substr(0, 20) + "," + line.substr(20, 8) + "," + line.substr(28, 10) + "\r\n";
}

RunSetting::RunSetting(const std::vector<std::string>& schemas, const std::string& defaultSchema,
                       RunBackend backend)
    : backend_(backend) {
  const bool postgres = backend == RunBackend::kPostgres;
  if (backend == RunBackend::kOracle) {
    // The Oracle service TARVEK of the stand-in, whose schemas are made as a DBA would make them.
    standin_ = std::make_unique<OciStandin>();
    standinDatabase_ = standin_->database("TARVEK");
    ProgramResult settings = runProgram(builtProgram("tarvek-admin"),
                                        {"settings", settingsPath(), "--net8", "TARVEK", "--schema",
                                         defaultSchema, "--login", "tarvek"},
                                        "geheim\n");
    EXPECT_EQ(settings.exitStatus, 0) << settings.err;
    for (const std::string& schema : schemas) {
      std::string error;
      EXPECT_TRUE(createSchemaFile(standinDatabase_, schema, &error)) << error;
    }
    return;
  }
  // For SQLite, the NET8 value is "sqlite:" followed by the database folder. The password reaches
  // tarvek-admin on standard input, ending in a newline.
  const run_postgres::ServerLogin server =
      postgres ? run_postgres::serverLogin()
               : run_postgres::ServerLogin{"sqlite:" + databaseDir(), "tarvek", "geheim"};
  ProgramResult settings = runProgram(builtProgram("tarvek-admin"),
                                      {"settings", settingsPath(), "--net8", server.net8,
                                       "--schema", defaultSchema, "--login", server.login},
                                      server.password + "\n");
  EXPECT_EQ(settings.exitStatus, 0) << settings.err;
  std::vector<std::string> initArgs = {"init-db"};
  if (postgres) {
    for (const std::string& schema : schemas) {
      postgresSchemas_.push_back(run_postgres::schemaNameOf(schema));
    }
    // The schemas are dropped before init-db, so it starts from schemas that do not exist on the
    // shared server.
    run_postgres::dropSchemas(postgresSchemas_);
    initArgs.insert(initArgs.end(), {"--settings", settingsPath(), server.net8});
  } else {
    mkdir(databaseDir().c_str(), 0700);
    initArgs.push_back(databaseDir());
  }
  // The schema names come last, after the backend-specific arguments.
  initArgs.insert(initArgs.end(), schemas.begin(), schemas.end());
  ProgramResult init = runProgram(builtProgram("tarvek-admin"), initArgs);
  EXPECT_EQ(init.exitStatus, 0) << init.err;
}

RunSetting::~RunSetting() {
  // Only the PostgreSQL setup fills postgresSchemas_, so the other backends drop nothing here.
  if (!postgresSchemas_.empty()) run_postgres::dropSchemas(postgresSchemas_);
}

std::string RunSetting::schemaFile(const std::string& schema) const {
  return (backend_ == RunBackend::kOracle ? standinDatabase_ : databaseDir()) + "/" + schema +
         ".db";
}

void RunSetting::writeBookings(const std::vector<std::string>& lines) const {
  std::string bytes;
  // Every line gets "\n", the last one too.
  for (const std::string& line : lines) bytes += line + "\n";
  writeFile(bookingPath(), bytes);
}

ProgramResult RunSetting::run(const char* terminalName) const {
  std::vector<std::string> args = {settingsPath(), bookingPath(), recalcPath()};
  if (terminalName) args.push_back(terminalName);
  return runProgram(builtProgram("tarVek"), args);
}

// A row ("1", null, "a") becomes "1|NULL|a". On every backend except PostgreSQL, the rows come
// from the schema's SQLite file.
std::vector<std::string> RunSetting::query(const std::string& schema,
                                           const std::string& sql) const {
  std::vector<statement_test::Row> rows;
  if (backend_ == RunBackend::kPostgres) {
    rows = run_postgres::query(schema, sql);
  } else {
    rows = statement_test::sqliteQuery(schemaFile(schema), sql);
  }
  std::vector<std::string> joined;
  for (const statement_test::Row& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (column) line += "|";
      line += row[column].value_or("NULL");
    }
    joined.push_back(line);
  }
  return joined;
}

// Messages are redirected into a temporary file while runTarvek runs. args stays alive past the
// call because argv points into its strings.
InProcessRun runInProcess(const RunSetting& setting, const char* terminalName) {
  std::FILE* capture = std::tmpfile();
  std::FILE* previous = redirectMessages(capture);
  std::vector<std::string> args = {"tarVek", setting.settingsPath(), setting.bookingPath(),
                                   setting.recalcPath()};
  if (terminalName != nullptr) args.push_back(terminalName);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  InProcessRun run;
  run.status = runTarvek(static_cast<int>(argv.size()), argv.data());
  redirectMessages(previous == stdout ? nullptr : previous);
  // After flushing, ftell gives the number of captured bytes. The buffer is sized to it, and then
  // trimmed to what fread actually returned.
  std::fflush(capture);
  run.out.resize(static_cast<std::size_t>(std::ftell(capture)));
  std::rewind(capture);
  run.out.resize(std::fread(run.out.data(), 1, run.out.size(), capture));
  std::fclose(capture);
  return run;
}

// The names become gtest parameter suffixes. "?" is returned only for a value outside the enum.
std::string backendName(const testing::TestParamInfo<RunBackend>& info) {
  switch (info.param) {
    case RunBackend::kSqlite:
      return "SQLite";
    case RunBackend::kPostgres:
      return "PostgreSQL";
    case RunBackend::kOracle:
      return "Oracle";
  }
  return "?";
}
