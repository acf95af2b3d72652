// The scrambled password form that the settings object writes, read back by
// the database manager's own reader: from the text, from a stored password
// file and from a connection's pwd text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DBManagerTestUtil.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uDBManager.h"

using dbmtest::ManagerFolder;
using testsupport::writeFile;

namespace {

const std::string kPasswords[] = {
    "",
    "a",
    "secret",
    "with blank and ' \" ; = chars",
    "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC",  // Grüße €
    "\xE2\x9B\x96",                                                // U+26D6, the largest code that always fits
    std::string(40, 'z'),                                          // beyond the 16 mixing digits
};

TEST_F(ManagerFolder, EncryptPwdReadsBackThroughGetPassword) {
  TDBManager m;
  for (const std::string& pwd : kPasswords) {
    const std::string text = m.gf->EncryptPwd(pwd);
    // The reader's split: n, 4n digits of codes, the key with its last four digits dropped.
    const int n = std::stoi(text.substr(0, 4));
    const std::string mid = text.substr(4, 4 * static_cast<std::size_t>(n));
    const std::string dtid = text.substr(4 + mid.size(), text.size() - 8 - mid.size());
    EXPECT_EQ(m.Get_Password(dtid, mid), pwd) << pwd;
  }
}

TEST_F(ManagerFolder, EncryptPwdReadsBackFromFileAndConnection) {
  TDBManager m;
  m.gf->exepath = dir();
  m.gf->PwdKeySeed = "99999999999999";  // another key: the text carries it
  TConnection rec;
  rec.DbType = "mysql";
  m.Connection = &rec;
  for (const std::string& pwd : kPasswords) {
    const std::string text = m.gf->EncryptPwd(pwd);
    writeFile(dir() + "u.pwd", "\r\n" + text + " \r\n");
    EXPECT_EQ(m.LoginPasswordFor("u"), pwd) << "file: " << pwd;
    DeleteFile(dir() + "u.pwd");
    rec.PWord = text;
    EXPECT_EQ(m.LoginPasswordFor("u"), pwd) << "pwd text: " << pwd;
  }
}

// The stored password files that scripts/scramble writes for an administrator
// read back the same whatever the locale it ran under.
TEST_F(ManagerFolder, ScrambleScriptWritesFilesTheReaderTakesInAnyLocale) {
  const std::string script = std::string(KELDRUN_SOURCE_DIR) + "/scripts/scramble";
  TDBManager m;
  m.gf->exepath = dir();
  TConnection rec;
  rec.DbType = "postgre";
  m.Connection = &rec;
  const std::string passwords[] = {"abc", "p\xC3\xA4ssw\xC3\xB6rd", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "it's \"q\""};
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const std::string& pwd : passwords) {
      SCOPED_TRACE(std::string(locale) + " " + pwd);
      writeFile(dir() + "arg", pwd);
      const std::string cmd = "LC_ALL=" + std::string(locale) + " bash '" + script + "' \"$(cat '" + dir() +
                              "arg')\" > '" + dir() + "u.pwd'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      EXPECT_EQ(m.LoginPasswordFor("u"), pwd);
    }
  }
  // A character whose code does not fit four digits is refused, not stored wrong.
  writeFile(dir() + "arg", "\xF0\x9F\x94\x91");  // U+1F511
  EXPECT_NE(std::system(("bash '" + script + "' \"$(cat '" + dir() + "arg')\" >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
