// The PostgreSQL backend is not part of this build: CONNECT to it is refused with ORA-12154 and a
// message that names the backend, so a run stops before it touches any file.
#include "SQLHlp/sql_runtime.h"

std::unique_ptr<DatabaseSession> openPostgresSession(const ConnectTarget& target,
                                                     SqlCommArea& area) {
  setSqlError(area, -12154,
              "ORA-12154: the PostgreSQL backend is not available in this build (service %.200s)",
              target.service.c_str());
  return nullptr;
}
