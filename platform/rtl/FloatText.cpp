#include "FloatText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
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
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  std::string t(buf, res.ptr);
  size_t e = t.find('e');
  for (size_t i = 0; i < e; ++i)
    if (t[i] != '.') d.Text += t[i];
  d.Exponent = std::atoi(t.c_str() + e + 1) + 1;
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

struct Picture {
  std::string Prefix, Suffix;
  int IntZeros = 0;     // "0" before the point: minimum integer digits
  int DecZeros = 0;     // "0" after the point: minimum decimals
  int DecDigits = 0;    // "0" and "#" after the point: maximum decimals
  bool HasPoint = false;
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
  bool seenDigit = false, afterDigits = false;
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    std::string& lit = afterDigits ? p.Suffix : p.Prefix;
    if (c == '"' || c == '\'') {
      size_t j = sec.find(c, i + 1);
      if (j == std::string::npos) j = sec.size();
      lit.append(sec, i + 1, j - i - 1);
      i = j;
    } else if (c == '0' || c == '#') {
      if (afterDigits) {
        lit += c;
        continue;
      }
      seenDigit = true;
      if (p.HasPoint) {
        ++p.DecDigits;
        if (c == '0') p.DecZeros = p.DecDigits;
      } else if (c == '0') {
        ++p.IntZeros;
      }
    } else if (c == '.' && !p.HasPoint && !afterDigits) {
      p.HasPoint = true;
      seenDigit = true;
    } else if (c == ',' && seenDigit && !p.HasPoint && !afterDigits) {
      p.Thousands = true;
    } else {
      if (seenDigit) afterDigits = true;
      (afterDigits ? p.Suffix : p.Prefix) += c;
    }
  }
  return p;
}

}  // namespace

std::string FormatFloat(const std::string& fmt, double v, const TFormatSettings& fs) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  std::vector<std::string> secs = Sections(fmt);
  if (fmt.empty()) return FloatToStr(v, fs);
  Picture pos = ParsePicture(secs[0]);
  floattext::Digits d = floattext::RoundToDecimals(floattext::Decompose(v, 15), pos.DecDigits);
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
  if (chosen != &secs[0]) d = floattext::RoundToDecimals(floattext::Decompose(v, 15), p.DecDigits);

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
  if (static_cast<int>(frac.size()) > p.DecDigits) frac.resize(static_cast<size_t>(p.DecDigits));
  while (static_cast<int>(frac.size()) < p.DecZeros) frac += '0';
  while (static_cast<int>(frac.size()) > p.DecZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
  while (static_cast<int>(intPart.size()) < p.IntZeros) intPart.insert(0, "0");
  if (p.Thousands && intPart.size() > 3) {
    std::string g;
    const size_t len = intPart.size();
    for (size_t i = 0; i < len; ++i) {
      if (i > 0 && (len - i) % 3 == 0) g += fs.ThousandSeparator;
      g += intPart[i];
    }
    intPart = g;
  }
  std::string r;
  if (d.Negative && !isZero && !negSection) r += '-';
  r += p.Prefix;
  r += intPart;
  if (!frac.empty()) {
    r += fs.DecimalSeparator;
    r += frac;
  }
  r += p.Suffix;
  return r;
}

std::string FormatFloat(const std::string& fmt, double v) { return FormatFloat(fmt, v, FormatSettings); }
