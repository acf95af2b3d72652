/*
 * Sets a manager up and tears it down, connects it by name, and fills the shared settings object
 * gf with the SQL pieces for the record's database kind. ConnectToDatabase gets the record from
 * Connect and picks that kind's row of kDialects. It then makes the server-time dataset wdt
 * afresh, runs the kind's connect routine and the server-time read under one time-out bound, and
 * takes a connection number. Remote login skips all of this and uses SetRemoteDialect. The
 * destructor frees each record's datasets before the record, and only then frees the registry, the
 * lists and the manager's own settings object.
 */
#include "uDBManager.h"

#include "ClientDataSet.h"
#include "DbConnection.h"
#include "ServerWait.h"
#include "SysUtils.h"
#include "uXDS.h"

namespace {

// The dialect strings of one database kind.
struct Dialect {
  // Matched exactly against the record's DbType; a kind that is not in the table makes
  // ConnectToDatabase raise.
  const char* kind;
  const char* currencytable;
  const char* SQLLower;
  const char* forupdate;
  const char* SqlNull;
  const char* dbdateformat;
  const char* DbDateString;  // nullptr: built from the props file (oracle)
  const char* serverTime;
};

// The lookup loop has no break, so the last row whose kind matches is the one used.
const Dialect kDialects[] = {
    {"access", "\"currency\"", "lcase", " for update ", "nvl", "dd/mm/yyyy",
     "format(':value', 'dd/mm/yyyy hh:nn:ss')", "Select now() as sdt from dual"},
    {"ms sql", "\"currency\"", "lower", " with(holdlock,rowlock) ", "isnull", "mm/dd/yyyy",
     "CONVERT(VARCHAR(23), ':value', 101)", "SELECT GETDATE()as [sdt]"},
    {"oracle", "currency", "lower", " for update ", "nvl", "dd-mmm-yyyy", nullptr, "Select sysdate as sdt from dual"},
    {"mysql", "currency", "lower", " for update ", "ifnull", "YYYY-MM-DD", "date_format(':value', '%Y-%m-%d %T')",
     "Select sysdate() as sdt "},
    {"mariadb", "currency", "lower", " for update ", "ifnull", "YYYY-MM-DD", "date_format(':value', '%Y-%m-%d %T')",
     "Select sysdate() as sdt "},
    {"postgre", "currency", "lower", " for update ", "coalesce", "dd/mm/yyyy",
     "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')", "Select now() as sdt "},
};

// Any kind not named here, postgre included, gets the PostgreSQL cast form; access never gets here
// because the caller skips that kind.
std::string NullCds(const std::string& kind) {
  if (kind == "ms sql") return "select lval from dual with(nolock)";
  if (kind == "oracle") return "select lpad(' ', 250, ' ') LVAL from dual";
  if (kind == "mysql" || kind == "mariadb") return "select '" + std::string(101, ' ') + "' as lval from dual";
  return "select '" + std::string(101, ' ') + "'::varchar(250) as lval";
}

// Used only for remote login, where no kDialects row is looked up. A kind outside these branches,
// mariadb among them, leaves gf's fields as they were. mysql gets nvl here and a nullcds of 44
// spaces followed by ListVal.
void SetRemoteDialect(TGeneralFunctions& gf) {
  const std::string& k = gf.remotedbType;
  if (k == "access") {
    gf.SQLLower = "lcase";
    gf.forupdate = " for update ";
    gf.SqlNull = "nvl";
  } else if (k == "ms sql") {
    gf.SQLLower = "lower";
    gf.forupdate = " with(holdlock,rowlock) ";
    gf.SqlNull = "isnull";
    gf.nullcds = "select lval from dual with(nolock)";
  } else if (k == "oracle") {
    gf.SQLLower = "lower";
    gf.forupdate = " for update ";
    gf.SqlNull = "nvl";
    gf.nullcds = "select lpad(' ', 250, ' ') LVAL from dual";
  } else if (k == "postgre" || k == "mysql") {
    gf.SQLLower = "lower";
    gf.forupdate = k == "postgre" ? " for update " : " for update";
    gf.SqlNull = k == "postgre" ? "coalesce" : "nvl";
    gf.nullcds = "select '" + std::string(44, ' ') + "ListVal' LVal from dual";
  }
}

}  // namespace

TDBManager::TDBManager() {
  wdt = nullptr;
  // Connect's callbacks capture this, so they call back into this manager; the destructor frees
  // Connect before the other members.
  Connect = std::make_unique<TPConnect>();
  Connect->ServerDateTime = [this] { return GetServerDateTime(); };
  Connect->ReConnectToDatabase = [this](pConnection c) { return ReConnectToDatabase(c); };
  blobfiles = std::make_unique<TStringList>();
  remoteOpen = true;
  owngf = std::make_unique<TGeneralFunctions>();
  // gf starts out as the own settings object; SetMygf swaps in a caller's object and frees this
  // one.
  gf = owngf.get();
  dbpwd.clear();
  MsWinAuth = false;
  SetDefaultValues = true;
  GetServerDT = true;
  DefaultLoginPassword = "kqz";
}

TDBManager::~TDBManager() {
  while (Connect && !Connect->Connections.empty()) {
    pConnection c = Connect->Connections.front().get();
    const std::string name = c->ConnectionName;
    // Marks c's number free while the record is still connected, before its datasets and session
    // go.
    CloseConnection(c);
    // The manager's datasets on this record go before its connection object.
    FreePoolDataSets(c);
    if (wdt && wdt->Connection == c) FreeDataSet(wdt, "wdt");
    Disconnect(name);
    Connect->RemoveConnection(name);
    // A record its name does not find (blanks around it) is freed here, so
    // the loop always ends.
    if (!Connect->Connections.empty() && Connect->Connections.front().get() == c) {
      // Transactions is keyed by the record pointer, so the entry is dropped together with the
      // record.
      Transactions.erase(c);
      Connect->Connections.erase(Connect->Connections.begin());
    }
  }
  while (!PoolSets.empty()) FreePoolDataSets(PoolSets.begin()->first);
  FreeDataSet(wdt, "wdt");
  // Freeing the registry and the lists cannot fail; clearing the list is an
  // ordinary call and may.
  Connect.reset();
  try {
    blobfiles->Clear();
  } catch (const Exception& e) {
    Trace("blobfiles free error : " + e.Message);
  }
  blobfiles.reset();
  gf = nullptr;
  owngf.reset();
}

void TDBManager::FreeDataSet(TXDS*& ds, const char* name) {
  if (!ds) return;
  TXDS* d = ds;
  // The caller's pointer is cleared before close, so it is null even when close throws; a failed
  // close is traced and the dataset is still deleted.
  ds = nullptr;
  try {
    d->close();
  } catch (const Exception& e) {
    Trace(std::string(name) + " free error : " + e.Message);
  }
  delete d;  // a dataset's destructor catches and logs its own failures
}

void TDBManager::Trace(const std::string& s) {
  if (gf && gf->DoDebug && gf->DoDebug->Msg) gf->DoDebug->Msg(s);
}

void TDBManager::LogLine(const std::string& routine, const std::string& msg) {
  const std::string line = (gf ? gf->Zlm_logstr : std::string()) + "\\uDBManager\\" + routine + " - " + msg;
  if (gf && gf->DoDebug) gf->DoDebug->Log(line);
  if (OnLog) OnLog(line);
}

void TDBManager::SetMygf(TGeneralFunctions* Value) {
  gf = Value;
  // From here gf is not owned, so the caller's object must outlive the manager's use of it.
  owngf.reset();
}

bool TDBManager::ConnectToDatabase(std::string ConnectionName) {
  gf->dbtimetaken = 0;
  ErrorStr.clear();
  bool result = false;
  // This check is on the untrimmed name, so a name of blanks passes it. dbtimetaken and ErrorStr
  // are already reset when it returns.
  if (ConnectionName.empty()) return false;
  if (gf->exepath.empty()) gf->exepath = GetCurrentDir();
  ConnectionName = Trim(ConnectionName);
  // The record comes from RemoteConnect, and gf gets only the fields SetRemoteDialect sets. There
  // is no pool number, no defaults and no server-time read, and the result is always True.
  if (gf->RemoteLogin) {
    Connect->RemoteConnect(ConnectionName);
    Connection = Connect->Connection;
    SetRemoteDialect(*gf);
    return true;
  }
  if (!conXML.isNull()) Connect->conXML = conXML;
  Connect->AddConnection(ConnectionName);
  Connection = Connect->Connection;
  // A record without a connection object would fail later in a puzzling way
  // (or, without the server-time read, not at all): say so now.
  if (!Connection->dbx && !Connection->ado) {
    if (!Connect->Described)
      ErrorStr = "The connections file \"" + Connect->FilePath() + "\" holds no connection named \"" +
                 ConnectionName + "\"";
    else
      ErrorStr = "Connection \"" + ConnectionName + "\" has no connection object: its driver \"" +
                 Connection->Driver + "\" is neither \"dbx\" nor \"ado\"";
    throw Exception(ErrorStr);
  }
  // Set before the kind check, so an unknown kind still leaves them changed.
  gf->dbase = Connection->DbType;
  gf->schemaname = Connection->ProjectName;

  const std::string kind = Connection->DbType;
  const Dialect* d = nullptr;
  for (const Dialect& x : kDialects)
    if (kind == x.kind) d = &x;
  if (!d) {
    ErrorStr = "Connection \"" + ConnectionName + "\" has the unknown database kind \"" + kind + "\"";
    throw Exception(ErrorStr);
  }
  // Each connect makes the server-time dataset afresh on the new record.
  FreeDataSet(wdt, "wdt");
  // wdt is bound to the record this connect just resolved.
  wdt = new TXDS("wdt", nullptr, Connection, gf);
  wdt->SetBuffered(true);

  gf->currencytable = d->currencytable;
  gf->SQLLower = d->SQLLower;
  gf->forupdate = d->forupdate;
  gf->SqlNull = d->SqlNull;
  // access keeps whatever nullcds gf already held.
  if (kind != "access") gf->nullcds = NullCds(kind);
  gf->dbdateformat = d->dbdateformat;
  if (d->DbDateString) {
    gf->DbDateString = d->DbDateString;
  } else {
    // Used for Oracle only. A props value such as dd-mm-yyyy gives to_date(':value','dd-mm-yyyy');
    // an empty value falls back to the fixed format.
    const std::string fmt = gf->GetRegistry("oradatestring");
    gf->DbDateString = fmt.empty() ? "to_date(':value','dd/mm/yyyy hh24:mi:ss')"
                                   : "to_date(':value'," + QuotedStr(fmt) + ")";
  }
  // A connect starts the record's noted session settings afresh.
  Connection->SessionSettings.clear();
  Connection->PendingSettings.clear();
  {
    // The connect as a whole, with its set-up statements and the server-time
    // read, ends within the record's connect time-out.
    const db::WaitScope bound(ConnectTimeoutOf(*Connection), 0, nullptr, "The login");
    // The final else takes postgre, because the kind is already one of the table's six.
    if (kind == "access") AccessConnect();
    else if (kind == "ms sql") MsSqlConnect();
    else if (kind == "oracle") OracleConnect();
    else if (kind == "mysql") MySqlConnect();
    else if (kind == "mariadb") MariaDBConnect();
    else PostgreConnect();
    if (kind == "mysql" || kind == "mariadb") SetLowerCaseTableNameValue();
    wdt->CDS->SetCommandText(d->serverTime);

    // When a connect routine set ErrorStr, the server-time read and the pool are skipped, and the
    // error is raised once the bound has closed.
    if (ErrorStr.empty() && GetServerDT) ServerDateTime = GetServerDateTime();
  }
  // result is True only when a number was taken; with remoteOpen off it stays False even though
  // the connect succeeded.
  if (ErrorStr.empty() && remoteOpen) result = OpenConnection();
  if (!ErrorStr.empty()) throw Exception(ErrorStr);
  // Runs only when the connect raised nothing.
  if (SetDefaultValues) SetDefaults();
  return result;
}

TXDS* TDBManager::GetXDS(TXDS* x) {
  if (x) return x;
  const long long n = static_cast<long long>(gf->GenerateNumber());
  // A new dataset named "xds" plus a number from gf->GenerateNumber; the caller owns it and must
  // free it.
  return new TXDS("xds" + IntToStr(n), nullptr, Connection, gf);
}

TXDS* TDBManager::GetData(TXDS* x, const std::string& table, const std::string& where) {
  // A given x is closed and reused; table and where are pasted into the text as they are.
  if (x) x->close();
  TXDS* ds = GetXDS(x);
  ds->SetSqlText("select * from " + table + " where " + where);
  return ds;
}

void TDBManager::CloseAllDS() {
  // Acts only on a dbx record; the datasets of an ado record are left open.
  if (Connection && Connection->Driver == "dbx" && Connection->dbx) Connection->dbx->CloseDataSets();
}
