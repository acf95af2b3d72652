#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>

#include "SysUtils.h"

namespace {

// Appends literal text in a form the date formatter prints as it stands.
void AppendLiteral(std::string& out, const std::string& lit) {
  if (lit.empty()) return;
  bool plain = true;
  for (char c : lit)
    if (!(c == ' ' || c == ',' || c == '-' || c == '.')) plain = false;
  if (plain) out += lit;
  else out += "\"" + lit + "\"";
}

// The format with every year shown in four digits: "yy" becomes "yyyy" where
// it stands, quoted literals and years already four digits long stay. A
// two-digit year would not read back as the same day.
std::string WithFourDigitYears(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      end = end == std::string::npos ? f.size() : end + 1;
      out.append(f, i, end - i);
      i = end;
      continue;
    }
    if (c != 'y' && c != 'Y') {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < f.size() && (f[end] == 'y' || f[end] == 'Y')) ++end;
    out.append(std::max<size_t>(end - i, 4), 'y');
    i = end;
  }
  return out;
}

// Converts a C library time format ("%d.%m.%Y") to the format codes of the
// date formatter ("dd/mm/yyyy"), where the first separator becomes "/" or ":".
std::string ConvertStrftime(const std::string& f, char dateSep, char timeSep, bool dropSeconds) {
  std::string out, lit;
  auto code = [&](const std::string& c) {
    AppendLiteral(out, lit);
    lit.clear();
    out += c;
  };
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%' || i + 1 >= f.size()) {
      if (c == dateSep && dateSep != 0) code("/");
      else if (c == timeSep && timeSep != 0) code(":");
      else lit += c;
      continue;
    }
    char k = f[++i];
    while ((k == 'E' || k == 'O' || k == '-' || k == '_' || k == '0' || k == '^' || k == '#') && i + 1 < f.size())
      k = f[++i];
    switch (k) {
      case 'd': code("dd"); break;
      case 'e': code("d"); break;
      case 'm': code("mm"); break;
      case 'b': case 'h': code("mmm"); break;
      case 'B': code("mmmm"); break;
      case 'y': code("yy"); break;
      case 'Y': case 'G': code("yyyy"); break;
      case 'C': code("yy"); break;
      case 'a': code("ddd"); break;
      case 'A': code("dddd"); break;
      case 'H': case 'k': code("hh"); break;
      case 'I': case 'l': code("hh"); break;
      case 'M': code("nn"); break;
      case 'S':
        if (dropSeconds) {
          // Drop the separator before the seconds as well.
          if (!out.empty() && out.back() == ':') out.pop_back();
          lit.clear();
        } else {
          code("ss");
        }
        break;
      case 'p': case 'P': code("ampm"); break;
      case 'T': code(dropSeconds ? "hh:nn" : "hh:nn:ss"); break;
      case 'R': code("hh:nn"); break;
      case 'r': code(dropSeconds ? "hh:nn ampm" : "hh:nn:ss ampm"); break;
      case 'D': code("mm/dd/yy"); break;
      case 'F': code("yyyy-mm-dd"); break;
      case 'n': case 't': lit += ' '; break;
      case '%': lit += '%'; break;
      default: break;  // time zone and the like: left out
    }
  }
  AppendLiteral(out, lit);
  // Trim blanks left over from dropped parts.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return WithFourDigitYears(out);
}

// The first character of a format that is not part of a "%x" code.
char FirstSeparator(const std::string& f, char fallback) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%') {
      ++i;
      continue;
    }
    if (f[i] != ' ') return f[i];
  }
  return fallback;
}

// A date-and-time format with its time and zone codes left out.
std::string WithoutTimeCodes(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size()) {
      char k = f[i + 1];
      if (std::string("HIMSpPTrRXZzkl").find(k) != std::string::npos) {
        ++i;
        continue;
      }
      out += f[i];
      out += f[++i];
      continue;
    }
    if (f[i] == ':') continue;  // what stood between the time codes
    if (f[i] == ' ' && !out.empty() && out.back() == ' ') continue;
    out += f[i];
  }
  return out;
}

std::string Info(nl_item item, locale_t loc) {
  const char* v = nl_langinfo_l(item, loc);
  return v ? std::string(v) : std::string();
}

}  // namespace

char SingleByteSeparator(const std::string& text) {
  if (text.empty()) return 0;
  return text.size() == 1 ? text[0] : ' ';
}

namespace {

TFormatSettings ReadLocale(const std::string& localeName) {
  TFormatSettings fs;
  locale_t loc = newlocale(LC_ALL_MASK, localeName.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return fs;

  const std::string dfmt = Info(D_FMT, loc);
  const std::string tfmt = Info(T_FMT, loc);
  fs.DateSeparator = FirstSeparator(dfmt, '/');
  fs.TimeSeparator = FirstSeparator(tfmt, ':');
  if (!dfmt.empty()) fs.ShortDateFormat = ConvertStrftime(dfmt, fs.DateSeparator, 0, false);
  std::string longDate = Trim(WithoutTimeCodes(Info(D_T_FMT, loc)));
  if (!longDate.empty()) fs.LongDateFormat = ConvertStrftime(longDate, fs.DateSeparator, 0, false);
  if (!tfmt.empty()) {
    fs.LongTimeFormat = ConvertStrftime(tfmt, 0, fs.TimeSeparator, false);
    fs.ShortTimeFormat = ConvertStrftime(tfmt, 0, fs.TimeSeparator, true);
  }
  std::string am = Info(AM_STR, loc), pm = Info(PM_STR, loc);
  if (!am.empty()) fs.TimeAMString = am;
  if (!pm.empty()) fs.TimePMString = pm;

  std::string dec = Info(RADIXCHAR, loc), thou = Info(THOUSEP, loc);
  if (dec.size() == 1) fs.DecimalSeparator = dec[0];
  if (!thou.empty()) fs.ThousandSeparator = SingleByteSeparator(thou);
  else fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';

  for (int i = 0; i < 12; ++i) {
    std::string ab = Info(static_cast<nl_item>(ABMON_1 + i), loc);
    std::string full = Info(static_cast<nl_item>(MON_1 + i), loc);
    if (!ab.empty()) fs.ShortMonthNames[i] = ab;
    if (!full.empty()) fs.LongMonthNames[i] = full;
  }
  for (int i = 0; i < 7; ++i) {
    std::string ab = Info(static_cast<nl_item>(ABDAY_1 + i), loc);
    std::string full = Info(static_cast<nl_item>(DAY_1 + i), loc);
    if (!ab.empty()) fs.ShortDayNames[i] = ab;
    if (!full.empty()) fs.LongDayNames[i] = full;
  }
  freelocale(loc);
  return fs;
}

// The variables that decide which locale the environment names: LC_ALL, then
// the category's own, then LANG; LOCPATH says where the locales lie. "=" and
// the value up to a NUL for a set one, "-" for an unset one.
std::string EnvironmentLocaleKey() {
  static const char* const names[] = {"LC_ALL",     "LC_CTYPE",          "LC_NUMERIC", "LC_TIME",     "LC_COLLATE",
                                      "LC_MONETARY", "LC_MESSAGES",      "LC_PAPER",   "LC_NAME",     "LC_ADDRESS",
                                      "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG", "LOCPATH"};
  std::string key;
  for (const char* name : names) {
    const char* v = getenv(name);
    if (v) key.append("=").append(v).push_back('\0');
    else key.push_back('-');
  }
  return key;
}

}  // namespace

TFormatSettings FormatSettingsFromLocale(const std::string& localeName) {
  if (!localeName.empty()) return ReadLocale(localeName);
  // Loading a locale maps and unmaps its files, far dearer than the settings
  // themselves; every shared object made (one per project of a pass) asks for
  // them. Read again only when the environment names another locale.
  static std::mutex lock;
  static std::string lastKey;
  static TFormatSettings last;
  static bool have = false;
  std::string key = EnvironmentLocaleKey();
  const std::lock_guard<std::mutex> g(lock);
  if (!have || key != lastKey) {
    last = ReadLocale(localeName);
    lastKey = std::move(key);
    have = true;
  }
  return last;
}

TFormatSettings FormatSettings = FormatSettingsFromLocale();
