#pragma once
// Date and time arithmetic, formatting and parsing on TDateTime (days since
// 1899-12-30; before that day the fraction still counts forward from midnight).
#include <cstdint>
#include <string>
#include <string_view>

#include "DateTimeTypes.h"
#include "Exceptions.h"

extern TFormatSettings FormatSettings;

constexpr int64_t MSecsPerDay = 86400000;

// ---- encode and decode ----
bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
int DaysInMonth(TDateTime dt);
bool TryEncodeDate(int year, int month, int day, TDateTime& dt);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& t);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& dt);
TDateTime EncodeDate(int year, int month, int day);  // EConvertError on a bad date
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime dt);  // 1 = Sunday ... 7 = Saturday
int YearOf(TDateTime dt);
int MonthOf(TDateTime dt);
int DayOf(TDateTime dt);
TDateTime DateOf(TDateTime dt);  // the day at midnight
TDateTime TimeOf(TDateTime dt);  // the time of day alone

// ---- arithmetic (exact to the millisecond, also before 1899-12-30) ----
TDateTime IncDay(TDateTime dt, int64_t days = 1);
TDateTime IncHour(TDateTime dt, int64_t hours = 1);
TDateTime IncMinute(TDateTime dt, int64_t minutes = 1);
TDateTime IncSecond(TDateTime dt, int64_t seconds = 1);
TDateTime IncMilliSecond(TDateTime dt, int64_t msecs = 1);
TDateTime IncMonth(TDateTime dt, int months = 1);  // day clamped to the month's end
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);  // never negative
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t DaysBetween(TDateTime a, TDateTime b);
// Milliseconds on one straight line, and back (for exact arithmetic).
int64_t DateTimeToMSecs(TDateTime dt);
TDateTime MSecsToDateTime(int64_t ms);

// ---- the clock (Clock.h can fix it for tests) ----
TDateTime Now();
TDateTime Date();
TDateTime Time();

// ---- text ----
// Codes: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right after h/hh),
// yy yyyy, h hh, n nn, s ss, z zzz (zzzz = zzz), t tt, am/pm a/p ampm, c,
// "/" date separator, ":" time separator, '...' and "..." literals. An hour is
// on the 12-hour clock when an am/pm code follows it or came before it.
std::string FormatDateTime(const std::string& fmt, TDateTime dt, const TFormatSettings& fs);
std::string FormatDateTime(const std::string& fmt, TDateTime dt);
// The same text appended to out. Each thread keeps the last formats it read.
void FormatDateTimeTo(std::string& out, const std::string& fmt, TDateTime dt, const TFormatSettings& fs);
// Short date, a blank and the long time; only the date when the time is midnight.
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs);
std::string DateTimeToStr(TDateTime dt);
std::string DateToStr(TDateTime dt, const TFormatSettings& fs);
std::string DateToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs);
std::string TimeToStr(TDateTime dt);

// The parser: numbers in the d/m/y order of ShortDateFormat with the settings'
// separators, an optional time part ([am/pm] h[:n[:s[.z]]] [am/pm], one am/pm
// at most: the settings' TimeAMString/TimePMString or "AM"/"PM", any case);
// blanks may stand around every number and separator; two-digit years fall
// within 50 years of the clock's year. Errors raise EConvertError
// "'x' is not a valid date" / "... time" / "... date and time".
bool TryStrToDate(const std::string& s, TDateTime& dt, const TFormatSettings& fs);
bool TryStrToDate(const std::string& s, TDateTime& dt);
bool TryStrToTime(const std::string& s, TDateTime& dt, const TFormatSettings& fs);
bool TryStrToTime(const std::string& s, TDateTime& dt);
bool TryStrToDateTime(const std::string& s, TDateTime& dt, const TFormatSettings& fs);
bool TryStrToDateTime(const std::string& s, TDateTime& dt);
TDateTime StrToDate(const std::string& s, const TFormatSettings& fs);
TDateTime StrToDate(const std::string& s);
TDateTime StrToTime(const std::string& s, const TFormatSettings& fs);
TDateTime StrToTime(const std::string& s);
TDateTime StrToDateTime(const std::string& s, const TFormatSettings& fs);
TDateTime StrToDateTime(const std::string& s);
TDateTime StrToDateTimeDef(const std::string& s, TDateTime def, const TFormatSettings& fs);
TDateTime StrToDateTimeDef(const std::string& s, TDateTime def);

// ISO text for the database layer: "YYYY-MM-DD[ HH:MM:SS[.ffffff]]" (a "T" may
// stand for the blank) or "HH:MM:SS[.fff]" alone; fractions round to milliseconds.
bool TryIsoToDateTime(std::string_view s, TDateTime& dt);
TDateTime IsoToDateTime(std::string_view s);  // EConvertError on bad text
// FormatDateTimeTo of IsoToDateTime(iso), with the same errors, without the
// detour through a TDateTime.
void FormatIsoDateTimeTo(std::string& out, const std::string& fmt, std::string_view iso, const TFormatSettings& fs);
// The same, false (out untouched) for a text that is no ISO date or time.
bool TryFormatIsoDateTimeTo(std::string& out, const std::string& fmt, std::string_view iso, const TFormatSettings& fs);
// "YYYY-MM-DD HH:MM:SS", with ".zzz" when the milliseconds are not zero
// (always when withMsecs is true).
std::string DateTimeToIso(TDateTime dt, bool withMsecs = false);
std::string DateToIso(TDateTime dt);  // "YYYY-MM-DD"
std::string TimeToIso(TDateTime dt, bool withMsecs = false);  // "HH:MM:SS[.zzz]"
