// Dialect date and SQL text helpers of TGeneralFunctions: date texts per
// database kind, table-name lowering, field-type categories, the record-id
// digit budget, locale separators, the process user and time-zone shifts.
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <sstream>
#include <vector>

#include "DateUtils.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"

std::string TGeneralFunctions::ConvertToDBDateTime(std::string dbtype, TDateTime Dt) {
  if (dbtype == "ms sql" || dbtype == "mysql") {
    // A default text of at most 10 characters carries no time of day.
    const bool dateOnly = Utf8Length(DateTimeToStr(Dt)) <= 10;
    if (dbtype == "ms sql") return FormatDateTime(dateOnly ? "mm/dd/yyyy" : "mm/dd/yyyy hh:nn:ss", Dt);
    return FormatDateTime(dateOnly ? "yyyy-mm-dd" : "yyyy-mm-dd hh:mm:ss", Dt);
  }
  return FormatDateTime("dd/mm/yyyy hh:nn:ss", Dt);
}

std::string TGeneralFunctions::ConvertDateTime(std::string dbtype, TDateTime Dt) {
  if (dbtype == "oracle") return "to_date(" + QuotedStr(DateTimeToStr(Dt)) + ",'dd-mm-yyyy hh24:mi:ss')";
  if (dbtype == "ms sql") {
    const std::string text = QuotedStr(DateTimeToStr(Dt));
    return "(CONVERT(VARCHAR(23), " + text + ", 103) + ' ' + CONVERT(VARCHAR(23)," + text + ", 108))";
  }
  if (dbtype == "mysql") return QuotedStr(FormatDateTime("yyyy/MM/dd hh:nn:ss", Dt));
  return QuotedStr(FormatDateTime("dd/mm/yyyy hh:nn:ss", Dt));
}

std::string TGeneralFunctions::SQLTrimLower(std::string dbtype) {
  return dbtype == "access" ? "LCase(Trim(" : "Lower(Trim(";
}

std::string TGeneralFunctions::GetDataType(TFieldType fldDataType) {
  // By the type's name, so that every type the platform knows finds its word.
  static const std::map<std::string, std::string> categories = [] {
    std::map<std::string, std::string> m;
    const std::pair<const char*, const char*> groups[] = {
        {"Character", "String FixedChar WideString"},
        {"Numeric", "Smallint Integer Word Float Currency BCD Bytes VarBytes AutoInc Largeint FMTBcd"},
        {"Date", "Date Time DateTime TimeStamp"},
        {"Text", "Memo FmtMemo OraClob WideMemo"},
        {"Image", "Blob Graphic OraBlob"},
        {"Unknown", "Unknown ParadoxOle DBaseOle TypedBinary Cursor ADT Array Reference DataSet Variant "
                    "Interface IDispatch Guid"},
    };
    for (const auto& [word, names] : groups) {
      std::istringstream in(names);
      for (std::string name; in >> name;) m[name] = word;
    }
    return m;
  }();
  const auto it = categories.find(FieldTypeName(fldDataType));
  return it == categories.end() ? "" : it->second;
}

std::string TGeneralFunctions::ToShortDateFormat(std::string dbtype, std::string MyDate) {
  int dayField, monthField, yearField;  // indexes of the three fields
  if (dbtype == "oracle" || dbtype == "postgre") {
    dayField = 0, monthField = 1, yearField = 2;
  } else if (dbtype == "ms sql") {
    monthField = 0, dayField = 1, yearField = 2;
  } else if (dbtype == "mysql") {
    yearField = 0, monthField = 1, dayField = 2;
  } else {
    return "";
  }

  std::string fields[3];
  bool present[3] = {false, false, false};
  int count = 0;
  std::string part;
  for (char ch : MyDate) {
    if (ch == '-' || ch == '.' || ch == '/') {
      fields[count] = part;
      present[count] = true;
      part.clear();
      if (++count == 3) break;
    } else {
      part += ch;
    }
  }
  if (count < 3 && !part.empty()) {
    fields[2] = part;
    present[2] = true;
  }
  for (bool p : present)
    if (!p) throw EConvertError("'" + MyDate + "' is not a valid date");

  int month = 0;
  if (!TryStrToInt(fields[monthField], month)) {
    month = 0;
    for (int m = 0; m < 12 && month == 0; ++m)
      if (fields[monthField] == ShortDateFormat.ShortMonthNames[m]) month = m + 1;
    if (month == 0) throw EConvertError("'" + fields[monthField] + "' is not a valid month");
  }
  const int year = StrToInt(fields[yearField]);
  const int day = StrToInt(fields[dayField]);
  return FormatDateTime(ShortDateFormat.ShortDateFormat, EncodeDate(year, month, day));
}

void TGeneralFunctions::SetConnectVariables() {
  LenMaxSiteNo = static_cast<std::int32_t>(IntToStr(MaxSiteNo).size());
  MaxConnectNo = 9999;
  MaxLastNo = StrToFloat(RepeatString("9", 11 - LenMaxSiteNo));
  MaxRecid = static_cast<std::int32_t>(FloatToStr(MaxConnectNo).size() + LenMaxSiteNo +
                                       FloatToStr(MaxLastNo).size());
}

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Marks the characters of SQL text that are neither inside a string literal
// ('...' or "...", inner quotes doubled) nor inside a comment (-- or # to the
// line end, /* ... */). Back-quoted names are SQL. The line break that ends a
// line comment counts as SQL but must stay a line break.
struct SqlRegions {
  std::vector<bool> code;
  std::vector<bool> commentEnd;
};

SqlRegions ScanSqlRegions(const std::string& s) {
  const std::size_t n = s.size();
  SqlRegions r{std::vector<bool>(n, true), std::vector<bool>(n, false)};
  std::size_t i = 0;
  auto skipTo = [&](std::size_t end) {  // marks [i, end) as not SQL
    for (; i < end && i < n; ++i) r.code[i] = false;
  };
  while (i < n) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < n) {
        if (s[j] == c) {
          if (j + 1 < n && s[j + 1] == c) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      skipTo(j);
    } else if (c == '`') {
      const std::size_t end = s.find('`', i + 1);
      i = end == std::string::npos ? n : end + 1;
    } else if (c == '#' || (c == '-' && i + 1 < n && s[i + 1] == '-' &&
                            (i + 2 >= n || static_cast<unsigned char>(s[i + 2]) <= ' '))) {
      std::size_t end = s.find('\n', i);
      if (end == std::string::npos) end = n;
      skipTo(end);
      if (end < n) r.commentEnd[end] = true;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      skipTo(end == std::string::npos ? n : end + 2);
    } else {
      ++i;
    }
  }
  return r;
}

bool AllCode(const std::vector<bool>& code, std::size_t from, std::size_t len) {
  for (std::size_t k = from; k < from + len; ++k)
    if (!code[k]) return false;
  return true;
}

void LowerSpan(std::string& s, std::size_t from, std::size_t len) {
  for (std::size_t k = from; k < from + len; ++k) s[k] = LowerAscii(s[k]);
}

// The lowering pass over one statement; the two private methods below run it.
struct TableNameLowering {
  std::string sql;      // the working text
  std::string lowered;  // what keywords and names are matched against
  SqlRegions regions;

  explicit TableNameLowering(std::string text) : sql(std::move(text)), regions(ScanSqlRegions(sql)) {
    lowered = sql;
    for (std::size_t i = 0; i < sql.size(); ++i) {
      const bool lineBreak = sql[i] == '\r' || sql[i] == '\n';
      if (lineBreak && regions.code[i]) {
        lowered[i] = ' ';
        if (!regions.commentEnd[i]) sql[i] = ' ';
      }
      lowered[i] = LowerAscii(lowered[i]);
    }
  }

  // Lowers the name after the keyword that ends at index last (its trailing blank).
  void LowerNameAt(std::size_t last) {
    const std::size_t n = lowered.size();
    std::string word;
    for (std::size_t j = last; j < n && regions.code[j]; ++j) {
      const char c = lowered[j];
      if ((c == ' ' || c == '(' || c == ')') && !Trim(word).empty()) break;
      word += c;
    }
    const std::string name = Trim(word);
    if (name.empty() || name[0] == '(') return;
    LowerSpan(sql, last, word.size());
    // The first appearance of the same blank-led name, in any case.
    for (std::size_t i = 0; i + word.size() <= sql.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < word.size() && same; ++k) same = LowerAscii(sql[i + k]) == word[k];
      if (same && AllCode(regions.code, i, word.size())) {
        LowerSpan(sql, i, word.size());
        break;
      }
    }
  }
};

}  // namespace

std::string TGeneralFunctions::CallChangeTableNametoLowercase(std::string ORG_SQL, std::string Sub_Str) {
  TableNameLowering pass(std::move(ORG_SQL));
  // Right to left; a keyword that would end the text is not looked at.
  const std::size_t k = Sub_Str.size();
  if (k == 0 || pass.lowered.size() <= k) return pass.sql;
  for (std::size_t p = pass.lowered.size() - k; p-- > 0;)
    if (pass.lowered.compare(p, k, Sub_Str) == 0 && AllCode(pass.regions.code, p, k)) pass.LowerNameAt(p + k - 1);
  return pass.sql;
}

std::string TGeneralFunctions::GetUserFromWindows() {
  // The user the process runs as; the login name of the session when the
  // user database has no entry; "Unknown" when neither is known.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return found->pw_name;
  const std::string user = GetEnvironmentVariable("USER");
  return user.empty() ? "Unknown" : user;
}

void TGeneralFunctions::ZlmGetLocaleInfo() {
  const TFormatSettings locale = FormatSettingsFromLocale();
  auto text = [](char c) { return c ? std::string(1, c) : std::string(); };
  LocDecimalSeparator = text(locale.DecimalSeparator);
  LocThousandSeparator = text(locale.ThousandSeparator);
  if (CurrencySeparator.empty() || CurrencySeparator == LocThousandSeparator) return;
  TFormatSettings fs = FormatSettingsFromLocale();
  const char decimal = CurrencySeparator == "." ? ',' : '.';
  // Its first character; one of several bytes becomes a blank, as in a locale.
  fs.ThousandSeparator = SingleByteSeparator(Utf8Copy(CurrencySeparator, 1, 1));
  fs.DecimalSeparator = decimal;
  LocThousandSeparator = CurrencySeparator;
  LocDecimalSeparator = std::string(1, decimal);
  FormatSettings = fs;
}

std::int32_t TGeneralFunctions::GetTimeZoneBiasMinutes(TDateTime at, bool atIsUtc) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(at, year, month, day, hour, minute, second, msec);
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  errno = 0;
  const std::time_t t = atIsUtc ? timegm(&tm) : mktime(&tm);
  std::tm local{};
  if ((t == static_cast<std::time_t>(-1) && errno != 0) || !localtime_r(&t, &local)) {
    const int err = errno ? errno : EOVERFLOW;
    throw EOSError(SysErrorMessage(err), err);
  }
  return static_cast<std::int32_t>(-local.tm_gmtoff / 60);
}

TDateTime TGeneralFunctions::LocaleToGMT(const TDateTime Value) {
  return Value + GetTimeZoneBiasMinutes(Value, false) / 1440.0;
}

TDateTime TGeneralFunctions::GMTToLocale(const TDateTime Value) {
  return Value - GetTimeZoneBiasMinutes(Value, true) / 1440.0;
}

std::string TGeneralFunctions::GetQuotedStr(std::string DelimitedStr, std::string Delimiter) {
  if (Delimiter.empty()) Delimiter = ",";
  std::string result;
  for (std::int32_t i = 1;; ++i) {
    const std::string item = GetNthString(DelimitedStr, i, Delimiter);
    if (item.empty()) break;
    if (i > 1) result += ",";
    result += QuotedStr(item);
  }
  return result;
}
