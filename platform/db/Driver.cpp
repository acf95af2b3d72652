/*
 * Maps a driver kind name to its backend's maker; any other kind raises EDriverError naming it.
 */
#include "Driver.h"

namespace db {

std::unique_ptr<Driver> createDriver(const std::string& kind) {
  if (kind == "postgresql") return createPostgresDriver();
  if (kind == "mysql") return createMysqlDriver();
  if (kind == "odbc") return createOdbcDriver();
  throw EDriverError("Unknown database driver \"" + kind + "\"");
}

}  // namespace db
