#include "Driver.h"

namespace db {

std::unique_ptr<Driver> createMysqlDriver() { throw EDriverError("Mysql backend not available"); }

}  // namespace db
