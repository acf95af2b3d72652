#include "Driver.h"

namespace db {

std::unique_ptr<Driver> createPostgresDriver() { throw EDriverError("Postgres backend not available"); }

}  // namespace db
