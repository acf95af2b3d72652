/*
 * Tests TGeneralFunctions' per-database SQL helpers: date text and expressions for each database
 * kind, field type categories, date re-reading, digit budgets, table name lowercasing and item
 * quoting. DialectTest saves the process-wide FormatSettings, replaces them with fixed
 * day/month/year settings for each test, and restores them afterwards. gf gets its own copy of the
 * same settings, so the tests can show which output follows the process settings and which follows
 * gf's copy. EnvTest adds one environment variable that is put back afterwards, for the locale and
 * time zone tests.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <set>

#include "DateUtils.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"

#include "TestSupport.h"

namespace {

// The settings the service fixes: "/" dates, "dd/mm/yyyy", ":" times.
TFormatSettings ServiceSettings() {
  TFormatSettings fs = testsupport::DmySettings();
  fs.LongDateFormat = "dd/mm/yyyy hh:nn:ss";
  return fs;
}

struct DialectTest : ::testing::Test {
  // Copied when the fixture is built, before SetUp replaces the process-wide settings.
  TFormatSettings saved = FormatSettings;
  TGeneralFunctions gf{ServiceSettings()};
  const TDateTime midnight = EncodeDate(2026, 12, 14);
  const TDateTime morning = EncodeDateTime(2026, 12, 14, 10, 5, 9, 0);
  void SetUp() override { FormatSettings = ServiceSettings(); }
  void TearDown() override { FormatSettings = saved; }
};

// Kind names match exactly: "MySQL" and "" fall into the same default dd/mm/yyyy hh:nn:ss form as
// oracle. Only "ms sql" and "mysql" drop the time at midnight.
TEST_F(DialectTest, ConvertToDBDateTimePerKind) {
  const struct { const char* kind; TDateTime dt; const char* text; } cases[] = {
      {"ms sql", midnight, "12/14/2026"},
      {"ms sql", morning, "12/14/2026 10:05:09"},
      {"mysql", midnight, "2026-12-14"},
      {"mysql", morning, "2026-12-14 10:05:09"},
      {"oracle", midnight, "14/12/2026 00:00:00"},
      {"oracle", morning, "14/12/2026 10:05:09"},
      {"mariadb", morning, "14/12/2026 10:05:09"},
      {"postgre", midnight, "14/12/2026 00:00:00"},
      {"MySQL", midnight, "14/12/2026 00:00:00"},
      {"", morning, "14/12/2026 10:05:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.ConvertToDBDateTime(c.kind, c.dt), c.text) << c.kind;

  // The separator comes from the process-wide settings, not from gf's copy.
  FormatSettings.TimeSeparator = '.';  // the locale's time separator shows through
  EXPECT_EQ(gf.ConvertToDBDateTime("ms sql", morning), "12/14/2026 10.05.09");
  EXPECT_EQ(gf.ConvertToDBDateTime("mysql", morning), "2026-12-14 10.05.09");
}

// The oracle format mask keeps hh24:mi:ss even when the midnight value has no time text. The mysql
// literal uses "/" separators, unlike ConvertToDBDateTime.
TEST_F(DialectTest, ConvertDateTimeBuildsWholeExpressions) {
  const struct { const char* kind; TDateTime dt; const char* sql; } cases[] = {
      {"oracle", morning, "to_date('14/12/2026 10:05:09','dd-mm-yyyy hh24:mi:ss')"},
      {"oracle", midnight, "to_date('14/12/2026','dd-mm-yyyy hh24:mi:ss')"},
      {"ms sql", morning,
       "(CONVERT(VARCHAR(23), '14/12/2026 10:05:09', 103) + ' ' + CONVERT(VARCHAR(23),'14/12/2026 10:05:09', 108))"},
      {"mysql", morning, "'2026/12/14 10:05:09'"},
      {"access", midnight, "'14/12/2026 00:00:00'"},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.ConvertDateTime(c.kind, c.dt), c.sql) << c.kind;
  // The match is case-sensitive: only lowercase "access" gets the LCase form.
  EXPECT_EQ(gf.SQLTrimLower("access"), "LCase(Trim(");
  EXPECT_EQ(gf.SQLTrimLower("Access"), "Lower(Trim(");
  EXPECT_EQ(gf.SQLTrimLower("postgre"), "Lower(Trim(");
}

// An empty string means a type the categories do not cover, while "Unknown" is a category of its
// own.
TEST_F(DialectTest, GetDataTypeCategories) {
  const struct { TFieldType type; const char* word; } cases[] = {
      {ftString, "Character"}, {ftWideString, "Character"}, {ftInteger, "Numeric"}, {ftBytes, "Numeric"},
      {ftVarBytes, "Numeric"}, {ftFMTBcd, "Numeric"},       {ftAutoInc, "Numeric"}, {ftTimeStamp, "Date"},
      {ftTime, "Date"},        {ftWideMemo, "Text"},         {ftMemo, "Text"},       {ftBlob, "Image"},
      {ftUnknown, "Unknown"},  {ftBoolean, ""},
      // one of each row beyond the types the drivers give
      {ftFixedChar, "Character"}, {ftGraphic, "Image"}, {ftOraBlob, "Image"}, {ftFmtMemo, "Text"},
      {ftOraClob, "Text"}, {ftTypedBinary, "Unknown"}, {ftGuid, "Unknown"}, {ftADT, "Unknown"},
      {ftParadoxOle, "Unknown"}, {ftIDispatch, "Unknown"}, {ftFixedWideChar, ""}, {ftOraTimeStamp, ""},
      {ftTimeStampOffset, ""}, {ftSingle, ""}, {ftLongWord, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.GetDataType(c.type), c.word) << FieldTypeName(c.type);
  // Every type has a name of its own, so none falls into another's row.
  std::set<std::string> names;
  // Relies on the enum values running without gaps from ftUnknown to ftSingle.
  for (int t = ftUnknown; t <= ftSingle; ++t) names.insert(FieldTypeName(static_cast<TFieldType>(t)));
  EXPECT_EQ(names.size(), static_cast<size_t>(ftSingle) + 1);
  EXPECT_EQ(FieldTypeName(ftFixedChar), "FixedChar");
  EXPECT_EQ(FieldTypeName(ftSingle), "Single");
}

// Input is read in each kind's own order (mysql year first, ms sql month first, others day first)
// and written back as dd/mm/yyyy. Extra parts after the year are ignored, and a two-digit year
// stays as written, so 26 becomes 0026. Kinds outside the list, including "Oracle" in capitals,
// give an empty string even for garbage.
TEST_F(DialectTest, ToShortDateFormatRereadsTheKindsOrder) {
  const struct { const char* kind; const char* in; const char* out; } cases[] = {
      {"mysql", "2026-12-14", "14/12/2026"},   {"oracle", "14.12.2026", "14/12/2026"},
      {"oracle", "14-Dec-2026", "14/12/2026"}, {"postgre", "1/2/2026", "01/02/2026"},
      {"ms sql", "12/14/2026", "14/12/2026"},  {"oracle", "14/12/2026/9", "14/12/2026"},
      {"oracle", "14/12/26", "14/12/0026"},    {"access", "14/12/2026", ""},
      {"Oracle", "garbage", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.ToShortDateFormat(c.kind, c.in), c.out) << c.kind << " " << c.in;

  // Index 11 is the twelfth month; month words are looked up in gf's own settings.
  gf.ShortDateFormat.ShortMonthNames[11] = "Dez";
  EXPECT_EQ(gf.ToShortDateFormat("oracle", "14-Dez-2026"), "14/12/2026");
  // The output separator follows the process-wide settings, and mysql input is also accepted with
  // "." between its parts.
  FormatSettings.DateSeparator = '-';  // written under the process separators
  EXPECT_EQ(gf.ToShortDateFormat("mysql", "2026.12.14"), "14-12-2026");

  // A time part, a day that does not exist, a missing year, empty text and a non-digit each raise
  // EConvertError.
  for (const char* bad : {"14/12/2026 10:20", "14-dec-2026", "31/02/2026", "14/12", "", "x/12/2026"})
    EXPECT_THROW(gf.ToShortDateFormat("oracle", bad), EConvertError) << bad;
}

// The site number's text length plus the digits of MaxLastNo make eleven. For example 999 has 3
// characters, which leaves 8 digits, 99999999; 1000000000 has 10, which leaves one digit, 9.
// MaxConnectNo and MaxRecid do not change.
TEST_F(DialectTest, SetConnectVariablesSetsTheDigitBudget) {
  const struct { int site; int len; double last; int recid; } cases[] = {
      {999, 3, 99999999, 15},
      {5, 1, 9999999999, 15},
      {1000000000, 10, 9, 15},
  };
  for (const auto& c : cases) {
    gf.MaxSiteNo = c.site;
    gf.SetConnectVariables();
    EXPECT_EQ(gf.LenMaxSiteNo, c.len) << c.site;
    EXPECT_EQ(gf.MaxConnectNo, 9999);
    EXPECT_EQ(gf.MaxLastNo, c.last) << c.site;
    EXPECT_EQ(gf.MaxRecid, c.recid) << c.site;
  }
  gf.MaxSiteNo = -1000000000;  // eleven characters leave no digit
  EXPECT_THROW(gf.SetConnectVariables(), EConvertError);
}

TEST_F(DialectTest, CallChangeTableNametoLowercase) {
  // The first word after each keyword is lowercased, and so are other uses of that name, such as
  // "Orders.id". Line breaks outside literals become spaces, so a keyword on its own line still
  // matches. A keyword at the very end has no name after it and changes nothing. Quoted and
  // backquoted text keeps its case after the first character. "--" straight after a digit is not
  // taken as a comment.
  const struct { const char* sql; const char* keyword; const char* out; } cases[] = {
      {"SELECT * FROM Orders WHERE x=1", " from ", "SELECT * FROM orders WHERE x=1"},
      {"select * from (SELECT A from T)", " from ", "select * from (SELECT A from t)"},
      {"select * from   ", " from ", "select * from   "},
      {"select *\r\nFROM\nOrders", " from ", "select *  FROM orders"},
      {"select Orders.id from Orders", " from ", "select orders.id from orders"},
      {"select a from T1 join x on 1=1 from T2", " from ", "select a from t1 join x on 1=1 from t2"},
      {" update Stock set q=1", " update ", " update stock set q=1"},
      {"insert into Log(a) values(1)", " into ", "insert into log(a) values(1)"},
      {"drop table `My Tab`", " table ", "drop table `my Tab`"},
      {"select 1 from", " from ", "select 1 from"},
      {"", " from ", ""},
      // Literals and comments are left as they are, line breaks in them too.
      {"select ' from Orders\n' from Items", " from ", "select ' from Orders\n' from items"},
      {"select 'it''s from X' a from Y", " from ", "select 'it''s from X' a from y"},
      {"select \"a\nb\" from T", " from ", "select \"a\nb\" from t"},
      {"select a -- from Orders\nfrom Items", " from ", "select a -- from Orders\nfrom items"},
      {"select a # from Z\r\nfrom Items", " from ", "select a # from Z\r\nfrom items"},
      {"select a /* from Orders\n */ from Items", " from ", "select a /* from Orders\n */ from items"},
      {"select a from 'Orders'", " from ", "select a from 'Orders'"},
      {"select a from Orders/*X*/", " from ", "select a from orders/*X*/"},
      {"select 5--1 from Orders", " from ", "select 5--1 from orders"},
      {"select ' Orders' x from Orders", " from ", "select ' Orders' x from orders"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gf.CallChangeTableNametoLowercase(c.sql, c.keyword), c.out) << c.sql;
}

TEST_F(DialectTest, GetQuotedStrQuotesEachItem) {
  // An empty delimiter keeps the whole text as one item. Quotes inside an item are doubled, and
  // spaces around items are kept.
  const struct { const char* in; const char* delim; const char* out; } cases[] = {
      {"a,,b", ",", "'a'"},    {"it's", "", "'it''s'"}, {"", ",", ""},
      {"a;b", ";", "'a','b'"}, {"x::y", "::", "'x','y'"}, {" a , b", ",", "' a ',' b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.GetQuotedStr(c.in, c.delim), c.out) << c.in;
}

struct EnvTest : DialectTest {
  std::string name;
  std::string old;
  bool had = false;
  // One variable per test; the first value seen is put back afterwards.
  void Set(const std::string& var, const std::string& value) {
    if (name.empty()) {
      name = var;
      const char* v = std::getenv(var.c_str());
      had = v != nullptr;
      if (had) old = v;
    }
    setenv(var.c_str(), value.c_str(), 1);
    // tzset makes the C library read TZ again, so a change takes effect within the same process.
    tzset();
  }
  // The variable is put back or removed first, then the base class restores FormatSettings.
  void TearDown() override {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
    tzset();
    DialectTest::TearDown();
  }
};

TEST_F(EnvTest, ZlmGetLocaleInfoAppliesTheConfiguredSeparator) {
  // The "C" locale gives known separators, whatever the host's locale.
  Set("LC_ALL", "C");  // decimal ".", thousand ","
  gf.LocDecimalSeparator = gf.LocThousandSeparator = "?";
  gf.ZlmGetLocaleInfo();
  EXPECT_EQ(gf.LocDecimalSeparator, ".");
  EXPECT_EQ(gf.LocThousandSeparator, ",");

  // A currency separator equal to the locale's own thousand separator leaves the process-wide
  // settings as they were, so the '-' date separator survives.
  gf.CurrencySeparator = ",";  // the locale's own: only the fields change
  FormatSettings.DateSeparator = '-';
  gf.ZlmGetLocaleInfo();
  EXPECT_EQ(gf.LocThousandSeparator, ",");
  EXPECT_EQ(FormatSettings.DateSeparator, '-');

  // A "." thousand separator swaps the decimal separator to ",". The process-wide settings are
  // then rebuilt, and the date separator goes back to the locale's.
  gf.CurrencySeparator = ".";
  gf.ZlmGetLocaleInfo();
  EXPECT_EQ(gf.LocThousandSeparator, ".");
  EXPECT_EQ(gf.LocDecimalSeparator, ",");
  EXPECT_EQ(FormatSettings.ThousandSeparator, '.');
  EXPECT_EQ(FormatSettings.DecimalSeparator, ',');
  EXPECT_EQ(FormatSettings.DateSeparator, FormatSettingsFromLocale().DateSeparator);

  gf.CurrencySeparator = "'";
  gf.ZlmGetLocaleInfo();
  EXPECT_EQ(gf.LocThousandSeparator, "'");
  EXPECT_EQ(gf.LocDecimalSeparator, ".");
}

TEST_F(EnvTest, ZlmGetLocaleInfoTakesAMultiByteSeparatorAsABlank) {
  Set("LC_ALL", "C");
  // FormatSettings can hold only one char per separator, so a multi-byte separator is expected to
  // become a plain space there. gf keeps the full bytes, and formatted numbers stay valid UTF-8.
  for (const char* sep : {"\xC2\xA0", "\xE2\x80\xAF", "\xC2\xA0x"}) {  // no-break spaces, then one with more
    FormatSettings = ServiceSettings();
    gf.CurrencySeparator = sep;
    gf.ZlmGetLocaleInfo();
    EXPECT_EQ(FormatSettings.ThousandSeparator, ' ') << sep;
    EXPECT_EQ(FormatSettings.DecimalSeparator, '.') << sep;
    EXPECT_EQ(gf.LocThousandSeparator, sep);
    EXPECT_EQ(gf.LocDecimalSeparator, ".");
    const std::string text = FormatFloat("#,##0.00", 1234567.5);
    EXPECT_EQ(text, "1 234 567.50") << sep;
    EXPECT_TRUE(Utf8Valid(text)) << sep;
  }
}

TEST_F(EnvTest, TimeZoneShiftsFollowTheZoneAtThatDate) {
  // One hour east of UTC in winter and two in summer. The summer case crosses back into the
  // previous day, and the 250 ms part must survive both conversions.
  Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  const struct { TDateTime local; TDateTime utc; } cases[] = {
      {EncodeDateTime(2026, 1, 15, 12, 0, 0, 250), EncodeDateTime(2026, 1, 15, 11, 0, 0, 250)},
      {EncodeDateTime(2026, 7, 1, 0, 30, 0, 0), EncodeDateTime(2026, 6, 30, 22, 30, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToIso(gf.LocaleToGMT(c.local), true), DateTimeToIso(c.utc, true));
    EXPECT_EQ(DateTimeToIso(gf.GMTToLocale(c.utc), true), DateTimeToIso(c.local, true));
  }
  // With no offset, the conversion returns its input unchanged.
  Set("TZ", "UTC0");
  EXPECT_EQ(gf.LocaleToGMT(morning), morning);
}

TEST_F(DialectTest, GetUserFromWindowsNamesTheProcessUser) {
  const std::string user = gf.GetUserFromWindows();
  EXPECT_FALSE(user.empty());
  // At least one character other than a space.
  EXPECT_NE(user.find_first_not_of(" "), std::string::npos);
}

}  // namespace
