#include "FloatText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "SysUtils.h"

namespace floattext {

namespace {
void StripZeros(Digits& d) {
  while (d.Text.size() > 1 && d.Text.back() == '0') d.Text.pop_back();
  if (d.Text == "0") d.Exponent = 0;
}
}  // namespace

namespace {

// The exponent of "d.ddde[+-]xx" (from x, just past the 'e') plus one.
int ExponentOf(const char* x, const char* end) {
  const bool negative = x < end && *x == '-';
  if (x < end && (*x == '-' || *x == '+')) ++x;
  int magnitude = 0;
  std::from_chars(x, end, magnitude);
  return (negative ? -magnitude : magnitude) + 1;
}

// 16 or 17 digits of a text that reads as a normal double, rounded to 15 by
// their own digits, when that is sure to be the double rounded: the double lies
// within half its unit of the text, which is at most 11.1 units of the 17th
// digit, so the two round alike unless the digits past the 15th lie within 12
// of "50". False otherwise. exponent grows by one when 999...9 rounds up.
bool RoundFifteen(const char* all, int n, char* digits, int& exponent) {
  const int tail = (all[15] - '0') * 10 + (n > 16 ? all[16] - '0' : 0);
  if (tail > 37 && tail < 63) return false;
  std::memcpy(digits, all, 15);
  if (tail >= 63) {
    int i = 14;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';  // 999...9 rounds to 1000...0
      ++exponent;
    }
  }
  return true;
}

// The shortest form of a normal double with 16 or 17 digits ("d.dddde+xx" in
// buf up to e) rounded to 15 digits by its own digits (RoundFifteen).
bool RoundShortest(const char* buf, const char* e, const char* end, char* digits, int& exponent) {
  char all[24];
  int n = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') all[n++] = *p;
  if (n < 16) return false;
  exponent = ExponentOf(e + 1, end);
  return RoundFifteen(all, n, digits, exponent);
}

}  // namespace

int DecomposeTo(double v, int precision, char* digits, int& exponent, bool& negative) {
  negative = std::signbit(v) && v != 0;
  exponent = 0;
  v = std::fabs(v);
  if (v == 0 || !std::isfinite(v)) {
    digits[0] = '0';
    return 1;
  }
  // For a normal double and up to 15 digits, the shortest form that reads back
  // as v is also v rounded to precision digits when it has no more digits than
  // that (every other number of that many digits lies further from v than half
  // a unit of the double); else v is rounded.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* e = std::find(buf, res.ptr, 'e');
  const int shortest = static_cast<int>(e - buf - (e - buf > 1 ? 1 : 0));
  const bool normal = v >= std::numeric_limits<double>::min();
  if (precision == 15 && normal && shortest > 15 && RoundShortest(buf, e, res.ptr, digits, exponent)) {
    int n = 15;
    while (n > 1 && digits[n - 1] == '0') --n;
    return n;
  }
  if (precision > 15 || !normal || shortest > precision) {
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
    e = std::find(buf, res.ptr, 'e');
  }
  // "d.ddde[+-]xx": the digits, then the exponent.
  int n = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') digits[n++] = *p;
  exponent = ExponentOf(e + 1, res.ptr);
  while (n > 1 && digits[n - 1] == '0') --n;
  if (n == 1 && digits[0] == '0') exponent = 0;
  return n;
}

Digits Decompose(double v, int precision) {
  Digits d;
  char digits[32];
  const int n = DecomposeTo(v, precision, digits, d.Exponent, d.Negative);
  d.Text.assign(digits, static_cast<size_t>(n));
  return d;
}

bool PlainDecimalDigits(std::string_view text, int most, char* digits, int& n, int& exponent, bool& negative) {
  size_t i = 0;
  negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  n = 0;
  exponent = 0;
  bool point = false, any = false;
  int lead = 0;  // zeros after the point before the first significant digit
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any = true;
    if (n == 0 && c == '0') {
      if (point) ++lead;
      continue;
    }
    if (n == most) {
      if (c != '0') return false;
      // A zero beyond the digits kept: it only counts before the point.
      if (!point) ++exponent;
      continue;
    }
    digits[n++] = c;
    if (!point) ++exponent;
  }
  if (!any) return false;
  // Zeros that end the digits are no digits; an integer part keeps them in the exponent.
  while (n > 0 && digits[n - 1] == '0') --n;
  if (n == 0) {
    digits[0] = '0';
    n = 1;
    exponent = 0;
    negative = false;
    return true;
  }
  if (exponent == 0) exponent = -lead;
  return exponent >= -300 && exponent <= 300;  // far inside the range of normal doubles
}

bool PlainDecimalDigits15(std::string_view text, char* digits, int& n, int& exponent, bool& negative) {
  char all[24];
  if (!PlainDecimalDigits(text, 17, all, n, exponent, negative)) return false;
  if (n <= 15) {
    std::memcpy(digits, all, static_cast<size_t>(n));
    return true;
  }
  // (Just above a power of ten the double may lie below it, where 15 digits
  // are ten times finer; but there it lies within 1.2 units of the 17th digit.)
  if (!RoundFifteen(all, n, digits, exponent)) return false;
  n = 15;
  while (n > 1 && digits[n - 1] == '0') --n;
  return true;
}

Digits RoundToDecimals(Digits d, int decimals) {
  if (d.Text == "0") return d;
  const int keep = d.Exponent + decimals;  // digits that stay
  if (keep >= static_cast<int>(d.Text.size())) return d;
  if (keep < 0) {
    d.Text = "0";
    d.Exponent = 0;
    return d;
  }
  const bool up = d.Text[static_cast<size_t>(keep)] >= '5';
  d.Text.resize(static_cast<size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.Text[static_cast<size_t>(i)] == '9') d.Text[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++d.Text[static_cast<size_t>(i)];
    } else {
      d.Text.insert(0, "1");
      ++d.Exponent;
    }
  }
  if (d.Text.empty()) d.Text = "0";
  StripZeros(d);
  return d;
}

}  // namespace floattext

namespace {

// One section of a picture. Every "0" and "#" is a digit place, wherever it
// stands; literal text may sit between them. The first "." splits integer
// from decimal places (a later one is ignored), a "," anywhere switches on
// grouping; neither is printed. The first "E+", "E-", "e+" or "e-" asks for
// scientific notation: the exponent is written there, with at least as many
// digits as the up to four "0" right after it.
struct Picture {
  std::vector<std::string> Literals{1};  // Literals[i] precedes place i; the last follows every place
  int Places = 0;                        // "0" and "#"
  int Point = -1;                        // places before the "."
  int FirstZero = -1;                    // first "0" place
  int LastZero = 0;                      // one past the last "0" place
  bool Thousands = false;
  bool Scientific = false;
  char ExpLetter = 'E';
  bool ExpPlus = false;                  // "E+": a sign for every exponent; "E-": only for a negative one
  int ExpDigits = 0;
  size_t ExpLiteral = 0, ExpOffset = 0;  // where the exponent goes: into Literals[ExpLiteral] at ExpOffset
};

// Splits a format into its ";" sections, keeping quoted parts intact.
std::vector<std::string> Sections(const std::string& fmt) {
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : fmt) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

Picture ParsePicture(const std::string& sec) {
  Picture p;
  for (size_t i = 0; i < sec.size(); ++i) {
    const char c = sec[i];
    if (c == '"' || c == '\'') {
      size_t j = sec.find(c, i + 1);
      if (j == std::string::npos) j = sec.size();
      p.Literals.back().append(sec, i + 1, j - i - 1);
      i = j;
    } else if (c == '0' || c == '#') {
      if (c == '0') {
        if (p.FirstZero < 0) p.FirstZero = p.Places;
        p.LastZero = p.Places + 1;
      }
      ++p.Places;
      p.Literals.emplace_back();
    } else if (c == '.') {
      if (p.Point < 0) p.Point = p.Places;
    } else if (c == ',') {
      p.Thousands = true;
    } else if ((c == 'E' || c == 'e') && !p.Scientific && i + 1 < sec.size() &&
               (sec[i + 1] == '+' || sec[i + 1] == '-')) {
      p.Scientific = true;
      p.ExpLetter = c;
      p.ExpPlus = sec[++i] == '+';
      while (p.ExpDigits < 4 && i + 1 < sec.size() && sec[i + 1] == '0') ++p.ExpDigits, ++i;
      p.ExpLiteral = p.Literals.size() - 1;
      p.ExpOffset = p.Literals.back().size();
    } else {
      p.Literals.back() += c;
    }
  }
  if (p.Point < 0) p.Point = p.Places;
  if (p.FirstZero < 0 || p.FirstZero > p.Point) p.FirstZero = p.Point;
  if (p.LastZero < p.Point) p.LastZero = p.Point;
  return p;
}

// Writes the integer digits at[lo, hi) of an integer part of width w, with a
// separator after each digit that has a multiple of three digits after it.
void PutInteger(std::string& r, const std::string& digits, int lo, int hi, bool group, char sep) {
  const int w = static_cast<int>(digits.size());
  for (int c = std::max(lo, 0); c < std::min(hi, w); ++c) {
    r += digits[static_cast<size_t>(c)];
    if (group && (w - 1 - c) > 0 && (w - 1 - c) % 3 == 0) r += sep;
  }
}

// v as a section rounds it: from its digits as the platform's 18-digit
// extended value gives them, halves away from zero, to the decimal places of
// the section, or to its places as significant digits in scientific notation.
floattext::Digits RoundFor(double v, const Picture& p) {
  const floattext::Digits d = floattext::Decompose(v, 18);
  const int decimals = p.Scientific ? std::max(p.Places, 1) - d.Exponent : p.Places - p.Point;
  return floattext::RoundToDecimals(d, decimals);
}

// The exponent as the picture writes it.
std::string ExponentText(const Picture& p, int exponent) {
  std::string t(1, p.ExpLetter);
  if (exponent < 0) t += '-';
  else if (p.ExpPlus) t += '+';
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int>(digits.size()) < p.ExpDigits) digits.insert(0, static_cast<size_t>(p.ExpDigits) - digits.size(), '0');
  return t + digits;
}

}  // namespace

std::string FormatFloat(const std::string& fmt, double v, const TFormatSettings& fs) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  std::vector<std::string> secs = Sections(fmt);
  Picture pos = ParsePicture(secs[0]);
  floattext::Digits d = RoundFor(v, pos);
  const bool isZero = secs[0].empty() ? v == 0 : d.Text == "0";
  const std::string* chosen = &secs[0];
  bool negSection = false;
  if (isZero && secs.size() >= 3 && !secs[2].empty()) {
    chosen = &secs[2];
  } else if (d.Negative && !isZero && secs.size() >= 2 && !secs[1].empty()) {
    chosen = &secs[1];
    negSection = true;
  }
  // An empty section, and a number of more than 18 integer digits outside
  // scientific notation, take the general form.
  if (chosen->empty()) return FloatToStr(v, fs);
  Picture p = chosen == &secs[0] ? pos : ParsePicture(*chosen);
  if (chosen != &secs[0]) d = RoundFor(v, p);
  if (!p.Scientific && d.Text != "0" && d.Exponent > 18) return FloatToStr(v, fs);
  if (p.Scientific) {
    // The places before the point take that many digits; the exponent makes up the rest.
    const int exponent = d.Text == "0" ? 0 : d.Exponent - p.Point;
    p.Literals[p.ExpLiteral].insert(p.ExpOffset, ExponentText(p, exponent));
    if (d.Text != "0") d.Exponent = p.Point;
  }

  // Integer and fraction digits from the rounded decimal form.
  std::string intPart, frac;
  const int n = static_cast<int>(d.Text.size());
  if (d.Text != "0") {
    if (d.Exponent <= 0) {
      frac = std::string(static_cast<size_t>(-d.Exponent), '0') + d.Text;
    } else {
      for (int i = 0; i < d.Exponent; ++i) intPart += i < n ? d.Text[static_cast<size_t>(i)] : '0';
      if (d.Exponent < n) frac = d.Text.substr(static_cast<size_t>(d.Exponent));
    }
  }
  // Integer places from the first "0" on print a zero where the number has no digit.
  const int zeros = p.Point - p.FirstZero - static_cast<int>(intPart.size());
  if (zeros > 0) intPart.insert(0, static_cast<size_t>(zeros), '0');

  std::string r;
  if (d.Negative && !isZero && !negSection) r += '-';
  r += p.Literals[0];
  if (p.Places == 0) return r + intPart;
  // offset: integer digits beyond the integer places (> 0, all printed at the
  // first place) or integer places left blank (< 0).
  const int offset = static_cast<int>(intPart.size()) - p.Point;
  bool pointDone = false;
  for (int j = 0; j < p.Places; ++j) {
    if (j > 0) r += p.Literals[static_cast<size_t>(j)];
    if (j < p.Point) {
      PutInteger(r, intPart, j == 0 ? 0 : j + offset, j + offset + 1, p.Thousands, fs.ThousandSeparator);
      continue;
    }
    if (j == 0) PutInteger(r, intPart, 0, offset, p.Thousands, fs.ThousandSeparator);
    const size_t k = static_cast<size_t>(j - p.Point);
    if (k >= frac.size() && j >= p.LastZero) continue;
    if (!pointDone) r += fs.DecimalSeparator;
    pointDone = true;
    r += k < frac.size() ? frac[k] : '0';
  }
  r += p.Literals.back();
  return r;
}

std::string FormatFloat(const std::string& fmt, double v) { return FormatFloat(fmt, v, FormatSettings); }
