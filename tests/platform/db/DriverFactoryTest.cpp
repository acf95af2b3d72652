/*
 * Checks that asking the factory for an unknown driver kind throws EDriverError.
 */
#include "Driver.h"

#include <gtest/gtest.h>

TEST(DriverFactory, UnknownKindIsAClearError) {
  EXPECT_THROW(db::createDriver("sybase"), db::EDriverError);
}
