#include "tests/support/oracle_client_search.h"

const ExpectedClientSearch& expectedClientSearch() {
  static const ExpectedClientSearch search = {
      {"oci.dll"},
      "\\bin\\",
      "oci.dll through the DLL search path (the program's folder, the system folders, PATH)",
      "LoadLibrary error 126",
      "PATH",
      "oci.dll",
  };
  return search;
}

std::string libraryWithoutOci() { return "kernel32.dll"; }
