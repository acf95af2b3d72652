// The connection-number pool kept in the project database ("connectinfo"),
// the gate of its shared-table form, and record ids made of the site number,
// the connection number and the connection's running number.
//
// Two clients never hold one record id: each id is claimed in its
// connection's row by an update that stores the next running number only
// while the row holds a smaller one. When another holder of the same number
// came first, the row is read again and the claim repeated.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "Dialogs.h"
#include "SqlParse.h"
#include "StoredProc.h"
#include "SysUtils.h"
#include "uDBManager.h"
#include "uXDS.h"

namespace {

constexpr int kGateAttempts = 100;
constexpr int kStoreAttempts = 99;
// Each lost claim means another holder of the number stored a later one, so
// a claim gives up only after that many claims of others came first.
constexpr int kClaimAttempts = 10000;
// Integers up to 2^53 are exact in an 8-byte float.
constexpr unsigned long long kExactFloatLimit = 9007199254740992ULL;

bool IsZlmMan(const TGeneralFunctions& gf) { return gf.dbmflag == "zlmman" || gf.dbmflag == "zlmmandrop"; }

bool IsSequenceKind(const std::string& kind) {
  return kind == "oracle" || kind == "ms sql" || kind == "mysql" || kind == "postgre";
}

// Numbers in SQL text and text parameters: "." whatever the locale.
std::string SqlNumber(double v) {
  TFormatSettings dot;
  dot.DecimalSeparator = '.';
  dot.ThousandSeparator = '\0';
  return FloatToStr(v, dot);
}

int Width(double x) { return static_cast<int>(SqlNumber(x).size()); }

std::string RowQueryOf(const std::string& kind) {
  if (kind == "postgre") return "SELECT lastnumber FROM CONNECTINFO WHERE CAST(CONNECTNO AS VARCHAR) = :cno";
  return "SELECT lastnumber FROM CONNECTINFO WHERE CONNECTNO = :cno";
}

// The first column of an open source query as a connection number.
int FirstNumber(TXDS& q) {
  TFieldList* f = q.Fields();
  if (!f || f->Count() == 0) throw Exception("The number source gave no column");
  const int64_t v = StrToInt64((*f)[0].AsString());
  if (v < 1 || v > INT32_MAX) throw Exception("The number source gave " + IntToStr(static_cast<long long>(v)));
  return static_cast<int>(v);
}

// Rows the last statement of an unbuffered dataset changed; -1 when unknown.
int RowsChanged(TXDS& ds) {
  if (ds.Dbx) return ds.Dbx->RowsAffected();
  if (ds.Ado) return ds.Ado->RowsAffected();
  return -1;
}

// A buffered dataset runs the command text of its client dataset.
void SetQuery(TXDS& ds, const std::string& sql) {
  if (ds.buffered()) ds.CDS->SetCommandText(sql);
  else ds.SetSqlText(sql);
}

void CloseQuietly(TXDS* ds) {
  if (!ds) return;
  try {
    ds->close();
  } catch (const Exception&) {
    // The statement's own error is the one reported.
  }
}

// The shipped script that makes the pool of a database kind (gf's kind keeps
// "mariadb" where the record reads "mysql").
std::string PoolScriptOf(const std::string& kind) {
  if (kind == "postgre") return "scripts/sql/pool-postgresql.sql";
  if (kind == "ms sql") return "scripts/sql/pool-mssql.sql";
  return "scripts/sql/pool-" + kind + ".sql";
}

std::string NumberOf(const TConnection& c) {
  return "connection number " + IntToStr(c.ConnectNo) + " of \"" + c.ConnectionName + "\"";
}

}  // namespace

// ---- record ids ----

double MaxRecordLastNo(const TGeneralFunctions& gf) {
  if (!gf.NewGen && gf.MaxSiteNo == 999) return std::min(gf.MaxLastNo, std::pow(10.0, Width(gf.MaxLastNo) - 1) - 1);
  return gf.MaxLastNo;
}

std::string RecordIdText(const TGeneralFunctions& gf, int SiteNo, int ConnectNo, double LastNo) {
  const int wc = Width(gf.MaxConnectNo);
  const int wl = Width(gf.MaxLastNo);
  const std::string site = IntToStr(SiteNo);
  const std::string conn = IntToStr(ConnectNo);
  if (SiteNo < 0 || (gf.MaxSiteNo > 0 && site.size() > IntToStr(gf.MaxSiteNo).size()))
    throw Exception("The site number " + site + " does not fit the record ids (at most " + IntToStr(gf.MaxSiteNo) +
                    ")");
  if (ConnectNo < 1 || static_cast<int>(conn.size()) > wc)
    throw Exception("The connection number " + conn + " does not fit the record ids (1 to " +
                    SqlNumber(std::pow(10.0, wc) - 1) + ")");
  const double maxLast = MaxRecordLastNo(gf);
  if (!(LastNo >= 0) || LastNo != std::floor(LastNo) || LastNo > maxLast)
    throw Exception("The running number " + SqlNumber(LastNo) + " of connection number " + conn +
                    " is past the last the record ids hold (" + SqlNumber(maxLast) + ")");
  const std::string last = SqlNumber(LastNo);
  std::string id = site + std::string(static_cast<size_t>(wc) - conn.size(), '0') + conn;
  if (gf.NewGen) {
    id += last;
  } else if (gf.MaxSiteNo == 999) {
    id += conn.back() == '0' ? '1' : conn.back();
    id += std::string(static_cast<size_t>(std::max<int>(0, wl - 1 - static_cast<int>(last.size()))), '0') + last;
  } else {
    id += std::string(static_cast<size_t>(std::max<int>(0, wl - static_cast<int>(last.size()))), '0') + last;
  }
  if (id.size() > 16 || std::stoull(id) > kExactFloatLimit)
    throw Exception("The record id " + id + " is larger than an 8-byte float holds exactly");
  return id;
}

double TDBManager::Gen_id(pConnection c) {
  if (!c) throw Exception("Gen_id needs a connection record");
  for (int attempt = 1; attempt <= kClaimAttempts; ++attempt) {
    const double id = static_cast<double>(std::stoull(RecordIdText(*gf, c->SiteNo, c->ConnectNo, c->LastNo)));
    c->LastNo += 1;
    if (StoreLastNo(c)) return id;
    // Another holder of the number came first: go on from what it stored.
    c->LastNo = ReadLastNo(c);
  }
  throw Exception("No record id could be claimed for the " + NumberOf(*c) + " in " + IntToStr(kClaimAttempts) +
                  " attempts");
}

// ---- the pool's datasets ----

TDBManager::PoolDataSets& TDBManager::NewPoolDataSets(bool bufferedInfo) {
  FreePoolDataSets(Connection);
  PoolDataSets& p = PoolSets[Connection];
  p.wtemp = new TXDS("q2", nullptr, Connection, gf);
  p.cinfo = new TXDS("q3", nullptr, Connection, gf);
  if (bufferedInfo) p.cinfo->SetBuffered(true);
  return p;
}

TDBManager::PoolDataSets& TDBManager::PoolOf(pConnection c) {
  auto it = PoolSets.find(c);
  if (it == PoolSets.end() || !it->second.wtemp || !it->second.cinfo)
    throw Exception("No connection number was drawn for the connection \"" + (c ? c->ConnectionName : "") + "\"");
  return it->second;
}

void TDBManager::FreePoolDataSets(pConnection c) {
  auto it = PoolSets.find(c);
  if (it == PoolSets.end()) return;
  FreeDataSet(it->second.cinfo, "cinfo");
  FreeDataSet(it->second.wtemp, "wtemp");
  PoolSets.erase(it);
}

// ---- taking a number ----

struct TDBManager::SequenceKind {
  const char* routine;
  const char* insertTail;
  bool gfLimits;  // MaxLastNo and MaxConnectNo of gf; else 999,999,999 and 9,999
  bool pgSearchPath;
  int (TDBManager::*draw)();
};

bool TDBManager::OpenConnection() {
  if (IsZlmMan(*gf)) return false;
  if (!Connection) {
    ErrorStr = "There is no connection to take a connection number for";
    return false;
  }
  const std::string& kind = Connection->DbType;
  if (kind == "oracle") return OracleOpenConnection();
  if (kind == "ms sql") return MsSqlOpenConnection();
  if (kind == "mysql") return MySqlOpenConnection();
  if (LowerCase(kind) == "postgre") return PostGreOpenConnection();
  return SharedOpenConnection();
}

bool TDBManager::OracleOpenConnection() {
  static const SequenceKind k{"OracleOpenConnection", ",0,sysdate)", true, false, &TDBManager::GetOraConnectNo};
  return SequenceOpenConnection(k);
}

bool TDBManager::PostGreOpenConnection() {
  static const SequenceKind k{"PostGreOpenConnection", ",0,now())", false, true, &TDBManager::GetPgaConnectNo};
  return SequenceOpenConnection(k);
}

bool TDBManager::MsSqlOpenConnection() {
  static const SequenceKind k{"MsSqlOpenConnection", ",0,getdate())", true, false, &TDBManager::GetMsSqlConnectNo};
  return SequenceOpenConnection(k);
}

bool TDBManager::MySqlOpenConnection() {
  static const SequenceKind k{"MySqlOpenConnection", ",0,sysdate())", false, false, &TDBManager::GetMySqlConnectNo};
  return SequenceOpenConnection(k);
}

bool TDBManager::SequenceOpenConnection(const SequenceKind& k) {
  PoolDataSets& p = NewPoolDataSets(false);
  wcinfo = new TXDS("q1", nullptr, Connection, gf);
  // A number is usable while its running number is below the kind's limit
  // and within what the record ids hold.
  const double lastLimit = std::min(k.gfLimits ? gf->MaxLastNo : 999999999.0, MaxRecordLastNo(*gf) + 1);
  const double attemptLimit = k.gfLimits ? gf->MaxConnectNo : 9999;
  int number = -1;
  double last = 0;
  bool exhausted = false;
  std::string failure;
  try {
    for (int attempt = 1;; ++attempt) {
      number = (this->*k.draw)();
      if (number == -1) break;
      p.cinfo->close();
      p.cinfo->SetSqlText(RowQueryOf(Connection->DbType));
      p.cinfo->parambyname("cno")->SetAsInteger(number);
      p.cinfo->open();
      if (p.cinfo->eof()) {
        wcinfo->SetSqlText("insert into connectinfo (connectno, lastnumber, lastupdated ) values (" +
                           IntToStr(number) + k.insertTail);
        wcinfo->execsql();
        last = 0;
      } else {
        last = p.cinfo->fieldbyname("lastnumber")->AsFloat();
      }
      p.cinfo->close();
      if (k.pgSearchPath) {
        std::string path = SqlIdentifier(LoginUser);
        if (!pg_SchemaName.empty()) path += "," + SqlIdentifier(pg_SchemaName);
        else if (!pg_DbName.empty()) path += "," + SqlIdentifier(pg_DbName);
        p.wtemp->SetSqlText("SET SEARCH_PATH TO " + path + ",public");
        p.wtemp->execsql();
      }
      if (last < lastLimit) break;
      if (attempt > attemptLimit) {
        exhausted = true;
        break;
      }
    }
  } catch (const Exception& e) {
    LogLine(k.routine, e.Message);
    failure = e.Message;
  }
  bool result = false;
  // Where the pool's tables or sequence are missing, the log says why and
  // where they come from; the connect's own text stays as it is.
  const auto logWhy = [&](const std::string& why) {
    const bool stop = !why.empty() && why.back() == '.';
    LogLine(k.routine, "Error in getting connection: " + why + (stop ? " " : ". ") +
                           "The pool's tables and sequence are made by " + PoolScriptOf(gf->dbase) + ".");
  };
  if (exhausted) {
    ErrorStr = "All connections are exhausted.";
  } else if (number == -1) {
    ErrorStr = "Error in getting connection.";
    logWhy(drawError.empty() ? "no connection number was drawn" : drawError);
  } else if (!failure.empty()) {
    logWhy(failure);
    // Starting the number's running number at 0 would repeat its ids.
    ErrorStr = "Error in getting connection. " + failure;
  } else {
    Connection->LastNo = last;
    Connection->ConnectNo = number;
    gf->SesCount = number;
    result = true;
  }
  CloseQuietly(p.cinfo);
  FreeDataSet(wcinfo, "wcinfo");
  return result;
}

int TDBManager::DrawConnectNo(const char* routine, const std::function<int(TXDS&)>& draw) {
  drawError.clear();
  try {
    std::unique_ptr<TXDS> q(new TXDS("q4", nullptr, Connection, gf));
    const int n = draw(*q);
    q->close();
    return n;
  } catch (const Exception& e) {
    LogLine(routine, e.Message);
    drawError = e.Message;
    return -1;
  }
}

int TDBManager::GetOraConnectNo() {
  return DrawConnectNo("GetOraConnectNo", [](TXDS& q) {
    q.SetSqlText("select ConnectNoSeq.NextVal from Dual");
    q.open();
    return FirstNumber(q);
  });
}

int TDBManager::GetPgaConnectNo() {
  return DrawConnectNo("GetPgaConnectNo", [this](TXDS& q) {
    q.SetSqlText("SET SEARCH_PATH TO " + SqlIdentifier(LoginUser) + ",public");
    q.execsql();
    q.SetSqlText(" Select nextval('connectnoseq') ");
    q.open();
    return FirstNumber(q);
  });
}

int TDBManager::GetMsSqlConnectNo() {
  return DrawConnectNo("GetMsSqlConnectNo", [](TXDS& q) {
    if (!q.spAdo) throw Exception("The stored procedure \"GetNextVal\" needs an ADO connection");
    q.spAdo->SetProcedureName("GetNextVal");
    TParams& ps = q.spAdo->Parameters();
    ps.Refresh();
    ps[0].Clear();
    ps[1].SetAsInteger(0);
    q.spAdo->ExecProc();
    const int n = ps[1].AsInteger();
    if (n < 1) throw Exception("GetNextVal gave " + IntToStr(n));
    return n;
  });
}

int TDBManager::GetMySqlConnectNo() {
  return DrawConnectNo("GetMySqlConnectNo", [this](TXDS& q) {
    std::string sql = " Select nextval('connectno') ";
    if (gf->dbase == "mariadb" && MariadbVersionAtLeast(10, 3)) sql = " Select nextval(connectno) ";
    q.SetSqlText(sql);
    q.open();
    return FirstNumber(q);
  });
}

// The shared-table path: numbers are rows of "connectinfo", marked 'T' while
// in use; the gate admits one allocating client at a time.
bool TDBManager::SharedOpenConnection() {
  NewPoolDataSets(true);
  wcinfo = new TXDS("q1", nullptr, Connection, gf);
  cilock = new TXDS("q4", nullptr, Connection, gf);
  const bool gated = Connection->DbType == "access";
  auto done = [this](bool result) {
    FreeDataSet(cilock, "cilock");
    FreeDataSet(wcinfo, "wcinfo");
    return result;
  };
  if (gated && !Gateclose()) {
    ErrorStr = "Failed in Gateclose";
    return done(false);
  }
  const std::string name = Connection->ConnectionName;
  pConnection c = Connection;
  try {
    StartTransaction(name);
    // The highest number is read inside the gate, so no other client adds
    // the same next number meanwhile.
    cilock->SetSqlText("select max(connectno) as cno from connectinfo");
    cilock->open();
    const int highest = cilock->eof() ? 0 : cilock->fieldbyname("cno")->AsInteger();
    cilock->close();
    cilock->SetSqlText(gated ? "select * from connectinfo where (active = :act) OR (now()-LASTUPDATED > 1)"
                             : "select * from CONNECTINFO where connectno=(select MAX(connectno) from connectinfo "
                               "where (ACTIVE = :act) OR (sysdate-LASTUPDATED > 1)) " +
                                   gf->forupdate);
    cilock->parambyname("act")->SetAsString("F");
    cilock->open();
    // A free number whose running number is used up is passed over: starting
    // it again at 0 would repeat its ids.
    const double lastLimit = std::min(gf->MaxLastNo, MaxRecordLastNo(*gf) + 1);
    int number = 0;
    double last = 0;
    for (; !cilock->eof(); cilock->next()) {
      last = cilock->fieldbyname("lastnumber")->AsFloat();
      if (last < lastLimit) {
        number = cilock->fieldbyname("connectno")->AsInteger();
        break;
      }
    }
    cilock->close();
    const std::string date = ServerDateText(c->DbType);
    if (number == 0) {
      if (highest >= gf->MaxConnectNo) {
        RollBack(name);
        if (gated) GateOpen();
        ErrorStr = "Connections exhausted";
        return done(false);
      }
      number = highest + 1;
      last = 0;
      wcinfo->SetSqlText("insert into connectinfo (connectno, lastnumber, lastupdated, active) values (" +
                         IntToStr(number) + ",0," + date + ",'T')");
      wcinfo->execsql();
    } else {
      wcinfo->SetSqlText("update connectinfo set lastupdated=" + date + ", lastnumber=" + SqlNumber(last) +
                         ", active='T' where connectno = " + IntToStr(number));
      wcinfo->execsql();
      if (RowsChanged(*wcinfo) != 1)
        throw Exception("The connection number " + IntToStr(number) + " could not be taken in connectinfo");
    }
    Commit(name);
    c->LastNo = last;
    c->ConnectNo = number;
    if (gated) GateOpen();
    gf->SesCount = number;
    return done(true);
  } catch (const Exception& e) {
    LogLine("OpenConnection", e.Message);
    CloseQuietly(cilock);
    try {
      RollBack(name);
    } catch (const Exception& r) {
      LogLine("OpenConnection", r.Message);
    }
    if (gated) {
      try {
        GateOpen();
      } catch (const Exception& g) {
        LogLine("OpenConnection", g.Message);
      }
    }
    ErrorStr = e.Message;
    return done(false);
  }
}

bool TDBManager::Gateclose() {
  TXDS& w = *PoolOf(Connection).wtemp;
  // A failed create is the gate being held, not a lost connection: no
  // reconnect rounds for it.
  struct NoReconnect {
    TGeneralFunctions& gf;
    const bool was = gf.ReConnectDB;
    explicit NoReconnect(TGeneralFunctions& g) : gf(g) { gf.ReConnectDB = false; }
    ~NoReconnect() { gf.ReConnectDB = was; }
    NoReconnect(const NoReconnect&) = delete;
    NoReconnect& operator=(const NoReconnect&) = delete;
  } scope(*gf);
  bool taken = false;
  for (int attempt = 1; attempt <= kGateAttempts && !taken; ++attempt) {
    try {
      w.SetSqlText("create table connecttemp (connecttempid integer)");
      w.execsql();
      taken = true;
    } catch (const Exception& e) {
      LogLine("GateClose", e.Message);
    }
  }
  if (!taken) ShowMessage("Unable to connect in GateClose.");
  return taken;
}

bool TDBManager::GateOpen() {
  TXDS& w = *PoolOf(Connection).wtemp;
  w.SQL().Clear();
  w.SetSqlText("drop table connecttemp");
  w.execsql();
  return false;
}

// ---- giving a number back ----

void TDBManager::CloseConnection(pConnection c) {
  if (!c || !gf || IsZlmMan(*gf)) return;
  auto it = PoolSets.find(c);
  if (it == PoolSets.end() || !it->second.wtemp) return;
  if (c->DbType.empty() || IsSequenceKind(c->DbType)) return;
  try {
    it->second.wtemp->SetSqlText("update connectinfo set active = 'F' where connectno = " + IntToStr(c->ConnectNo));
    it->second.wtemp->execsql();
  } catch (const Exception& e) {
    LogLine("CloseConnection", e.Message);
  }
}

// ---- the running number ----

std::string TDBManager::ServerDateText(const std::string& kind) {
  return gf->FindAndReplace(gf->DbDateString, ":value", gf->ConvertToDBDateTime(kind, GetServerDateTime()));
}

void TDBManager::SaveToConnectInfo(pConnection c) {
  if (!c) throw Exception("SaveToConnectInfo needs a connection record");
  if (!StoreLastNo(c))
    throw Exception("The " + NumberOf(*c) + " already holds a running number of " + SqlNumber(c->LastNo) +
                    " or more in connectinfo, or has no row there");
}

bool TDBManager::StoreLastNo(pConnection c) {
  PoolDataSets& p = PoolOf(c);
  const bool retries = !IsSequenceKind(c->DbType) || c->DbType == "mysql";
  for (int attempt = 1;; ++attempt) {
    try {
      bool stored = false;
      StoreLastNoOnce(c, p, stored);
      return stored;
    } catch (const Exception& e) {
      if (!retries) throw;
      LogLine("SaveToConnectInfo", e.Message);
      if (attempt >= kStoreAttempts) throw;
    }
  }
}

void TDBManager::StoreLastNoOnce(pConnection c, PoolDataSets& p, bool& stored) {
  const std::string& kind = c->DbType;
  if (!std::isfinite(c->LastNo) || c->LastNo < 0)
    throw Exception("The running number of the " + NumberOf(*c) + " is no number that can be stored");
  const std::string lc = SqlNumber(c->LastNo);
  // The row takes the number only from a smaller one, so a number that
  // another holder stored first is never given out twice.
  std::string sql;
  if (kind == "oracle") {
    sql = "update connectinfo set lastnumber=:lc,lastupdated=sysdate where connectno = :cn and lastnumber < :below";
  } else if (kind == "ms sql") {
    sql = "update connectinfo set lastnumber=:lc,lastupdated=getdate() where connectno = :cn and lastnumber < :below";
  } else if (kind == "postgre") {
    sql = "update connectinfo set lastnumber= " + lc +
          ",lastupdated=now() WHERE CAST(CONNECTNO AS VARCHAR) = :cn and lastnumber < " + lc;
  } else if (kind == "mysql") {
    sql = "update connectinfo set lastnumber=:lc,lastupdated=sysdate() where connectno = :cn and lastnumber < :below";
  } else {
    const TDateTime server = GetServerDateTime();
    Trace("Actual Server Date time : " + DateTimeToStr(server));
    Trace("Server Date time : " + DateToStr(server, gf->ShortDateFormat));
    if (kind != "access") {
      TXDS& ci = *p.cinfo;
      ci.close();
      SetQuery(ci, "select lastupdated from connectinfo where connectno = " + IntToStr(c->ConnectNo));
      ci.open();
      const TDateTime updated = ci.fieldbyname("lastupdated")->AsDateTime();
      ci.close();
      Trace("Actual Last updated time : " + DateTimeToStr(updated));
      Trace("Last updated time : " + DateToStr(updated, gf->ShortDateFormat));
      if (std::floor(server) - std::floor(updated) > 1) throw EDatabaseError("Invalid connection");
    }
    sql = "update connectinfo set lastupdated=" +
          gf->FindAndReplace(gf->DbDateString, ":value", gf->ConvertToDBDateTime(kind, server)) +
          ",lastnumber=:lc where connectno = :cn and lastnumber < :below";
  }
  TXDS& w = *p.wtemp;
  w.SetSqlText(sql);
  if (kind != "postgre") {
    w.parambyname("lc")->SetAsString(lc);
    w.parambyname("below")->SetAsString(lc);
  }
  w.parambyname("cn")->SetAsInteger(c->ConnectNo);
  w.execsql();
  const int rows = RowsChanged(w);
  if (rows > 1) throw Exception("The " + NumberOf(*c) + " has more than one row in connectinfo");
  stored = rows == 1;
}

double TDBManager::ReadLastNo(pConnection c) {
  TXDS& ci = *PoolOf(c).cinfo;
  ci.close();
  SetQuery(ci, "SELECT lastnumber FROM CONNECTINFO WHERE CONNECTNO = " + IntToStr(c->ConnectNo));
  ci.open();
  if (ci.eof()) {
    ci.close();
    throw Exception("The " + NumberOf(*c) + " has no row in connectinfo");
  }
  const double last = ci.fieldbyname("lastnumber")->AsFloat();
  ci.close();
  return last;
}
