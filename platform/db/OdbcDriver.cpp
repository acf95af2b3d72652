#include "Driver.h"

namespace db {

std::unique_ptr<Driver> createOdbcDriver() { throw EDriverError("Odbc backend not available"); }

}  // namespace db
