// The Oracle backend is not part of this build: CONNECT to it is refused with ORA-12154 and a
// message that names the backend, so a run stops before it touches any file.
#include "SQLHlp/sql_runtime.h"

std::unique_ptr<DatabaseSession> openOracleSession(const ConnectTarget& target, SqlCommArea& area) {
  setSqlError(area, -12154,
              "ORA-12154: the Oracle backend is not available in this build (service \"%.200s\"); "
              "use sqlite:DIR for the embedded database",
              target.service.c_str());
  return nullptr;
}
