// The stand-in Oracle client library (tests/support/oci_standin/) seen from a test: its script and
// the log of the calls it received.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

// One call that reached the stand-in: the function's name and its fields, as logged.
struct OciCall {
  std::string function;
  std::map<std::string, std::string> fields;

  // The field's value, or "" when the call has no such field.
  std::string operator[](const std::string& name) const;
  bool has(const std::string& name) const { return fields.count(name) != 0; }
};

// While it lives, the Oracle backend of this process and of the programs it starts loads the
// stand-in: it sets TARVEK_OCI_LIBRARY to the stand-in and points the stand-in's script and log
// into a temporary folder. The environment is restored at the end.
class OciStandin {
 public:
  OciStandin();
  ~OciStandin();
  OciStandin(const OciStandin&) = delete;
  OciStandin& operator=(const OciStandin&) = delete;

  // Replaces the script; each line holds its fields separated by tabs (see the stand-in's source).
  // Takes effect at the next CONNECT.
  void script(const std::vector<std::string>& lines) const;
  // The calls logged since the start or the last clearLog().
  std::vector<OciCall> calls() const;
  void clearLog() const;

  // Makes the stand-in answer from databases: the service `service` is then a folder of SQLite
  // files, one per schema (createSchemaFile), which this returns; any service without its folder is
  // refused with ORA-12154. Takes effect at the next CONNECT.
  std::string database(const std::string& service) const;

  // Makes the stand-in a client before 18c, which refuses the call timeout (ORA-24315) and lets
  // every call wait for as long as it takes. Takes effect at the next CONNECT.
  void actAsClientBefore18c() const;

  const TempDir& folder() const { return dir_; }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;  // name and old value ("\x01": unset)
};

// A script line from its fields.
std::string scriptLine(const std::vector<std::string>& fields);

// The calls of one function.
std::vector<OciCall> callsOf(const std::vector<OciCall>& calls, const std::string& function);

// Handles that were allocated and not freed in calls: each named once, in the order allocated.
std::vector<std::string> unreleasedHandles(const std::vector<OciCall>& calls);
