// Text to number and text to date: every text gives a value or a refusal,
// never a crash or another kind of error. Numbers that are read agree with
// the C library's reading of the same text; dates that are read lie in the
// calendar and write back as text that reads as the same moment.
//
// The first byte picks the separators and the date order.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DateUtils.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"

namespace {

TFormatSettings settingsFor(uint8_t pick) {
  TFormatSettings fs;
  fs.DecimalSeparator = pick & 1 ? ',' : '.';
  fs.ThousandSeparator = pick & 1 ? '.' : ',';
  static const char* const orders[] = {"dd/mm/yyyy", "mm/dd/yyyy", "yyyy/mm/dd", "d/m/yy"};
  fs.ShortDateFormat = orders[(pick >> 1) & 3];
  fs.DateSeparator = pick & 8 ? '-' : '/';
  fs.TimeSeparator = pick & 16 ? '.' : ':';
  return fs;
}

void checkFloat(const std::string& s, const TFormatSettings& fs) {
  double v = 0;
  if (!TryStrToFloat(s, v, fs)) return;
  if (!std::isfinite(v)) std::abort();
  std::string c;
  for (char ch : s) c += ch == fs.DecimalSeparator ? '.' : ch;
  errno = 0;
  char* end = nullptr;
  const double ref = std::strtod(c.c_str(), &end);
  while (*end == ' ') ++end;
  if (*end != '\0') std::abort();
  // The library flags overflow (refused here) and underflow, also to a
  // subnormal value (read here as that value or as zero).
  if (errno == ERANGE) {
    if (std::isinf(ref) || (v != 0 && v != ref)) std::abort();
  } else if (ref != v) {
    std::abort();
  }
  double back = 0;
  if (!TryStrToFloat(FloatToStr(v, fs), back, fs)) std::abort();
}

void checkDate(bool ok, TDateTime dt) {
  if (!ok) return;
  if (!std::isfinite(dt) || dt < EncodeDate(1, 1, 1) - 1 || dt > EncodeDate(9999, 12, 31) + 1) std::abort();
  TDateTime back = 0;
  if (!TryIsoToDateTime(DateTimeToIso(dt, true), back) || DateTimeToMSecs(back) != DateTimeToMSecs(dt)) std::abort();
}

TGeneralFunctions& shared() {
  static TGeneralFunctions gf{TFormatSettings()};
  return gf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TFormatSettings fs = settingsFor(data[0]);
  const std::string s(reinterpret_cast<const char*>(data + 1), size - 1);

  int i32 = 0;
  int64_t i64 = 0;
  const bool ok32 = TryStrToInt(s, i32), ok64 = TryStrToInt64(s, i64);
  if (ok32 && StrToIntDef(s, i32 ^ 1) != i32) std::abort();
  if (ok64 && StrToInt64Def(s, i64 ^ 1) != i64) std::abort();
  checkFloat(s, fs);

  TDateTime dt = 0;
  checkDate(TryStrToDate(s, dt, fs), dt);
  checkDate(TryStrToTime(s, dt, fs), dt);
  checkDate(TryStrToDateTime(s, dt, fs), dt);
  checkDate(TryIsoToDateTime(s, dt), dt);

  // The shared object's readers with the process settings set to these.
  TGeneralFunctions& gf = shared();
  FormatSettings = fs;
  gf.LocDecimalSeparator = std::string(1, fs.DecimalSeparator);
  gf.LocThousandSeparator = std::string(1, fs.ThousandSeparator);
  static const char* const kinds[] = {"oracle", "postgre", "ms sql", "mysql"};
  try {
    (void)gf.strtointz(s);
  } catch (const EConvertError&) {
  }
  try {
    if (!std::isfinite(gf.strtofloatz(s))) std::abort();
  } catch (const EConvertError&) {
  }
  try {
    (void)gf.strtodtz(s);
  } catch (const EConvertError&) {
  }
  try {
    (void)gf.ToShortDateFormat(kinds[data[0] >> 6], s);
  } catch (const EConvertError&) {
  }
  return 0;
}
