// Text and number helpers of TGeneralFunctions: fields of delimited texts,
// padding, replacing, number grouping and rounding, tolerant conversions,
// character-class tests and the time-stamp identifier.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ClientDataSet.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"

namespace {

// Amounts and divisors of ConvertCRCNo: the first divisor that divides the
// total picks the amount at its index; the last amount is for no match.
constexpr std::array<std::int32_t, 4> kCrcDivisors = {13, 11, 7, 3};
constexpr std::array<std::int32_t, 5> kCrcAmounts = {1300, 1100, 700, 300, 100};

const std::string kWordChars = "abcdefghijklmnopqrstuvwxyz0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kLowerWordChars = "abcdefghijklmnopqrstuvwxyz0123456789_";
const std::string kLowerLetters = "abcdefghijklmnopqrstuvwxyz_";

// Byte length of the UTF-8 sequence at i; a stray or cut byte counts as one.
std::size_t CodePointLen(const std::string& s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (lead >= 0xC0 && lead < 0xE0) len = 2;
  else if (lead >= 0xE0 && lead < 0xF0) len = 3;
  else if (lead >= 0xF0 && lead < 0xF8) len = 4;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

// Code point at i (with its length in len); a stray byte gives U+FFFD.
char32_t DecodeAt(const std::string& s, std::size_t i, std::size_t& len) {
  len = CodePointLen(s, i);
  const auto lead = static_cast<unsigned char>(s[i]);
  if (len == 1) return lead < 0x80 ? lead : 0xFFFD;
  char32_t cp = lead & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Byte offsets where each code point of s starts.
std::vector<std::size_t> CodePointStarts(const std::string& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); i += CodePointLen(s, i)) starts.push_back(i);
  return starts;
}

// Every non-overlapping occurrence of what, left to right, replaced by with.
std::string ReplaceAll(const std::string& s, const std::string& what, const std::string& with) {
  if (what.empty()) return s;
  std::size_t at = s.find(what);
  if (at == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    out += with;
    from = at + what.size();
    at = s.find(what, from);
  }
  out.append(s, from, std::string::npos);
  return out;
}

// The pos-th field (from 1) of src between non-overlapping separators, left to right.
std::string NthField(const std::string& src, std::int32_t pos, std::string_view sep) {
  if (pos <= 0) return "";
  std::size_t start = 0;
  for (std::int32_t field = 1; field < pos; ++field) {
    const std::size_t at = src.find(sep, start);
    if (at == std::string::npos) return "";
    start = at + sep.size();
  }
  const std::size_t end = src.find(sep, start);
  return src.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string RemoveChar(std::string s, char ch) {
  s.erase(std::remove(s.begin(), s.end(), ch), s.end());
  return s;
}

// Every byte of s is one of allowed (all ASCII, so a multi-byte character fails).
bool OnlyChars(const std::string& s, const std::string& allowed) {
  return s.find_first_not_of(allowed) == std::string::npos;
}

// 10 to the power e as a 4-byte float (infinity beyond its range).
float FloatPowerOfTen(std::int64_t e) {
  const long double v = std::pow(10.0L, static_cast<long double>(e));
  if (v > static_cast<long double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// The number of decimals of the shortest decimal text of a value: the digits
// after the point, more a negative exponent, less a positive one (1E20 has
// -20: its last digit stands for 10^20).
std::int64_t DecimalPlaces(double v) {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  const std::string t = FloatToStr(v, fs);
  const std::size_t e = t.find('E');
  const std::size_t point = t.find('.');
  const std::size_t mantissaEnd = e == std::string::npos ? t.size() : e;
  std::int64_t places = point == std::string::npos ? 0 : static_cast<std::int64_t>(mantissaEnd - point - 1);
  if (e != std::string::npos) places -= std::stoll(t.substr(e + 1));
  return places;
}

// Round to an integer, ties to even (the processor's default mode). Values too
// large for a 64-bit integer are integral already and come back unchanged.
double RoundHalfEven(double x) {
  const double r = std::nearbyint(x);
  return r == 0 ? 0.0 : r;  // no negative zero
}

// y moved to a multiple of q: up from half of q, otherwise down (toward zero
// for a negative y, whose remainder is negative).
template <typename T>
T RoundAtMultiple(T y, T q) {
  const T r = y - std::trunc(y / q) * q;
  return r >= q / 2 ? y + (q - r) : y - r;
}

}  // namespace

std::string TGeneralFunctions::GetNthString(std::string SrcString, std::int32_t StrPos) {
  return GetNthString(std::move(SrcString), StrPos, ',');
}

std::string TGeneralFunctions::GetNthString(std::string SrcString, std::int32_t StrPos, char Separator) {
  return NthField(SrcString, StrPos, std::string_view(&Separator, 1));
}

std::string TGeneralFunctions::GetNthString(std::string SrcString, std::int32_t StrPos, std::string Separator) {
  // An empty separator matches everywhere: the field count runs past at once.
  if (Separator.empty()) return "";
  return NthField(SrcString, StrPos, Separator);
}

std::string TGeneralFunctions::Pad(std::string S, std::int32_t MaxLength, char c) {
  const int len = Utf8Length(S);
  if (len < MaxLength) S.append(static_cast<std::size_t>(MaxLength - len), c);
  return S;
}

std::string TGeneralFunctions::LeftPad(std::string S, std::int32_t MaxLength, char c) {
  const int len = Utf8Length(S);
  if (len < MaxLength) S.insert(0, static_cast<std::size_t>(MaxLength - len), c);
  return S;
}

std::string TGeneralFunctions::RepeatString(std::string s, std::int32_t n) {
  std::string out;
  if (n <= 0 || s.empty()) return out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string TGeneralFunctions::AddString(std::string str, std::int32_t RepeatTime) {
  return RepeatString(std::move(str), RepeatTime);
}

std::string TGeneralFunctions::FindAndReplace(std::string S, std::string FindWhat, std::string ReplaceWith) {
  return ReplaceAll(S, FindWhat, ReplaceWith);
}

std::string TGeneralFunctions::RemoveCommas(std::string S) {
  return ReplaceAll(S, LocThousandSeparator, "");
}

std::string TGeneralFunctions::InsertCommas(std::string Value) {
  std::string v = RemoveCommas(Trim(Value));
  std::string sign;
  if (!v.empty() && v[0] == '-') {
    sign = "-";
    v.erase(0, 1);
  }
  const std::size_t dec = LocDecimalSeparator.empty() ? std::string::npos : v.find(LocDecimalSeparator);
  const std::string intPart = v.substr(0, dec);
  const std::vector<std::size_t> starts = CodePointStarts(intPart);
  if (starts.size() <= 3) return sign + v;

  // The last three digits stay together; the rest is grouped by g from the right.
  const std::size_t g = Millions ? 3 : 2;
  std::size_t count = starts.size() - 3;
  std::string result = v.substr(starts[count]);
  while (count > 0) {
    const std::size_t take = std::min(g, count);
    const std::size_t from = starts[count - take];
    result = intPart.substr(from, starts[count] - from) + LocThousandSeparator + result;
    count -= take;
  }
  return sign + result;
}

std::string TGeneralFunctions::RemoveSpecificChar(char ch, std::string S) { return RemoveChar(std::move(S), ch); }

std::string TGeneralFunctions::RemoveAmpherSand(std::string PString) { return RemoveChar(std::move(PString), '&'); }

std::string TGeneralFunctions::RemoveSlash(std::string PString) { return RemoveChar(std::move(PString), '/'); }

std::string TGeneralFunctions::RemoveSpace(std::string PString) { return RemoveChar(std::move(PString), ' '); }

std::string TGeneralFunctions::RemoveExtraSpaces(std::string PString) {
  const std::string t = Trim(PString);
  std::string out;
  out.reserve(t.size());
  for (const char ch : t)
    if (ch != ' ' || out.empty() || out.back() != ' ') out += ch;
  return out;
}

std::string TGeneralFunctions::TrimToSingleSpace(std::string s) { return RemoveExtraSpaces(std::move(s)); }

std::int32_t TGeneralFunctions::GetSeperatorCount(const std::string& SrcStr, char Seperator) {
  return static_cast<std::int32_t>(std::count(SrcStr.begin(), SrcStr.end(), Seperator));
}

std::int32_t TGeneralFunctions::CountNumberOfComma(std::string FieldValue) {
  return GetSeperatorCount(FieldValue, ',');
}

std::string TGeneralFunctions::FormatValue(std::string value, std::int32_t Declen) {
  if (value.empty()) return "";
  if (Declen == 0) return value;
  const int p = LocDecimalSeparator.empty() ? 0 : Pos(LocDecimalSeparator, value);
  if (p > 0) {
    // Pos counts bytes; the cut counts characters.
    const int charPos = Utf8Length(value.substr(0, static_cast<std::size_t>(p - 1))) + 1;
    const std::int64_t keep = static_cast<std::int64_t>(charPos) + Declen;
    if (keep <= 0) return "";
    return Utf8Truncate(value + "00000", static_cast<int>(std::min<std::int64_t>(keep, INT32_MAX)));
  }
  const std::int32_t zeros = Declen >= 2 ? Declen : 2;
  return value + LocDecimalSeparator + std::string(static_cast<std::size_t>(zeros), '0');
}

std::string TGeneralFunctions::FormatXmlString(std::string str) {
  str = ReplaceAll(str, "&", "&amp;");
  str = ReplaceAll(str, "'", "&apos;");
  return ReplaceAll(str, "\"", "&quot;");
}

std::string TGeneralFunctions::ReplaceSpecialChars(std::string sVal) {
  // One character passes IsAlphaNumeric when it is a word character or trims
  // away (codes below 32); the blank itself is dropped.
  std::string out;
  out.reserve(sVal.size());
  for (const char ch : sVal) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || (b < 0x80 && kWordChars.find(ch) != std::string::npos)) out += ch;
  }
  return out;
}

bool TGeneralFunctions::IsAlphaNumeric(std::string s) { return OnlyChars(Trim(s), kWordChars); }

bool TGeneralFunctions::IsAlphaNumeric(std::string s, std::string schar) {
  const std::string t = Trim(LowerCase(s));
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t len = CodePointLen(t, i);
    if (schar.find(t.data() + i, 0, len) == std::string::npos) return false;
    i += len;
  }
  return true;
}

bool TGeneralFunctions::AlphaNumericCheck(std::string s) {
  const std::string t = Trim(LowerCase(s));
  if (t.empty() || !OnlyChars(t, kLowerWordChars)) return false;
  return t.find_first_of(kLowerLetters) != std::string::npos &&
         t.find_first_of("0123456789") != std::string::npos;
}

bool TGeneralFunctions::Isnumeral(std::string s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t cp = DecodeAt(s, i, len);
    if (cp > 255 || !numbers.test(cp)) return false;
    i += len;
  }
  return true;
}

std::string TGeneralFunctions::Bool2Str(bool f) { return f ? "t" : "f"; }

bool TGeneralFunctions::Str2Bool(std::string s) { return LowerCase(s) == "t"; }

std::string TGeneralFunctions::IsEmptyValue(std::string Value, std::string DataType) {
  const std::string type = LowerCase(DataType);
  const std::string v = Trim(Value);
  if (v.empty() || LowerCase(v) == "null") return "T";
  if (type == "d") {
    const std::string sep(1, ShortDateFormat.DateSeparator);
    if (v == sep + "  " + sep) return "T";
  }
  return "F";
}

std::int32_t TGeneralFunctions::strtointz(std::string s) {
  if (Trim(s).empty()) return 0;
  return StrToInt(RemoveCommas(s));
}

double TGeneralFunctions::strtofloatz(std::string s) {
  if (Trim(s).empty()) return 0;
  return StrToFloat(RemoveCommas(s));
}

TDateTime TGeneralFunctions::strtodtz(std::string s) {
  if (Trim(s).empty()) return StrToDateTime(DummyDate);
  return StrToDateTime(s);
}

double TGeneralFunctions::RealRound(double num, std::int32_t d) {
  const std::string t = Trim(FloatToStr(num));
  const int sepAt = LocDecimalSeparator.empty() ? 0 : Pos(LocDecimalSeparator, t);
  const std::int64_t n = sepAt > 0 ? Utf8Length(t.substr(static_cast<std::size_t>(sepAt - 1) + LocDecimalSeparator.size()))
                                   : Utf8Length(t);
  if (num == 0) return StrToFloat("0" + LocDecimalSeparator + "0");
  // A value with d decimals or fewer has nothing to round; the float powers
  // below would only bend it (5 at 2 decimals came back as 5.000000074...).
  if (DecimalPlaces(num) <= d) return num;

  const double P = FloatPowerOfTen(n);
  const double Q = FloatPowerOfTen(n - d);
  // Far more decimals than the float range holds: nothing to round.
  if (!(Q > 0) || !std::isfinite(P)) return num;
  if (std::isinf(Q)) {
    // Rounding far left of the point: the same steps with wider powers.
    const long double wideQ = std::pow(10.0L, static_cast<long double>(n - d));
    if (std::isinf(wideQ)) return 0;
    const double out = static_cast<double>(RoundAtMultiple(static_cast<long double>(num) * P, wideQ) / P);
    return out == 0 ? 0.0 : out;
  }
  const double out = RoundAtMultiple(num * P, Q) / P;
  // A scaled value beyond the double range has no decimals left to round.
  return std::isfinite(out) ? out : num;
}

double TGeneralFunctions::RoundEx(const double AInput, std::int32_t APlaces) {
  if (APlaces == 0) return RoundHalfEven(AInput);
  if (APlaces > 0) {
    const double p = FloatPowerOfTen(APlaces);
    const double scaled = AInput * p;
    // Past the float or double range a finite value has no such decimals: unchanged.
    if (!std::isfinite(p) || !std::isfinite(scaled)) return AInput;
    return RoundHalfEven(scaled) / p;
  }
  const std::int64_t e = -static_cast<std::int64_t>(APlaces);
  const double p = FloatPowerOfTen(e);
  if (std::isfinite(p)) return RoundHalfEven(AInput / p) * p;
  // A power beyond the float range: the same with a wider one.
  const long double wide = std::pow(10.0L, static_cast<long double>(e));
  if (std::isinf(wide)) return 0;
  const double out = static_cast<double>(std::nearbyint(AInput / wide) * wide);
  return out == 0 ? 0.0 : out;
}

bool TGeneralFunctions::QueryLocate(TClientDataSet* Q, std::string FName, double FValue) {
  if (!Q) throw EDatabaseError("QueryLocate: no dataset given");
  Q->First();
  const TField& field = Q->FieldByName(FName);
  for (; !Q->Eof(); Q->Next())
    if (field.AsFloat() == FValue) return true;
  return false;
}

std::string TGeneralFunctions::NowString() {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, msec);
  const auto two = [this](int v) { return LeftPad(IntToStr(v), 2, '0'); };
  const std::string s =
      LeftPad(IntToStr(year), 4, '0') + two(month) + two(day) + two(hour) + two(minute) + two(second);
  if (s != lastnowstring) nownum = 1;
  else ++nownum;
  lastnowstring = s;
  return s + LeftPad(IntToStr(nownum), 4, '0') + LeftPad(IntToStr(SesCount), 4, '0') +
         LeftPad(IntToStr(SiteNo), LenMaxSiteNo, '0');
}

std::string TGeneralFunctions::GetLocalSystemName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  name[sizeof(name) - 1] = '\0';
  return Trim(name);
}

std::int32_t TGeneralFunctions::ConvertCRCNo(std::int32_t Total) {
  std::int32_t amount = kCrcAmounts.back();
  for (std::size_t i = 0; i < kCrcDivisors.size(); ++i) {
    if (Total % kCrcDivisors[i] == 0) {
      amount = kCrcAmounts[i];
      break;
    }
  }
  const std::int64_t result = static_cast<std::int64_t>(Total) - amount;
  return result < 0 ? 0 : static_cast<std::int32_t>(result);
}
