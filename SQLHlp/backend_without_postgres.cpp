// The PostgreSQL backend in a build without it (the Windows build, for want of libpq): every
// PostgreSQL service is refused as one that cannot be resolved, with a message that says why.

#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/sql_runtime.h"

std::unique_ptr<DatabaseSession> openPostgresSession(const ConnectTarget&, SqlCommArea& area) {
  setSqlError(area, ora::kServiceUnresolved,
              "%s (the PostgreSQL backend is not in this build of tarVek)",
              oracleErrorText(ora::kServiceUnresolved));
  return nullptr;
}
