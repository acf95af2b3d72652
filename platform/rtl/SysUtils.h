#pragma once
// Text, number and file helpers with the runtime's names. Text is UTF-8;
// positions are 1-based and count bytes unless a name says Utf8.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "DateTimeTypes.h"
#include "DateUtils.h"
#include "Exceptions.h"

// The process-wide settings; filled from the locale at start, callers may change it.
extern TFormatSettings FormatSettings;
// Settings read from a locale, by default the process environment's (LANG,
// LC_*), without touching the C library's global locale. An unknown name
// gives the "C" locale's settings.
TFormatSettings FormatSettingsFromLocale(const std::string& localeName = "");
// The one-byte separator that a separator text gives in format settings: a
// one-byte text as it is, a multi-byte character (a no-break space, say) a
// blank, empty text 0.
char SingleByteSeparator(const std::string& text);

constexpr char PathDelim = '/';

// ---- text ----
std::string Trim(const std::string& s);       // removes chars <= U+0020 at both ends
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::string LowerCase(const std::string& s);  // ASCII letters only
std::string UpperCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);  // ASCII case-insensitive
int CompareText(const std::string& a, const std::string& b);  // <0, 0, >0, ASCII letters folded to upper case
int CompareStr(const std::string& a, const std::string& b);   // <0, 0, >0, byte order
bool SameStr(const std::string& a, const std::string& b);

int Pos(const std::string& sub, const std::string& s);                  // 0 when absent or sub empty
int PosEx(const std::string& sub, const std::string& s, int offset = 1);  // search from offset
std::string Copy(const std::string& s, int index, int count);          // clamps like the original
std::string Copy(const std::string& s, int index);                      // to the end
void Delete(std::string& s, int index, int count);
void Insert(const std::string& sub, std::string& s, int index);
std::string StringOfChar(char c, int count);
std::string LeftStr(const std::string& s, int count);
std::string RightStr(const std::string& s, int count);

enum TReplaceFlags : unsigned { rfNone = 0, rfReplaceAll = 1, rfIgnoreCase = 2 };
inline TReplaceFlags operator|(TReplaceFlags a, TReplaceFlags b) {
  return static_cast<TReplaceFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
std::string StringReplace(const std::string& s, const std::string& oldPattern, const std::string& newPattern,
                          TReplaceFlags flags);

std::string QuotedStr(const std::string& s);                 // 'it''s'
std::string AnsiQuotedStr(const std::string& s, char quote);  // any quote char, inner doubled

// ---- UTF-8 ----
int Utf8Length(const std::string& s);                          // code points
std::string Utf8Copy(const std::string& s, int index, int count);  // 1-based, by code points
std::string Utf8Truncate(const std::string& s, int maxChars);   // first maxChars code points
bool Utf8Valid(const std::string& s);
void AppendUtf8(std::string& out, char32_t cp);  // invalid code points become U+FFFD
std::u32string Utf8Decode(const std::string& s);  // a byte that starts no well-formed sequence: U+FFFD
// Each ill-formed sequence (the longest start of a sequence that cannot go on,
// or a byte that starts none) becomes one U+FFFD; well-formed text is kept.
std::string Utf8Sanitize(const std::string& s);

// ---- integers ----
std::string IntToStr(int v);
std::string IntToStr(long v);
std::string IntToStr(long long v);
std::string IntToStr(unsigned v);
std::string IntToStr(unsigned long v);
std::string IntToStr(unsigned long long v);
// Upper case, at least digits wide. A negative value is written in the width of
// its type (two's complement): IntToHex(-1, 8) of an int is "FFFFFFFF".
std::string IntToHexBits(uint64_t bits, int digits);
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::string IntToHex(T value, int digits) {
  return IntToHexBits(static_cast<std::make_unsigned_t<T>>(value), digits);
}

// Strict: optional leading blanks, sign, decimal digits or hex after "$", "x"
// or "0x" (any case; the full unsigned width, so "$FFFFFFFF" is -1); nothing after.
// Errors raise EConvertError "'x' is not a valid integer value".
int StrToInt(const std::string& s);
int64_t StrToInt64(const std::string& s);
int StrToIntDef(const std::string& s, int def);
int64_t StrToInt64Def(const std::string& s, int64_t def);
bool TryStrToInt(const std::string& s, int& value);
bool TryStrToInt64(const std::string& s, int64_t& value);

// ---- floats ----
// 15 significant digits, shortest form: "0.1", "1E20", "1E-5", "-1.5", "3".
std::string FloatToStr(double v, const TFormatSettings& fs);
std::string FloatToStr(double v);
// FloatToStr into out (replacing what it held), reusing its buffer.
void FloatToStrTo(std::string& out, double v, const TFormatSettings& fs);
// FloatToStr of the double a plain decimal text ("-12.50": no "+", no exponent)
// reads as, straight from its digits, when it has at most 15 significant
// digits; false (out untouched) for any other text.
bool PlainDecimalToFloatStrTo(std::string& out, std::string_view text, const TFormatSettings& fs);
// The same for up to 17 significant digits (a double's text written in full),
// when their rounding to 15 digits is sure to be the double's: false (out
// untouched) otherwise.
bool DecimalToFloatStrTo(std::string& out, std::string_view text, const TFormatSettings& fs);
// Strict: optional blanks around, sign, digits with the settings' decimal separator,
// optional exponent. Errors raise EConvertError "'x' is not a valid floating point value".
double StrToFloat(const std::string& s, const TFormatSettings& fs);
double StrToFloat(const std::string& s);
bool TryStrToFloat(const std::string& s, double& value, const TFormatSettings& fs);
bool TryStrToFloat(const std::string& s, double& value);
double StrToFloatDef(const std::string& s, double def, const TFormatSettings& fs);
double StrToFloatDef(const std::string& s, double def);
// A number text as a server is to get it. The text is read as TryStrToFloat
// reads it; a number whose digits overflow a double, or whose non-zero digits
// read as zero, is out of range. Digits counts the significant digits (without
// the zeros that lead or end them): up to 15 the double, written with 15
// digits, gives the number back; a longer number may be one that no double
// holds, and then travels as its text, which the server converts.
struct TNumberText {
  enum TState { NotANumber, OutOfRange, Number };
  TState State = NotANumber;
  double Value = 0;
  int Digits = 0;
  std::string Dotted;  // the text without the blanks around it, "." as its decimal separator
  bool FitsFloat() const { return Digits <= 15; }
};
TNumberText ReadNumberText(const std::string& s, const TFormatSettings& fs);
// Picture formats: "0", "#", ".", ",", "E+00"/"E-00" (scientific), quoted
// literals, up to three ";" sections (positive;negative;zero; an empty negative
// or zero section takes the positive one). Rounds the value from its 18
// significant digits, halves away from zero, so 1.005 (1.00499999...) with
// "0.00" is "1.00". An empty section, and more than 18 integer digits outside
// scientific notation, give FloatToStr's form.
std::string FormatFloat(const std::string& fmt, double v, const TFormatSettings& fs);
std::string FormatFloat(const std::string& fmt, double v);

std::string BoolToStr(bool b, bool useBoolStrs = false);  // "-1"/"0", or "True"/"False"

// ---- files and paths ----
std::string IncludeTrailingPathDelimiter(const std::string& s);
std::string ExcludeTrailingPathDelimiter(const std::string& s);
std::string ExtractFilePath(const std::string& s);  // up to and including the last "/"
std::string ExtractFileDir(const std::string& s);   // the same without the trailing "/"
std::string ExtractFileName(const std::string& s);
std::string ExtractFileExt(const std::string& s);   // ".txt", "" when none
std::string ChangeFileExt(const std::string& s, const std::string& ext);
bool FileExists(const std::string& path);       // a file that is not a folder
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);  // creates every missing folder
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& oldName, const std::string& newName);
int64_t FileSizeOf(const std::string& path);  // -1 when missing
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& dir);
std::string ExePath();  // folder of the running executable, with a trailing "/"
std::string ReadSymLink(const std::string& path);  // the link's target, any length; "" on failure
std::string GetEnvironmentVariable(const std::string& name);  // "" when unset
std::string SysErrorMessage(int err);  // the OS text for an errno
