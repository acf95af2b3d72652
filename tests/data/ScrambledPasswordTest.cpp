// The scrambled password form that the settings object writes, read back by
// the database manager's own reader: from the text, from a stored password
// file and from a connection's pwd text.
#include <gtest/gtest.h>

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

}  // namespace
