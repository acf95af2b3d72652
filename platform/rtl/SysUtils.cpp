/*
 * Free functions on byte strings, UTF-8 text, numbers, paths and the file system. Case folding is
 * ASCII only. Positions in Pos, Copy, Delete and Insert are 1-based, and positions out of range
 * give an empty result or no change rather than an error. Integer and float reading each come as a
 * Try form returning false, a throwing form (EConvertError) and a Def form returning a default,
 * the last two built on the Try form. Float text uses a TFormatSettings' DecimalSeparator, and the
 * overloads without one use the global FormatSettings; file helpers report failure through false,
 * -1 or an empty string.
 */
#include "SysUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FloatText.h"

// ---- text ----

namespace {
// Every control byte and the space count as blank; bytes of UTF-8 sequences, all 0x80 or above,
// are never trimmed.
inline bool IsTrimChar(char c) { return static_cast<unsigned char>(c) <= 0x20; }
// Only A to Z change, so UTF-8 bytes pass through and the length stays the same.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimChar(s[b])) ++b;
  while (e > b && IsTrimChar(s[e - 1])) --e;
  // An all-blank string gives an empty one.
  return s.substr(b, e - b);
}

std::string TrimLeft(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && IsTrimChar(s[b])) ++b;
  return s.substr(b);
}

std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && IsTrimChar(s[e - 1])) --e;
  return s.substr(0, e);
}

std::string LowerCase(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

std::string UpperCase(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

// Returns the difference of the first differing folded bytes, so callers test only the sign; a
// string that is a prefix of the other sorts first, as "ab" before "abc".
int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Folded to upper case, so "_" and "[" sort after the letters.
    int ca = static_cast<unsigned char>(AsciiUpper(a[i]));
    int cb = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (ca != cb) return ca - cb;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The length test settles most unequal pairs before any byte is folded.
bool SameText(const std::string& a, const std::string& b) { return a.size() == b.size() && CompareText(a, b) == 0; }

int CompareStr(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  // Narrowed to -1, 0 or 1, since std::string::compare promises only the sign.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool SameStr(const std::string& a, const std::string& b) { return a == b; }

int Pos(const std::string& sub, const std::string& s) { return PosEx(sub, s, 1); }

int PosEx(const std::string& sub, const std::string& s, int offset) {
  // PosEx("b", "abcb", 3) searches from index 2 and returns 4; an empty sub, or an offset below 1
  // or past the end, gives 0.
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > s.size()) return 0;
  size_t p = s.find(sub, static_cast<size_t>(offset - 1));
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string Copy(const std::string& s, int index, int count) {
  // Copy("hello", 0, 2) is "he": an index below 1 counts as 1, and substr cuts a count that runs
  // past the end.
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<size_t>(index) > s.size()) return std::string();
  return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

std::string Copy(const std::string& s, int index) { return Copy(s, index, INT_MAX); }

void Delete(std::string& s, int index, int count) {
  // A count past the end erases to the end; a bad index or count changes nothing.
  if (index < 1 || count <= 0 || static_cast<size_t>(index) > s.size()) return;
  s.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

void Insert(const std::string& sub, std::string& s, int index) {
  if (index < 1) index = 1;
  // An index past the end appends sub.
  size_t at = std::min(static_cast<size_t>(index - 1), s.size());
  s.insert(at, sub);
}

std::string StringOfChar(char c, int count) { return count > 0 ? std::string(static_cast<size_t>(count), c) : ""; }

std::string LeftStr(const std::string& s, int count) { return Copy(s, 1, count); }

std::string RightStr(const std::string& s, int count) {
  if (count <= 0) return std::string();
  if (static_cast<size_t>(count) >= s.size()) return s;
  return s.substr(s.size() - static_cast<size_t>(count));
}

std::string StringReplace(const std::string& s, const std::string& oldPattern, const std::string& newPattern,
                          TReplaceFlags flags) {
  // An empty pattern would match everywhere, so the text is returned unchanged.
  if (oldPattern.empty()) return s;
  const bool all = (flags & rfReplaceAll) != 0;
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  // ASCII folding keeps every byte in its place, so positions found in the lowered copies hold in
  // s, and text between matches is copied from s with its own case: "aXa" with "x" to "y",
  // ignoring case, gives "aya".
  const std::string hay = ignoreCase ? LowerCase(s) : std::string();
  const std::string needle = ignoreCase ? LowerCase(oldPattern) : std::string();
  const std::string& h = ignoreCase ? hay : s;
  const std::string& n = ignoreCase ? needle : oldPattern;
  std::string out;
  size_t from = 0;
  while (true) {
    size_t p = h.find(n, from);
    if (p == std::string::npos) break;
    out.append(s, from, p - from);
    out += newPattern;
    // The search resumes after the match, so matches never overlap and newPattern is never
    // searched again.
    from = p + n.size();
    if (!all) break;
  }
  out.append(s, from, std::string::npos);
  return out;
}

std::string AnsiQuotedStr(const std::string& s, char quote) {
  std::string r;
  r.reserve(s.size() + 2);
  r += quote;
  for (char c : s) {
    r += c;
    // Each quote inside is doubled: it's becomes 'it''s'.
    if (c == quote) r += quote;
  }
  r += quote;
  return r;
}

std::string QuotedStr(const std::string& s) { return AnsiQuotedStr(s, '\''); }

// ---- UTF-8 ----

namespace {
inline bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Byte index after the code point that starts at i; a broken sequence ends at
// the first byte that does not continue it.
size_t NextCp(const std::string& s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  if (b >= 0xC0 && b < 0xE0) len = 2;
  else if (b >= 0xE0 && b < 0xF0) len = 3;
  else if (b >= 0xF0 && b < 0xF8) len = 4;
  // E2 82 41 gives i + 2, leaving the "A" to start the next code point; a stray continuation byte,
  // or a lead from F8 up, counts as one byte.
  size_t j = i + 1;
  while (j < s.size() && j < i + len && IsCont(static_cast<unsigned char>(s[j]))) ++j;
  return j;
}

// Byte offset of code point number cp (0-based); s.size() when beyond the end.
size_t CpOffset(const std::string& s, size_t cp) {
  size_t i = 0;
  // A count past the end stops at s.size().
  while (cp > 0 && i < s.size()) {
    i = NextCp(s, i);
    --cp;
  }
  return i;
}
}  // namespace

int Utf8Length(const std::string& s) {
  int n = 0;
  // Each broken sequence counts as one code point, since NextCp steps over it as one.
  for (size_t i = 0; i < s.size(); i = NextCp(s, i)) ++n;
  return n;
}

std::string Utf8Copy(const std::string& s, int index, int count) {
  if (index < 1) index = 1;
  if (count <= 0) return std::string();
  // The index counts code points from 1; an index past the end gives an empty result.
  size_t b = CpOffset(s, static_cast<size_t>(index - 1));
  size_t e = b;
  for (int k = 0; k < count && e < s.size(); ++k) e = NextCp(s, e);
  return s.substr(b, e - b);
}

std::string Utf8Truncate(const std::string& s, int maxChars) {
  if (maxChars <= 0) return std::string();
  // Cuts at a code-point boundary, so no sequence is split: "héllo" with 2 keeps "hé".
  return s.substr(0, CpOffset(s, static_cast<size_t>(maxChars)));
}

namespace {
// Length of the well-formed sequence at i with its code point in cp, or 0
// for a malformed one (overlong, surrogate, beyond U+10FFFF, cut short).
size_t DecodeUtf8At(const std::string& s, size_t i, char32_t& cp) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t len;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if (b >= 0xC2 && b < 0xE0) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    len = 3, cp = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    len = 4, cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (!IsCont(c)) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong; ED A0 80 decodes to D800, a
  // surrogate.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}
}  // namespace

bool Utf8Valid(const std::string& s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t len = DecodeUtf8At(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::u32string Utf8Decode(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = DecodeUtf8At(s, i, cp);
    // Each rejected position gives its own U+FFFD and decoding resumes one byte on, so E2 82 41
    // gives two U+FFFD before the "A".
    out += len ? cp : U'\uFFFD';
    i += len ? len : 1;
  }
  return out;
}

namespace {
// Length of the ill-formed sequence at i: the lead byte and the continuation
// bytes that could still have made a well-formed sequence with it.
size_t IllFormedLength(const std::string& s, size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // Bytes that can never start a sequence, such as C0 or a stray continuation, are replaced one by
  // one.
  if (b < 0xC2 || b > 0xF4) return 1;
  const size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // The second byte's range rules out overlong forms, surrogates and code points beyond U+10FFFF.
  const unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  const unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
  size_t j = i + 1;
  // E2 82 41 gives 2, so Utf8Sanitize writes one U+FFFD for E2 82 where Utf8Decode writes two; E0
  // 80 gives 1, since 80 is below the A0 an E0 needs.
  if (j < s.size() && static_cast<unsigned char>(s[j]) >= lo && static_cast<unsigned char>(s[j]) <= hi) {
    ++j;
    while (j < s.size() && j < i + len && IsCont(static_cast<unsigned char>(s[j]))) ++j;
  }
  return j - i;
}
}  // namespace

std::string Utf8Sanitize(const std::string& s) {
  // Valid text, the usual case, is returned without being rebuilt byte by byte.
  if (Utf8Valid(s)) return s;
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = DecodeUtf8At(s, i, cp);
    if (len) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += IllFormedLength(s, i);
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF are written as U+FFFD; 0xE9 becomes C3 A9.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---- integers ----

std::string IntToStr(int v) { return std::to_string(v); }
std::string IntToStr(long v) { return std::to_string(v); }
std::string IntToStr(long long v) { return std::to_string(v); }
std::string IntToStr(unsigned v) { return std::to_string(v); }
std::string IntToStr(unsigned long v) { return std::to_string(v); }
std::string IntToStr(unsigned long long v) { return std::to_string(v); }

std::string IntToHexBits(uint64_t bits, int digits) {
  // Sixteen hex digits cover all 64 bits.
  char buf[16];
  char* p = buf + sizeof buf;
  // Digits are written from the end of buf backwards; the do-while writes "0" when bits is zero.
  do {
    *--p = "0123456789ABCDEF"[bits & 15];
    bits >>= 4;
  } while (bits != 0);
  const int n = static_cast<int>(buf + sizeof buf - p);
  // digits only pads with zeros and never cuts: 0x1F with 4 gives "001F", and 0x12345 with 2 gives
  // "12345".
  std::string r(static_cast<size_t>(digits > n ? digits - n : 0), '0');
  r.append(p, static_cast<size_t>(n));
  return r;
}

namespace {
// Reads an integer in [minV, maxV]; hex text may use the full unsigned width
// of the type (so "$FFFFFFFF" is -1 for 32 bits) like the original.
bool ParseInt(const std::string& s, int64_t minV, int64_t maxV, uint64_t hexMax, int64_t& out) {
  // Only leading spaces are skipped; a trailing space, like any other non-digit, fails the parse.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  bool hex = false;
  // "$1F", "x1F" and "0x1F" are all hex, and a sign may come before the prefix.
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true, i += 2;
  }
  if (i >= s.size()) return false;
  uint64_t acc = 0;
  // For a negative decimal the limit is the magnitude of minV, 2147483648 for 32 bits, computed as
  // -(minV + 1) + 1 so that no signed negation overflows.
  const uint64_t limit = hex ? hexMax : (neg ? static_cast<uint64_t>(-(minV + 1)) + 1 : static_cast<uint64_t>(maxV));
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    const unsigned base = hex ? 16 : 10;
    // Tested before the multiply so acc never wraps: with limit 2147483647 and acc 214748364, the
    // digit 7 passes because (2147483647 - 7) / 10 is 214748364, while 8 fails.
    if (acc > (limit - d) / base) return false;
    acc = acc * base + d;
  }
  if (hex) {
    // A negative hex text goes down to the least value of the width and no
    // further: "-$80000000" is the least 32-bit value, "-$80000001" is out of
    // range. Negated in the unsigned width, then wrapped into the signed range.
    if (neg && acc > hexMax / 2 + 1) return false;
    // "-$1" gives 0 - 1, all ones, which narrows to -1 in 32 bits; "$FFFFFFFF" reaches -1 the same
    // way.
    if (neg) acc = 0 - acc;
    if (hexMax == UINT32_MAX) out = static_cast<int32_t>(static_cast<uint32_t>(acc));
    else out = static_cast<int64_t>(acc);
    return true;
  }
  out = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

[[noreturn]] void BadInteger(const std::string& s) {
  throw EConvertError("'" + s + "' is not a valid integer value");
}
}  // namespace

bool TryStrToInt(const std::string& s, int& value) {
  int64_t v;
  if (!ParseInt(s, INT32_MIN, INT32_MAX, UINT32_MAX, v)) return false;
  // The range check in ParseInt makes this narrowing exact.
  value = static_cast<int>(v);
  return true;
}

bool TryStrToInt64(const std::string& s, int64_t& value) {
  return ParseInt(s, INT64_MIN, INT64_MAX, UINT64_MAX, value);
}

int StrToInt(const std::string& s) {
  int v;
  if (!TryStrToInt(s, v)) BadInteger(s);
  return v;
}

int64_t StrToInt64(const std::string& s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) BadInteger(s);
  return v;
}

int StrToIntDef(const std::string& s, int def) {
  int v;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(const std::string& s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

// ---- floats ----

namespace {

// FloatToStr's layout of n significant digits (no trailing zeros) with the
// point after `exponent` of them, written into buf (at least 48 bytes) at once.
size_t GeneralLayout(char* buf, bool negative, const char* digits, int n, int exponent, char sep) {
  char* p = buf;
  if (negative) *p++ = '-';
  // exponent is the count of digits before the point: digits "125" give "1.25" for 1, "0.125" for
  // 0, "0.00125" for -2, "12500" for 5, "1.25E16" for 17 and "1.25E-5" for -4, the printed
  // exponent being one less.
  if (exponent > 15 || exponent < -3) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = sep;
      std::memcpy(p, digits + 1, static_cast<size_t>(n - 1));
      p += n - 1;
    }
    *p++ = 'E';
    // to_chars writes no further than buf + 48.
    p = std::to_chars(p, buf + 48, exponent - 1).ptr;
  } else if (exponent <= 0) {
    *p++ = '0';
    *p++ = sep;
    std::memset(p, '0', static_cast<size_t>(-exponent));
    p += -exponent;
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
  } else if (n <= exponent) {
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
    std::memset(p, '0', static_cast<size_t>(exponent - n));
    p += exponent - n;
  } else {
    std::memcpy(p, digits, static_cast<size_t>(exponent));
    p += exponent;
    *p++ = sep;
    std::memcpy(p, digits + exponent, static_cast<size_t>(n - exponent));
    p += n - exponent;
  }
  return static_cast<size_t>(p - buf);
}

}  // namespace

void FloatToStrTo(std::string& out, double v, const TFormatSettings& fs) {
  if (std::isnan(v)) {
    out.assign("NAN");
  } else if (std::isinf(v)) {
    out.assign(v < 0 ? "-INF" : "INF");
  } else if (v == 0) {
    out.assign("0");
  } else {
    char digits[32], buf[48];
    int exponent;
    bool negative;
    // The value becomes up to 15 significant digits with a point position, which GeneralLayout
    // then lays out.
    const int n = floattext::DecomposeTo(v, 15, digits, exponent, negative);
    out.assign(buf, GeneralLayout(buf, negative, digits, n, exponent, fs.DecimalSeparator));
  }
}

std::string FloatToStr(double v, const TFormatSettings& fs) {
  std::string r;
  FloatToStrTo(r, v, fs);
  return r;
}

namespace {

void AssignDigitsLayout(std::string& out, const char* digits, int n, int exponent, bool negative,
                        const TFormatSettings& fs) {
  char buf[48];
  // A lone "0" digit is written as "0" without sign or point, so "-0.0" gives "0".
  if (n == 1 && digits[0] == '0') out.assign("0");
  else out.assign(buf, GeneralLayout(buf, negative, digits, n, exponent, fs.DecimalSeparator));
}

}  // namespace

bool PlainDecimalToFloatStrTo(std::string& out, std::string_view text, const TFormatSettings& fs) {
  // A decimal of at most 15 digits is the double it reads as, rounded to 15
  // digits: its own digits are those FloatToStr would write.
  char digits[16];
  int n, exponent;
  bool negative;
  // out is written only on success; false leaves it as it was.
  if (!floattext::PlainDecimalDigits(text, 15, digits, n, exponent, negative)) return false;
  AssignDigitsLayout(out, digits, n, exponent, negative, fs);
  return true;
}

bool DecimalToFloatStrTo(std::string& out, std::string_view text, const TFormatSettings& fs) {
  char digits[16];
  int n, exponent;
  bool negative;
  // As above, out changes only when the digits are accepted.
  if (!floattext::PlainDecimalDigits15(text, digits, n, exponent, negative)) return false;
  AssignDigitsLayout(out, digits, n, exponent, negative, fs);
  return true;
}

// Uses the global FormatSettings for the separator.
std::string FloatToStr(double v) { return FloatToStr(v, FormatSettings); }

bool TryStrToFloat(const std::string& s, double& value, const TFormatSettings& fs) {
  // Only spaces are stripped here, not the other blanks Trim removes.
  size_t i = 0, e = s.size();
  while (i < e && s[i] == ' ') ++i;
  while (e > i && s[e - 1] == ' ') --e;
  std::string plain;  // the number in the form from_chars reads
  // A "+" is left out of plain because from_chars does not accept one.
  if (i < e && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') plain += '-';
    ++i;
  }
  size_t digits = 0;
  // Decimal magnitude of the mantissa: digits before the point, less the
  // zeros that lead the fraction when there are none before it.
  int64_t magnitude = 0;
  bool nonZero = false;
  while (i < e && s[i] >= '0' && s[i] <= '9') {
    nonZero = nonZero || s[i] != '0';
    // "0.0012" gives magnitude -2 and "120" gives 3: before the exponent the value lies in
    // [10^(m-1), 10^m).
    if (nonZero) ++magnitude;
    plain += s[i++], ++digits;
  }
  // The caller's separator becomes "." in plain, so "1,5" reads as 1.5 with a comma separator;
  // ".5" and "5." both read, and a lone separator has no digits and fails.
  if (i < e && s[i] == fs.DecimalSeparator) {
    plain += '.', ++i;
    while (i < e && s[i] >= '0' && s[i] <= '9') {
      if (!nonZero && s[i] == '0') --magnitude;
      nonZero = nonZero || s[i] != '0';
      plain += s[i++], ++digits;
    }
  }
  if (digits == 0) return false;
  int64_t exponent = 0;
  if (i < e && (s[i] == 'e' || s[i] == 'E')) {
    plain += 'e', ++i;
    bool negative = false;
    if (i < e && (s[i] == '+' || s[i] == '-')) negative = s[i] == '-', plain += s[i++];
    int expDigits = 0;
    while (i < e && s[i] >= '0' && s[i] <= '9') {
      // An exponent beyond the 32-bit range is out of range whatever the mantissa.
      exponent = exponent * 10 + (s[i] - '0');
      // exponent is 64-bit, so this test runs before it can wrap.
      if (exponent > INT32_MAX) return false;
      plain += s[i++], ++expDigits;
    }
    if (expDigits == 0) return false;
    if (negative) exponent = -exponent;
  }
  // Anything left over, such as the "x" in "1.5x", fails.
  if (i != e) return false;
  double v = 0;
  auto res = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  // from_chars reports both overflow and underflow as out of range, so magnitude decides: "1e400"
  // sums to 401 and fails, while "1e-400" sums to -399 and reads as 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero.
    if (magnitude + exponent > 0) return false;
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != plain.data() + plain.size()) {
    return false;
  }
  value = v;
  return true;
}

bool TryStrToFloat(const std::string& s, double& value) { return TryStrToFloat(s, value, FormatSettings); }

double StrToFloat(const std::string& s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) throw EConvertError("'" + s + "' is not a valid floating point value");
  return v;
}

double StrToFloat(const std::string& s) { return StrToFloat(s, FormatSettings); }

double StrToFloatDef(const std::string& s, double def, const TFormatSettings& fs) {
  double v;
  return TryStrToFloat(s, v, fs) ? v : def;
}

double StrToFloatDef(const std::string& s, double def) { return StrToFloatDef(s, def, FormatSettings); }

TNumberText ReadNumberText(const std::string& s, const TFormatSettings& fs) {
  TNumberText r;
  size_t i = 0, e = s.size();
  while (i < e && s[i] == ' ') ++i;
  while (e > i && s[e - 1] == ' ') --e;
  // Dotted starts as the space-trimmed text, and the first separator in the mantissa is then
  // changed to "."; the early returns below leave Digits, Value and State as they were set at
  // construction.
  r.Dotted.assign(s, i, e - i);
  // The form TryStrToFloat reads: sign, digits with at most one separator,
  // an exponent; the significant digits run from the first non-zero digit of
  // the mantissa to its last.
  const std::string& t = r.Dotted;
  const size_t n = t.size();
  size_t k = 0;
  if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
  int digits = 0, zerosSince = 0;
  size_t count = 0;
  bool separator = false;
  for (; k < n; ++k) {
    const char c = t[k];
    if (c >= '0' && c <= '9') {
      ++count;
      // Zeros count only when a non-zero digit follows, so leading and trailing zeros are left
      // out: "0.0120" gives 2, "1005" gives 4 and "100" gives 1.
      if (c != '0') digits += zerosSince + 1, zerosSince = 0;
      else if (digits > 0) ++zerosSince;
    } else if (c == fs.DecimalSeparator && !separator) {
      separator = true;
      r.Dotted[k] = '.';
    } else {
      break;
    }
  }
  if (count == 0) return r;
  if (k < n && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
    const size_t from = k;
    while (k < n && t[k] >= '0' && t[k] <= '9') ++k;
    if (k == from) return r;
  }
  if (k != n) return r;
  r.Digits = digits;
  // A number in form that does not read, or reads as zero from non-zero
  // digits: beyond what a double holds.
  if (!TryStrToFloat(s, r.Value, fs) || (r.Value == 0 && digits > 0)) {
    // TryStrToFloat reads s itself, trimming and handling the separator on its own; "1e-400" has
    // one significant digit but reads as zero, so it lands here as OutOfRange.
    r.Value = 0;
    r.State = TNumberText::OutOfRange;
    return r;
  }
  r.State = TNumberText::Number;
  return r;
}

std::string BoolToStr(bool b, bool useBoolStrs) {
  if (useBoolStrs) return b ? "True" : "False";
  // Without the names, true is written "-1".
  return b ? "-1" : "0";
}

// ---- files and paths ----

std::string IncludeTrailingPathDelimiter(const std::string& s) {
  // An empty path becomes the delimiter alone.
  if (!s.empty() && s.back() == PathDelim) return s;
  return s + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& s) {
  // Only one trailing delimiter goes: "a//" gives "a/".
  if (!s.empty() && s.back() == PathDelim) return s.substr(0, s.size() - 1);
  return s;
}

std::string ExtractFilePath(const std::string& s) {
  size_t p = s.rfind(PathDelim);
  // "/a/b.txt" gives "/a/" with the delimiter, where ExtractFileDir gives "/a"; for a name at the
  // root ExtractFileDir gives "/" rather than "".
  return p == std::string::npos ? std::string() : s.substr(0, p + 1);
}

std::string ExtractFileDir(const std::string& s) {
  size_t p = s.rfind(PathDelim);
  if (p == std::string::npos) return std::string();
  if (p == 0) return "/";
  return s.substr(0, p);
}

std::string ExtractFileName(const std::string& s) {
  size_t p = s.rfind(PathDelim);
  return p == std::string::npos ? s : s.substr(p + 1);
}

std::string ExtractFileExt(const std::string& s) {
  // The search stops at "/", so a dot in a directory name is no extension: "/a.d/file" gives "",
  // "a.tar.gz" gives ".gz", and ".bashrc" gives all of itself.
  size_t p = s.find_last_of("./");
  if (p == std::string::npos || s[p] != '.') return std::string();
  return s.substr(p);
}

std::string ChangeFileExt(const std::string& s, const std::string& ext) {
  size_t p = s.find_last_of("./");
  // With no extension, ext is appended.
  if (p == std::string::npos || s[p] != '.') return s + ext;
  return s.substr(0, p) + ext;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links, and anything that is not a directory, such as a device, counts as
  // a file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mode 0755 is reduced by the umask; only the last component is made, and an existing path
// fails.
bool CreateDir(const std::string& path) { return !path.empty() && ::mkdir(path.c_str(), 0755) == 0; }

bool RemoveDir(const std::string& path) { return !path.empty() && ::rmdir(path.c_str()) == 0; }

bool ForceDirectories(const std::string& path) {
  std::string dir = ExcludeTrailingPathDelimiter(path);
  if (dir.empty()) return !path.empty();  // "/" exists
  if (DirectoryExists(dir)) return true;
  std::string parent = ExtractFileDir(dir);
  // Parents are made first by recursion: "a/b/c" makes "a", then "a/b", then "a/b/c"; a first
  // relative component has an empty parent and is made directly.
  if (!parent.empty() && parent != dir && !ForceDirectories(parent)) return false;
  // EEXIST counts as success when a directory is now there, as when another process made it
  // between the check and mkdir.
  return ::mkdir(dir.c_str(), 0755) == 0 || (errno == EEXIST && DirectoryExists(dir));
}

bool DeleteFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  // Like the original, never replaces an existing target.
  struct stat st{};
  // lstat also treats a dangling symbolic link at newName as an existing target.
  if (oldName.empty() || newName.empty() || ::lstat(newName.c_str(), &st) == 0) return false;
  return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st{};
  // A missing path or a directory gives -1.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string GetCurrentDir() {
  std::string buf(256, '\0');
  // On ERANGE the buffer doubles and getcwd is retried; any other error gives an empty string.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
  // Cuts the buffer at the NUL that getcwd wrote.
  return std::string(buf.c_str());
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

std::string ReadSymLink(const std::string& path) {
  std::string buf(512, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::string();
    // readlink adds no NUL and does not report truncation, so a result that fills the buffer may
    // have been cut; the buffer then doubles and the call repeats.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string ExePath() {
  const std::string exe = ReadSymLink("/proc/self/exe");
  // When /proc/self/exe cannot be read, the current directory with a trailing delimiter is used
  // instead.
  if (exe.empty()) return IncludeTrailingPathDelimiter(GetCurrentDir());
  return ExtractFilePath(exe);
}

std::string GetEnvironmentVariable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An unset variable and an empty one both give "".
  return v ? std::string(v) : std::string();
}

std::string SysErrorMessage(int err) {
  char buf[256];
  buf[0] = '\0';
  // The GNU form returns the text, which may or may not live in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  // A null msg gives "error " followed by the number.
  return msg ? std::string(msg) : std::string("error ") + std::to_string(err);
}
