#pragma once
// Decimal digits of a double, shared by the float formatters.
#include <string>

namespace floattext {

struct Digits {
  bool Negative = false;
  std::string Text;  // significant digits without trailing zeros; "0" for zero
  int Exponent = 0;  // the decimal point sits after this many digits (may be <= 0)
};

// v rounded to `precision` significant digits.
Digits Decompose(double v, int precision);
// d rounded to `decimals` digits after the point (decimal rounding, halves away from zero).
Digits RoundToDecimals(Digits d, int decimals);

}  // namespace floattext
