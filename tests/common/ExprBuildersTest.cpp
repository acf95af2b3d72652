// The expression text builders, the dynamic-filter remover, the collectors of
// used application variables and the completion of partly typed dates.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ClientDataSet.h"
#include "Clock.h"
#include "DateUtils.h"
#include "DmyFixture.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uGeneralFunctions.h"

namespace {

// Today is 14 December 2026.
struct ExprTest : DmyFixture {
  void SetUp() override {
    DmyFixture::SetUp();
    SetClockOverride(EncodeDateTime(2026, 12, 14, 10, 30, 0, 0));
  }
  void TearDown() override {
    SetClockOverride(std::nullopt);
    DmyFixture::TearDown();
  }
};

TEST_F(ExprTest, ConvertToExprForms) {
  struct Case {
    const char *name, *dtype, *op, *v, *v1, *expected;
  } cases[] = {
      {"amount", "n", "Less Than or Equal To", "100", "", "iif ((amount < 100) | (amount = 100), {T} , {F})"},
      {"amount", "n", "greater_than_or_equal_to", "7", "", "iif ((amount > 7) | (amount = 7), {T} , {F})"},
      {"amount", "c", "equal_to", "abc", "", "iif (amount = {abc} , {T} , {F})"},
      {"amount", "d", "greater than", "01/02/2026", "", "iif (amount > ctod({01/02/2026}) , {T} , {F})"},
      {"amount", "c", "not equal to", ":p1", "", "iif (amount # p1 , {T} , {F})"},
      {"amount", "n", "LESS_THAN", "3", "", "iif (amount < 3 , {T} , {F})"},
      // Character bounds are text values, like every other character value.
      {"x", "c", "between", "a", "m", "iif (((x > {a}) | (x = {a})) & ((x < {m}) | (x = {m})), {T} , {F})"},
      {"x", "n", "between", "1", "9", "iif (((x > 1) | (x = 1)) & ((x < 9) | (x = 9)), {T} , {F})"},
      {"x", "d", "between", ":p1", "01/02/2026",
       "iif (((x > p1) | (x = p1)) & ((x < ctod({01/02/2026})) | (x = ctod({01/02/2026}))), {T} , {F})"},
      {"x", "c", "isempty", "", "", "isemptyvalue (x , {c})"},
      {"x", "c", "containing", ":ab", "", "iif ({:ab} $ x , {T} , {F})"},  // the value as it stands
      {"x", "c", "like", "a", "", ""},
      {"x", "c", "less_than or_equal_to", "a", "", ""},  // blanks and underscores are not mixed
      {"x", "c", "is_empty", "", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.ConvertToExpr(c.name, c.dtype, c.op, c.v, c.v1), c.expected) << c.op;
}

TEST_F(ExprTest, GetCondStrForms) {
  struct Case {
    const char *dtype, *op, *v, *v1, *expected;
  } cases[] = {
      {"n", "less than or equal to", "5", "", "((x < 5) | (x = 5))"},
      {"n", "Greater Than Or Equal To", "5", "", "((x > 5) | (x = 5))"},
      {"c", "not equal to", "a", "", "(x # {a})"},
      {"d", "equal to", "01/02/2026", "", "(x = ctod({01/02/2026}))"},
      {"n", "less than", ":p", "", "(x < p)"},
      {"n", "greater than", "2", "", "(x > 2)"},
      {"c", "between", "a", ":hi", "(((x > {a}) | (x = {a})) & ((x < hi) | (x = hi)))"},
      {"n", "isempty", "", "", "isemptyvalue (x , {n})"},
      {"c", "containing", "ab", "", "({ab} $ x)"},
      {"n", "less_than", "5", "", ""},  // no underscore forms here
  };
  for (const Case& c : cases) EXPECT_EQ(gf.GetCondStr("x", c.dtype, c.op, c.v, c.v1), c.expected) << c.op;
}

TEST_F(ExprTest, ConvertToExprSetReadsSentences) {
  struct Case {
    const char *sentence, *expected;
  } cases[] = {
      {"qty Less Than 10", "qty -iif (qty  < {10} , {T} , {F})"},
      {"qty Equal to :p", "qty -iif (qty  = p , {T} , {F})"},
      {"qty Not Equal to 3", "qty -iif (qty  # {3} , {T} , {F})"},
      {"qty Greater Than 2", "qty -iif (qty  > {2} , {T} , {F})"},
      {"qty Less Than or Equal to 4", "qty -iif ((qty  < {4}) | (qty  = {4}), {T} , {F})"},
      {"qty Greater Than or Equal to :m", "qty -iif ((qty  > m) | (qty  = m), {T} , {F})"},
      {"name Contains ab", "-iif ({ab} $ name  , {T} , {F})"},
      {"qty Is Empty", "qty -isemptyvalue (qty  , {})"},
      {"qty Between 1,5", "qty -iif ((qty  > {1}) | (qty  = {1}) & (qty  < {5}) | (qty  = {5}), {T} , {F})"},
      {"qty Between :a,:b", "qty -iif ((qty  > a) | (qty  = a) & (qty  < b) | (qty  = b), {T} , {F})"},
      {"qty Between 7", "qty -iif ((qty  > {}) | (qty  = {}) & (qty  < {}) | (qty  = {}), {T} , {F})"},
      // A left operand with a dot (or another symbol) stays whole.
      {"t.qty Between 1,5",
       "t.qty -iif ((t.qty  > {1}) | (t.qty  = {1}) & (t.qty  < {5}) | (t.qty  = {5}), {T} , {F})"},
      {"t.qty Is Empty", "t.qty -isemptyvalue (t.qty  , {})"},
      {"a=b Equal to 1", "a=b -iif (a=b  = {1} , {T} , {F})"},
      {"qty less than 10", ""},  // the phrases are case-sensitive
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.ConvertToExprSet(c.sentence), c.expected) << c.sentence;
}

TEST_F(ExprTest, RemoveDynamicFilterCBraces) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a = 1 {DynamicFilter x} and b = 2", "a = 1  and b = 2"},
      {"{dynamicfilter a}{DYNAMICFILTER b}X{dynamicFilter}", "X"},
      {"Keep {Other} Case", "Keep {Other} Case"},
      // An unclosed placeholder is left as it stands (after the closed ones went).
      {"a {dynamicfilter x} b {dynamicfilter y", "a  b {dynamicfilter y"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.RemoveDynamicFilterCBraces(c.in), c.out) << c.in;
}

TEST_F(ExprTest, UsedVarsOfSqlParams) {
  gf.username = "maria";
  gf.AppVars = std::make_unique<TStringList>();
  gf.AppVars->Add("pid=7");
  gf.AppVars->Add("site=north");
  TClientDataSet cds;
  cds.Params().CreateParam(ftString, "PID", ptInput);
  cds.Params().CreateParam(ftString, "Username", ptInput);
  cds.Params().CreateParam(ftString, "other", ptInput);
  EXPECT_FALSE(gf.GlobalVarsInSqlParams);
  gf.GetUsedGlobalVarsInSqlParams(&cds);
  gf.GetUsedGlobalVarsInSqlParams(&cds);
  ASSERT_TRUE(gf.GlobalVarsInSqlParams);
  EXPECT_EQ(gf.GlobalVarsInSqlParams->ToVector(), (std::vector<std::string>{"PID=7", "username=maria"}));
  gf.GetUsedGlobalVarsInSqlParams(nullptr);
  gf.AppVars.reset();  // absent: only the user name
  gf.GlobalVarsInSqlParams.reset();
  gf.GetUsedGlobalVarsInSqlParams(&cds);
  EXPECT_EQ(gf.GlobalVarsInSqlParams->ToVector(), (std::vector<std::string>{"username=maria"}));
  TGeneralFunctions mobile;
  mobile.MobileWSFlag = true;
  mobile.GetUsedGlobalVarsInSqlParams(&cds);
  EXPECT_FALSE(mobile.GlobalVarsInSqlParams);
}

TEST_F(ExprTest, UsedVarsOfExpressions) {
  gf.username = "maria";
  gf.AppVars = std::make_unique<TStringList>();
  gf.AppVars->Add("Pid=7");
  gf.AppVars->Add("site=north");
  gf.AppVars->Add("novalue");
  gf.GetUsedGlobalVarsInExpr("iif (PIDX > 1 , {T} , {F})");  // a name inside a longer word counts
  gf.GetUsedGlobalVarsInExpr("pid + UserName");
  EXPECT_EQ(gf.GlobalVarsInSqlParams->ToVector(), (std::vector<std::string>{"Pid=7", "username=maria"}));
  gf.MobileWSFlag = true;
  gf.GetUsedGlobalVarsInExpr("site");
  EXPECT_EQ(gf.GlobalVarsInSqlParams->Count(), 2);
}

TEST_F(ExprTest, GetAutoFilledDate) {
  struct Case {
    const char* typed;
    int y, m, d;
  } cases[] = {
      {"5", 2026, 12, 5},
      {"5-3-26", 2026, 3, 5},     // dashes close parts; the year takes the current century
      {"31/2/2026", 2026, 2, 28},  // past the month's end: its last day
      {"31/4", 2026, 4, 30},
      {"29.2.24", 2024, 2, 29},
      {"5/13/2026", 2026, 12, 5},  // no month 13: the current one
      {"", 2026, 12, 14},
      {" 7 / 1 ", 2026, 1, 7},
      {"14/12/2026", 2026, 12, 14},  // valid dates are taken as they are
      {"5/3", 2026, 3, 5},
      {"5//2025", 2025, 12, 5},  // an empty month is today's
      {"1/2/026", 26, 2, 1},     // three digits: padded to four, not a century
  };
  for (const Case& c : cases) EXPECT_EQ(gf.GetAutoFilledDate(c.typed), EncodeDate(c.y, c.m, c.d)) << c.typed;
  for (const char* bad : {"0/5/2026", "5/0/2026", "1/1/0000", "1/1/12345"})
    EXPECT_THROW(gf.GetAutoFilledDate(bad), EConvertError) << bad;
}

TEST_F(ExprTest, GetAutoFilledDateFollowsTheObjectsFormat) {
  // Parts are read as day, month, year whatever the format's order; the format
  // gives only the part lengths. Year first: 4, 2, 2.
  gf.ShortDateFormat.ShortDateFormat = "yyyy-mm-dd";
  gf.ShortDateFormat.DateSeparator = '-';
  EXPECT_EQ(gf.GetAutoFilledDate("3-4"), EncodeDate(2026, 4, 3));
  // Every part shorter than the first format part is padded to its length.
  EXPECT_EQ(gf.GetAutoFilledDate("3-4-26"), EncodeDate(26, 4, 3));
}

TEST_F(ExprTest, SeparatorAliases) {
  EXPECT_EQ(gf.RemoveSeparator("1,234,567.5"), gf.RemoveCommas("1,234,567.5"));
  EXPECT_EQ(gf.InsertSeparator("1234567.5"), gf.InsertCommas("1234567.5"));
  EXPECT_EQ(gf.RemoveSeparator("1,234"), "1234");
}

}  // namespace
