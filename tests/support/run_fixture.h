// A ready-made setting for running tarVek end to end on the embedded database: a temporary folder
// with a database folder, schema files created by tarvek-admin init-db, and a settings file written
// by tarvek-admin settings.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

// One fixed-width booking line without its line end.
std::string bookingLine(const std::string& schema, const std::string& pnr, const std::string& date,
                        const std::string& time, const std::string& funcType,
                        const std::string& funcCode, const std::string& costCentre = "");

// The same seven fields as tarVek prints them, "schema, pnr, ..., costCentre".
std::string printedFields(const std::string& line);

// The recalculation-list line of a booking line: "schema,pnr,date" and CR LF.
std::string listLine(const std::string& line);

class RunSetting {
 public:
  // Creates the database folder with the given schema files and a settings file whose default
  // schema is defaultSchema.
  explicit RunSetting(const std::vector<std::string>& schemas,
                      const std::string& defaultSchema = "VELMORANT");

  std::string settingsPath() const { return dir_.file("tarvek.ini"); }
  std::string bookingPath() const { return dir_.file("buchungen.txt"); }
  std::string recalcPath() const { return dir_.file("tgb.txt"); }
  std::string databaseDir() const { return dir_.file("db"); }
  std::string schemaFile(const std::string& schema) const;

  void writeBookings(const std::vector<std::string>& lines) const;
  // Runs build/tarVek with the three paths and, when given, the terminal name.
  ProgramResult run(const char* terminalName = nullptr) const;

  // Runs SQL on a schema file; fails the test on an error. Returns the rows of its last statement,
  // columns joined by '|', NULL as "NULL".
  std::vector<std::string> query(const std::string& schema, const std::string& sql) const;

 private:
  TempDir dir_;
};
