// The text form of the AES-128 cipher: the length prefix, the ECB blocks and
// the hexadecimal digits.
#include "uAES.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // -1 marks a character that is not a hex digit.
  return -1;
}

// The key bytes of a key text; wiped when it goes.
struct TextKey {
  TAESKey128 Key{};
  explicit TextKey(const std::string& KeyText) {
    // Bytes past 16 are ignored, and a shorter text leaves the rest of the zero-initialised key as
    // zero.
    std::memcpy(Key.data(), KeyText.data(), std::min(KeyText.size(), Key.size()));
  }
  ~TextKey() { AesWipe(Key.data(), Key.size()); }
};

}  // namespace

std::string HexEncodeBytes(const TAesBytes& Bytes) {
  std::string out(Bytes.size() * 2, '0');
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    // High nibble first. For example, 0xAB becomes "AB".
    out[2 * i] = kHexDigits[Bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[Bytes[i] & 15];
  }
  return out;
}

TAesBytes HexDecodeBytes(const std::string& Hex) {
  TAesBytes out;
  out.reserve(Hex.size() / 2 + 1);
  for (std::size_t i = 0; i < Hex.size(); i += 2) {
    // A last odd digit forms a byte of its own. For example, "ABC" gives 0xAB, 0x0C.
    const std::size_t n = std::min<std::size_t>(2, Hex.size() - i);
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const int d = HexValue(Hex[i + k]);
      // The message quotes the pair that failed.
      if (d < 0) throw EConvertError("'" + Hex.substr(i, n) + "' is not a valid hexadecimal number");
      v = v * 16 + d;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string AesEncryptText(const TAesBytes& Plain, const std::string& KeyText) {
  if (Plain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EAESError("The text is too long for the cipher");
  const auto len = static_cast<std::uint32_t>(Plain.size());
  // The count is little-endian. For example, 5 bytes give 05 00 00 00.
  const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
  TBytesStream source(Plain);
  TBytesStream dest;
  dest.WriteBuffer(prefix, sizeof prefix);
  {
    // The scope wipes the key bytes as soon as encryption ends.
    const TextKey key(KeyText);
    AesEncryptStreamEcb(source, 0, key.Key, dest);
  }
  const std::string hex = HexEncodeBytes(dest.Bytes());
  // Wipes the stream's copy of the plain bytes before returning.
  AesWipe(source.Memory(), static_cast<std::size_t>(source.Size()));
  return hex;
}

TAesBytes AesDecryptText(const std::string& Hex, const std::string& KeyText) {
  const TAesBytes bytes = HexDecodeBytes(Hex);
  if (bytes.size() < 4) throw EReadError("Stream read error");
  const std::size_t rest = bytes.size() - 4;
  // Only a zero count is valid with no blocks. For example, "00000000" gives no bytes.
  if (rest == 0) {
    // The cipher text of no bytes reads back as no bytes.
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return {};
    throw EAESError("Invalid buffer size for decryption");
  }
  if (rest > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EAESError("Invalid buffer size for decryption");
  TBytesStream source(bytes);
  source.SetPosition(4);
  TBytesStream dest;
  {
    const TextKey key(KeyText);
    AesDecryptStreamEcb(source, static_cast<std::int32_t>(rest), key.Key, dest);
  }
  TAesBytes plain = dest.Bytes();
  // Wipes the stream's copy once the plain bytes are moved out.
  AesWipe(dest.Memory(), static_cast<std::size_t>(dest.Size()));
  return plain;
}
