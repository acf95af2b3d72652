#pragma once
// Decimal digits of a double, shared by the float formatters.
#include <string>
#include <string_view>

namespace floattext {

struct Digits {
  bool Negative = false;
  std::string Text;  // significant digits without trailing zeros; "0" for zero
  int Exponent = 0;  // the decimal point sits after this many digits (may be <= 0)
};

// v rounded to `precision` significant digits.
Digits Decompose(double v, int precision);
// The same into a buffer of at least 24 characters: returns the number of
// digits written (at least one), sets the exponent and the sign.
int DecomposeTo(double v, int precision, char* digits, int& exponent, bool& negative);
// The significant digits of a plain decimal text ("-12.50", "007", ".5": an
// optional "-", digits with at most one ".", no exponent), when it has at most
// `most` of them (at most 24) and its magnitude is within 1e+-300; as Decompose
// gives them. False for any other text.
bool PlainDecimalDigits(std::string_view text, int most, char* digits, int& n, int& exponent, bool& negative);
// The same for up to 17 digits, rounded to 15 as the double the text reads as
// rounds to 15 digits (at most 15 digits written, no trailing zeros); false
// also when the digits past the 15th lie too near a half for that to be sure.
bool PlainDecimalDigits15(std::string_view text, char* digits, int& n, int& exponent, bool& negative);
// d rounded to `decimals` digits after the point (decimal rounding, halves away from zero).
Digits RoundToDecimals(Digits d, int decimals);

}  // namespace floattext
