// The AES-128 cipher against the FIPS-197 vectors and against cipher texts
// made once with "openssl enc -aes-128-ecb -nopad" (zero-filled blocks), the
// ECB stream routines and the hexadecimal text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SysUtils.h"
#include "uAES.h"
#include "uElAES.h"
#include "uGeneralFunctions.h"

namespace {

TAesBytes FromHex(const std::string& hex) { return HexDecodeBytes(hex); }

// Callers pass 32 hex digits; only the first 16 decoded bytes are copied into the block.
TAESBuffer Block(const std::string& hex) {
  TAESBuffer b{};
  const TAesBytes v = FromHex(hex);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// The expected texts compare against upper-case digits, as HexEncodeBytes writes them.
std::string Hex(const TAESBuffer& b) { return HexEncodeBytes(TAesBytes(b.begin(), b.end())); }

TAesBytes Bytes(const std::string& s) { return TAesBytes(s.begin(), s.end()); }

// (i * 7 + 3) mod 256 for i = 0 .. n-1.
TAesBytes Pattern(std::size_t n) {
  // Example: Pattern(3) is 03 0A 11, since 0*7+3 = 3, 1*7+3 = 10 and 2*7+3 = 17.
  TAesBytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// The key bytes 00 01 .. 0F, the same key as the first FIPS vector below.
const TAESKey128 kFipsKey = [] {
  TAESKey128 k{};
  for (int i = 0; i < 16; ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}();

TEST(AesBlock, FipsVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      // FIPS-197 appendix C.1 and appendix B.
      {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {"2B7E151628AED2A6ABF7158809CF4F3C", "3243F6A8885A308D313198A2E0370734", "3925841D02DC09FBDC118597196A0B32"},
  };
  for (const Case& c : cases) {
    // Each case runs both directions, each with its own expanded schedule.
    const TAESBuffer keyBytes = Block(c.key);
    TAESKey128 key;
    std::memcpy(key.data(), keyBytes.data(), 16);
    TAESExpandedKey128 enc, dec;
    AesExpandEncryptKey(key, enc);
    AesExpandDecryptKey(key, dec);
    TAESBuffer out{}, back{};
    AesEncryptBlock(Block(c.plain), enc, out);
    EXPECT_EQ(Hex(out), c.cipher);
    AesDecryptBlock(out, dec, back);
    EXPECT_EQ(Hex(back), c.plain);
  }
}

TEST(AesBlock, KeyExpansionWordsOfAppendixA) {
  const TAESBuffer k = Block("2B7E151628AED2A6ABF7158809CF4F3C");
  TAESKey128 key;
  std::memcpy(key.data(), k.data(), 16);
  TAESExpandedKey128 x;
  AesExpandEncryptKey(key, x);
  // The words are read big-endian from the key bytes: W[0] is the first four key bytes, and the
  // 16-byte key gives 44 words, 4 per round key.
  EXPECT_EQ(x.W[0], 0x2b7e1516u);
  EXPECT_EQ(x.W[4], 0xa0fafe17u);
  EXPECT_EQ(x.W[9], 0x7a96b943u);
  EXPECT_EQ(x.W[40], 0xd014f9a8u);
  EXPECT_EQ(x.W[43], 0xb6630ca6u);
  // The decryption schedule: the same first and last round keys, InvMixColumns between.
  TAESExpandedKey128 d = x;
  AesInvMixRoundKeys(d);
  for (int i : {0, 1, 2, 3, 40, 41, 42, 43}) EXPECT_EQ(d.W[i], x.W[i]) << i;
  // Every middle round key must change, not only some of them.
  for (int i = 4; i < 40; ++i) EXPECT_NE(d.W[i], x.W[i]) << i;
  TAESExpandedKey128 viaKey;
  AesExpandDecryptKey(key, viaKey);
  // AesExpandDecryptKey must give exactly the encryption schedule with AesInvMixRoundKeys applied.
  EXPECT_EQ(viaKey.W, d.W);
}

// Reports a size larger than what it delivers.
class ShortSource : public TStream {
public:
  ShortSource(const TAesBytes& bytes, std::int64_t claimed) : bytes_(bytes), claimed_(claimed) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // The count is clamped to the bytes held, and to 0 once the position is past them, so Read
    // returns a short count rather than failing.
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, Have() - pos_));
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // A seek from the end uses the claimed size, so a size found by seeking there is larger than
    // what Read delivers.
    pos_ = (origin == soBeginning ? 0 : origin == soCurrent ? pos_ : claimed_) + offset;
    return pos_;
  }
  void SetSize(std::int64_t) override {}

private:
  std::int64_t Have() const { return static_cast<std::int64_t>(bytes_.size()); }
  TAesBytes bytes_;
  std::int64_t claimed_;
  std::int64_t pos_ = 0;
};

// Takes at most limit bytes in all.
class FullDest : public TMemoryStream {
public:
  explicit FullDest(std::int64_t limit) : limit_(limit) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Once the limit is reached n is 0 or less and 0 is returned, which the writer sees as a short
    // write.
    const std::int64_t n = std::min(count, limit_ - TMemoryStream::Size());
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }

private:
  std::int64_t limit_;
};

// 69 pattern bytes, zero-filled to 80, under the key 00 01 .. 0F.
const char kPattern69Cipher[] =
    "268590873EF180AB539CF461A5C5F8929995D4A8B9338747669AC484FC5403EFBD050676103FA24406AF3108E0D3E00C"
    "47262128B99A45A08C13C51D3D1309A684BFCBA1AF3BDE285E3E700D228FAABB";

TEST(AesStream, EncryptsZeroFilledBlocksAndDecryptsThemBack) {
  TBytesStream src(Pattern(69));
  src.SetPosition(40);  // count 0 starts from position 0
  TBytesStream dst;
  AesEncryptStreamEcb(src, 0, kFipsKey, dst);
  // 69 bytes become 5 blocks, 80 bytes, so 160 hex digits.
  EXPECT_EQ(HexEncodeBytes(dst.Bytes()), kPattern69Cipher);

  dst.SetPosition(0);
  TBytesStream back;
  AesDecryptStreamEcb(dst, 0, kFipsKey, back);
  TAesBytes expected = Pattern(69);
  // Decryption keeps the 11 zero bytes that filled the last block.
  expected.resize(80, 0);
  EXPECT_EQ(back.Bytes(), expected);
}

TEST(AesStream, CountFromThePositionAndCappedAtTheEnd) {
  TAESExpandedKey128 x;
  AesExpandEncryptKey(kFipsKey, x);
  // 32 bytes from position 16 are blocks 2 and 3 of the pattern.
  TBytesStream src(Pattern(69));
  src.SetPosition(16);
  TBytesStream dst;
  // This overload takes the expanded key, where the test above passes the raw key.
  AesEncryptStreamEcb(src, 32, x, dst);
  // Hex digits 32 to 95 of the full cipher text are bytes 16 to 47.
  EXPECT_EQ(HexEncodeBytes(dst.Bytes()), std::string(kPattern69Cipher).substr(32, 64));
  // A count beyond the end takes what is there: 69 - 64 bytes, one block.
  src.SetPosition(64);
  TBytesStream tail;
  AesEncryptStreamEcb(src, 1000, x, tail);
  // The last 32 digits are the fifth block: bytes 64 to 68 and their zero fill.
  EXPECT_EQ(HexEncodeBytes(tail.Bytes()), std::string(kPattern69Cipher).substr(128));
  TBytesStream none;
  AesEncryptStreamEcb(src, 5, x, none);  // at the end: nothing
  EXPECT_EQ(none.Size(), 0);
}

TEST(AesStream, LargeStreamsEqualTheBlockLoop) {
  // Past several internal chunks, with a partial last block.
  const TAesBytes plain = Pattern(3 * 65536 + 1000 + 7);
  TAESExpandedKey128 enc, dec;
  AesExpandEncryptKey(kFipsKey, enc);
  AesExpandDecryptKey(kFipsKey, dec);
  TAesBytes expected((plain.size() + 15) / 16 * 16, 0);
  std::memcpy(expected.data(), plain.data(), plain.size());
  for (std::size_t i = 0; i < expected.size(); i += 16) {
    TAESBuffer in, out;
    std::memcpy(in.data(), &expected[i], 16);
    AesEncryptBlock(in, enc, out);
    std::memcpy(&expected[i], out.data(), 16);
  }
  TBytesStream src(plain), dst;
  AesEncryptStreamEcb(src, 0, enc, dst);
  EXPECT_EQ(dst.Bytes(), expected);
  dst.SetPosition(0);
  TBytesStream back;
  // An explicit count equal to the whole size must give the same result as count 0.
  AesDecryptStreamEcb(dst, static_cast<std::int32_t>(dst.Size()), dec, back);
  TAesBytes padded = plain;
  padded.resize(expected.size(), 0);
  EXPECT_EQ(back.Bytes(), padded);
}

TEST(AesStream, Failures) {
  TBytesStream odd(Pattern(20)), sink;
  try {
    // 20 bytes is not a whole number of blocks, which decryption refuses with this message.
    AesDecryptStreamEcb(odd, 0, kFipsKey, sink);
    FAIL() << "no error";
  } catch (const EAESError& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
  }
  // A negative count is refused with EAESError.
  EXPECT_THROW(AesEncryptStreamEcb(odd, -1, kFipsKey, sink), EAESError);

  // A source that ends early: the whole blocks that arrived are written first.
  ShortSource shortSrc(Pattern(40), 64);
  TBytesStream got;
  try {
    AesEncryptStreamEcb(shortSrc, 0, kFipsKey, got);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_EQ(HexEncodeBytes(got.Bytes()), std::string(kPattern69Cipher).substr(0, 64));
  ShortSource shortCipher(Pattern(40), 48);
  // Decryption of a source claiming 48 bytes but holding 40 must fail in the same way.
  EXPECT_THROW(AesDecryptStreamEcb(shortCipher, 0, kFipsKey, got), EReadError);

  TBytesStream src(Pattern(69));
  // 40 bytes cannot hold the 80 cipher bytes, so the stream routine must raise a write error.
  FullDest full(40);
  try {
    AesEncryptStreamEcb(src, 0, kFipsKey, full);
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
}

// A 32-character key text, of which only the first 16 characters count.
const char kKey[] = "9C4E0F17D6B35A28E1704FC9B2D86E5A";

TEST(AesText, CipherTextsMatchOpenssl) {
  struct Case {
    std::string plain, key, hex;
  } cases[] = {
      {"Hello", kKey, "0500000090D0777E5B1C9500A64BB3F21C1E1BCF"},
      {"0123456789abcdef", kKey, "1000000045B2E5CE89275C3AC3163528393057DF"},
      {"0123456789abcdefg", kKey, "1100000045B2E5CE89275C3AC3163528393057DFEEA3D8957B07312629BDE730E01FD836"},
      {"Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC", kKey, "0F000000BD3252789A8A66ED54552578E9B8E973"},
      // Only the first 16 bytes of the key text count; a short one is zero-filled.
      {"Hello", "9C4E0F17D6B35A28", "0500000090D0777E5B1C9500A64BB3F21C1E1BCF"},
      {"Hello", "9C4E0F17D6B35A28-anything", "0500000090D0777E5B1C9500A64BB3F21C1E1BCF"},
      {"Hello", "abc", "050000004306B5C67F9C502FAE7D8FCF61781D4E"},
      {"", kKey, "00000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AesEncryptText(Bytes(c.plain), c.key), c.hex) << c.plain;
    TAesBytes expected = Bytes(c.plain);
    expected.resize((expected.size() + 15) / 16 * 16, 0);  // the last block's zero bytes stay
    // AesDecryptText returns whole blocks: the length in front does not trim the result.
    EXPECT_EQ(AesDecryptText(c.hex, c.key), expected) << c.plain;
  }
}

TEST(AesText, LengthsPrefixAndBadCipherTexts) {
  for (int n : {1, 16, 17, 32, 33}) {
    const std::string hex = AesEncryptText(TAesBytes(static_cast<std::size_t>(n), 'x'), kKey);
    // Example: 17 bytes give 8 + 32 * 2 = 72 digits.
    EXPECT_EQ(hex.size(), 8u + 32u * static_cast<std::size_t>((n + 15) / 16)) << n;
    // The prefix is the length as a 4-byte little-endian value.
    EXPECT_EQ(hex.substr(0, 8), HexEncodeBytes({static_cast<std::uint8_t>(n), 0, 0, 0})) << n;
  }
  const TAesBytes sixTeen = AesDecryptText("1000000045b2e5ce89275c3ac3163528393057df", kKey);  // lower case
  EXPECT_EQ(std::string(sixTeen.begin(), sixTeen.end()), "0123456789abcdef");

  struct Bad {
    std::string hex;
    const char* kind;
  } bad[] = {
      {"05000000", "aes"},                                    // a length but no blocks
      {"0500000090D0777E5B1C9500A64BB3F21C1E1B", "aes"},      // a cut block
      {"050000", "read"},                                     // no whole length
      {"", "read"},
      {"0500000090D0777E5B1C9500A64BB3F21C1E1BCG", "convert"},  // not hexadecimal
      {"0x000000", "convert"},
  };
  for (const Bad& b : bad) {
    try {
      AesDecryptText(b.hex, kKey);
      // A bad text that decrypts without an exception is a failure; a wrong kind is caught by the
      // matching branch's check.
      ADD_FAILURE() << b.hex << ": no error";
    } catch (const EAESError& e) {
      EXPECT_STREQ(b.kind, "aes") << b.hex;
      EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
    } catch (const EReadError& e) {
      EXPECT_STREQ(b.kind, "read") << b.hex;
      EXPECT_STREQ(e.what(), "Stream read error");
    } catch (const EConvertError&) {
      EXPECT_STREQ(b.kind, "convert") << b.hex;
    }
  }
}

TEST(AesText, HexForms) {
  EXPECT_EQ(HexEncodeBytes({0x00, 0x0F, 0xA5, 0xFF}), "000FA5FF");
  EXPECT_EQ(HexEncodeBytes({}), "");
  EXPECT_EQ(FromHex("000fA5Ff"), (TAesBytes{0x00, 0x0F, 0xA5, 0xFF}));
  EXPECT_EQ(FromHex("ABC"), (TAesBytes{0xAB, 0x0C}));  // a last single digit is a byte alone
  EXPECT_THROW(FromHex("A-"), EConvertError);
  EXPECT_THROW(FromHex("G"), EConvertError);
}

TEST(AesSettingsWrappers, EncryptStrAndDecryptStr) {
  TGeneralFunctions gf;
  // A default TGeneralFunctions uses kKey as its key text.
  EXPECT_EQ(gf.StrCipherKeyText, kKey);
  EXPECT_EQ(gf.EncryptStr("Hello"), "0500000090D0777E5B1C9500A64BB3F21C1E1BCF");
  EXPECT_EQ(gf.EncryptStr(""), "00000000");
  // The empty value reads back; a length without blocks does not.
  EXPECT_EQ(gf.DecryptStr("00000000"), "");
  // DecryptStr lets the block-size error of AesDecryptText through.
  EXPECT_THROW(gf.DecryptStr("05000000"), EAESError);
  for (const std::string text : {"a", "exactly sixteen!", "seventeen chars!!", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"})
    EXPECT_EQ(gf.DecryptStr(gf.EncryptStr(text)), text) << text;
  // Leading and trailing spaces and tabs are gone after the round trip.
  EXPECT_EQ(gf.DecryptStr(gf.EncryptStr("  padded\t ")), "padded");
  // 17 characters need two blocks: 8 + 64 = 72 digits.
  EXPECT_EQ(gf.EncryptStr(std::string(17, 'q')).size(), 72u);

  // The key is the setting; another key reads other bytes, as valid text.
  const std::string cipher = gf.EncryptStr("Hello");
  gf.StrCipherKeyText = "abc";
  EXPECT_EQ(gf.EncryptStr("Hello"), "050000004306B5C67F9C502FAE7D8FCF61781D4E");
  const std::string garbled = gf.DecryptStr(cipher);
  EXPECT_NE(garbled, "Hello");
  // DecryptStr under the wrong key still gives valid UTF-8 text, only not the original.
  EXPECT_TRUE(Utf8Valid(garbled));
}

}  // namespace
