// How the Oracle backend looks for the client library on this platform, written out for the tests
// (SQLHlp/backend_oracle_test.cpp) apart from the platform layer that does it:
// oracle_client_search_posix.cpp and oracle_client_search_windows.cpp.
#pragma once

#include <string>
#include <vector>

struct ExpectedClientSearch {
  std::vector<std::string> names;  // the bare file names, in the order tried
  std::string homeFolder;          // the folder below ORACLE_HOME with its separators: "/lib/"
  std::string searchText;          // how the refusal names the search for the bare names
  std::string missingReason;       // the start of the loader's reason for a file that is not there
  std::string searchVariable;      // the variable of the loader's search path
  std::string clientFileName;      // a file name that a client library could have
};

const ExpectedClientSearch& expectedClientSearch();

// A library of the system that loads but is no Oracle client.
std::string libraryWithoutOci();
