// Text and number helpers of TGeneralFunctions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ClientDataSet.h"
#include "Clock.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"

namespace {

// Fixed separators for the object and the process, whatever the machine's locale.
class TextHelpers : public ::testing::Test {
protected:
  // Default settings for the process and for the object's date format; "." and "," as separators,
  // the dummy date that strtodtz returns for "", and Millions off, which groups digits in twos
  // above the thousands.
  void SetUp() override {
    savedSettings = FormatSettings;
    FormatSettings = TFormatSettings{};
    gf.ShortDateFormat = TFormatSettings{};
    gf.LocDecimalSeparator = ".";
    gf.LocThousandSeparator = ",";
    gf.DummyDate = "01/01/1900";
    gf.Millions = false;
  }
  void TearDown() override {
    FormatSettings = savedSettings;
    // Clears the clock override that the NowString test sets, so later tests see the real time.
    SetClockOverride(std::nullopt);
  }
  TFormatSettings savedSettings;
  TGeneralFunctions gf;
};

// Fields are numbered from 1; a position of 0, a negative one or one past the end gives "", and
// two separators in a row make an empty field.
TEST_F(TextHelpers, GetNthString) {
  enum Form { Comma, Char, Text };
  struct Case { std::string src; int pos; Form form; std::string sep; std::string want; };
  const std::vector<Case> cases = {
      {"x,y", 0, Comma, "", ""},
      {"x,y", 1, Comma, "", "x"},
      {"x,y", 2, Comma, "", "y"},
      {"x,y", 3, Comma, "", ""},
      {"x,y", -1, Comma, "", ""},
      {"a,b c,,d", 2, Comma, "", "b c"},
      {"a,b c,,d", 3, Comma, "", ""},
      {"a,b c,,d", 4, Comma, "", "d"},
      {"", 1, Comma, "", ""},
      {"a::b::c", 2, Text, "::", "b"},
      {"a::b::c", 3, Text, "::", "c"},
      {"a::b::c", 3, Char, ":", "b"},
      {"a::b::c", 5, Char, ":", "c"},
      {"a::b::c", 3, Text, ":", "b"},  // one character: the character form
      {"a:::b", 2, Text, "::", ":b"},
      {"a::b", 1, Text, "", ""},
      {"1€2€3", 2, Text, "€", "2"},
      {"é;ü", 2, Char, ";", "ü"},
  };
  // Comma cases use the comma form, Char cases pass the first character of sep, and Text cases
  // pass the whole separator.
  for (const auto& c : cases) {
    std::string got;
    if (c.form == Comma) got = gf.GetNthString(c.src, c.pos);
    else if (c.form == Char) got = gf.GetNthString(c.src, c.pos, c.sep[0]);
    else got = gf.GetNthString(c.src, c.pos, c.sep);
    EXPECT_EQ(got, c.want) << c.src << " field " << c.pos << " sep '" << c.sep << "'";
  }
}

// Pad and LeftPad count characters, and a width no greater than the length leaves the text
// unchanged; a count of zero or below repeats nothing.
TEST_F(TextHelpers, PaddingAndRepeating) {
  struct Case { std::string got, want; };
  const std::vector<Case> cases = {
      {gf.Pad("abc", 2, 'x'), "abc"},
      {gf.Pad("ab", 4, '*'), "ab**"},
      {gf.Pad("é", 3, '.'), "é.."},  // counts characters, not bytes
      {gf.Pad("ab", -1, '*'), "ab"},
      {gf.LeftPad("7", 3, '0'), "007"},
      {gf.LeftPad("abc", 2, '0'), "abc"},
      {gf.LeftPad("ü", 2, ' '), " ü"},
      {gf.RepeatString("ab", 3), "ababab"},
      {gf.RepeatString("ab", 0), ""},
      {gf.RepeatString("ab", -2), ""},
      {gf.AddString("-", 4), "----"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Matches are replaced left to right without overlap and case-sensitively; "aaa" with "aa" gives
// "ba", and an empty search text leaves the input as it is.
TEST_F(TextHelpers, FindAndReplace) {
  struct Case { std::string s, find, with, want; };
  const std::vector<Case> cases = {
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"xyz", "q", "r", "xyz"},
      {"a.b.c", ".", "::", "a::b::c"},
      {"Aa", "a", "b", "Ab"},
      {"aa", "a", "aa", "aaaa"},  // never searches what it produced
      {"it's", "'", "''", "it''s"},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.FindAndReplace(c.s, c.find, c.with), c.want) << c.s;
}

// With Millions off, "123456" keeps its last three digits and groups the rest in twos, giving
// "1,23,456"; with it on, groups are threes; the sign and the decimal part are kept, and blanks
// and old separators are removed first.
TEST_F(TextHelpers, InsertCommas) {
  struct Case { std::string value; bool millions; std::string want; };
  const std::vector<Case> cases = {
      {"123", false, "123"},
      {"-123", false, "-123"},
      {"", false, ""},
      {"1234", false, "1,234"},
      {"1234", true, "1,234"},
      {"123456", false, "1,23,456"},
      {"-1234567", false, "-12,34,567"},
      {"-1234567", true, "-1,234,567"},
      {"-12345678.50", false, "-1,23,45,678.50"},
      {"-12345678.50", true, "-12,345,678.50"},
      {" 1,234,567 ", true, "1,234,567"},
      {"1234.5678", false, "1,234.5678"},
      {"123.4567", false, "123.4567"},
  };
  for (const auto& c : cases) {
    gf.Millions = c.millions;
    EXPECT_EQ(gf.InsertCommas(c.value), c.want) << c.value << " millions=" << c.millions;
  }
  // The object's own separators are used, so "." groups and "," marks the decimals.
  gf.LocThousandSeparator = ".";
  gf.LocDecimalSeparator = ",";
  gf.Millions = true;
  EXPECT_EQ(gf.InsertCommas("1.234567,5"), "1.234.567,5");
}

// RemoveExtraSpaces trims tabs, CR and LF at the ends but merges only runs of blanks inside.
TEST_F(TextHelpers, RemovingCharacters) {
  struct Case { std::string got, want; };
  const std::vector<Case> cases = {
      {gf.RemoveCommas("1,234,567.5"), "1234567.5"},
      {gf.RemoveSpecificChar('-', "a-b--c"), "abc"},
      {gf.RemoveAmpherSand("&File &Open"), "File Open"},
      {gf.RemoveSlash("01/02/2003"), "01022003"},
      {gf.RemoveSpace(" a b  c "), "abc"},
      {gf.RemoveExtraSpaces("  a   b  "), "a b"},
      {gf.RemoveExtraSpaces("\ta  b\r\n"), "a b"},
      {gf.RemoveExtraSpaces("a\t\tb"), "a\t\tb"},  // only blanks are merged
      {gf.RemoveExtraSpaces(""), ""},
      {gf.TrimToSingleSpace(" x    y z "), "x y z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // RemoveCommas removes the object's thousand separator, so with an empty separator the comma
  // stays.
  gf.LocThousandSeparator = "";
  EXPECT_EQ(gf.RemoveCommas("1,2"), "1,2");
}

TEST_F(TextHelpers, Counting) {
  EXPECT_EQ(gf.GetSeperatorCount("a;b;c", ';'), 2);
  EXPECT_EQ(gf.GetSeperatorCount("abc", ';'), 0);
  EXPECT_EQ(gf.CountNumberOfComma(""), 0);
  EXPECT_EQ(gf.CountNumberOfComma(",a,,"), 3);
}

// Extra decimals are cut, not rounded; a value without a point gets at least two decimals even for
// 1 or -1, while -1 drops the decimals of a value that has them.
TEST_F(TextHelpers, FormatValue) {
  struct Case { std::string value; int declen; std::string want; };
  const std::vector<Case> cases = {
      {"", 2, ""},
      {"12.5", 0, "12.5"},
      {"12.3", 2, "12.30"},
      {"12.345", 2, "12.34"},  // cut, not rounded
      {"1.5", 7, "1.500000"},  // at most five zeros are added
      {"12.345", -1, "12"},
      {"12", 3, "12.000"},
      {"12", 2, "12.00"},
      {"12", 1, "12.00"},
      {"12", -1, "12.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.FormatValue(c.value, c.declen), c.want) << c.value << " " << c.declen;
}

// Only &, double quote and apostrophe are escaped; < and > stay, and an entity already in the text
// is escaped again.
TEST_F(TextHelpers, FormatXmlString) {
  EXPECT_EQ(gf.FormatXmlString("a&b\"c'd<e>"), "a&amp;b&quot;c&apos;d<e>");
  EXPECT_EQ(gf.FormatXmlString("&amp;"), "&amp;amp;");
}

// The one-argument IsAlphaNumeric allows ASCII letters, digits and underscore after trimming; the
// two-argument form lowercases the text but not the allowed set, which is why "a" fails against
// "ABC".
TEST_F(TextHelpers, CharacterClasses) {
  struct Case { bool got, want; const char* what; };
  const std::vector<Case> cases = {
      {gf.IsAlphaNumeric("   "), true, "blanks only"},
      {gf.IsAlphaNumeric(" ab_9Z "), true, "word characters, trimmed"},
      {gf.IsAlphaNumeric("a b"), false, "inner blank"},
      {gf.IsAlphaNumeric("é"), false, "letter outside ASCII"},
      {gf.IsAlphaNumeric("ABC", "abc"), true, "lowered before the check"},
      {gf.IsAlphaNumeric("AbD", "abc"), false, "d not allowed"},
      {gf.IsAlphaNumeric("  ", "x"), true, "trims to empty"},
      {gf.IsAlphaNumeric("éa", "aé"), true, "allowed set beyond ASCII"},
      {gf.IsAlphaNumeric("a", "ABC"), false, "allowed set is case-sensitive"},
      {gf.AlphaNumericCheck("abc"), false, "no digit"},
      {gf.AlphaNumericCheck("a1"), true, "letter and digit"},
      {gf.AlphaNumericCheck("A1"), true, "lowered first"},
      {gf.AlphaNumericCheck("_1"), true, "underscore counts as letter"},
      {gf.AlphaNumericCheck("123"), false, "no letter"},
      {gf.AlphaNumericCheck("a-1"), false, "dash"},
      {gf.AlphaNumericCheck(""), false, "empty"},
      {gf.Isnumeral(""), true, "empty"},
      {gf.Isnumeral("0123456789"), true, "digits"},
      {gf.Isnumeral("12a"), false, "letter"},
      {gf.Isnumeral(" 1"), false, "blank"},
      {gf.Isnumeral("\xD9\xA1\xD9\xA2"), false, "Arabic-Indic digits"},
      {gf.Isnumeral("\xC2\xBD"), false, "one half sign"},
      {gf.Isnumeral("1\xFF"), false, "stray byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Blanks, the dash, a non-ASCII letter and "!" are removed, while letters, digits, the
  // underscore and the tab are kept.
  EXPECT_EQ(gf.ReplaceSpecialChars("a b-c_1\t\xC3\xA9!Z"), "abc_1\tZ");
}

TEST_F(TextHelpers, BooleansAsText) {
  EXPECT_EQ(gf.Bool2Str(true), "t");
  EXPECT_EQ(gf.Bool2Str(false), "f");
  // Only exactly "t" or "T" is read as true; "true" and " t" are false.
  for (const char* s : {"t", "T"}) EXPECT_TRUE(gf.Str2Bool(s)) << s;
  for (const char* s : {"true", "f", "", " t"}) EXPECT_FALSE(gf.Str2Bool(s)) << s;
}

// The answer is the text "T" or "F"; for types d and D a value made only of slashes and blanks is
// empty, while for type c it is a value.
TEST_F(TextHelpers, IsEmptyValue) {
  struct Case { std::string value, type, want; };
  const std::vector<Case> cases = {
      {"", "c", "T"},
      {"   ", "n", "T"},
      {"NULL", "c", "T"},
      {" null ", "n", "T"},
      {"0", "n", "F"},
      {"  /  /    ", "d", "T"},  // an empty masked date field
      {"/  /", "D", "T"},
      {"/  /", "c", "F"},
      {"01/01/1900", "d", "F"},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.IsEmptyValue(c.value, c.type), c.want) << "'" << c.value << "' " << c.type;
}

// Blank input gives 0, and thousand separators and a leading sign are accepted; a trailing blank
// is not trimmed and makes the conversion throw.
TEST_F(TextHelpers, TolerantConversions) {
  EXPECT_EQ(gf.strtointz(""), 0);
  EXPECT_EQ(gf.strtointz("   "), 0);
  EXPECT_EQ(gf.strtointz("1,234"), 1234);
  EXPECT_EQ(gf.strtointz("-12"), -12);
  EXPECT_DOUBLE_EQ(gf.strtofloatz(""), 0);
  EXPECT_DOUBLE_EQ(gf.strtofloatz("1,234,567.25"), 1234567.25);
  EXPECT_DOUBLE_EQ(gf.strtofloatz("-0.5"), -0.5);
  // An empty date gives the object's DummyDate, 01/01/1900.
  EXPECT_DOUBLE_EQ(gf.strtodtz(""), EncodeDate(1900, 1, 1));
  EXPECT_DOUBLE_EQ(gf.strtodtz("25/12/2020"), EncodeDate(2020, 12, 25));

  const std::vector<std::function<void()>> failing = {
      [&] { gf.strtointz("12 "); },  // not trimmed
      [&] { gf.strtointz("abc"); },
      [&] { gf.strtointz("1.5"); },
      [&] { gf.strtofloatz("1.2.3"); },
      [&] { gf.strtofloatz("x"); },
      [&] { gf.strtodtz("31/02/2020"); },
  };
  for (std::size_t i = 0; i < failing.size(); ++i) EXPECT_THROW(failing[i](), EConvertError) << "case " << i;
}

// Positive halves go up, negatives are cut toward zero, and a negative d rounds left of the point:
// 123.456 at -1 gives 120.
TEST_F(TextHelpers, RealRound) {
  struct Case { double num; int d; double want; };
  const std::vector<Case> cases = {
      {-1.26, 1, -1.2},  // negatives are cut toward zero
      {-1.5, 0, -1},
      {1.25, 1, 1.3},    // positive halves go up
      {1.24, 1, 1.2},
      {1.5, 0, 2},
      {1234, 2, 1234},
      {123.456, -1, 120},
      {0, 2, 0},
      // d decimals or fewer: the value comes back as it is.
      {5, 2, 5}, {1.5, 3, 1.5}, {0.1, 2, 0.1}, {-0.7, 1, -0.7}, {1.25, 2, 1.25}, {3, 0, 3},
      {1e-5, 5, 1e-5}, {1.5e-7, 8, 1.5e-7}, {1e20, -5, 1e20}, {2.5e15, 0, 2.5e15},
      // more decimals: rounded at d as before
      {0.126, 2, 0.13}, {1e-7, 5, 0}, {5.55, 1, 5.6},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(gf.RealRound(c.num, c.d), c.want) << c.num << " at " << c.d;
  // Unchanged means the very same number, not one a few units away.
  for (const auto& c : {Case{5, 2, 5}, Case{1.5, 3, 1.5}, Case{0.1, 2, 0.1}})
    EXPECT_EQ(gf.RealRound(c.num, c.d), c.want) << c.num << " at " << c.d;
  EXPECT_DOUBLE_EQ(gf.RealRound(2.5, 400), 2.5);  // beyond the float range: unchanged
  // Far left of the point or past the double range: a number, never NaN.
  const std::vector<Case> wide = {
      {123.456, -50, 0}, {6e49, -50, 1e50}, {1.5, INT_MIN, 0}, {1.7e308, 2, 1.7e308}, {-1.7e308, 2, -1.7e308},
  };
  for (const auto& c : wide) EXPECT_DOUBLE_EQ(gf.RealRound(c.num, c.d), c.want) << c.num << " at " << c.d;

  // Zero is read back through the object's decimal separator.
  gf.LocDecimalSeparator = ",";
  // With "," as the decimal separator, rounding zero throws EConvertError, so even zero passes
  // through the text conversion.
  EXPECT_THROW(gf.RealRound(0, 2), EConvertError);
}

// Halves go to the even neighbour, so 0.125 at 2 places gives 0.12 and 0.375 gives 0.38.
TEST_F(TextHelpers, RoundEx) {
  struct Case { double in; int places; double want; };
  const std::vector<Case> cases = {
      {2.5, 0, 2},  // halves to even
      {3.5, 0, 4},
      {-2.5, 0, -2},
      {0.125, 2, 0.12},
      {0.375, 2, 0.38},
      {1234, -2, 1200},
      {1250, -2, 1200},
      {1350, -2, 1400},
      {1e300, 2, 1e300},  // too large for a 64-bit integer: unchanged
      {1e307, 10, 1e307},  // scaled past the double range: unchanged
      {5, 400, 5},         // powers past the float range: never NaN
      {0.25, 45, 0.25},
      {5, -400, 0},
      {6e49, -50, 1e50},
      {7, INT_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(gf.RoundEx(c.in, c.places), c.want) << c.in << " at " << c.places;
  // Rounding -0.4 to 0 places gives +0, never -0.
  EXPECT_FALSE(std::signbit(gf.RoundEx(-0.4, 0)));
}

// The result is yyyymmddhhnnss, a counter of four digits, the session count padded to four digits
// and the site number padded to LenMaxSiteNo; at 250 ms and 900 ms of one second the counter goes
// 0001 and 0002, and it restarts at the next second.
TEST_F(TextHelpers, NowStringCountsWithinOneSecond) {
  gf.SesCount = 12;
  gf.SiteNo = 3;
  gf.LenMaxSiteNo = 3;
  SetClockOverride(EncodeDateTime(2024, 3, 5, 7, 8, 9, 250));
  EXPECT_EQ(gf.NowString(), "2024030507080900010012003");
  SetClockOverride(EncodeDateTime(2024, 3, 5, 7, 8, 9, 900));
  EXPECT_EQ(gf.NowString(), "2024030507080900020012003");
  SetClockOverride(EncodeDateTime(2024, 3, 5, 7, 8, 10, 0));
  EXPECT_EQ(gf.NowString(), "2024030507081000010012003");

  // Counter 9999 becomes 10000 and takes five digits; with LenMaxSiteNo 0 the site number is
  // unpadded, so the tail reads 10000, 0012 and 3.
  gf.nownum = 9999;
  gf.LenMaxSiteNo = 0;
  EXPECT_EQ(gf.NowString(), "202403050708101000000123");
}

// 143 is divisible by both 13 and 11 and takes the 13 branch; INT_MIN gives 0 as well.
TEST_F(TextHelpers, ConvertCRCNo) {
  struct Case { int total, want; };
  const std::vector<Case> cases = {
      {2600, 1300},  // 13 divides
      {2200, 1100},  // 11 divides
      {7000, 6300},  // 7 divides
      {3000, 2700},  // 3 divides
      {1000, 900},   // none divides
      {143, 0},      // 13 first; below zero becomes 0
      {0, 0},
      {INT_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.ConvertCRCNo(c.total), c.want) << c.total;
}

// The arena holds two columns filled cell by cell, giving five rows; the last has amount 7 and a
// null name.
TEST_F(TextHelpers, QueryLocate) {
  db::CellArena cells(2);
  for (const char* row : {"1", "2.5", "2.5", "4"}) {
    cells.add(row);
    cells.add(std::string("r") + row);
  }
  cells.add("7");
  cells.addNull();
  TClientDataSet q;
  q.SetData(std::make_shared<const TDataPacket>(
      std::vector<db::Column>{{"amt", db::FieldType::ftFloat}, {"name", db::FieldType::ftString, 10}},
      std::move(cells)));

  // The search starts again from the first record and stops at the first match, record 2; the
  // field name is matched regardless of case, a failed search leaves the cursor at Eof, and an
  // unknown field raises.
  q.Last();
  EXPECT_TRUE(gf.QueryLocate(&q, "AMT", 2.5));  // from the first record on
  EXPECT_EQ(q.RecNo(), 2);
  EXPECT_FALSE(gf.QueryLocate(&q, "amt", 3));
  EXPECT_TRUE(q.Eof());
  EXPECT_THROW(gf.QueryLocate(&q, "missing", 1), EDatabaseError);
}

TEST_F(TextHelpers, LocalSystemName) {
  char name[256] = {};
  // The buffer starts zeroed and one byte is held back, so the name is always NUL-terminated; the
  // method's result is compared after trimming.
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  EXPECT_EQ(gf.GetLocalSystemName(), Trim(name));
}

}  // namespace
