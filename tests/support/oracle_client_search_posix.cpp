#include <dlfcn.h>
#include <sqlite3.h>

#include "gtest/gtest.h"
#include "tests/support/oracle_client_search.h"

const ExpectedClientSearch& expectedClientSearch() {
  static const ExpectedClientSearch search = {
      {"libclntsh.so", "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
       "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"},
      "/lib/",
      "libclntsh.so and libclntsh.so.{23,21,19,18,12,11}.1 through the loader's search path",
      "cannot open shared object file",
      "LD_LIBRARY_PATH",
      "libclntsh.so.19.1",
  };
  return search;
}

std::string libraryWithoutOci() {
  // The SQLite library that the tests link.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) == 0 ||
      info.dli_fname == nullptr) {
    ADD_FAILURE() << "no file for sqlite3_libversion";
    return std::string();
  }
  return info.dli_fname;
}
