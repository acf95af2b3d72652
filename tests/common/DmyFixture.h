#pragma once
// A test with the fixed day/month/year settings both process-wide and in a
// settings object of its own; the process-wide ones come back afterwards.
#include <gtest/gtest.h>

#include "SysUtils.h"
#include "TestSupport.h"
#include "uGeneralFunctions.h"

struct DmyFixture : ::testing::Test {
  TFormatSettings saved = FormatSettings;
  void SetUp() override { FormatSettings = testsupport::DmySettings(); }
  void TearDown() override { FormatSettings = saved; }
  TGeneralFunctions gf{testsupport::DmySettings()};
};
