// The AES string wrappers and the text scramblers of TGeneralFunctions. Key
// texts, passwords and their scrambled forms are secrets: no message here
// quotes them and nothing here traces them.
#include <string>

#include "SysUtils.h"
#include "uAES.h"
#include "uGeneralFunctions.h"

namespace {

// Bytes read as text: a byte that starts no UTF-8 sequence becomes U+FFFD.
std::string BytesAsText(const TAesBytes& bytes) {
  std::string s(bytes.begin(), bytes.end());
  if (Utf8Valid(s)) return s;
  std::string out;
  for (const char32_t cp : Utf8Decode(s)) AppendUtf8(out, cp);
  AesWipe(s.data(), s.size());
  return out;
}

bool AllDigits(const std::string& s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Offsets of the key derivation (any fixed numbers do).
constexpr int kFirstOffset = 37;
constexpr int kSumOffset = 113;
// The largest group the reader takes: four decimal digits.
constexpr std::int64_t kMaxGroup = 9999;

}  // namespace

std::string TGeneralFunctions::EncryptStr(std::string Value) {
  const TAesBytes plain(Value.begin(), Value.end());
  return AesEncryptText(plain, StrCipherKeyText);
}

std::string TGeneralFunctions::DecryptStr(std::string Value) {
  TAesBytes plain = AesDecryptText(Value, StrCipherKeyText);
  std::string text = Trim(BytesAsText(plain));
  AesWipe(plain.data(), plain.size());
  return text;
}

std::string TGeneralFunctions::EncryptString(TDateTime datetime) {
  std::string s;
  for (const char32_t cp : Utf8Decode(DateTimeToStr(datetime)))
    if (cp != 255) AppendUtf8(s, cp + 1);
  s = FindAndReplace(s, ":", "N");
  s = FindAndReplace(s, ";", "S");
  return FindAndReplace(s, "!", "Y");
}

std::string TGeneralFunctions::EncryptPassword(std::string Org_Md5_pwd, std::string /*Access_code*/) {
  return Org_Md5_pwd;
}

std::string TGeneralFunctions::EncryptPwd(std::string pwd) {
  std::string key = GetPwdKey();
  std::string codes = PwdToCodes(key.substr(0, key.size() - 4), pwd);
  codes += key;
  AesWipe(key.data(), key.size());
  return codes;
}

// Groups 2, 2, 4, 2, 2 and 2 digits of the seed: the first plus an offset, the
// sum of the first two plus another, the product of the first and third, the
// last three as they stand, then the length so far in four digits.
std::string TGeneralFunctions::GetPwdKey() {
  if (PwdKeySeed.size() != 14 || !AllDigits(PwdKeySeed))
    throw EConvertError("The password key setting is not 14 decimal digits");
  const int a = std::stoi(PwdKeySeed.substr(0, 2));
  const int b = std::stoi(PwdKeySeed.substr(2, 2));
  const int c = std::stoi(PwdKeySeed.substr(4, 4));
  std::string key = IntToStr(a + kFirstOffset) + IntToStr(a + b + kSumOffset) + IntToStr(a * c) +
                    PwdKeySeed.substr(8, 6);
  key += LeftPad(IntToStr(key.size()), 4, '0');
  return key;
}

// The reader takes n and every code as exactly four digits, so a password of
// more than 9999 characters, or a character whose code plus its mixing
// digit's passes 9999, cannot be written; nor can text that is not UTF-8.
std::string TGeneralFunctions::PwdToCodes(std::string mixing, std::string pwd) {
  if (!Utf8Valid(pwd)) throw EConvertError("The password is not valid UTF-8 text");
  if (!AllDigits(mixing)) throw EConvertError("The password key is not decimal digits");
  std::u32string p = Utf8Decode(pwd);
  const std::size_t n = p.size();
  if (n > static_cast<std::size_t>(kMaxGroup)) throw EConvertError("The password is too long to be scrambled");
  if (mixing.size() < n) mixing.append(n + 1 - mixing.size(), '0');
  std::string out = LeftPad(IntToStr(n), 4, '0');
  bool fits = true;
  for (std::size_t j = 0; j < n && fits; ++j) {
    const std::int64_t code = static_cast<std::int64_t>(p[j]) + static_cast<unsigned char>(mixing[j]);
    fits = code <= kMaxGroup;
    out += LeftPad(IntToStr(static_cast<long long>(code)), 4, '0');
  }
  AesWipe(p.data(), p.size() * sizeof(char32_t));
  AesWipe(mixing.data(), mixing.size());
  if (!fits) {
    AesWipe(out.data(), out.size());
    throw EConvertError("A character of the password cannot be scrambled");
  }
  return out;
}
