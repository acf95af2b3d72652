// The text scramblers: the date-time scrambler, the unchanged password and
// the scrambled password form with its key.
#include <gtest/gtest.h>

#include <string>

#include "DateUtils.h"
#include "DmyFixture.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uGeneralFunctions.h"

namespace {

using ScramblerTest = DmyFixture;

TEST_F(ScramblerTest, EncryptStringShiftsEveryCharacter) {
  // "14/12/2026 09:05:30": every code one up, then ":" -> "N", ";" -> "S", "!" -> "Y".
  EXPECT_EQ(gf.EncryptString(EncodeDateTime(2026, 12, 14, 9, 5, 30, 0)), "2502303137Y1NS16S41");
  EXPECT_EQ(gf.EncryptString(EncodeDate(2000, 1, 1)), "1201203111");  // midnight: the date alone
  // A character of code 255 is dropped; the others move up by one, also beyond ASCII.
  FormatSettings.LongTimeFormat = "hh'\xC3\xBF\xC3\xBE'nn";  // "ÿþ" between hours and minutes
  EXPECT_EQ(gf.EncryptString(EncodeDateTime(2000, 1, 1, 1, 2, 0, 0)), "1201203111Y12\xC3\xBF" "13");
}

TEST_F(ScramblerTest, EncryptPasswordKeepsThePassword) {
  EXPECT_EQ(gf.EncryptPassword("5f4dcc3b5aa765d61d8327deb882cf99", "any code"), "5f4dcc3b5aa765d61d8327deb882cf99");
  EXPECT_EQ(gf.EncryptPassword("", ""), "");
}

TEST_F(ScramblerTest, EncryptPwdWritesCountCodesAndKey) {
  // The default seed 47120359862413 gives 47+37, 47+12+113, 47*359, 86, 24, 13
  // and the length 16: the key 8417216873862413 0016.
  const std::string key = "84172168738624130016";
  struct Case {
    std::string pwd, codes;
  } cases[] = {
      {"", "0000"},
      {"abc", "0003" "0153" "0150" "0148"},  // 'a'+'8', 'b'+'4', 'c'+'1'
      {"\xC3\xA9", "0001" "0289"},           // U+00E9 + '8'
      // Beyond the 16 mixing digits the password is mixed with "0".
      {std::string(17, 'A'), "0017" "0121011701140120011501140119012101200116012101190115011701140116" "0113"},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.EncryptPwd(c.pwd), c.codes + key) << c.pwd;

  gf.PwdKeySeed = "10000000000000";  // 10+37, 10+0+113, 10*0, 00, 00, 00 and the length 12
  EXPECT_EQ(gf.EncryptPwd("a"), "0001" "0149" "4712300000000012");
}

TEST_F(ScramblerTest, EncryptPwdRefusesWhatTheReaderWouldMisread) {
  struct Case {
    const char* what;
    std::string pwd;
  } cases[] = {
      {"a group past 9999", "\xE2\x9C\x80"},                    // U+2700 + '8'
      {"a character beyond 16 bits", "\xF0\x9F\x98\x80"},       // U+1F600 would wrap
      {"not UTF-8", "ab\xFF"},
      {"more than 9999 characters", std::string(10000, 'a')},
  };
  for (const Case& c : cases) EXPECT_THROW(gf.EncryptPwd(c.pwd), EConvertError) << c.what;
  // The largest code that fits with every mixing digit passes.
  EXPECT_NO_THROW(gf.EncryptPwd("\xE2\x9B\x96"));  // U+26D6 = 9942 = 9999 - '9'

  for (const char* seed : {"", "4712035986241", "471203598624130", "4712035986241x", " 4712035986241"}) {
    gf.PwdKeySeed = seed;
    try {
      gf.EncryptPwd("secret");
      ADD_FAILURE() << "seed '" << seed << "' accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find(seed[0] ? seed : "\x01"), std::string::npos);
    }
  }
}

}  // namespace
