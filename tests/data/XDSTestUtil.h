#pragma once
// Connection records made by hand and a trace catcher for the dataset tests.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DbConnection.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uConnect.h"
#include "uGeneralFunctions.h"

namespace xdstest {

// A record with its connection object, as the registry makes them.
struct OwnedConnection {
  TConnection rec;
  OwnedConnection(const std::string& driver, const std::string& dbType) {
    rec.ConnectionName = "proj";
    rec.Driver = driver;
    rec.DbType = dbType;
    if (driver == "dbx") rec.dbx = std::make_unique<TSQLConnection>();
    if (driver == "ado") rec.ado = std::make_unique<TADOConnection>();
  }
  pConnection get() { return &rec; }
};

inline void pointDbx(TSQLConnection& c, const char* driverName, const testsupport::ServerSettings& s) {
  c.DriverName = driverName;
  c.LoginPrompt = false;
  c.Params.SetValue("HostName", s.host);
  c.Params.SetValue("Port", IntToStr(s.port));
  c.Params.SetValue("Database", s.database);
  c.Params.SetValue("User_Name", s.user);
  c.Params.SetValue("Password", s.password);
}

// The trace lines and log lines a settings object receives.
struct Capture {
  std::vector<std::string> trace;
  testsupport::TempDir dir;
  explicit Capture(TGeneralFunctions& gf) {
    gf.DoDebug->Msg = [this](const std::string& s) { trace.push_back(s); };
    gf.DoDebug->Zlm_logfname = (dir.path() / "log.txt").string();
    gf.Zlm_logstr = "LOG";
  }
  std::string log() const {
    std::error_code ec;
    if (!std::filesystem::exists(dir.path() / "log.txt", ec)) return "";
    return testsupport::readFile(dir.path() / "log.txt");
  }
  bool traced(const std::string& line) const {
    for (const auto& l : trace)
      if (l == line) return true;
    return false;
  }
};

// A table name of this process, so parallel test programs never meet.
inline std::string uniqueName(const std::string& base) { return base + "_" + std::to_string(::getpid()); }

}  // namespace xdstest
