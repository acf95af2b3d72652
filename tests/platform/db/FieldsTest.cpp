/*
 * Tests how TField turns a single scripted cell into text and typed values, and which reads it
 * refuses. OneCell points a query at a recording driver whose script it fills. Each open() call
 * closes the query, queues a one-row, one-column result on that script and reopens, so a test can
 * try many cells in turn. FixedFormat pins the process format settings so the expected texts do
 * not depend on the machine's locale, and puts the old settings back when it is destroyed.
 */
#include "DataSet.h"

#include <gtest/gtest.h>

#include "RecordingDriver.h"
#include "SysUtils.h"

namespace {

using testsupport::DriverScript;

// Fixed settings for the test, the process ones back afterwards.
struct FixedFormat {
  // The default member initializer runs before the constructor body, so this copy holds the
  // process settings from before the changes.
  TFormatSettings saved = FormatSettings;
  FixedFormat() {
    // Starting from default settings means only the three fields below differ from a known base.
    FormatSettings = TFormatSettings();
    FormatSettings.ShortDateFormat = "dd/mm/yyyy";
    FormatSettings.LongTimeFormat = "hh:nn:ss";
    // A comma separator tells formatted text apart from the raw cell: "0.1" must come back as
    // "0,1".
    FormatSettings.DecimalSeparator = ',';
  }
  ~FixedFormat() { FormatSettings = saved; }
};

struct OneCell {
  // The script is created before drivers, because members are built in declaration order and
  // drivers is given the same script.
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers{script};
  TSQLConnection conn;
  TSQLQuery q;
  OneCell() {
    conn.DriverName = "DevartPostgreSQL";
    q.SetSQLConnection(&conn);
    q.SQL().SetText("select v");
  }
  // A nullopt cell scripts a NULL. The field is looked up as "V" although the column is named "v".
  // Callers use the returned field before the next open.
  TField& open(db::FieldType type, std::optional<std::string> cell, int size = 0, int scale = 0) {
    q.Close();
    db::Column c{"v", type, size, 0, scale};
    script->result({c}, {{std::move(cell)}});
    q.Open();
    return q.FieldByName("V");
  }
};

// A timestamp at midnight shows only the date. Floats keep 15 significant digits, for example
// "3,14159265358979", and very large or very small ones switch to E notation. BCD values drop
// trailing zeros, but an exponent cell such as "1.50E+3" is shown as stored.
TEST(Fields, TextFormsFollowTheFormatSettings) {
  FixedFormat fmt;
  OneCell t;
  using FT = db::FieldType;
  struct Case {
    FT type;
    const char* cell;
    const char* text;
  } cases[] = {
      {FT::ftDateTime, "2024-03-05 00:00:00", "05/03/2024"},
      {FT::ftDateTime, "2024-03-05 13:04:05.250", "05/03/2024 13:04:05"},
      {FT::ftDate, "2024-03-05", "05/03/2024"},
      {FT::ftTime, "07:08:09", "07:08:09"},
      {FT::ftFloat, "0.1", "0,1"},
      {FT::ftFloat, "3.14159265358979323846", "3,14159265358979"},
      {FT::ftFloat, "1e20", "1E20"},
      {FT::ftFloat, "-0.0", "0"},
      {FT::ftFloat, "007.50", "7,5"},
      {FT::ftFloat, "0.00001", "1E-5"},
      {FT::ftFloat, "100000000000000000000", "1E20"},
      {FT::ftFloat, "33333.333333333336", "33333,3333333333"},
      {FT::ftFMTBcd, "12.50", "12,5"},
      {FT::ftFMTBcd, "-3.000", "-3"},
      {FT::ftFMTBcd, "-0.00", "0"},
      {FT::ftFMTBcd, "7", "7"},
      {FT::ftFMTBcd, "1.50E+3", "1.50E+3"},
      {FT::ftFMTBcd, "1234567890123456789.25", "1234567890123456789,25"},
      {FT::ftBoolean, "t", "True"},
      {FT::ftBoolean, "f", "False"},
      {FT::ftInteger, "-42", "-42"},
      {FT::ftLargeint, "9007199254740993", "9007199254740993"},
      {FT::ftString, " a'b ", " a'b "},
  };
  for (const auto& c : cases) {
    TField& f = t.open(c.type, c.cell);
    EXPECT_EQ(f.AsString(), c.text) << c.cell;
    // A cell that reads as "0" or "False" is still not null.
    EXPECT_FALSE(f.IsNull());
  }
}

TEST(Fields, TypedReadsAndNulls) {
  FixedFormat fmt;
  OneCell t;
  using FT = db::FieldType;
  // A NULL cell gives an empty string, zero and false instead of throwing.
  TField& n = t.open(FT::ftInteger, std::nullopt);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.AsString(), "");
  EXPECT_EQ(n.AsInteger(), 0);
  EXPECT_EQ(n.AsFloat(), 0);
  EXPECT_FALSE(n.AsBoolean());

  EXPECT_EQ(t.open(FT::ftFMTBcd, "12.5").AsFloat(), 12.5);
  // Halves round to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, while 2.6 gives 3.
  for (const auto& [cell, rounded] : {std::pair{"2.5", 2}, {"3.5", 4}, {"-2.5", -2}, {"2.6", 3}})
    EXPECT_EQ(t.open(FT::ftFloat, cell).AsInteger(), rounded) << cell;
  // Days since 1899-12-30: two days to 1900-01-01, plus half a day for noon, gives 2.5.
  EXPECT_EQ(t.open(FT::ftDateTime, "1900-01-01 12:00:00").AsDateTime(), 2.5);
  EXPECT_EQ(t.open(FT::ftString, "12,5").AsFloat(), 12.5);  // text reads with the settings
  // Text is not rounded to an integer, and 9007199254740993 is outside the integer range, so both
  // reads throw.
  EXPECT_THROW(t.open(FT::ftString, "12.5").AsInteger(), EConvertError);
  EXPECT_THROW(t.open(FT::ftLargeint, "9007199254740993").AsInteger(), EConvertError);
  EXPECT_TRUE(t.open(FT::ftString, "Yes").AsBoolean());
  EXPECT_THROW(t.open(FT::ftDate, "2024-01-01").AsBoolean(), EDatabaseError);

  // A string of size 20 reports a DataSize one larger. Its DataType is the global enum, not
  // db::FieldType. Writing to it is refused.
  TField& s = t.open(FT::ftString, "abc", 20);
  EXPECT_EQ(s.Size(), 20);
  EXPECT_EQ(s.DataSize(), 21);
  EXPECT_EQ(s.DataType(), ftString);
  EXPECT_THROW(s.SetAsString("x"), EDatabaseError);
  // For a BCD field, Size reports the scale that was passed, here 2.
  EXPECT_EQ(t.open(FT::ftFMTBcd, "1.25", 0, 2).Size(), 2);
}

}  // namespace
