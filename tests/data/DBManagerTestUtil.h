#pragma once
// Shared pieces of the database manager tests: a current folder of their
// own with the connections file, and the stored-password scrambler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "DbConnection.h"
#include "Dialogs.h"
#include "Forms.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uDBManager.h"

namespace dbmtest {

// The scrambled form of a password under a key text whose last four digits
// give the length of the digits before them.
inline std::string Scramble(const std::string& pwd, const std::string& key = "314159265350011") {
  std::string mix = key.substr(0, key.size() - 4);
  if (mix.size() < pwd.size()) mix.append(pwd.size() + 1 - mix.size(), '0');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04zu", pwd.size());
  std::string out = buf;
  for (size_t j = 0; j < pwd.size(); ++j) {
    std::snprintf(buf, sizeof buf, "%04d",
                  (static_cast<unsigned char>(mix[j]) + static_cast<unsigned char>(pwd[j])) % 65536);
    out += buf;
  }
  return out + key;
}

// A dbExpress connection to database db of a test server (PostgreSQL or MariaDB).
inline std::unique_ptr<TSQLConnection> OpenDbx(const testsupport::ServerSettings& s, bool pg, const std::string& db) {
  auto c = std::make_unique<TSQLConnection>();
  c->DriverName = pg ? "postgre" : "mysql";
  c->Params.SetValue("HostName", s.host);
  c->Params.SetValue("Port", std::to_string(s.port));
  c->Params.SetValue("Database", db);
  c->Params.SetValue("User_Name", s.user);
  c->Params.SetValue("Password", s.password);
  c->Open();
  return c;
}

// A manager for the server tests, not yet connected: no connection-number
// pool, no application defaults, its log file in dir, its trace lines to trace.
inline std::unique_ptr<TDBManager> ServerTestManager(const std::string& dir,
                                                     std::function<void(const std::string&)> trace) {
  auto m = std::make_unique<TDBManager>();
  m->remoteOpen = false;
  m->SetDefaultValues = false;
  m->gf->exepath = dir;
  m->gf->DoDebug->Zlm_logfname = dir + "log.txt";
  m->gf->Zlm_logstr = "kdr";
  m->gf->DoDebug->Msg = std::move(trace);
  return m;
}

// Each test in a fresh current folder (where the registry reads
// "zlapps.xml"), with the date and time separators the dialects expect and
// a dialog policy that does not pause.
class ManagerFolder : public ::testing::Test {
protected:
  void SetUp() override {
    old_ = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir_.path().string()));
    oldSettings_ = FormatSettings;
    FormatSettings.DateSeparator = '/';
    FormatSettings.TimeSeparator = ':';
    FormatSettings.ShortDateFormat = "dd/mm/yyyy";
    oldPause_ = DialogPolicySettings().RetryPause;
    DialogPolicySettings().RetryPause = std::chrono::milliseconds(0);
    ResetDialogSequence();
    ClearDialogLog();
  }
  void TearDown() override {
    SetCurrentDir(old_);
    FormatSettings = oldSettings_;
    DialogPolicySettings().RetryPause = oldPause_;
    ResetDialogSequence();
    Application.Reset();
  }
  std::string dir() const { return dir_.str(); }
  void writeApps(const std::string& body) {
    testsupport::writeFile(dir_.path() / "zlapps.xml", "<connections>" + body + "</connections>");
  }
  // A server test manager connected by name to the server: the connections
  // file holds the one record "<kind>" for it, beside its stored password file.
  std::unique_ptr<TDBManager> ConnectTo(const testsupport::ServerSettings& s, const std::string& kind,
                                        std::function<void(const std::string&)> trace = {}) {
    writeApps("<" + kind + "><dbuser>" + s.user + "\\" + s.database + "</dbuser><db>" + kind + "</db><dbcon>" +
              s.host + ":" + std::to_string(s.port) + "</dbcon><driver>dbx</driver></" + kind + ">");
    testsupport::writeFile(dir_.path() / (s.user + ".pwd"), Scramble(s.password) + "\r\n");
    auto m = ServerTestManager(dir(), trace ? std::move(trace) : [](const std::string&) {});
    m->ConnectToDatabase(kind);
    return m;
  }

private:
  testsupport::TempDir dir_;
  std::string old_;
  TFormatSettings oldSettings_;
  std::chrono::milliseconds oldPause_{0};
};

}  // namespace dbmtest
