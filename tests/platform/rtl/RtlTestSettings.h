#pragma once
// Fixed settings so that no test depends on the machine's locale.
#include "DateTimeTypes.h"

inline TFormatSettings DmySettings() {
  TFormatSettings fs;
  fs.DateSeparator = '/';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongDateFormat = "dd mmmm yyyy";
  fs.ShortTimeFormat = "hh:nn";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

inline TFormatSettings GermanSettings() {
  TFormatSettings fs = DmySettings();
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return fs;
}
