#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "SysUtils.h"

namespace {

// A flag between "%" and the letter of a C library time code ("%-d", "%Ey").
bool IsFormatFlag(char c) { return c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0' || c == '^' || c == '#'; }

// Appends literal text in a form the date formatter prints as it stands.
void AppendLiteral(std::string& out, const std::string& lit) {
  if (lit.empty()) return;
  bool plain = true;
  for (char c : lit)
    if (!(c == ' ' || c == ',' || c == '-' || c == '.')) plain = false;
  if (plain) out += lit;
  else if (lit.find('"') == std::string::npos) out += "\"" + lit + "\"";
  else out += "'" + lit + "'";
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
    while (IsFormatFlag(k) && i + 1 < f.size()) k = f[++i];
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

// The one separator of a format's numbers: every text between its "%x" codes
// and after the last one, blanks aside, is empty or this one character, and
// nothing but blanks comes before the first code. 0 when there is none, or
// when the texts differ or are longer ("%Y년 %m월 %d일"): the parser reads
// numbers apart by one separator, which a byte of the settings holds.
char SingleSeparator(const std::string& f) {
  char sep = 0;
  bool sawCode = false;
  std::string run;
  auto endRun = [&]() -> bool {
    const std::string t = Trim(run);
    run.clear();
    if (t.empty()) return true;
    if (!sawCode || t.size() != 1) return false;
    const unsigned char c = static_cast<unsigned char>(t[0]);
    if (c >= 0x80 || !std::ispunct(c) || (sep != 0 && sep != t[0])) return false;
    sep = t[0];
    return true;
  };
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) {
      run += f[i];
      continue;
    }
    const char k = f[++i];
    if (k == 'n' || k == 't') {
      run += ' ';
      continue;
    }
    if (k == '%') {
      run += '%';
      continue;
    }
    if (!endRun()) return 0;
    while (IsFormatFlag(f[i]) && i + 1 < f.size()) ++i;
    sawCode = true;
  }
  return endRun() ? sep : 0;
}

// A date-and-time format with its time and zone codes left out, each with the
// text that follows it up to a blank ("%H:", "%H時"), and the blanks and
// commas they leave at the end.
std::string WithoutTimeCodes(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size()) {
      size_t k = i + 1;
      while (k + 1 < f.size() && IsFormatFlag(f[k])) ++k;
      if (std::string("HIMSpPTrRXZzkl").find(f[k]) != std::string::npos) {
        i = k;
        while (i + 1 < f.size() && f[i + 1] != ' ' && f[i + 1] != '%') ++i;
        continue;
      }
      out.append(f, i, k + 1 - i);
      i = k;
      continue;
    }
    if (f[i] == ' ' && !out.empty() && out.back() == ' ') continue;
    out += f[i];
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ',')) out.pop_back();
  return out;
}

// A format with the composite code %x written out as the locale's date format.
std::string ExpandDateCode(const std::string& f, const std::string& d) {
  if (d.find("%x") != std::string::npos) return f;
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == 'x') {
      out += d;
      ++i;
    } else if (f[i] == '%' && i + 1 < f.size()) {
      out.append(f, i, 2);
      ++i;
    } else {
      out += f[i];
    }
  }
  return out;
}

// The locale's texts in UTF-8: those of a locale of another character set
// are converted; a text that cannot be is left out (empty).
class TLocaleText {
public:
  explicit TLocaleText(locale_t loc) : loc_(loc) {
    const char* codeset = nl_langinfo_l(CODESET, loc);
    if (codeset && *codeset && std::strcmp(codeset, "UTF-8") != 0 && std::strcmp(codeset, "ANSI_X3.4-1968") != 0)
      cd_ = iconv_open("UTF-8", codeset);
  }
  ~TLocaleText() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  TLocaleText(const TLocaleText&) = delete;
  TLocaleText& operator=(const TLocaleText&) = delete;

  std::string operator()(nl_item item) const {
    const char* v = nl_langinfo_l(item, loc_);
    std::string text = v ? std::string(v) : std::string();
    if (Utf8Valid(text) && (cd_ == reinterpret_cast<iconv_t>(-1) || IsAscii(text))) return text;
    return Converted(text);
  }

private:
  static bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  std::string Converted(const std::string& text) const {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return std::string();
    out.resize(out.size() - ol);
    return Utf8Valid(out) ? out : std::string();
  }
  locale_t loc_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// The dates the settings must read back: one of each century, days above 12
// so that day and month cannot change places, times in the morning and the
// afternoon (midnight's hour on a 12-hour clock included).
bool DatesReadBack(const TFormatSettings& fs) {
  for (int c = 0; c < 100; ++c) {
    const int y = c * 100 + 37, m = 1 + c % 12, d = 13 + c % 16;
    const TDateTime day = EncodeDate(y, m, d);
    TDateTime back = 0;
    if (!TryStrToDate(DateToStr(day, fs), back, fs) || back != day) return false;
    const TDateTime when = c % 2 ? EncodeDateTime(y, m, d, 13, 45, 56, 0) : EncodeDateTime(y, m, d, 0, 5, 9, 0);
    const std::string text = DateTimeToStr(when, fs);
    if (!TryStrToDateTime(text, back, fs) || DateOf(back) != day || DateTimeToStr(back, fs) != text) return false;
  }
  return true;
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
  {
    const TLocaleText Info(loc);
    // The C locale's forms: four-digit years, numbers apart by "/" and ":".
    const TFormatSettings cForm = [] {
      TFormatSettings c;
      c.ShortDateFormat = "mm/dd/yyyy";
      return c;
    }();

    const std::string dfmt = Info(D_FMT), tfmt = Info(T_FMT);
    const char dateSep = SingleSeparator(dfmt), timeSep = SingleSeparator(tfmt);
    fs.ShortDateFormat = cForm.ShortDateFormat;
    if (dateSep != 0) {
      fs.DateSeparator = dateSep;
      fs.ShortDateFormat = ConvertStrftime(dfmt, dateSep, 0, false);
    }
    if (timeSep != 0) {
      fs.TimeSeparator = timeSep;
      fs.LongTimeFormat = ConvertStrftime(tfmt, 0, timeSep, false);
      fs.ShortTimeFormat = ConvertStrftime(tfmt, 0, timeSep, true);
    }
    std::string am = Info(AM_STR), pm = Info(PM_STR);
    if (!am.empty()) fs.TimeAMString = am;
    if (!pm.empty()) fs.TimePMString = pm;

    std::string dec = Info(RADIXCHAR), thou = Info(THOUSEP);
    if (dec.size() == 1) fs.DecimalSeparator = dec[0];
    if (!thou.empty()) fs.ThousandSeparator = SingleByteSeparator(thou);
    else fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';

    for (int i = 0; i < 12; ++i) {
      std::string ab = Info(static_cast<nl_item>(ABMON_1 + i));
      std::string full = Info(static_cast<nl_item>(MON_1 + i));
      if (!ab.empty()) fs.ShortMonthNames[i] = ab;
      if (!full.empty()) fs.LongMonthNames[i] = full;
    }
    for (int i = 0; i < 7; ++i) {
      std::string ab = Info(static_cast<nl_item>(ABDAY_1 + i));
      std::string full = Info(static_cast<nl_item>(DAY_1 + i));
      if (!ab.empty()) fs.ShortDayNames[i] = ab;
      if (!full.empty()) fs.LongDayNames[i] = full;
    }

    // A date written with the settings must read back as the same date. Where
    // the locale's forms do not (names of months in the short date, am/pm texts
    // that look like numbers), they give way to the C locale's, step by step.
    if (!DatesReadBack(fs)) {
      fs.DateSeparator = cForm.DateSeparator;
      fs.ShortDateFormat = cForm.ShortDateFormat;
    }
    if (!DatesReadBack(fs)) {
      fs.TimeSeparator = cForm.TimeSeparator;
      fs.LongTimeFormat = cForm.LongTimeFormat;
      fs.ShortTimeFormat = cForm.ShortTimeFormat;
    }
    if (!DatesReadBack(fs)) {
      fs.TimeAMString = cForm.TimeAMString;
      fs.TimePMString = cForm.TimePMString;
    }
    // The long date is only written, with the separator the settings ended with.
    const std::string longDate = Trim(WithoutTimeCodes(ExpandDateCode(Info(D_T_FMT), dfmt)));
    if (!longDate.empty()) fs.LongDateFormat = ConvertStrftime(longDate, fs.DateSeparator, 0, false);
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
