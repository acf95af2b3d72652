#pragma once
// Fixed settings so that no test depends on the machine's locale.
#include "TestSupport.h"

using testsupport::DmySettings;

inline TFormatSettings GermanSettings() {
  TFormatSettings fs = DmySettings();
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return fs;
}
