#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FloatText.h"
#include "Process.h"
#include "RtlTestSettings.h"
#include "SysUtils.h"
#include "TextFile.h"

TEST(TextHelpers, TrimRemovesControlCharactersAndBlanks) {
  EXPECT_EQ(Trim("\t\r\n a b \x01"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is above U+0020
}

TEST(TextHelpers, PositionsAreOneBased) {
  EXPECT_EQ(Pos("b", "abcb"), 2);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(PosEx("b", "abcb", 3), 4);
  EXPECT_EQ(PosEx("b", "abcb", 9), 0);
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Copy("abcdef", 0, 2), "ab");
  EXPECT_EQ(Copy("abcdef", 5, 100), "ef");
  EXPECT_EQ(Copy("abcdef", 7, 1), "");
  EXPECT_EQ(Copy("abcdef", 3, -1), "");
  std::string s = "abcdef";
  Delete(s, 2, 2);
  EXPECT_EQ(s, "adef");
  Delete(s, 9, 1);
  EXPECT_EQ(s, "adef");
  Insert("XY", s, 2);
  EXPECT_EQ(s, "aXYdef");
  Insert("!", s, 99);
  EXPECT_EQ(s, "aXYdef!");
}

TEST(TextHelpers, CaseRulesAreAscii) {
  EXPECT_EQ(UpperCase("abc\xC3\xA9"), "ABC\xC3\xA9");
  EXPECT_TRUE(SameText("Hello", "hELLO"));
  EXPECT_FALSE(SameText("Hello", "Hell"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_EQ(CompareText("", ""), 0);
}

// Letters fold to upper case: the six signs between "Z" and "a" sort after
// every letter, the signs after "z" after them.
TEST(TextHelpers, CompareTextFoldsToUpperCase) {
  struct Case { const char* a; const char* b; int sign; };
  const Case cases[] = {
      {"_", "a", 1},   {"_", "Z", 1},   {"[", "b", 1},   {"\\", "z", 1}, {"]", "Y", 1},
      {"^", "q", 1},   {"`", "A", 1},   {"@", "a", -1},  {"{", "_", 1},   {"a_", "AB", 1},
      {"Zeta", "z_", -1}, {"AbC", "aBc", 0}, {"ab", "AB_", -1},
  };
  for (const Case& c : cases) {
    const int r = CompareText(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    const int back = CompareText(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " " << c.a;
  }
}

TEST(TextHelpers, StringReplaceFlags) {
  struct Case { const char* s; const char* from; const char* to; TReplaceFlags f; const char* want; };
  const Case cases[] = {
      {"aXbxc", "x", "-", rfNone, "aXb-c"},
      {"aXbxc", "x", "-", rfReplaceAll, "aXb-c"},
      {"aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase, "a-b-c"},
      {"aXbxc", "x", "-", rfIgnoreCase, "a-bxc"},
      {"aaa", "aa", "b", rfReplaceAll, "ba"},
      {"abc", "", "z", rfReplaceAll, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(StringReplace(c.s, c.from, c.to, c.f), c.want) << c.s << " " << c.from;
}

TEST(TextHelpers, QuotedStrDoublesInnerQuotes) {
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
}

TEST(Utf8, CutsCountCodePointsAndNeverSplitASequence) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(Utf8Length(s), 5);
  EXPECT_EQ(Utf8Copy(s, 2, 2), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Utf8Copy(s, 4, 9), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8Copy(s, 9, 1), "");
  EXPECT_EQ(Utf8Truncate(s, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Utf8Truncate(s, 50), s);
  EXPECT_EQ(Utf8Truncate(s, 0), "");
  // A broken sequence counts as characters of its own and is kept whole.
  EXPECT_EQ(Utf8Length("\xE2\x82x"), 2);
  EXPECT_TRUE(Utf8Valid(s));
  EXPECT_FALSE(Utf8Valid("\xC0\xAF"));
  EXPECT_FALSE(Utf8Valid("\xED\xA0\x80"));
}

TEST(Utf8, DecodeGivesCodePointsAndMarksMalformedBytes) {
  EXPECT_EQ(Utf8Decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(Utf8Decode(""), U"");
  // Overlong, surrogate and cut sequences: one U+FFFD per byte that starts nothing.
  EXPECT_EQ(Utf8Decode("\xC0\xAFx"), U"\uFFFD\uFFFDx");
  EXPECT_EQ(Utf8Decode("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Utf8Decode("\xE2\x82"), U"\uFFFD\uFFFD");
}

TEST(Utf8, SanitizeGivesOneReplacementPerIllFormedSequence) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"", ""},
      {"Datei M\xFCller.txt", "Datei M" + r + "ller.txt"},  // Latin-1
      {"a\x80\x80z", "a" + r + r + "z"},                    // lone continuation bytes
      {"\xE2\x82z", r + "z"},                                // a cut sequence is one
      {"\xF0\x9F\x98", r},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"\xC0\xAF\xC1", r + r + r},                           // overlong leads start nothing
      {"\xE0\x80\x80", r + r + r},                           // overlong
      {"\xED\xA0\x80", r + r + r},                           // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                   // beyond U+10FFFF
      {"\xF5\xFF", r + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8Sanitize(c.in), c.out) << c.in;
    EXPECT_TRUE(Utf8Valid(Utf8Sanitize(c.in))) << c.in;
  }
}

TEST(IntegerText, StrictConversion) {
  struct Case { const char* s; bool ok; int64_t v; };
  const Case cases[] = {
      {"0", true, 0},          {"-17", true, -17},         {"+5", true, 5},
      {"  42", true, 42},      {"$FF", true, 255},         {"0x10", true, 16},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483648LL},
      {"2147483648", false, 0}, {"42 ", false, 0},        {"", false, 0},
      {" ", false, 0},         {"abc", false, 0},          {"1.5", false, 0},
      {"1,000", false, 0},     {"-", false, 0},            {"$", false, 0},
      // Hex after "$", "x" or "0x", in the full 32 bits; a sign goes before it.
      {"x10", true, 16},       {"X1f", true, 31},          {"0X1F", true, 31},
      {"-x1", true, -1},       {"+$7FFFFFFF", true, 2147483647},
      {"$FFFFFFFF", true, -1}, {"-$80000000", true, -2147483648LL}, {"-0x80000000", true, -2147483648LL},
      {"$100000000", false, 0}, {"x", false, 0},          {"0x", false, 0},
      {"$-1", false, 0},       {"x 1", false, 0},          {"0x1g", false, 0},
      {"-2147483649", false, 0}, {"99999999999", false, 0},
      // A negative hex text stops at the least value, as decimal text does.
      {"-$80000001", false, 0}, {"-$FFFFFFFF", false, 0},  {"-0x80000001", false, 0},
      {"-$7FFFFFFF", true, -2147483647}, {"-$0", true, 0},
  };
  for (const Case& c : cases) {
    int v = -999;
    EXPECT_EQ(TryStrToInt(c.s, v), c.ok) << "'" << c.s << "'";
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.s;
    }
  }
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  const Case cases64[] = {
      {"-9223372036854775808", true, kMin}, {"9223372036854775808", false, 0},
      {"-$8000000000000000", true, kMin},   {"x7FFFFFFFFFFFFFFF", true, kMax},
      {"$10000000000000000", false, 0},     {"$FFFFFFFFFFFFFFFF", true, -1},
      {"-$8000000000000001", false, 0},     {"-$FFFFFFFFFFFFFFFF", false, 0},
      {"-$7FFFFFFFFFFFFFFF", true, -kMax},  {"-$80000001", true, -2147483649LL},
  };
  for (const Case& c : cases64) {
    int64_t big = -999;
    EXPECT_EQ(TryStrToInt64(c.s, big), c.ok) << "'" << c.s << "'";
    if (c.ok) {
      EXPECT_EQ(big, c.v) << c.s;
    }
  }
  EXPECT_THROW(StrToInt("$100000000"), EConvertError);
  EXPECT_THROW(StrToInt("-$80000001"), EConvertError);
  EXPECT_THROW(StrToInt64("-$8000000000000001"), EConvertError);
  EXPECT_EQ(StrToIntDef("x", 7), 7);
}

TEST(IntegerText, ErrorsNameTheText) {
  try {
    StrToInt("12 ");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12 ' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt(""), EConvertError);
  EXPECT_THROW(StrToInt64("9x"), EConvertError);
  EXPECT_EQ(IntToStr(-5), "-5");
  EXPECT_EQ(IntToStr(int64_t{1} << 40), "1099511627776");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0x12345, 2), "12345");
}

TEST(IntegerText, HexOfANegativeValueHasTheWidthOfItsType) {
  EXPECT_EQ(IntToHex(-1, 8), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int32_t{-16777201}, 8), "FF00000F");  // a system colour
  EXPECT_EQ(IntToHex(int64_t{-1}, 8), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(std::numeric_limits<int32_t>::min(), 1), "80000000");
  EXPECT_EQ(IntToHex(int16_t{-2}, 2), "FFFE");
  EXPECT_EQ(IntToHex(0, 0), "0");
  EXPECT_EQ(IntToHex(uint64_t{0xABCDEF0123456789}, 4), "ABCDEF0123456789");
}

TEST(FloatText, FifteenDigitsShortestForm) {
  const TFormatSettings fs = DmySettings();
  struct Case { double v; const char* want; };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {1e-5, "1E-5"},
      {0.0001, "0.0001"},
      {1.5e-7, "1.5E-7"},
      {123456789012345678.0, "1.23456789012346E17"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {-0.0, "0"},
      {0.0, "0"},
      {3.0, "3"},
      {-42.0, "-42"},
      {-1.25, "-1.25"},
      {0.1 + 0.2, "0.3"},
      {100.0, "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.v, fs), c.want) << c.want;
  EXPECT_EQ(FloatToStr(1.5, GermanSettings()), "1,5");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity(), fs), "INF");
}

// The digits of v rounded to 15 significant digits, as printf rounds them.
static std::string PrintfDigits(double v, int& exponent) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  std::string digits;
  const char* e = std::strchr(buf, 'e');
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') digits += *p;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  exponent = std::atoi(e + 1) + 1;
  return digits;
}

TEST(FloatText, FifteenDigitsOfAnyDouble) {
  std::mt19937_64 bits(20261216);
  std::mt19937_64 small(7);
  for (int i = 0; i < 200000; ++i) {
    double v;
    if (i % 2 == 0) {
      const uint64_t b = bits();
      std::memcpy(&v, &b, sizeof v);
      if (!std::isfinite(v) || v == 0) continue;
    } else {  // short decimals and their neighbours, where the shortest form is short
      v = static_cast<double>(static_cast<int64_t>(small() % 2000000) - 1000000) / 1000.0;
      if (i % 4 == 1) v = std::nextafter(v, 1e300);
      if (v == 0) continue;
    }
    int exponent = 0;
    const std::string want = PrintfDigits(v, exponent);
    const floattext::Digits d = floattext::Decompose(v, 15);
    ASSERT_EQ(d.Text, want) << v;
    ASSERT_EQ(d.Exponent, exponent) << v;
    ASSERT_EQ(d.Negative, v < 0) << v;
  }
}

// Doubles whose digits past the 15th lie near a half: rounding them needs the
// double itself, not its shortest form.
TEST(FloatText, FifteenDigitsNearTheRoundingMidpoint) {
  std::mt19937_64 gen(15);
  for (int i = 0; i < 100000; ++i) {
    const double base = static_cast<double>(gen() % 900000000000000ull + 100000000000000ull);
    double v = (base + 0.5 + static_cast<double>(static_cast<int>(gen() % 25) - 12) / 100) *
               std::pow(10.0, static_cast<int>(gen() % 40) - 20);
    if (i % 3 == 1) v = std::nextafter(v, 0.0);
    if (i % 3 == 2) v = std::nextafter(v, 1e300);
    int exponent = 0;
    const std::string want = PrintfDigits(v, exponent);
    const floattext::Digits d = floattext::Decompose(v, 15);
    ASSERT_EQ(d.Text, want) << v;
    ASSERT_EQ(d.Exponent, exponent) << v;
  }
}

// A plain decimal of at most 15 digits gives the text of the double it reads as.
TEST(FloatText, PlainDecimalTextAsTheDoubleItReadsAs) {
  const TFormatSettings fs = GermanSettings();
  for (const char* text : {"0", "-0", "1", "-1.5", "0.1", "0.0001", "0.00001", "007.50", "5.", ".5", "124.875",
                           "123456789012345", "100000000000000000000", "999999999999999", "0.000123456789012345",
                           "-12345.6789"}) {
    std::string out = "old";
    ASSERT_TRUE(PlainDecimalToFloatStrTo(out, text, fs)) << text;
    EXPECT_EQ(out, FloatToStr(std::strtod(text, nullptr), fs)) << text;
  }
  for (const char* text : {"", ".", "-", "+1", "1e5", "1.2.3", " 1", "1234567890123456", "0.30000000000000004", "nan",
                           "inf", "12a"}) {
    std::string out = "old";
    EXPECT_FALSE(PlainDecimalToFloatStrTo(out, text, fs)) << text;
    EXPECT_EQ(out, "old");
  }
}

// Texts of 16 and 17 digits (a double written in full, as the database writes
// it): either the text of the double they read as, or false (near the rounding
// midpoint of the 15th digit). Values just around powers of ten are among them.
TEST(FloatText, FullDecimalTextAsTheDoubleItReadsAs) {
  const TFormatSettings fs = GermanSettings();
  std::mt19937_64 gen(1617);
  std::vector<std::string> texts = {"0.30000000000000004", "1234567890123456", "-1234567890123456.5",
                                    "0.33333333333333331", "999999999999999.96", "9.9999999999999999",
                                    "1.0000000000000002", "100000000000000.03", "0.12345678901234550",
                                    "0.123456789012345499", "5e-324", "1.7976931348623157e308"};
  auto add = [&](double v) {
    char buf[400];
    // The shortest text in plain form, and 16 and 17 digits in plain form.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    texts.emplace_back(buf, r.ptr);
    for (int digits : {16, 17}) {
      const int decimals = std::max(0, digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
      r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
      texts.emplace_back(buf, r.ptr);
    }
  };
  for (int i = 0; i < 30000; ++i) {
    const int scale = static_cast<int>(gen() % 40) - 20;
    // Any digits; digits near the midpoint of the 15th; just around a power of ten.
    add((static_cast<double>(gen() % 9000000000000000000ull) / 1e18 + 1) * std::pow(10.0, scale));
    const double base = static_cast<double>(gen() % 900000000000000ull + 100000000000000ull);
    add((base + 0.5 + static_cast<double>(static_cast<int>(gen() % 25) - 12) / 100) * std::pow(10.0, scale - 14));
    double power = std::pow(10.0, scale);
    for (int k = static_cast<int>(gen() % 40); k > 0; --k) power = std::nextafter(power, gen() % 2 ? 0.0 : 1e300);
    add(i % 2 ? -power : power);
  }
  int fast = 0;
  for (const std::string& text : texts) {
    std::string out = "old";
    if (DecimalToFloatStrTo(out, text, fs)) {
      ++fast;
      ASSERT_EQ(out, FloatToStr(std::strtod(text.c_str(), nullptr), fs)) << text;
    } else {
      ASSERT_EQ(out, "old") << text;
    }
  }
  EXPECT_GT(fast, static_cast<int>(texts.size()) / 3);  // most texts away from a midpoint take it
  for (const char* text : {"0.12345678901234550", "-2.3456789012345462", "1e5", "12345678901234567891", ""}) {
    std::string out = "old";
    EXPECT_FALSE(DecimalToFloatStrTo(out, text, fs)) << text;
  }
}

TEST(FloatText, StrictReadWithTheSettingsSeparator) {
  const TFormatSettings fs = DmySettings();
  struct Case { const char* s; bool ok; double v; };
  const Case cases[] = {
      {"1.5", true, 1.5},  {"-0.25", true, -0.25}, {"1E3", true, 1000}, {"2.5e-2", true, 0.025},
      {" 7 ", true, 7},    {".5", true, 0.5},      {"5.", true, 5},     {"", false, 0},
      {"1,5", false, 0},   {"1.5x", false, 0},     {"1e", false, 0},    {".", false, 0},
      {"1e999", false, 0}, {"1 000", false, 0},
      // Exponents out of range are refused, whatever digit count they overflow.
      {"1e99999999999999999999", false, 0}, {"1e-99999999999999999999", false, 0},
      {"0e99999999999999999999", false, 0}, {"1e2147483648", false, 0}, {"1000e306", false, 0},
      {"1e-400", true, 0},  // underflow reads as zero
      {"22e-323", true, 2.2e-322},  // a subnormal value reads as itself
      {"0.001e309", true, 1e306}, {"0.0001e-2147483647", true, 0}, {"0e2147483647", true, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(TryStrToFloat(c.s, v, fs), c.ok) << "'" << c.s << "'";
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.v) << c.s;
    }
  }
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("1,5", v, GermanSettings()));
  EXPECT_DOUBLE_EQ(v, 1.5);
  EXPECT_FALSE(TryStrToFloat("1.5", v, GermanSettings()));
  try {
    StrToFloat("abc", fs);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
  EXPECT_DOUBLE_EQ(StrToFloatDef("x", 2.5, fs), 2.5);
}

// A number text for a server: its state, its significant digits and its text
// with "." (read here with "," as the decimal separator).
TEST(FloatText, NumberTextForAServer) {
  const TFormatSettings fs = GermanSettings();
  using S = TNumberText;
  struct Case { const char* s; S::TState state; int digits; const char* dotted; double v; };
  const Case cases[] = {
      {"12,5", S::Number, 3, "12.5", 12.5},
      {" -0012,500 ", S::Number, 3, "-0012.500", -12.5},
      {"123456789012345", S::Number, 15, "123456789012345", 123456789012345.0},
      {"12345678901234567", S::Number, 17, "12345678901234567", 12345678901234568.0},
      {"9007199254740993", S::Number, 16, "9007199254740993", 9007199254740992.0},
      {"-0,000000000000000000012345678901234567", S::Number, 17, "-0.000000000000000000012345678901234567",
       -1.2345678901234567e-20},
      {"100000000000000000000", S::Number, 1, "100000000000000000000", 1e20},  // zeros that end it: no digits
      {"1,00000000000000000000001", S::Number, 24, "1.00000000000000000000001", 1},
      {"0", S::Number, 0, "0", 0},  {"-0,000e5", S::Number, 0, "-0.000e5", 0}, {"0e99999", S::Number, 0, "0e99999", 0},
      {"22e-323", S::Number, 2, "22e-323", 2.2e-322},  // a subnormal value is a value
      {"+1E3", S::Number, 1, "+1E3", 1000},
      // Beyond a double: overflow, and non-zero digits that read as zero.
      {"1e999", S::OutOfRange, 1, "", 0},  {"-1e999", S::OutOfRange, 1, "", 0}, {"1e400", S::OutOfRange, 1, "", 0},
      {"1e-400", S::OutOfRange, 1, "", 0}, {"-1e-999", S::OutOfRange, 1, "", 0},
      {"1e99999999999999999999", S::OutOfRange, 1, "", 0}, {"0e99999999999999999999", S::OutOfRange, 0, "", 0},
      // No number in form.
      {"", S::NotANumber, 0, "", 0},   {"abc", S::NotANumber, 0, "", 0},  {"12.5", S::NotANumber, 0, "", 0},
      {"1,2,3", S::NotANumber, 0, "", 0}, {"1e", S::NotANumber, 0, "", 0}, {"1e+", S::NotANumber, 0, "", 0},
      {",", S::NotANumber, 0, "", 0},  {"1e999x", S::NotANumber, 0, "", 0}, {"1;drop table t", S::NotANumber, 0, "", 0},
  };
  for (const Case& c : cases) {
    const TNumberText n = ReadNumberText(c.s, fs);
    EXPECT_EQ(n.State, c.state) << "'" << c.s << "'";
    if (c.state == S::NotANumber) continue;
    EXPECT_EQ(n.Digits, c.digits) << c.s;
    EXPECT_EQ(n.FitsFloat(), c.digits <= 15) << c.s;
    if (c.state != S::Number) continue;
    EXPECT_EQ(n.Dotted, c.dotted) << c.s;
    EXPECT_EQ(n.Value, c.v) << c.s;
  }
  // With "." as the separator, "," is no number.
  EXPECT_EQ(ReadNumberText("1,5", DmySettings()).State, S::NotANumber);
  EXPECT_EQ(ReadNumberText("1.5", DmySettings()).Dotted, "1.5");
}

TEST(FloatText, FormatFloatPictures) {
  const TFormatSettings fs = DmySettings();
  struct Case { const char* fmt; double v; const char* want; };
  const Case cases[] = {
      {"0.00", 1.005, "1.00"},       {"0.00", 2.5, "2.50"},          {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"0.###", 1.5, "1.5"},         {"0", 0.4, "0"},                {"000", 7, "007"},
      {"0.00", -0.001, "0.00"},      {"0.0;(0.0)", -2.25, "(2.3)"}, {"0;neg;zero", 0, "zero"},
      {"'x='0.0", 3, "x=3.0"},       {"0.00", 0.125, "0.13"},        {"#,##0", -1234, "-1,234"},
      // Literals between places: digits fill the places from the right, the
      // first place takes the digits that have no place of their own.
      {"(000) 000-0000", 5551234567, "(555) 123-4567"},
      {"(###) ###-####", 1234567, "() 123-4567"},
      {"00-00", 12345, "123-45"},
      {"00-00", 7, "00-07"},
      {"##-##", 7, "-7"},
      {"0 'kg'", 12, "12 kg"},
      {"0.0 \"m\" 0", 1.25, "1.2 m 5"},
      // "," anywhere before the point groups; a second "." is ignored.
      {",0.00", 129809.495, "129,809.49"},  // 129809.49499999...
      {"0,000,000", 5, "0,000,005"},
      {"#,#", 1234567, "1,234,567"},
      {"0.0.0", 1.5, "1.50"},
      {"0..##", 2.25, "2.25"},
      // No integer place: the integer digits go before the first decimal place.
      {".00", 12.5, "12.50"},
      {"#.##", 0.5, ".5"},
      {"#", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.fmt, c.v, fs), c.want) << c.fmt << " " << c.v;
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, GermanSettings()), "1.234,50");
}

// The value itself is rounded (from its 18 significant digits), halves away
// from zero; scientific notation; the general form for an empty section and
// for more than 18 integer digits.
TEST(FloatText, FormatFloatRoundsTheValueAndTakesThePlatformsForms) {
  const TFormatSettings fs = DmySettings();
  struct Case { const char* fmt; double v; const char* want; };
  const Case cases[] = {
      {"0.00", 1.005, "1.00"},     // 1.00499999999999989...
      {"0.00", 2.675, "2.67"},     // 2.67499999999999982...
      {"0.000", 1.0005, "1.000"},  // 1.00049999999999994...
      {"0.00", 0.125, "0.13"},     // a true half
      {"0", 1234567890123456.5, "1234567890123457"},  // a half at the 17th digit
      {"0.0", 123456789012345.25, "123456789012345.3"},  // a half after the 16th
      {"0.0000000000000000", 0.1, "0.1000000000000000"},
      {"0.00000000000000000000", 0.1, "0.10000000000000000600"},
      {"0", 123456789012345678.0, "123456789012345680"},  // 18 integer digits
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E+00", -1234.5, "-1.23E+03"},
      {"0.000E+00", 0.00012345, "1.234E-04"},  // 1.23449999999999992e-04
      {"0.00E-00", 1234.5, "1.23E03"},
      {"0.00e-0", 0.00012345, "1.23e-4"},
      {"00.0E+0", 1234.5, "12.3E+2"},
      {"0.0E+0000", 1e100, "1.0E+0100"},
      {"0E+0", 9.6, "1E+1"},
      {"0.00E+00", 0, "0.00E+00"},
      {"#.##E+00", 1.5, "1.5E+00"},
      {"0.00E+00", 1e20, "1.00E+20"},
      {"0.0E+00 'm'", 1234, "1.2E+03 m"},
      {"0.0E0", 1.5, "1.5E0"},  // no sign after the E: text
      {"0", 1e19, "1E19"},
      {"#,##0.00", -1.5e20, "-1.5E20"},
      {"0.00;(0.00)", -1e19, "-1E19"},
      {"", 1.5, "1.5"},
      {";0.00", 2.25, "2.25"},
      {";0.00", -2.25, "2.25"},
      {";", -2.5, "-2.5"},
      {";;'zero'", 0, "zero"},
      {";;'zero'", 0.3, "0.3"},
      {"0.00;;", 0, "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.fmt, c.v, fs), c.want) << c.fmt << " " << c.v;
}

TEST(PathHelpers, SplitAndJoin) {
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/b"), "/a/b/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/b/"), "/a/b/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/b/"), "/a/b");
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  EXPECT_EQ(ExtractFileDir("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(ExtractFileExt("/a/b/c.tar.gz"), ".gz");
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ChangeFileExt("/a/b/c.txt", ".xml"), "/a/b/c.xml");
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".xml"), "/a.b/c.xml");
}

TEST(PathHelpers, ExecutableFolderEndsWithDelimiter) {
  const std::string p = ExePath();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back(), '/');
  EXPECT_TRUE(DirectoryExists(p));
  EXPECT_TRUE(FileExists(p + "test_platform_rtl"));
}

TEST(LocaleSettings, CLocaleFormatsBecomeFormatCodes) {
  // The C locale is the same on every machine.
  const TFormatSettings fs = FormatSettingsFromLocale("C");
  EXPECT_EQ(fs.ShortDateFormat, "mm/dd/yyyy");  // the locale's "%y" shows four digits
  EXPECT_EQ(fs.LongDateFormat, "ddd mmm d yyyy");
  EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(fs.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(fs.DateSeparator, '/');
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.LongMonthNames[11], "December");
  EXPECT_EQ(fs.ShortDayNames[0], "Sun");
  EXPECT_EQ(FormatSettingsFromLocale("no_SUCH.locale").ShortDateFormat, "mm/dd/yyyy");
}

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = ::getenv(name)) saved_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace

// A two-digit year of the locale becomes four digits wherever it stands, so a
// date read back from its text is the same day; four digits stay four.
TEST(LocaleSettings, TwoDigitYearsBecomeFourDigits) {
  testsupport::TempDir dir;
  ScopedEnv locpath("LOCPATH", dir.str());
  const struct {
    const char* dFmt;
    const char* dtFmt;
    const char* shortDate;
    const char* longDate;
  } cases[] = {
      {"%m/%d/%y", "%a %b %e %H:%M:%S %y", "mm/dd/yyyy", "ddd mmm d yyyy"},
      {"%y-%m-%d", "%y-%m-%d %T", "yyyy/mm/dd", "yyyy/mm/dd"},
      {"%d.%m.%y", "%a %d %b %y %T %Z", "dd/mm/yyyy", "ddd dd mmm yyyy"},
      {"%D", "%D %r", "mm/dd/yyyy", "mm/dd/yyyy"},
      {"%C%y/%m/%d", "%C%y/%m/%d %T", "yyyy/mm/dd", "yyyy/mm/dd"},
      {"%d.%m.%Y", "%a %d %b %Y %T %Z", "dd/mm/yyyy", "ddd dd mmm yyyy"},
      {"%d/%m/%y", "%d/%m/%y yy %T", "dd/mm/yyyy", "dd/mm/yyyy\" yy\""},  // a literal "yy" stays
      // Text after the numbers would not read back: the C locale's form.
      {"%d/%m/%y yy", "%d/%m/%Y", "mm/dd/yyyy", "dd/mm/yyyy"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dFmt);
    const std::string name = "xx_Y" + std::to_string(n++);
    WriteTextFile(dir.str() + name + ".src", std::string("LC_TIME\nd_fmt \"") + c.dFmt + "\"\nd_t_fmt \"" + c.dtFmt +
                                                   "\"\nEND LC_TIME\n");
    const TProgramRun built =
        RunProgram({"localedef", "-c", "-i", dir.str() + name + ".src", dir.str() + name}, "", {}, {});
    ASSERT_TRUE(built.Started) << "localedef: " << built.StartError;
    ASSERT_TRUE(FileExists(dir.str() + name + "/LC_TIME")) << built.ErrorText;
    const TFormatSettings fs = FormatSettingsFromLocale(name);
    EXPECT_EQ(fs.ShortDateFormat, c.shortDate);
    EXPECT_EQ(fs.LongDateFormat, c.longDate);
  }
}

namespace {

// Every text of the settings is whole UTF-8 characters, every separator one
// ASCII character, and a date of each century, written with the settings,
// reads back as the same date and time through StrToDate and StrToDateTime.
void ExpectWholeCharactersAndDatesThatReadBack(const TFormatSettings& fs) {
  std::vector<std::string> texts = {fs.ShortDateFormat, fs.LongDateFormat, fs.ShortTimeFormat, fs.LongTimeFormat,
                                    fs.TimeAMString,    fs.TimePMString};
  texts.insert(texts.end(), std::begin(fs.ShortMonthNames), std::end(fs.ShortMonthNames));
  texts.insert(texts.end(), std::begin(fs.LongMonthNames), std::end(fs.LongMonthNames));
  texts.insert(texts.end(), std::begin(fs.ShortDayNames), std::end(fs.ShortDayNames));
  texts.insert(texts.end(), std::begin(fs.LongDayNames), std::end(fs.LongDayNames));
  for (const std::string& t : texts) EXPECT_TRUE(Utf8Valid(t)) << t;
  for (char sep : {fs.DateSeparator, fs.TimeSeparator, fs.DecimalSeparator, fs.ThousandSeparator})
    EXPECT_LT(static_cast<unsigned char>(sep), 0x80) << static_cast<int>(static_cast<unsigned char>(sep));
  for (int century = 0; century < 100; ++century) {
    const int year = century * 100 + 58;
    const TDateTime day = EncodeDate(year, 12, 21);
    const std::string dateText = DateToStr(day, fs);
    EXPECT_TRUE(Utf8Valid(dateText)) << dateText;
    TDateTime back = 0;
    ASSERT_TRUE(TryStrToDate(dateText, back, fs)) << "'" << dateText << "' in " << fs.ShortDateFormat;
    EXPECT_EQ(back, day) << dateText;
    const TDateTime when = EncodeDateTime(year, 12, 21, century % 2 ? 23 : 0, 4, 5, 0);
    const std::string text = DateTimeToStr(when, fs);
    EXPECT_TRUE(Utf8Valid(text)) << text;
    ASSERT_TRUE(TryStrToDateTime(text, back, fs)) << "'" << text << "' in " << fs.ShortDateFormat << " "
                                                  << fs.LongTimeFormat;
    EXPECT_EQ(back, when) << text;
  }
}

}  // namespace

// Locales whose forms the parser cannot read (text units between the numbers,
// names of months, separators of more than one byte) give the C locale's forms;
// others keep their own, a separator after the year included.
TEST(LocaleSettings, EveryLocaleGivesWholeCharactersAndDatesThatReadBack) {
  // The locales installed here, as they are.
  TProgramOptions list;
  list.CollectOutput = true;
  list.EnvUnset = {"LOCPATH"};
  const TProgramRun installed = RunProgram({"locale", "-a"}, list);
  ASSERT_TRUE(installed.Started) << SysErrorMessage(installed.StartError);
  {
    const char* was = ::getenv("LOCPATH");
    const std::optional<std::string> savedPath = was ? std::optional<std::string>(was) : std::nullopt;
    ::unsetenv("LOCPATH");
    size_t start = 0;
    while (start < installed.Output.size()) {
      size_t end = installed.Output.find('\n', start);
      if (end == std::string::npos) end = installed.Output.size();
      const std::string name = installed.Output.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      SCOPED_TRACE("installed " + name);
      ExpectWholeCharactersAndDatesThatReadBack(FormatSettingsFromLocale(name));
    }
    if (savedPath) ::setenv("LOCPATH", savedPath->c_str(), 1);
  }

  // Locales made here from their sources.
  const struct {
    const char* source;
    const char* charset;
    const char* shortDate;
    char dateSep;
  } cases[] = {
      {"en_US", "UTF-8", "mm/dd/yyyy", '/'},
      {"de_DE", "UTF-8", "dd/mm/yyyy", '.'},
      {"de_DE", "ISO-8859-1", "dd/mm/yyyy", '.'},  // its names ("März") in UTF-8 all the same
      {"ko_KR", "UTF-8", "mm/dd/yyyy", '/'},       // "%Y년 %m월 %d일"
      {"lv_LV", "UTF-8", "yyyy/mm/dd/", '.'},      // "%Y.%m.%d."
      {"ar_AE", "UTF-8", "mm/dd/yyyy", '/'},       // "%d %b, %Y": a month's name
      {"eu_ES", "UTF-8", "mm/dd/yyyy", '/'},       // "%a, %Y.eko %bren %da"
      {"hu_HU", "UTF-8", "yyyy/mm/dd", '-'},       // year first
      {"ja_JP", "UTF-8", "mm/dd/yyyy", '/'},       // "%Y年%m月%d日"
  };
  testsupport::TempDir dir;
  ScopedEnv locpath("LOCPATH", dir.str());
  for (const auto& c : cases) {
    const std::string name = std::string(c.source) + "." + c.charset;
    SCOPED_TRACE(name);
    const TProgramRun built = RunProgram({"localedef", "-i", c.source, "-f", c.charset, dir.str() + name}, "", {}, {});
    if (!built.Started || !FileExists(dir.str() + name + "/LC_TIME")) {
      const std::string why = "localedef cannot make " + name + ": " +
                              (built.Started ? built.ErrorText : SysErrorMessage(built.StartError));
      if (testsupport::inCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    const TFormatSettings fs = FormatSettingsFromLocale(name);
    EXPECT_EQ(fs.ShortDateFormat, c.shortDate);
    EXPECT_EQ(fs.DateSeparator, c.dateSep);
    EXPECT_EQ(fs.LongMonthNames[2], FormatSettingsFromLocale(std::string(c.source) + ".UTF-8").LongMonthNames[2]);
    ExpectWholeCharactersAndDatesThatReadBack(fs);
  }
}

// The environment's settings are kept between calls; a change of the
// variables that name the locale is seen at the next call.
TEST(LocaleSettings, EnvironmentLocaleFollowsItsVariables) {
  testsupport::TempDir dir;
  // A locale with only its numbers defined, built into a folder of its own.
  WriteTextFile(dir.str() + "src",
                "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n");
  const TProgramRun built =
      RunProgram({"localedef", "-c", "-i", dir.str() + "src", dir.str() + "xx_TEST"}, "", {}, {});
  ASSERT_TRUE(built.Started) << "localedef: " << built.StartError;
  ASSERT_TRUE(FileExists(dir.str() + "xx_TEST/LC_NUMERIC")) << built.ErrorText;

  const char* names[] = {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = ::getenv(n);
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
  ::setenv("LOCPATH", dir.str().c_str(), 1);
  struct Step {
    const char* lcNumeric;  // nullptr: unset
    char decimal, thousand;
  };
  const Step steps[] = {{nullptr, '.', ','}, {"xx_TEST", ',', '.'}, {"C", '.', ','}, {"xx_TEST", ',', '.'}, {nullptr, '.', ','}};
  for (const Step& st : steps) {
    if (st.lcNumeric) ::setenv("LC_NUMERIC", st.lcNumeric, 1);
    else ::unsetenv("LC_NUMERIC");
    for (int call = 0; call < 2; ++call) {
      const TFormatSettings fs = FormatSettingsFromLocale();
      EXPECT_EQ(fs.DecimalSeparator, st.decimal) << (st.lcNumeric ? st.lcNumeric : "unset") << " call " << call;
      EXPECT_EQ(fs.ThousandSeparator, st.thousand) << (st.lcNumeric ? st.lcNumeric : "unset") << " call " << call;
    }
  }
  for (const auto& [n, v] : saved) {
    if (v) ::setenv(n, v->c_str(), 1);
    else ::unsetenv(n);
  }
}
