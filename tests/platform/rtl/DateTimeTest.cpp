/*
 * Checks the SysUtils date and time routines: encoding and decoding calendar fields to TDateTime
 * serials counted in days from 1899-12-30, calendar rules, millisecond arithmetic, format codes,
 * parsing of local and ISO text, and the clock. Settings come from DmySettings so results don't
 * depend on the machine's locale, and ClockAt pins Now() for tests whose answer depends on the
 * current year. Several format tests run their cases twice, so a second call for the same format
 * string must give the same text as the first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "Clock.h"
#include "RtlTestSettings.h"
#include "SysUtils.h"

namespace {
// Fixes the clock for one test.
struct ClockAt {
  explicit ClockAt(TDateTime t) { SetClockOverride(t); }
  // Clearing the override in the destructor returns the real clock to later tests, even when an
  // assertion ends the test early.
  ~ClockAt() { SetClockOverride(std::nullopt); }
};
}  // namespace

TEST(DateEncoding, RoundTripAroundTheEpoch) {
  struct Case { int y, m, d, h, n, s, z; double serial; };  // serial NAN: not checked
  // The serials count days from 1899-12-30. For 1900-03-01 that is 2 days to the new year, plus 31
  // for January, plus 28 for February (1900 is no leap year), giving 61. The serial -1.25 is day
  // -1 with a quarter day added forward, so 06:00 on the 29th, not -2 plus 0.75.
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 30, 6, 0, 0, 0, 0.25},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},   // before the epoch the fraction still runs forward
      {1899, 12, 31, 12, 0, 0, 0, 1.5},
      {1900, 3, 1, 0, 0, 0, 0, 61.0},
      {1800, 1, 1, 23, 59, 59, 999, NAN},
      {2000, 2, 29, 13, 14, 15, 16, NAN},
      {1, 1, 1, 0, 0, 0, 1, NAN},
      {9999, 12, 31, 23, 59, 59, 999, NAN},
  };
  for (const Case& c : cases) {
    TDateTime dt = EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.z);
    if (!std::isnan(c.serial)) {
      EXPECT_DOUBLE_EQ(dt, c.serial) << c.y;
    }
    int y, m, d, h, n, s, z;
    DecodeDateTime(dt, y, m, d, h, n, s, z);
    // Comparing all seven fields as one vector shows every mismatched field in a single failure
    // message.
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{c.y, c.m, c.d, c.h, c.n, c.s, c.z}))
        << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(DateEncoding, InvalidDatesAndCalendarRules) {
  TDateTime dt;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, dt));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, dt));
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 does.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, dt));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, dt));
  // The accepted range starts at year 1, so year 0 is refused.
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, dt));
  EXPECT_THROW(EncodeDate(2024, 4, 31), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  int y, m, d;
  // A NaN serial has no date, and 1e300 lies far past year 9999, so both raise EConvertError
  // instead of producing text.
  EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), EConvertError);
  EXPECT_THROW(FormatDateTime("yyyy", 1e300), EConvertError);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(EncodeDate(2023, 2, 10)), 28);
  // DayOfWeek numbers Sunday 1 through Saturday 7; the pre-epoch case checks that negative serials
  // keep the same weekday cycle.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 7)), 1);    // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 25)), 2);  // Monday, before the epoch
}

TEST(DateArithmetic, ExactToTheMillisecondAcrossTheEpoch) {
  // a has a negative serial and lies 500 ms before midnight, so adding 700 ms crosses zero and
  // must land at 00:00:00.200.
  const TDateTime a = EncodeDateTime(1899, 12, 29, 23, 59, 59, 500);
  const TDateTime b = IncMilliSecond(a, 700);
  int y, m, d, h, n, s, z;
  DecodeDateTime(b, y, m, d, h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{1899, 12, 30, 0, 0, 0, 200}));
  EXPECT_EQ(MilliSecondsBetween(a, b), 700);
  // MilliSecondsBetween gives the distance without sign, so swapping the arguments still gives
  // 700.
  EXPECT_EQ(MilliSecondsBetween(b, a), 700);
  // One second back from midnight on 31 December falls on the day before; 28 February 2024 plus 2
  // days passes the leap day.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncSecond(EncodeDate(2024, 12, 31), -1)), "2024-12-30 23:59:59");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncDay(EncodeDate(2024, 2, 28), 2)), "2024-03-01");
  // IncMonth from 31 January clamps to the last day of February, which is 29 in 2024.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncMonth(EncodeDate(2024, 1, 31), 1)), "2024-02-29");
  // One day and one second: 86400 * 1000 + 1000 ms.
  EXPECT_EQ(MilliSecondsBetween(EncodeDate(2024, 1, 1), EncodeDateTime(2024, 1, 2, 0, 0, 1, 0)), 86401000);
}

TEST(DateFormatting, FormatCodes) {
  const TFormatSettings fs = DmySettings();
  const TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  struct Case { const char* fmt; const char* want; };
  // The cases cover padded and unpadded codes, day and month names from the settings, the context
  // rule for mm, milliseconds, quoted literals, and the named formats ddddd, dddddd, t, tt and c.
  const Case cases[] = {
      {"d/m/yy", "5/3/24"},
      {"dd/mm/yyyy", "05/03/2024"},
      {"ddd dddd", "Tue Tuesday"},
      {"mmm mmmm", "Mar March"},
      {"hh:mm", "14:07"},                 // mm right after hh is minutes
      {"h:m:s", "14:7:9"},
      {"yyyy-mm-dd hh:mm:ss", "2024-03-05 14:07:09"},
      {"mm hh", "03 14"},                 // before hh it stays the month
      {"hh:nn:ss.zzz", "14:07:09.045"},
      {"z", "45"},
      {"dd/mm/yyyy hh:nn:ss:zzzz", "05/03/2024 14:07:09:045"},
      {"h:nn am/pm", "2:07 pm"},
      {"hh:nn AM/PM", "02:07 PM"},
      {"h a/p", "2 p"},
      {"h ampm", "2 PM"},
      {"'dd' \"mm\" dd", "dd mm 05"},
      {"ddddd", "05/03/2024"},
      {"dddddd", "05 March 2024"},
      {"t | tt", "14:07 | 14:07:09"},
      {"c", "05/03/2024 14:07:09"},
  };
  // Twice: formats read before answer the same from the thread's store of them.
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.fmt, dt, fs), c.want) << c.fmt;
  // Hour 0 shows as 12 in 12-hour mode, marked am.
  EXPECT_EQ(FormatDateTime("hh am/pm", EncodeTime(0, 30, 0, 0), fs), "12 am");
}

// An am/pm code makes the hours 12-hour for the rest of the format as well as
// for the hours before it.
TEST(DateFormatting, HoursAfterAnAmPmCodeAreTwelveHour) {
  TFormatSettings fs = DmySettings();
  // The custom strings appear only for the ampm code; am/pm and a/p print their own letters in the
  // case they are written.
  fs.TimeAMString = "vm";
  fs.TimePMString = "nm";
  fs.LongTimeFormat = "hh:nn";
  struct Case { const char* fmt; int hour; const char* want; };
  // Hour 19 gives 7 pm, hour 0 gives 12 with am, and hour 12 stays 12 with pm.
  const Case cases[] = {
      {"am/pm h:nn", 19, "pm 7:08"},
      {"h:nn am/pm", 19, "7:08 pm"},
      {"AM/PM hh", 19, "PM 07"},
      {"a/p h", 0, "a 12"},
      {"ampm h", 12, "nm 12"},
      {"h am/pm h", 19, "7 pm 7"},
      {"hh 'am/pm' hh", 19, "19 am/pm 19"},  // quoted: no code
      {"am/pm t", 19, "pm 19:08"},           // a named format keeps its own clock
      {"hh:nn", 19, "19:08"},
  };
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases)
      EXPECT_EQ(FormatDateTime(c.fmt, EncodeDateTime(2024, 3, 5, c.hour, 8, 0, 0), fs), c.want) << c.fmt;
}

TEST(DateFormatting, FormatsNamedByTheSettingsAreReadEachTime) {
  TFormatSettings fs = DmySettings();
  const TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  // c joins the short date format and the long time format of fs, so the text it gives must follow
  // fs as it stands at each call.
  EXPECT_EQ(FormatDateTime("c", dt, fs), "05/03/2024 14:07:09");
  fs.ShortDateFormat = "yyyy/mm/dd";
  fs.LongTimeFormat = "hh'h'nn";
  EXPECT_EQ(FormatDateTime("c", dt, fs), "2024/03/05 14h07");
  EXPECT_EQ(FormatDateTime("ddddd t", dt, fs), "2024/03/05 " + FormatDateTime(fs.ShortTimeFormat, dt, fs));
  // Many formats in turn, more than are kept.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 40; ++i)
      EXPECT_EQ(FormatDateTime("'" + std::to_string(i) + "' yyyy", dt, fs), std::to_string(i) + " 2024");
}

TEST(DateFormatting, SeparatorsAndNamesComeFromTheSettings) {
  TFormatSettings fs = DmySettings();
  fs.DateSeparator = '-';
  fs.TimeSeparator = '.';
  // ShortMonthNames is indexed from 0, so index 2 is March.
  fs.ShortMonthNames[2] = "mrt";
  const TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  // In a format, "/" writes DateSeparator and ":" writes TimeSeparator, so the literal slashes and
  // colons come out as "-" and ".".
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", dt, fs), "05-03-2024 14.07.09");
  EXPECT_EQ(FormatDateTime("dd mmm", dt, fs), "05 mrt");
}

TEST(DateFormatting, DefaultTextLeavesOutMidnight) {
  const TFormatSettings fs = DmySettings();
  // A zero time fraction drops the time. 500 ms alone still counts as a time, though the seconds
  // format shows 00:00:00. Serial 0.5, noon on the epoch day, still shows its date.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), fs), "05/03/2024");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 0, 0, 1, 0), fs), "05/03/2024 00:00:01");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 0, 0, 0, 500), fs), "05/03/2024 00:00:00");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(1899, 12, 30, 12, 0, 0, 0), fs), "30/12/1899 12:00:00");
  EXPECT_EQ(DateToStr(EncodeDateTime(2024, 3, 5, 9, 0, 0, 0), fs), "05/03/2024");
  EXPECT_EQ(TimeToStr(EncodeTime(9, 5, 0, 0), fs), "09:05:00");
}

TEST(DateParsing, OrderAndSeparatorsFromTheSettings) {
  // Pinning the clock fixes the year to 2025 for input with no year or a two-digit year.
  ClockAt clock(EncodeDate(2025, 6, 1));
  TFormatSettings dmy = DmySettings();
  TFormatSettings mdy = DmySettings();
  mdy.ShortDateFormat = "m/d/yyyy";
  TFormatSettings ymd = DmySettings();
  ymd.ShortDateFormat = "yyyy-mm-dd";
  ymd.DateSeparator = '-';
  // A format that ends with its separator writes one after the year.
  TFormatSettings ymdDot = DmySettings();
  ymdDot.ShortDateFormat = "yyyy/mm/dd/";
  ymdDot.DateSeparator = '.';
  struct Case { const TFormatSettings* fs; const char* s; const char* want; };
  // Two-digit years take the century closest to 2025, within 50 years. So 24 becomes 2024, and 80
  // becomes 1980 because 2080 would be 55 years ahead. A four-digit 0080 is taken as written. Text
  // with no date gets day 0, shown as 1899-12-30.
  const Case cases[] = {
      {&dmy, "05/03/2024", "2024-03-05 00:00:00"},
      {&mdy, "3/5/2024", "2024-03-05 00:00:00"},
      {&ymd, "2024-03-05", "2024-03-05 00:00:00"},
      {&ymdDot, "2024.03.05.", "2024-03-05 00:00:00"},
      {&ymdDot, "2024.03.05", "2024-03-05 00:00:00"},
      {&ymdDot, "2024.03.05. 14:07:09", "2024-03-05 14:07:09"},
      {&dmy, "5/3", "2025-03-05 00:00:00"},             // the clock's year
      {&dmy, "5/3/24", "2024-03-05 00:00:00"},          // two-digit years within 50 of now
      {&dmy, "5/3/80", "1980-03-05 00:00:00"},
      {&dmy, "5/3/0080", "0080-03-05 00:00:00"},
      {&dmy, " 05/03/2024 14:07 ", "2024-03-05 14:07:00"},
      {&dmy, "05/03/2024 14:07:09", "2024-03-05 14:07:09"},
      {&dmy, "05/03/2024 14:07:09.250", "2024-03-05 14:07:09"},
      {&dmy, "05/03/2024 2:07 PM", "2024-03-05 14:07:00"},
      {&dmy, "05/03/2024 12:00 am", "2024-03-05 00:00:00"},
      {&dmy, "14:07", "1899-12-30 14:07:00"},           // time alone
      {&dmy, "28/12/1899 06:00", "1899-12-28 06:00:00"},
      // Minutes are optional, blanks may stand around the numbers and
      // separators, an am/pm may lead.
      {&dmy, "14", "1899-12-30 14:00:00"},
      {&dmy, "05/03/2024 10", "2024-03-05 10:00:00"},
      {&dmy, "05 / 03 / 2024 10 : 20 : 30", "2024-03-05 10:20:30"},
      {&dmy, "05/03/2024 PM 2:07", "2024-03-05 14:07:00"},
      {&dmy, "am 12:30", "1899-12-30 00:30:00"},
      {&dmy, "10 pm", "1899-12-30 22:00:00"},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a parse that reports success without writing dt would be caught.
    TDateTime dt = -1;
    ASSERT_TRUE(TryStrToDateTime(c.s, dt, *c.fs)) << c.s;
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt, dmy), c.want) << c.s;
  }
  // Milliseconds are parsed too; the yyyy-mm-dd hh:nn:ss comparison above only hides them.
  EXPECT_EQ(FormatDateTime("zzz", StrToDateTime("05/03/2024 14:07:09.250", dmy), dmy), "250");
}

TEST(DateParsing, BadTextRaisesConvertError) {
  const TFormatSettings fs = DmySettings();
  // Each of these is refused: no such day, the wrong separator, hour 25, trailing text, pm with a
  // 24-hour value, month 13, too many fields, a lone a or p, two am/pm markers, and a separator
  // with nothing after it.
  const char* bad[] = {"", "abc", "31/02/2024", "05-03-2024", "05/03/2024 25:00", "05/03/2024 x",
                       "05/03/2024 13:00 pm", "05/13/2024", "1/2/3/4", "05/03/2024 10:20 a",
                       "05/03/2024 10:20 p", "05/03/2024 am 10:20 pm", "14:",
                       "05/03/2024/"};  // a separator after the year only where the format writes one
  for (const char* s : bad) {
    TDateTime dt;
    EXPECT_FALSE(TryStrToDateTime(s, dt, fs)) << s;
  }
  // The message quotes the input and names what was expected. StrToDate refuses text that carries
  // a time.
  try {
    StrToDateTime("31/02/2024", fs);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'31/02/2024' is not a valid date and time");
  }
  try {
    StrToDate("05/03/2024 10:00", fs);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'05/03/2024 10:00' is not a valid date");
  }
  // 18 hours is 18/24 = 0.75 of a day.
  EXPECT_DOUBLE_EQ(StrToTime("18:00", fs), 0.75);
}

TEST(DateParsing, TimeTextAsTheSettingsWriteIt) {
  TFormatSettings fs = DmySettings();
  fs.TimeAMString = "vorm.";
  fs.TimePMString = "nachm.";
  // With "." as the time separator, an am/pm string that ends in "." must still be matched whole.
  // The English AM and PM are accepted as well, in any case.
  fs.TimeSeparator = '.';
  struct Case { const char* s; const char* want; };  // "" for an error
  // A fourth field counts milliseconds, so 5 gives .005, not half a second. Hours given with am/pm
  // must be 1 to 12, and 12 with the AM string is midnight.
  const Case cases[] = {
      {"10", "10:00:00.000"},
      {" 10 . 20 ", "10:20:00.000"},
      {"10.20 . 30 , 5", ""},  // the decimal separator is "."
      {"10.20.30.5", "10:20:30.005"},
      {"AM 10.20", "10:20:00.000"},
      {"10.20 am", "10:20:00.000"},
      {"Nachm. 1.05", "13:05:00.000"},
      {"1.05 NACHM.", "13:05:00.000"},
      {"12 vorm.", "00:00:00.000"},
      {"10.20 a", ""},
      {"10.20 p", ""},
      {"10.20 vorm", ""},
      {"vorm. 10.20 nachm.", ""},
      {"13 nachm.", ""},
      {"0 am", ""},
      {"10.", ""},
      {"10 20", ""},
  };
  for (const Case& c : cases) {
    TDateTime t = -1;
    const bool ok = TryStrToTime(c.s, t, fs);
    // TimeToIso with true writes the milliseconds even when they are .000.
    EXPECT_EQ(ok ? TimeToIso(t, true) : "", c.want) << "'" << c.s << "'";
    TDateTime dt = -1;
    // Text holding only a time must parse the same way in TryStrToDateTime and give the same
    // value, with date part 0.
    EXPECT_EQ(TryStrToDateTime(c.s, dt, fs), ok) << "'" << c.s << "'";
    if (ok) {
      EXPECT_EQ(dt, t) << c.s;
    }
  }
  try {
    // With DmySettings, a lone a is no am/pm marker, so the text is refused.
    StrToTime("10:20 a", DmySettings());
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'10:20 a' is not a valid time");
  }
}

TEST(DateParsing, RoundTripThroughTheDefaultText) {
  const TFormatSettings fs = DmySettings();
  for (TDateTime dt : {EncodeDateTime(2024, 3, 5, 14, 7, 9, 0), EncodeDate(1999, 12, 31),
                       EncodeDateTime(1850, 7, 4, 6, 30, 0, 0)})
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(dt, fs), fs), dt) << DateTimeToStr(dt, fs);
}

TEST(IsoText, ParseAndFormat) {
  struct Case { const char* s; const char* want; };
  // Fractions past milliseconds are rounded: .123456 gives .123, and .9996 rounds up a full second
  // and carries into the next day. Zero milliseconds are left out of the output.
  const Case cases[] = {
      {"2024-03-05", "2024-03-05 00:00:00"},
      {"2024-03-05 14:07:09", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09.123456", "2024-03-05 14:07:09.123"},
      {"2024-03-05 23:59:59.9996", "2024-03-06 00:00:00"},
      {"1899-12-29 06:00:00", "1899-12-29 06:00:00"},
      {"0001-01-01 00:00:00.001", "0001-01-01 00:00:00.001"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTimeToIso(IsoToDateTime(c.s)), c.want) << c.s;
  // Text with no date gives just the time fraction, and TimeToIso shows the nonzero 500 ms.
  EXPECT_EQ(TimeToIso(IsoToDateTime("14:07:09.5")), "14:07:09.500");
  EXPECT_DOUBLE_EQ(IsoToDateTime("18:00:00"), 0.75);
  // With true, milliseconds are written even when they are zero.
  EXPECT_EQ(DateTimeToIso(EncodeDate(2024, 3, 5), true), "2024-03-05 00:00:00.000");
  EXPECT_EQ(DateToIso(EncodeDateTime(2024, 3, 5, 1, 2, 3, 0)), "2024-03-05");
  // The fixed forms with a character just past "9" in each field, a year 0, a 24th hour.
  for (const char* bad : {"", "2024-3-5", "2024-02-30", "2024-03-05 14:07:60", "2024-03-05x", "25:00:00",
                          "2024-03-05 14:07:09.", "2:24-03-05", "20:4-03-05", "2024-0:-05", "2024-03-0:",
                          "2024-03-05 1::07:09", "2024-03-05 14:0::09", "2024-03-05 14:07:0:", "0000-01-01",
                          ":4:07:09", "14:07:0:", "24:00:00", "2024-03-05 24:00:00"}) {
    TDateTime dt;
    EXPECT_FALSE(TryIsoToDateTime(bad, dt)) << bad;
  }
  EXPECT_THROW(IsoToDateTime("nope"), EConvertError);
}

// What the detour through a TDateTime gives: the text or the error.
static std::string ThroughDateTime(const std::string& fmt, const std::string& iso, const TFormatSettings& fs) {
  try {
    return FormatDateTime(fmt, IsoToDateTime(iso), fs);
  } catch (const EConvertError& e) {
    return std::string("error: ") + e.what();
  }
}

static std::string Direct(const std::string& fmt, const std::string& iso, const TFormatSettings& fs) {
  // out starts as "kept" and substr(4) removes it, so the comparison fails if FormatIsoDateTimeTo
  // overwrites the string instead of appending to it.
  std::string out = "kept";
  try {
    FormatIsoDateTimeTo(out, fmt, iso, fs);
    return out.substr(4);
  } catch (const EConvertError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(IsoText, FormattedStraightFromTheTextAsThroughADateTime) {
  const TFormatSettings fs = DmySettings();
  // The fixed texts cover blanks around the value, rounding past 9999-12-31, pre-epoch fractions,
  // time-only text and invalid fields. Both paths must agree on the text and on the error message
  // alike.
  std::vector<std::string> texts = {
      "2024-03-05",          "2024-03-05 00:00:00",       " 2024-03-05T14:07:09.123456 ", "2024-03-05 23:59:59.9996",
      "9999-12-31 23:59:59.999", "9999-12-31 23:59:59.9996", "0001-01-01 00:00:00.0004",  "1899-12-30 00:00:00",
      "1899-12-29 23:59:59.5",   "1899-12-29 06:00:00",      "0001-01-01",                "14:07:09.5",
      "23:59:59.9999",       "00:00",                     "2024-02-30",                 "nope",
      "",                    "2024-03-05 24:00:00",       "14:07:09",                   "24:00:00",
      "1x:07:09",            "14:07:6/",                  "2024-13-01",                 "0000-01-01 00:00:00",
      "2024-03-0x",          "2024-03-05T14:07:09",       "2024-03-05 14:60:09",        "2024-03-05 14:07:0:"};
  // A fixed seed gives the same 20000 random texts on every run. Days stop at 28, so each one is a
  // valid date in any month.
  std::mt19937 rnd(1216);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rnd() % n); };
  for (int i = 0; i < 20000; ++i) {
    char buf[64];
    const unsigned digits = pick(8);  // 0 to 7 fraction digits
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1 + pick(9999), 1 + pick(12), 1 + pick(28),
                  pick(24), pick(60), pick(60));
    std::string t = buf;
    if (digits > 0) {
      t += '.';
      for (unsigned k = 0; k < digits; ++k) t += static_cast<char>('0' + pick(10));
    }
    texts.push_back(t);
  }
  // The empty format is included so that both paths must handle it the same way.
  for (const std::string& fmt : {std::string("c"), std::string("dddd d mmmm yy h:n:s.zzz am/pm"), std::string(),
                                 std::string("yy-mm-dd hh:nn:ss.zzz"), std::string("ddd yyyy")})
    for (const std::string& t : texts) ASSERT_EQ(Direct(fmt, t, fs), ThroughDateTime(fmt, t, fs)) << fmt << " " << t;
}

TEST(Clock, OverrideFixesNowDateAndTime) {
  const TDateTime fixed = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  {
    ClockAt clock(fixed);
    EXPECT_DOUBLE_EQ(Now(), fixed);
    EXPECT_DOUBLE_EQ(Date(), EncodeDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(Time(), EncodeTime(14, 7, 9, 45));
  }
  // Once ClockAt is out of scope, Now() reads the real clock, which lies after 2020.
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
  SetTickOverride(1000);
  EXPECT_EQ(GetTickCount64(), 1000u);
  SetTickOverride(std::nullopt);
  const uint64_t t1 = GetTickCount64();
  // With the tick override cleared, ticks come from the real clock and must advance by at least
  // the 5 ms slept.
  Sleep(5);
  EXPECT_GE(GetTickCount64() - t1, 5u);
}
