#include "FloatText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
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

Digits Decompose(double v, int precision) {
  Digits d;
  d.Negative = std::signbit(v) && v != 0;
  v = std::fabs(v);
  if (v == 0 || !std::isfinite(v)) {
    d.Text = "0";
    return d;
  }
  // For a normal double and up to 15 digits, the shortest form that reads back
  // as v is also v rounded to precision digits when it has no more digits than
  // that (every other number of that many digits lies further from v than half
  // a unit of the double); else v is rounded.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* e = std::find(buf, res.ptr, 'e');
  if (precision > 15 || v < std::numeric_limits<double>::min() || e - buf - (e - buf > 1 ? 1 : 0) > precision) {
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
    e = std::find(buf, res.ptr, 'e');
  }
  // "d.ddde[+-]xx": the digits, then the exponent.
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') d.Text += *p;
  const char* x = e + 1;
  const bool negative = x < res.ptr && *x == '-';
  if (x < res.ptr && (*x == '-' || *x == '+')) ++x;
  int exponent = 0;
  std::from_chars(x, res.ptr, exponent);
  d.Exponent = (negative ? -exponent : exponent) + 1;
  StripZeros(d);
  return d;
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
// grouping; neither is printed.
struct Picture {
  std::vector<std::string> Literals{1};  // Literals[i] precedes place i; the last follows every place
  int Places = 0;                        // "0" and "#"
  int Point = -1;                        // places before the "."
  int FirstZero = -1;                    // first "0" place
  int LastZero = 0;                      // one past the last "0" place
  bool Thousands = false;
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

}  // namespace

std::string FormatFloat(const std::string& fmt, double v, const TFormatSettings& fs) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  std::vector<std::string> secs = Sections(fmt);
  if (fmt.empty()) return FloatToStr(v, fs);
  Picture pos = ParsePicture(secs[0]);
  floattext::Digits d = floattext::RoundToDecimals(floattext::Decompose(v, 15), pos.Places - pos.Point);
  const bool isZero = d.Text == "0";
  const std::string* chosen = &secs[0];
  bool negSection = false;
  if (isZero && secs.size() >= 3 && !secs[2].empty()) {
    chosen = &secs[2];
  } else if (d.Negative && !isZero && secs.size() >= 2 && !secs[1].empty()) {
    chosen = &secs[1];
    negSection = true;
  }
  Picture p = chosen == &secs[0] ? pos : ParsePicture(*chosen);
  if (chosen != &secs[0]) d = floattext::RoundToDecimals(floattext::Decompose(v, 15), p.Places - p.Point);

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
