// A ready-made setting for running tarVek end to end: a temporary folder with a settings file
// written by tarvek-admin settings, and the schemas created by tarvek-admin init-db, as files of
// the embedded database or as schemas on the tests' PostgreSQL server
// (tests/support/postgres_server.h; a test file that runs on it includes that header, which makes
// CTest start the server), or, for the Oracle backend, as the databases of the stand-in client
// library (tests/support/oci_standin.h), reached through an Oracle service name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/oci_standin.h"
#include "tests/support/process.h"

// One fixed-width booking line without its line end.
std::string bookingLine(const std::string& schema, const std::string& pnr, const std::string& date,
                        const std::string& time, const std::string& funcType,
                        const std::string& funcCode, const std::string& costCentre = "");

// The same seven fields as tarVek prints them, "schema, pnr, ..., costCentre".
std::string printedFields(const std::string& line);

// The recalculation-list line of a booking line: "schema,pnr,date" and CR LF.
std::string listLine(const std::string& line);

// A run of tarVek's run frame inside the test process, where a scripted backend
// (tests/support/scripted_backend.h) can stand in front of the database: the status as runTarvek
// returns it, and standard output.
struct InProcessRun {
  int status = 0;
  std::string out;
};

class RunSetting;

// Runs tarVek on setting's files in this process, with terminalName as its fourth argument when
// given; standard output is captured, standard error is the test's.
InProcessRun runInProcess(const RunSetting& setting, const char* terminalName = nullptr);

enum class RunBackend { kSqlite, kPostgres, kOracle };

// "SQLite", "PostgreSQL", "Oracle": the name of a test that runs on each backend.
std::string backendName(const testing::TestParamInfo<RunBackend>& info);

class RunSetting {
 public:
  // Creates the given schemas and a settings file whose default schema is defaultSchema. On
  // PostgreSQL the schemas are made afresh in the test process's database and dropped again at
  // the end. REQUIRES for kPostgres: the test server runs.
  explicit RunSetting(const std::vector<std::string>& schemas,
                      const std::string& defaultSchema = "VELMORANT",
                      RunBackend backend = RunBackend::kSqlite);
  ~RunSetting();
  RunSetting(const RunSetting&) = delete;
  RunSetting& operator=(const RunSetting&) = delete;

  std::string settingsPath() const { return dir_.file("tarvek.ini"); }
  std::string bookingPath() const { return dir_.file("buchungen.txt"); }
  std::string recalcPath() const { return dir_.file("tgb.txt"); }
  std::string databaseDir() const { return dir_.file("db"); }
  // The file of a schema of the embedded database (or of the stand-in's database).
  std::string schemaFile(const std::string& schema) const;

  void writeBookings(const std::vector<std::string>& lines) const;
  // Runs build/tarVek with the three paths and, when given, the terminal name.
  ProgramResult run(const char* terminalName = nullptr) const;

  // Runs SQL on a schema (as the booking file names it); fails the test on an error. Returns the
  // rows of its last statement, columns joined by '|', NULL as "NULL".
  std::vector<std::string> query(const std::string& schema, const std::string& sql) const;

 private:
  TempDir dir_;
  RunBackend backend_;
  std::vector<std::string> postgresSchemas_;  // made on PostgreSQL, to be dropped
  std::unique_ptr<OciStandin> standin_;       // for kOracle: the client the programs load
  std::string standinDatabase_;
};
