// One failure as one row of the project database's error-log table.
#include <memory>

#include "ClientDataSet.h"
#include "SysUtils.h"
#include "uDBManager.h"
#include "uXDS.h"

namespace {

// Messages come from servers, files and the system: bytes that are no UTF-8,
// and NUL, which no server takes in a text, become U+FFFD first, so that the
// server takes the row, and the cuts then count whole characters.
std::string LogText(const std::string& s) {
  std::string out = Utf8Sanitize(s);
  for (size_t p = out.find('\0'); p != std::string::npos; p = out.find('\0', p + 3)) out.replace(p, 1, "\xEF\xBF\xBD");
  return out;
}

}  // namespace

void TDBManager::update_errorlog(const std::string& sname, const std::string& errmsg) {
  if (!Connection) return;
  const std::string kind = LowerCase(gf->RemoteLogin ? gf->remotedbType : Connection->DbType);
  std::string user = Utf8Truncate(LogText(gf->username), 14);
  if (user.empty()) user = Utf8Truncate(LogText(gf->GetUserFromWindows()), 14);
  const std::string message = Utf8Truncate(LogText(errmsg), 249);
  std::unique_ptr<TXDS> ds(GetXDS(nullptr));
  ds->SetBuffered(true);
  // The server's time read now, not the one cached at connect.
  const std::string when =
      gf->FindAndReplace(gf->DbDateString, ":value", gf->ConvertToDBDateTime(kind, GetServerDateTime()));
  const std::string sql = "insert into zlerrorlog values(" + QuotedStr(user) + "," + when + "," +
                          QuotedStr(LogText(sname)) + "," + QuotedStr(LogText(gf->execActName)) + "," +
                          QuotedStr(message) + ")";
  try {
    ds->CDS->SetCommandText(sql);
    if (gf->RemoteLogin) ds->open();
    else ds->execsql();
  } catch (const Exception& e) {
    LogLine("update_errorlog", e.Message);
    if (gf->DoDebug && gf->DoDebug->Msg) gf->DoDebug->Msg(e.Message);
  }
  try {
    ds->close();
  } catch (const Exception& e) {
    if (gf->DoDebug && gf->DoDebug->Msg) gf->DoDebug->Msg(e.Message);
  }
}
