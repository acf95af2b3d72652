/*
 * Converts between calendar fields, TDateTime values and text. Encoding and decoding go through
 * proleptic Gregorian day counts, and arithmetic goes through one straight millisecond line.
 * Formatting compiles a format into steps and writes out the settings' nested formats in place.
 * Where every field has a fixed width it also builds a template whose digit slots are overwritten
 * for each value, and these pictures sit in a per-thread cache of sixteen. Parsing uses a small
 * blank-skipping scanner, and ISO texts are read by a fixed-position fast path with a general
 * reader behind it. ISO texts can also be formatted from their fields without a round trip through
 * a double.
 */
#include "DateUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Clock.h"
#include "SysUtils.h"

namespace {

constexpr int64_t kEpochShift = 25569;  // days from 1899-12-30 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls last and months 1 and 2 belong to the
  // previous year. Example for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Floor division by 400 for negative years, so yoe stays within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March has month index 0 and February index 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. Adding 719468 moves day 0 to March 1 of the March-based year 0, and
// the same era, yoe and doy steps run backward.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 were counted in the previous March-based year, so one is added back.
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// The day number and the milliseconds into that day, rounded to the millisecond.
void Split(TDateTime dt, int64_t& day, int64_t& ms) {
  // Values of 1e8 days or more and infinities fail this comparison and raise before the casts
  // below.
  if (!(std::fabs(dt) < 1e8)) throw EConvertError("Invalid date and time value");  // also NaN
  const double ip = std::trunc(dt);
  day = static_cast<int64_t>(ip);
  // The time is the absolute fraction, so -1.25 gives day -1 and 21600000 ms: a negative value
  // keeps its time of day as a positive fraction.
  ms = std::llround(std::fabs(dt - ip) * static_cast<double>(MSecsPerDay));
  // Rounding can reach a full day when the fraction is a hair under 1. That moves to the next day
  // number with 0 ms.
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++day;
  }
}

// Inverse of Split: the fraction is subtracted for negative days, so Join(-1, 21600000) gives back
// -1.25.
TDateTime Join(int64_t day, int64_t ms) {
  const double frac = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
}

// The same sign rule for joining a date and a time of day, used wherever the two are combined.
TDateTime Combine(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

}  // namespace

// ---- encode and decode ----

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Returns 0 for a month outside 1..12; February has 29 days in leap years.
int DaysInAMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

int DaysInMonth(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  return DaysInAMonth(y, m);
}

// Accepts years 1..9999 only. Example: 1970, 1, 1 gives day count 0, plus the shift, 25569.
bool TryEncodeDate(int year, int month, int day, TDateTime& dt) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
  dt = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochShift);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& t) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  // A fraction of a day: 12:00:00.000 is half of MSecsPerDay, so it gives 0.5.
  t = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& dt) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  dt = Combine(d, t);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime dt;
  if (!TryEncodeDate(year, month, day, dt)) throw EConvertError("Invalid argument to date encode");
  return dt;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime dt;
  if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, dt))
    throw EConvertError("Invalid argument to date encode");
  return dt;
}

// Rounds to the millisecond through Split, so a value less than half a millisecond before midnight
// decodes as 0:00:00.000 of the next day.
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
  int64_t dn, ms;
  Split(dt, dn, ms);
  CivilFromDays(dn - kEpochShift, year, month, day);
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int>(ms % 60);
  ms /= 60;
  min = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  int h, n, s, z;
  DecodeDateTime(dt, year, month, day, h, n, s, z);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  int y, m, d;
  DecodeDateTime(dt, y, m, d, hour, min, sec, msec);
}

// Returns 1 for Sunday through 7 for Saturday: day 0 gives (0 + 6) % 7 + 1 = 7.
int DayOfWeek(TDateTime dt) {
  int64_t dn, ms;
  Split(dt, dn, ms);
  // 1899-12-30 was a Saturday.
  int64_t r = (dn + 6) % 7;
  // % of a negative day number is negative, so the result is moved back into 0..6.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

int YearOf(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  return y;
}

int MonthOf(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  return m;
}

int DayOf(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  return d;
}

// Returns the day number after rounding, so a value a fraction of a millisecond before midnight
// gives the next day.
TDateTime DateOf(TDateTime dt) {
  int64_t dn, ms;
  Split(dt, dn, ms);
  return static_cast<double>(dn);
}

TDateTime TimeOf(TDateTime dt) {
  int64_t dn, ms;
  Split(dt, dn, ms);
  // Always a non-negative fraction below 1, whatever the sign of dt.
  return Join(0, ms);
}

// ---- arithmetic ----

int64_t DateTimeToMSecs(TDateTime dt) {
  // Gives one straight line: day times MSecsPerDay plus the time. For example, -1.25 maps to
  // -MSecsPerDay + 21600000, which MSecsToDateTime turns back.
  int64_t dn, ms;
  Split(dt, dn, ms);
  return dn * MSecsPerDay + ms;
}

TDateTime MSecsToDateTime(int64_t ms) {
  // Floor division, so that -1 ms gives day -1 with MSecsPerDay - 1 ms into it, and Join rebuilds
  // the signed form from that.
  int64_t day = ms / MSecsPerDay, rest = ms % MSecsPerDay;
  if (rest < 0) {
    rest += MSecsPerDay;
    --day;
  }
  return Join(day, rest);
}

// The fixed-unit Inc functions all move along the millisecond line, so a step across day 0 keeps
// Join's time-of-day rule.
TDateTime IncMilliSecond(TDateTime dt, int64_t msecs) { return MSecsToDateTime(DateTimeToMSecs(dt) + msecs); }
TDateTime IncSecond(TDateTime dt, int64_t seconds) { return IncMilliSecond(dt, seconds * 1000); }
TDateTime IncMinute(TDateTime dt, int64_t minutes) { return IncMilliSecond(dt, minutes * 60000); }
TDateTime IncHour(TDateTime dt, int64_t hours) { return IncMilliSecond(dt, hours * 3600000); }
TDateTime IncDay(TDateTime dt, int64_t days) { return IncMilliSecond(dt, days * MSecsPerDay); }

// Counts months from year 0 to carry across years, then clips the day to the target month. Day 31
// plus one month into a 29-day February gives 29. EncodeDateTime raises when the result leaves
// years 1..9999.
TDateTime IncMonth(TDateTime dt, int months) {
  int y, m, d, h, n, s, z;
  DecodeDateTime(dt, y, m, d, h, n, s, z);
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  y = static_cast<int>(total / 12);
  m = static_cast<int>(total % 12) + 1;
  if (d > DaysInAMonth(y, m)) d = DaysInAMonth(y, m);
  return EncodeDateTime(y, m, d, h, n, s, z);
}

// Absolute difference on the millisecond line; SecondsBetween and DaysBetween truncate it toward
// zero.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  int64_t d = DateTimeToMSecs(a) - DateTimeToMSecs(b);
  return d < 0 ? -d : d;
}

int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }
int64_t DaysBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / MSecsPerDay; }

// ---- the clock ----

TDateTime Now() { return ClockNow(); }
// Date and Time split a single ClockNow reading each, so a clock override set for tests applies to
// both.
TDateTime Date() { return DateOf(ClockNow()); }
TDateTime Time() { return TimeOf(ClockNow()); }

// ---- formatting ----

namespace {

// The fields of one moment as formatting reads them. Dow is 1 for Sunday through 7, or 0 when it
// has not been worked out yet.
struct Parts {
  int Year, Month, Day, Hour, Min, Sec, MSec, Dow;
};

// Text gathered in a small buffer and handed to the string in one piece.
class Sink {
public:
  // Holds up to 120 characters for out_ and appends the rest in the destructor, so out_ is
  // complete only once the Sink is gone.
  explicit Sink(std::string& out) : out_(out) {}
  ~Sink() { out_.append(buf_, n_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // Room for n (at most the buffer's size) more characters.
  char* Room(size_t n) {
    // The returned pointer is written by the caller, who then calls Advance with the count it
    // wrote.
    if (n > sizeof buf_ - n_) Flush();
    return buf_ + n_;
  }
  void Advance(size_t n) { n_ += n; }
  void Put(char c) {
    *Room(1) = c;
    ++n_;
  }
  void Put(const char* s, size_t n) {
    if (n == 1) return Put(*s);
    // A piece longer than the whole buffer goes straight to the string after the flush, which
    // keeps the order of the text.
    if (n > sizeof buf_ - n_) {
      Flush();
      if (n > sizeof buf_) {
        out_.append(s, n);
        return;
      }
    }
    std::memcpy(buf_ + n_, s, n);
    n_ += n;
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }

private:
  void Flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }
  std::string& out_;
  char buf_[120];
  size_t n_ = 0;
};

// v in decimal, zero-padded to width (a sign counts toward it).
inline void AppendNum(Sink& out, int v, int width) {
  // 32 characters hold any int with its sign and the padding capped below.
  char* p = out.Room(32);
  if (v >= 0 && v < 100 && width <= 2) {  // days, months, hours, minutes, seconds
    // Width 1 or 0 writes one digit below 10; otherwise two digits: 7 with width 2 is "07", with
    // width 1 "7".
    if (v >= 10 || width == 2) {
      p[0] = static_cast<char>('0' + v / 10);
      p[1] = static_cast<char>('0' + v % 10);
      out.Advance(2);
    } else {
      p[0] = static_cast<char>('0' + v);
      out.Advance(1);
    }
    return;
  }
  char buf[32];
  char* const end = buf + sizeof buf;
  char* q = end;
  // The magnitude is taken in unsigned arithmetic, so the most negative int negates without
  // overflow.
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    *--q = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  const int digits = static_cast<int>(end - q);
  // Example: -5 with width 3 has one digit and a sign, so one zero goes between them: "-05".
  int pad = width - digits - (v < 0 ? 1 : 0);
  if (pad > 16) pad = 16;  // widths are at most 4
  while (pad-- > 0) *--q = '0';
  if (v < 0) *--q = '-';
  std::memcpy(p, q, static_cast<size_t>(end - q));
  out.Advance(static_cast<size_t>(end - q));
}

inline char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Case is ignored for ASCII letters only; false when what runs past the end of s.
bool StartsNoCase(const std::string& s, size_t i, const char* what) {
  for (size_t k = 0; what[k]; ++k)
    if (i + k >= s.size() || Up(s[i + k]) != Up(what[k])) return false;
  return true;
}

// Whether an am/pm code follows position i (outside quotes): the hour is then 12-hour.
bool TwelveHourAhead(const std::string& fmt, size_t i) {
  // Quoted literals are skipped, so an am/pm inside quotes does not count; an unclosed quote ends
  // the search with false.
  for (; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '"' || c == '\'') {
      size_t j = fmt.find(c, i + 1);
      if (j == std::string::npos) return false;
      i = j;
    } else if (Up(c) == 'A' && (StartsNoCase(fmt, i, "am/pm") || StartsNoCase(fmt, i, "a/p") ||
                                StartsNoCase(fmt, i, "ampm"))) {
      return true;
    }
  }
  return false;
}

// A format read once into steps; formatting a value then only walks them.
enum class Step : unsigned char {
  // ShortDate, LongDate, ShortTime and LongTime name the settings' formats and are replaced by
  // their steps in Flatten; DateAndTime stays as the head of its time part.
  Text, Year, Month, MonthName, LongMonthName, Day, DayName, LongDayName, Hour, Hour12, Minute, Second, MSec,
  ShortDate, LongDate, ShortTime, LongTime, DateAndTime, AmPm, AmPmSettings, DateSep, TimeSep,
};

struct Code {
  Step step;
  int width = 0;     // digits of a number
  std::string text;  // Text: the literal; AmPm: the am text, then the pm text
};

struct Picture {
  std::string format;
  std::vector<Code> codes;
};

// Adjacent literal characters merge into one Text code, which keeps the code list short.
void AddText(std::vector<Code>& codes, const std::string& fmt, size_t at, size_t n) {
  if (codes.empty() || codes.back().step != Step::Text) codes.push_back({Step::Text, 0, {}});
  codes.back().text.append(fmt, at, n);
}

// Reads fmt from left to right. Each letter code takes its whole run of that letter, case ignored,
// and the run length picks the step and width. Other letters and characters become literal text.
void Compile(const std::string& fmt, Picture& pic) {
  pic.format = fmt;
  pic.codes.clear();
  std::vector<Code>& codes = pic.codes;
  char lastToken = 0;
  bool twelveHour = false;  // an am/pm code came before: every later hour is on the 12-hour clock
  size_t i = 0;
  const size_t n = fmt.size();
  auto count = [&](char up) {
    size_t k = i;
    while (k < n && Up(fmt[k]) == up) ++k;
    int c = static_cast<int>(k - i);
    i = k;
    return c;
  };
  auto number = [&](Step step, int width) { codes.push_back({step, width, {}}); };
  while (i < n) {
    char c = fmt[i];
    char tok = Up(c);
    if (IsLetter(c)) {
      // An m right after an h code means minutes. Only letters update lastToken, so in "hh:mm" the
      // colon keeps H and mm is minutes, while in "hh dd mm" the d comes between and mm is the
      // month.
      if (tok == 'M' && lastToken == 'H') tok = 'N';
      lastToken = tok;
    }
    switch (tok) {
      case 'Y':
        // One or two y give a two-digit year; three or more give four digits.
        number(Step::Year, count('Y') <= 2 ? 2 : 4);
        break;
      case 'M': {
        int k = count('M');
        if (k <= 2) number(Step::Month, k);
        else number(k == 3 ? Step::MonthName : Step::LongMonthName, 0);
        break;
      }
      case 'D': {
        int k = count('D');
        // Three d give the short day name, four the long day name, five the short date, and six or
        // more the long date.
        const Step named[] = {Step::DayName, Step::LongDayName, Step::ShortDate, Step::LongDate};
        if (k <= 2) number(Step::Day, k);
        else number(named[std::min(k, 6) - 3], 0);
        break;
      }
      case 'H': {
        int k = count('H');
        // The hour is on the 12-hour clock when an am/pm code came before or comes later outside
        // quotes.
        number(twelveHour || TwelveHourAhead(fmt, i) ? Step::Hour12 : Step::Hour, k >= 2 ? 2 : 1);
        break;
      }
      case 'N': {
        // Reached from an M after an H, the m run is counted; from an explicit n, the n run is
        // counted.
        int k = Up(fmt[i]) == 'M' ? count('M') : count('N');
        number(Step::Minute, k >= 2 ? 2 : 1);
        break;
      }
      case 'S':
        number(Step::Second, count('S') >= 2 ? 2 : 1);
        break;
      case 'Z':
        // One or two z write the milliseconds unpadded; three or more write three zero-padded
        // digits.
        number(Step::MSec, count('Z') >= 3 ? 3 : 1);
        break;
      case 'T':
        // A single t is the short time; tt or more is the long time.
        number(count('T') == 1 ? Step::ShortTime : Step::LongTime, 0);
        break;
      case 'C':
        count('C');
        number(Step::DateAndTime, 0);
        break;
      case 'A':
        if (StartsNoCase(fmt, i, "am/pm")) {
          // The am and pm texts keep the case they have in the format, so "AM/PM" prints upper
          // case and "am/pm" lower case; each half is two characters.
          codes.push_back({Step::AmPm, 2, fmt.substr(i, 2) + fmt.substr(i + 3, 2)});
          i += 5;
          twelveHour = true;
        } else if (StartsNoCase(fmt, i, "a/p")) {
          codes.push_back({Step::AmPm, 1, std::string{fmt[i], fmt[i + 2]}});
          i += 3;
          twelveHour = true;
        } else if (StartsNoCase(fmt, i, "ampm")) {
          number(Step::AmPmSettings, 0);
          i += 4;
          twelveHour = true;
        } else {
          // An a that starts no am/pm code is literal text.
          AddText(codes, fmt, i++, 1);
        }
        break;
      case '/':
        number(Step::DateSep, 0);
        ++i;
        break;
      case ':':
        number(Step::TimeSep, 0);
        ++i;
        break;
      case '"':
      case '\'': {
        size_t j = fmt.find(c, i + 1);
        // An unclosed quote takes the rest of the format as literal, and an empty pair of quotes
        // writes nothing.
        if (j == std::string::npos) j = n;
        if (j > i + 1) AddText(codes, fmt, i + 1, j - i - 1);
        i = j < n ? j + 1 : n;
        break;
      }
      default:
        AddText(codes, fmt, i++, 1);
        break;
    }
  }
}

// A format with the settings' formats it names written out in place, so that
// formatting a value walks one list. It holds while the settings' formats it
// names are the ones it was made from.
enum Nested : unsigned { kShortDate = 1, kLongDate = 2, kShortTime = 4, kLongTime = 8 };

// The numbers a template's places take, by index.
enum SlotValue : unsigned char { kYear, kYear2, kMonth, kDay, kHour, kHour12, kMinute, kSecond, kMSec, kSlotValues };

// A number at a fixed place of a template.
struct Slot {
  SlotValue value;
  unsigned char width;
  // Stored as unsigned short, which is why MakeTemplate gives up on texts past 60000 characters.
  unsigned short at;
};

struct FlatPicture {
  std::string format;
  unsigned names = 0;       // the Nested formats it wrote out
  std::string nested[4];    // their text then, by bit
  char dateSep = 0, timeSep = 0;  // the settings' separators then
  std::vector<Code> codes;  // Step::Text..TimeSep; a DateAndTime code heads its optional time part
  // When every code has one width (numbers of two or more digits, text,
  // separators) and at most one optional time part ends the format: the text
  // with the numbers' places, and the length without the time part.
  bool fixed = false;
  std::string text;
  size_t withoutTime = std::string::npos;
  std::vector<Slot> slots;  // by place
};

// Any bit other than the three named falls to LongTimeFormat.
const std::string& NestedFormat(const TFormatSettings& fs, unsigned bit) {
  switch (bit) {
    case kShortDate: return fs.ShortDateFormat;
    case kLongDate: return fs.LongDateFormat;
    case kShortTime: return fs.ShortTimeFormat;
    default: return fs.LongTimeFormat;
  }
}

// The index into FlatPicture::nested for one Nested bit.
int BitIndex(unsigned bit) { return bit == kShortDate ? 0 : bit == kLongDate ? 1 : bit == kShortTime ? 2 : 3; }

// A cached picture is reused only while the format, both separators and each nested format it
// wrote out are unchanged. Names and the settings' am/pm texts are read from fs at format time, so
// they need no check.
bool Holds(const FlatPicture& pic, const std::string& fmt, const TFormatSettings& fs) {
  if (pic.format != fmt || pic.dateSep != fs.DateSeparator || pic.timeSep != fs.TimeSeparator) return false;
  const unsigned names = pic.names;
  return (!(names & kShortDate) || pic.nested[0] == fs.ShortDateFormat) &&
         (!(names & kLongDate) || pic.nested[1] == fs.LongDateFormat) &&
         (!(names & kShortTime) || pic.nested[2] == fs.ShortTimeFormat) &&
         (!(names & kLongTime) || pic.nested[3] == fs.LongTimeFormat);
}

// Formats that name each other stop at the third level, as they always have.
void Flatten(const std::string& fmt, const TFormatSettings& fs, int depth, FlatPicture& pic) {
  // Depth 0 is the caller's format. A format named at depth 2 adds nothing, so a format that names
  // itself ends instead of recursing.
  if (depth > 2) return;
  Picture p;
  Compile(fmt, p);
  auto nested = [&](unsigned bit) {
    // Records the nested text the first time it is used, so Holds can tell when the settings
    // change it; the bit stays set even when depth stops the expansion.
    if (!(pic.names & bit)) {
      pic.names |= bit;
      pic.nested[BitIndex(bit)] = NestedFormat(fs, bit);
    }
    Flatten(NestedFormat(fs, bit), fs, depth + 1, pic);
  };
  for (const Code& c : p.codes) {
    switch (c.step) {
      case Step::ShortDate: nested(kShortDate); break;
      case Step::LongDate: nested(kLongDate); break;
      case Step::ShortTime: nested(kShortTime); break;
      case Step::LongTime: nested(kLongTime); break;
      case Step::DateAndTime: {
        nested(kShortDate);
        // The time part (a blank and the long time) is left out at midnight;
        // the head code's width counts the codes it covers.
        const size_t head = pic.codes.size();
        // The head is pushed after the date part, so the date always appears and only the codes
        // behind the head are skipped at midnight.
        pic.codes.push_back({Step::DateAndTime, 0, {}});
        pic.codes.push_back({Step::Text, 0, " "});
        nested(kLongTime);
        // Counts the codes pushed after the head: the blank plus the written-out long time. For
        // example, "hh:nn:ss" has five codes, so the width is 6.
        pic.codes[head].width = static_cast<int>(pic.codes.size() - head - 1);
        break;
      }
      default: pic.codes.push_back(c); break;
    }
  }
}

// Builds the fixed template, or leaves fixed false when a code has no single width (a one-digit or
// unpadded number, a name, an am/pm code). In that case FormatInto walks the codes instead.
void MakeTemplate(FlatPicture& pic) {
  pic.fixed = false;
  pic.text.clear();
  pic.slots.clear();
  pic.withoutTime = std::string::npos;
  for (size_t i = 0; i < pic.codes.size(); ++i) {
    const Code& c = pic.codes[i];
    int width = 0;
    SlotValue value = kYear;
    switch (c.step) {
      case Step::Text: pic.text += c.text; continue;
      case Step::DateSep:
        // A separator set to 0 adds nothing, the same as the code walk in FormatInto.
        if (pic.dateSep) pic.text += pic.dateSep;
        continue;
      case Step::TimeSep:
        if (pic.timeSep) pic.text += pic.timeSep;
        continue;
      case Step::DateAndTime:
        // Allows only one optional time part, and only when its codes run to the end of the list,
        // because the template drops it by length.
        if (pic.withoutTime != std::string::npos || i + static_cast<size_t>(c.width) + 1 != pic.codes.size()) return;
        pic.withoutTime = pic.text.size();
        continue;
      case Step::Year:  // 2 or 4 digits; years are 1 to 9999
        width = c.width;
        value = c.width == 2 ? kYear2 : kYear;
        break;
      case Step::Month: case Step::Day: case Step::Hour: case Step::Hour12: case Step::Minute: case Step::Second:
        // Unpadded numbers vary in length, so width 0 ends the template.
        width = c.width == 2 ? 2 : 0;
        value = c.step == Step::Month ? kMonth
                : c.step == Step::Day ? kDay
                : c.step == Step::Hour ? kHour
                : c.step == Step::Hour12 ? kHour12
                : c.step == Step::Minute ? kMinute
                : kSecond;
        break;
      case Step::MSec:
        width = c.width == 3 ? 3 : 0;
        value = kMSec;
        break;
      default: break;
    }
    if (width == 0 || pic.text.size() > 60000) return;
    // Slots are pushed in text order; FormatInto relies on this to stop at the first slot past a
    // shortened text.
    pic.slots.push_back({value, static_cast<unsigned char>(width), static_cast<unsigned short>(pic.text.size())});
    // Placeholder zeros that each value overwrites.
    pic.text.append(static_cast<size_t>(width), '0');
  }
  pic.fixed = true;
}

// Writes v (0 <= v < 10^width, width 2 to 4) in width digits.
inline void PutDigits(char* p, int v, int width) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Width 3 writes the hundreds as one digit and width 4 writes them as a pair, then the last two
  // digits follow: 123 at width 3 writes 1 and then the pair for 23.
  if (width > 2) {
    const int high = v / 100;
    v %= 100;
    if (width == 4) std::memcpy(p, kPairs + 2 * high, 2);
    else p[0] = static_cast<char>('0' + high);
    p += width - 2;
  }
  std::memcpy(p, kPairs + 2 * v, 2);
}

// The written-out steps of fmt under fs, from this thread's cache of recent ones.
const FlatPicture& FlatPictureOf(const std::string& fmt, const TFormatSettings& fs) {
  // Each thread has its own sixteen pictures, so lookups take no lock.
  constexpr size_t kCached = 16;
  thread_local std::vector<std::unique_ptr<FlatPicture>> cache;
  thread_local size_t nextVictim = 0;
  for (const auto& pic : cache)
    if (Holds(*pic, fmt, fs)) return *pic;
  FlatPicture* into;
  if (cache.size() < kCached) {
    into = cache.emplace_back(std::make_unique<FlatPicture>()).get();
  } else {
    // When the cache is full, slots are reused in turn whatever their use. A reference handed out
    // earlier from that slot then sees the new picture, so callers use the result at once.
    into = cache[nextVictim].get();
    nextVictim = (nextVictim + 1) % kCached;
    *into = FlatPicture();
  }
  into->format = fmt;
  into->dateSep = fs.DateSeparator;
  into->timeSep = fs.TimeSeparator;
  // Flatten appends to the codes of the freshly reset picture, and MakeTemplate then reads them.
  Flatten(fmt, fs, 0, *into);
  MakeTemplate(*into);
  return *into;
}

// The day of the week (1 = Sunday) of a date.
int DayOfWeekOf(int year, int month, int day) {
  // The same Saturday-based rule as DayOfWeek, worked from the date fields.
  const int64_t r = (DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochShift + 6) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r) + 1;
}

// p.Dow may be 0 when not known yet: only the names of days need it.
void FormatInto(std::string& s, const FlatPicture& pic, const Parts& p, const TFormatSettings& fs) {
  // Fast path: copy the template, then overwrite each slot's zeros with its value.
  if (pic.fixed) {
    const bool midnight = p.Hour == 0 && p.Min == 0 && p.Sec == 0 && p.MSec == 0;
    // At midnight the optional time part is left off by cutting the text at withoutTime.
    const size_t n = midnight && pic.withoutTime != std::string::npos ? pic.withoutTime : pic.text.size();
    // Hours 0 and 12 both show as 12 on the 12-hour clock, and 13 shows as 1.
    const int hour12 = p.Hour % 12 == 0 ? 12 : p.Hour % 12;
    const int values[kSlotValues] = {p.Year, p.Year % 100, p.Month, p.Day, p.Hour, hour12, p.Min, p.Sec, p.MSec};
    const size_t at = s.size();
    s.append(pic.text.data(), n);
    // Taken after the append, so the pointer is into the final buffer.
    char* out = s.data() + at;
    for (const Slot& slot : pic.slots) {
      if (slot.at >= n) break;
      PutDigits(out + slot.at, values[slot.value], slot.width);
    }
    return;
  }
  // Only the day names need it, but it is worked out once here for the whole loop.
  const int dow = p.Dow ? p.Dow : DayOfWeekOf(p.Year, p.Month, p.Day);
  const std::vector<Code>& codes = pic.codes;
  Sink out(s);
  for (size_t i = 0; i < codes.size(); ++i) {
    const Code& c = codes[i];
    switch (c.step) {
      case Step::Text: out.Put(c.text); break;
      case Step::Year: AppendNum(out, c.width == 2 ? p.Year % 100 : p.Year, c.width); break;
      case Step::Month: AppendNum(out, p.Month, c.width); break;
      case Step::MonthName: out.Put(fs.ShortMonthNames[p.Month - 1]); break;
      case Step::LongMonthName: out.Put(fs.LongMonthNames[p.Month - 1]); break;
      case Step::Day: AppendNum(out, p.Day, c.width); break;
      case Step::DayName: out.Put(fs.ShortDayNames[dow - 1]); break;
      case Step::LongDayName: out.Put(fs.LongDayNames[dow - 1]); break;
      case Step::Hour: AppendNum(out, p.Hour, c.width); break;
      case Step::Hour12: AppendNum(out, p.Hour % 12 == 0 ? 12 : p.Hour % 12, c.width); break;
      case Step::Minute: AppendNum(out, p.Min, c.width); break;
      case Step::Second: AppendNum(out, p.Sec, c.width); break;
      case Step::MSec: AppendNum(out, p.MSec, c.width); break;
      case Step::DateAndTime:
        // Skips the blank and the long time codes that the head covers.
        if (p.Hour == 0 && p.Min == 0 && p.Sec == 0 && p.MSec == 0) i += static_cast<size_t>(c.width);
        break;
      case Step::ShortDate: case Step::LongDate: case Step::ShortTime: case Step::LongTime: break;  // written out
      case Step::AmPm:
        // The first half is used before noon and the second from 12:00 on, so "am/pm" writes "pm"
        // at hour 12.
        out.Put(c.text.data() + (p.Hour >= 12 ? c.text.size() / 2 : 0), c.text.size() / 2);
        break;
      case Step::AmPmSettings: out.Put(p.Hour >= 12 ? fs.TimePMString : fs.TimeAMString); break;
      case Step::DateSep:
        // A separator set to 0 writes nothing, the same as in MakeTemplate.
        if (fs.DateSeparator) out.Put(fs.DateSeparator);
        break;
      case Step::TimeSep:
        if (fs.TimeSeparator) out.Put(fs.TimeSeparator);
        break;
    }
  }
}

// The parts of the day dn (days since 1899-12-30) at ms into it, as
// DecodeDateTime and DayOfWeek give them; PartsOfDate for a day whose date is known.
Parts PartsOfDate(int64_t dn, int64_t ms, int year, int month, int day) {
  // ms must lie within one day, from 0 to MSecsPerDay - 1.
  Parts p{};
  p.Year = year;
  p.Month = month;
  p.Day = day;
  p.MSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Sec = static_cast<int>(ms % 60);
  ms /= 60;
  p.Min = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  int64_t r = (dn + 6) % 7;  // 1899-12-30 was a Saturday
  p.Dow = static_cast<int>(r < 0 ? r + 7 : r) + 1;
  return p;
}

Parts PartsOfDay(int64_t dn, int64_t ms) {
  int y, m, d;
  CivilFromDays(dn - kEpochShift, y, m, d);
  return PartsOfDate(dn, ms, y, m, d);
}

void FormatParts(std::string& out, const std::string& fmt, const Parts& p, const TFormatSettings& fs) {
  // Years outside 1..9999 raise here, before any picture is built; the ISO path can reach year
  // 10000.
  if (p.Year < 1 || p.Year > 9999) throw EConvertError("Invalid argument to date encode");
  // An empty format means "c": the short date, then a long time that is left off at midnight.
  static const std::string kDefault = "c";
  FormatInto(out, FlatPictureOf(fmt.empty() ? kDefault : fmt, fs), p, fs);
}

}  // namespace

void FormatDateTimeTo(std::string& out, const std::string& fmt, TDateTime dt, const TFormatSettings& fs) {
  int64_t dn, ms;
  Split(dt, dn, ms);
  // Split rounds first, so the fields and the day of the week come from the same rounded
  // millisecond.
  FormatParts(out, fmt, PartsOfDay(dn, ms), fs);
}

std::string FormatDateTime(const std::string& fmt, TDateTime dt, const TFormatSettings& fs) {
  std::string out;
  FormatDateTimeTo(out, fmt, dt, fs);
  return out;
}

// The forms without settings use the global FormatSettings.
std::string FormatDateTime(const std::string& fmt, TDateTime dt) { return FormatDateTime(fmt, dt, FormatSettings); }
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("c", dt, fs); }
std::string DateTimeToStr(TDateTime dt) { return DateTimeToStr(dt, FormatSettings); }
// DateToStr uses the short date format and TimeToStr the long time format.
std::string DateToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime(fs.ShortDateFormat, dt, fs); }
std::string DateToStr(TDateTime dt) { return DateToStr(dt, FormatSettings); }
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime(fs.LongTimeFormat, dt, fs); }
std::string TimeToStr(TDateTime dt) { return TimeToStr(dt, FormatSettings); }

// ---- parsing ----

namespace {

enum class DateOrder { DMY, MDY, YMD };

// The first d, m, or y/e outside quotes sets the order of the numbers, and the order is day first
// when there is none. For example, "mm/dd/yyyy" gives MDY.
DateOrder OrderOf(const std::string& shortDateFormat) {
  for (size_t i = 0; i < shortDateFormat.size(); ++i) {
    char c = Up(shortDateFormat[i]);
    if (c == '"' || c == '\'') {
      size_t j = shortDateFormat.find(shortDateFormat[i], i + 1);
      if (j == std::string::npos) break;
      i = j;
      continue;
    }
    if (c == 'D') return DateOrder::DMY;
    if (c == 'M') return DateOrder::MDY;
    if (c == 'Y' || c == 'E') return DateOrder::YMD;
  }
  return DateOrder::DMY;
}

struct Scanner {
  const std::string& s;
  size_t pos = 0;

  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool AtEnd() {
    Blanks();
    return pos >= s.size();
  }
  // Number, Char and Word skip the blanks before what they read.
  bool Char(char c) {
    // A failed match restores the position, blanks included, so the caller can try something else.
    // A c of 0 never matches.
    const size_t start = pos;
    Blanks();
    if (c != 0 && pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    pos = start;
    return false;
  }
  // Up to 9 digits; digits tells how many were read.
  bool Number(int& v, int& digits) {
    Blanks();
    v = 0, digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // More than 9 digits fails, which keeps v within int.
      if (digits == 9) return false;
      v = v * 10 + (s[pos++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  bool Word(const std::string& w) {
    const size_t start = pos;
    Blanks();
    // An empty word never matches, so an empty am or pm setting falls through to the plain AM/PM
    // check.
    if (w.empty() || !StartsNoCase(s, pos, w.c_str())) {
      pos = start;
      return false;
    }
    pos += w.size();
    return true;
  }
};

bool EndsWithDateSeparator(const std::string& fmt) {
  const size_t last = fmt.find_last_not_of(' ');
  return last != std::string::npos && fmt[last] == '/';
}

// Two-digit years fall in the hundred years that start 50 before the current year. With a current
// year of 2000 the window is 1950..2049, so 49 reads as 2049 and 50 as 1950.
int WindowYear(int yy) {
  int current = YearOf(ClockNow());
  int century = current - 50;
  int y = yy + century / 100 * 100;
  if (y < century) y += 100;
  return y;
}

bool ScanDate(Scanner& sc, TDateTime& dt, const TFormatSettings& fs) {
  int n[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
  sc.Blanks();
  // A date needs at least two numbers joined by the date separator.
  if (!sc.Number(n[0], digits[0]) || !sc.Char(fs.DateSeparator) || !sc.Number(n[1], digits[1])) return false;
  int parts = 2;
  size_t save = sc.pos;
  // A separator with no third number after it is given back to the text that follows.
  if (sc.Char(fs.DateSeparator)) {
    if (sc.Number(n[2], digits[2])) parts = 3;
    else sc.pos = save;
  }
  // A short date format that ends with its separator ("yyyy/mm/dd/") writes
  // one after the last number: it may stand there.
  if (parts == 3 && EndsWithDateSeparator(fs.ShortDateFormat)) sc.Char(fs.DateSeparator);
  int y, m, d, yDigits = 4;
  DateOrder order = OrderOf(fs.ShortDateFormat);
  if (parts == 2) {
    // Two numbers are a day and month in the current year, with month first for both MDY and YMD.
    y = YearOf(ClockNow());
    if (order == DateOrder::DMY) d = n[0], m = n[1];
    else m = n[0], d = n[1];
  } else if (order == DateOrder::DMY) {
    d = n[0], m = n[1], y = n[2], yDigits = digits[2];
  } else if (order == DateOrder::MDY) {
    m = n[0], d = n[1], y = n[2], yDigits = digits[2];
  } else {
    y = n[0], m = n[1], d = n[2], yDigits = digits[0];
  }
  // One- and two-digit years are windowed; the two-number form keeps the current year as it is.
  if (yDigits <= 2) y = WindowYear(y);
  // Range checks happen here, so a day 31 in February fails.
  return TryEncodeDate(y, m, d, dt);
}

// The settings' am or pm text, or "AM"/"PM": 1 am, 2 pm, 0 none.
int ScanAmPm(Scanner& sc, const TFormatSettings& fs) {
  // The settings' texts are tried first, then the plain AM and PM; case is ignored.
  if (sc.Word(fs.TimeAMString) || sc.Word("AM")) return 1;
  if (sc.Word(fs.TimePMString) || sc.Word("PM")) return 2;
  return 0;
}

bool ScanTime(Scanner& sc, TDateTime& t, const TFormatSettings& fs) {
  int h, n = 0, s = 0, z = 0, dg;
  // am/pm may stand before the hour or after the time, and is read only once.
  int ampm = ScanAmPm(sc, fs);
  if (!sc.Number(h, dg)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(n, dg)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, dg)) return false;
      // The digits after the decimal separator are read as a whole number of milliseconds, so they
      // must come to 999 or less.
      if (sc.Char(fs.DecimalSeparator) && !sc.Number(z, dg)) return false;
    }
  }
  if (!ampm) ampm = ScanAmPm(sc, fs);
  if (ampm) {
    // With am/pm the hour must be 1..12: 12 AM becomes 0, 12 PM stays 12, and 3 PM becomes 15.
    if (h < 1 || h > 12) return false;
    if (h == 12) h = 0;
    if (ampm == 2) h += 12;
  }
  return TryEncodeTime(h, n, s, z, t);
}

[[noreturn]] void BadText(const std::string& s, const char* what) {
  throw EConvertError("'" + s + "' is not a valid " + what);
}

}  // namespace

bool TryStrToDate(const std::string& s, TDateTime& dt, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d;
  // Trailing blanks are allowed, and anything else after the date fails.
  if (!ScanDate(sc, d, fs) || !sc.AtEnd()) return false;
  dt = d;
  return true;
}

bool TryStrToTime(const std::string& s, TDateTime& dt, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime t;
  if (!ScanTime(sc, t, fs) || !sc.AtEnd()) return false;
  dt = t;
  return true;
}

bool TryStrToDateTime(const std::string& s, TDateTime& dt, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d, t = 0;
  // A leading date may be followed by a time. When no date reads, the whole text is tried as a
  // time alone.
  if (ScanDate(sc, d, fs)) {
    if (!sc.AtEnd() && (!ScanTime(sc, t, fs) || !sc.AtEnd())) return false;
    dt = Combine(d, t);
    return true;
  }
  return TryStrToTime(s, dt, fs);
}

bool TryStrToDate(const std::string& s, TDateTime& dt) { return TryStrToDate(s, dt, FormatSettings); }
bool TryStrToTime(const std::string& s, TDateTime& dt) { return TryStrToTime(s, dt, FormatSettings); }
bool TryStrToDateTime(const std::string& s, TDateTime& dt) { return TryStrToDateTime(s, dt, FormatSettings); }

TDateTime StrToDate(const std::string& s, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToDate(s, dt, fs)) BadText(s, "date");
  return dt;
}

TDateTime StrToTime(const std::string& s, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToTime(s, dt, fs)) BadText(s, "time");
  return dt;
}

TDateTime StrToDateTime(const std::string& s, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToDateTime(s, dt, fs)) BadText(s, "date and time");
  return dt;
}

TDateTime StrToDate(const std::string& s) { return StrToDate(s, FormatSettings); }
TDateTime StrToTime(const std::string& s) { return StrToTime(s, FormatSettings); }
TDateTime StrToDateTime(const std::string& s) { return StrToDateTime(s, FormatSettings); }

// Any text that does not parse gives def.
TDateTime StrToDateTimeDef(const std::string& s, TDateTime def, const TFormatSettings& fs) {
  TDateTime dt;
  return TryStrToDateTime(s, dt, fs) ? dt : def;
}

TDateTime StrToDateTimeDef(const std::string& s, TDateTime def) { return StrToDateTimeDef(s, def, FormatSettings); }

// ---- ISO text ----

namespace {

// Exactly `width` digits at pos.
inline bool Fixed(std::string_view s, size_t& pos, int width, int& v) {
  // Reads exactly width digits; pos moves only on success.
  if (s.size() - pos < static_cast<size_t>(width) || pos > s.size()) return false;
  v = 0;
  for (int k = 0; k < width; ++k) {
    // Unsigned arithmetic turns every non-digit into a value above 9.
    const unsigned digit = static_cast<unsigned char>(s[pos + static_cast<size_t>(k)]) - static_cast<unsigned>('0');
    if (digit > 9) return false;
    v = v * 10 + static_cast<int>(digit);
  }
  pos += static_cast<size_t>(width);
  return true;
}

// The fields of an ISO text as written; a time alone is on 1899-12-30.
struct IsoFields {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Min = 0, Sec = 0;
  int MSec = 0;  // the fraction rounded to milliseconds: may be 1000
  bool TimeOnly = false;
  // Milliseconds into the day; this reaches MSecsPerDay when MSec is 1000 at 23:59:59.
  int64_t DayMSecs() const { return ((static_cast<int64_t>(Hour) * 60 + Min) * 60 + Sec) * 1000 + MSec; }
};

// "HH:MM[:SS[.f...]]" from pos to the end.
bool IsoTime(std::string_view s, size_t pos, IsoFields& f) {
  int h, n, sec = 0;
  // Hour and minute are exactly two digits each; seconds and a fraction are optional.
  if (!Fixed(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !Fixed(s, pos, 2, n)) return false;
  double frac = 0;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!Fixed(s, pos, 2, sec)) return false;
    // A comma may stand for the decimal point.
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      double scale = 0.1;
      size_t start = pos;
      // Takes any number of fraction digits: ".1235" adds up to about 0.1235 and rounds to 124 ms.
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        frac += (s[pos++] - '0') * scale;
        scale /= 10;
      }
      if (pos == start) return false;
    }
  }
  // The time must end the text, and out-of-range fields fail rather than carry.
  if (pos != s.size() || h > 23 || n > 59 || sec > 59) return false;
  f.Hour = h;
  f.Min = n;
  f.Sec = sec;
  f.MSec = frac == 0 ? 0 : static_cast<int>(std::llround(frac * 1000));
  return true;
}

// Two digits at p.
inline bool Two(const char* p, int& v) {
  // v is meaningful only when this returns true.
  const unsigned a = static_cast<unsigned char>(p[0]) - static_cast<unsigned>('0');
  const unsigned b = static_cast<unsigned char>(p[1]) - static_cast<unsigned>('0');
  v = static_cast<int>(a * 10 + b);
  return a <= 9 && b <= 9;
}

// The forms the database writes most, "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS"
// and "HH:MM:SS", read at their fixed places; false for anything else (the
// general reading then decides).
bool CanonicalIso(std::string_view s, IsoFields& f) {
  const size_t n = s.size();
  const char* p = s.data();
  int hh, nn, ss;
  if (n == 8) {
    // For "HH:MM:SS" alone, the date stays at the defaults of IsoFields.
    if (p[2] != ':' || p[5] != ':' || !Two(p, hh) || !Two(p + 3, nn) || !Two(p + 6, ss)) return false;
    f.TimeOnly = true;
  } else if (n == 10 || n == 19) {
    int y1, y2, m, d;
    if (p[4] != '-' || p[7] != '-' || !Two(p, y1) || !Two(p + 2, y2) || !Two(p + 5, m) || !Two(p + 8, d)) return false;
    const int y = y1 * 100 + y2;
    // A year of 0 and dates past the end of the month are refused, the same as in the general
    // reading.
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInAMonth(y, m)) return false;
    if (n == 10) {
      f.Year = y, f.Month = m, f.Day = d;
      return true;
    }
    if (p[10] != ' ' || p[13] != ':' || p[16] != ':' || !Two(p + 11, hh) || !Two(p + 14, nn) || !Two(p + 17, ss))
      return false;
    f.Year = y, f.Month = m, f.Day = d;
  } else {
    return false;
  }
  // One range check serves both the time-only and the dated forms.
  if (hh > 23 || nn > 59 || ss > 59) return false;
  f.Hour = hh, f.Min = nn, f.Sec = ss;
  return true;
}

bool IsoFieldsOf(std::string_view s, IsoFields& f) {
  if (CanonicalIso(s, f)) return true;
  // The fast path may have set fields before failing, so the general reading starts again from the
  // defaults.
  f = IsoFields();
  // Trimmed: characters up to U+0020 at both ends do not count.
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  // A colon at index 2 marks a time with no date.
  if (s.size() >= 3 && s[2] == ':') {
    f.TimeOnly = true;
    return IsoTime(s, 0, f);
  }
  size_t pos = 0;
  int y, m, d;
  if (!Fixed(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !Fixed(s, pos, 2, m) || pos >= s.size() ||
      s[pos++] != '-' || !Fixed(s, pos, 2, d))
    return false;
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInAMonth(y, m)) return false;
  f.Year = y;
  f.Month = m;
  f.Day = d;
  if (pos < s.size()) {
    // Date and time are joined by a blank or a T; any other character after the date fails.
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    if (!IsoTime(s, pos + 1, f)) return false;
  }
  return true;
}

// The day (days since 1899-12-30) and the milliseconds into it of the fields,
// which rounding may take to a whole day.
void DayAndTime(const IsoFields& f, int64_t& dn, int64_t& ms) {
  ms = f.DayMSecs();
  if (f.TimeOnly) {
    // A time alone keeps day 0, so a time that rounds up to 24:00:00.000 is held at the last
    // millisecond of that day.
    if (ms >= MSecsPerDay) ms = MSecsPerDay - 1;
    dn = 0;
    return;
  }
  // A dated value may have ms equal to MSecsPerDay; the millisecond line carries it into the next
  // day.
  dn = DaysFromCivil(f.Year, static_cast<unsigned>(f.Month), static_cast<unsigned>(f.Day)) + kEpochShift;
}

// An ISO text as milliseconds on one straight line (DateTimeToMSecs).
bool IsoToMSecs(std::string_view s, int64_t& line) {
  IsoFields f;
  if (!IsoFieldsOf(s, f)) return false;
  int64_t dn, ms;
  DayAndTime(f, dn, ms);
  line = dn * MSecsPerDay + ms;
  return true;
}

}  // namespace

bool TryIsoToDateTime(std::string_view s, TDateTime& dt) {
  int64_t line;
  if (!IsoToMSecs(s, line)) return false;
  // MSecsToDateTime turns the straight line back into the signed TDateTime form.
  dt = MSecsToDateTime(line);
  return true;
}

TDateTime IsoToDateTime(std::string_view s) {
  TDateTime dt;
  if (!TryIsoToDateTime(s, dt)) BadText(std::string(s), "date and time");
  return dt;
}

namespace {

// The parts of an ISO text as MSecsToDateTime would hold them, without the
// detour through a double: the fields as written unless the milliseconds
// round up to the next second (the last of 9999 rounds into the year 10000).
bool IsoPartsOf(std::string_view iso, Parts& p) {
  IsoFields f;
  if (!IsoFieldsOf(iso, f)) return false;
  // Below 1000 ms the fields are taken as written, and Dow 0 leaves the day of the week to
  // FormatInto.
  if (f.MSec < 1000) {
    p = Parts{f.Year, f.Month, f.Day, f.Hour, f.Min, f.Sec, f.MSec, 0};
    return true;
  }
  int64_t dn, ms;
  DayAndTime(f, dn, ms);
  // A carry within the day keeps the date. A carry past midnight moves to the next day, whose date
  // PartsOfDay works out.
  p = ms < MSecsPerDay ? PartsOfDate(dn, ms, f.Year, f.Month, f.Day) : PartsOfDay(dn + 1, ms - MSecsPerDay);
  return true;
}

}  // namespace

void FormatIsoDateTimeTo(std::string& out, const std::string& fmt, std::string_view iso, const TFormatSettings& fs) {
  Parts p{};
  // Unreadable text raises EConvertError, and a year 10000 from rounding raises in FormatParts.
  if (!IsoPartsOf(iso, p)) BadText(std::string(iso), "date and time");
  FormatParts(out, fmt, p, fs);
}

bool TryFormatIsoDateTimeTo(std::string& out, const std::string& fmt, std::string_view iso,
                            const TFormatSettings& fs) {
  Parts p{};
  // Year 10000 gives false here instead of the exception that FormatParts would raise.
  if (!IsoPartsOf(iso, p) || p.Year > 9999) return false;
  FormatParts(out, fmt, p, fs);
  return true;
}

std::string DateToIso(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  char buf[32];
  // %04d gives years below 1000 leading zeros.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeToIso(TDateTime dt, bool withMsecs) {
  int h, n, s, z;
  DecodeTime(dt, h, n, s, z);
  char buf[32];
  // Milliseconds appear when they are asked for or when they are not zero.
  if (withMsecs || z != 0) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, z);
  else std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
  return buf;
}

// The date and the time each decode dt separately with the same rounding, so both agree on a value
// that rounds into the next day.
std::string DateTimeToIso(TDateTime dt, bool withMsecs) { return DateToIso(dt) + " " + TimeToIso(dt, withMsecs); }
