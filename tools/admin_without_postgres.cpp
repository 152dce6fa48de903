// tarvek-admin init-db in a build without the PostgreSQL backend (the Windows build).

#include <cstdio>
#include <string>
#include <vector>

#include "tools/admin_commands.h"

int initPostgresSchemas(const std::string& uri, const std::vector<std::string>&, const char*) {
  std::fprintf(stderr,
               "tarvek-admin init-db: %s: this build of tarVek has no PostgreSQL backend; "
               "nothing created\n",
               shownService(uri).c_str());
  return 1;
}
