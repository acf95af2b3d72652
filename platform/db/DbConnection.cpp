/*
 * Manages the driver behind a connection and the datasets bound to it. A process-wide, replaceable
 * factory creates the driver from a kind chosen in PrepareConnect, and Driver() connects on first
 * use. The connection tracks attached datasets so it can close them on disconnect and tell them
 * when it is destroyed. The dbExpress-style connection builds settings from its Params, runs
 * parameterised SQL by position, and hands out transaction objects that share one driver
 * transaction. The ADO-style connection passes its connection string straight to the ODBC driver.
 */
#include "DbConnection.h"

#include <algorithm>

#include "DataSet.h"
#include "Params.h"
#include "SqlParse.h"
#include "SysUtils.h"

namespace {

TDriverFactory& driverFactory() {
  // This is a function-local static, so every connection shares one factory, and SetDriverFactory
  // changes it for all of them.
  static TDriverFactory factory = [](const std::string& kind) { return db::createDriver(kind); };
  return factory;
}

// An ODBC connection string value, in braces when it holds a separator.
std::string odbcValue(const std::string& v) {
  // For example, "a;b" becomes "{a;b}" and "x}y" becomes "{x}}y}"; a value with leading or
  // trailing spaces is braced too.
  if (v.find_first_of(";{}=") == std::string::npos && Trim(v) == v) return v;
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

}  // namespace

TDriverFactory TCustomConnection::SetDriverFactory(TDriverFactory factory) {
  // The replaced factory is returned, so a caller can restore it later.
  TDriverFactory previous = std::move(driverFactory());
  driverFactory() = std::move(factory);
  return previous;
}

TCustomConnection::~TCustomConnection() {
  // The loop runs over a copy because ConnectionGone leads to DetachDataSet, which erases from
  // FDataSets during the loop.
  for (TDataSet* ds : std::vector<TDataSet*>(FDataSets)) ds->ConnectionGone(this);
  if (FDriver) FDriver->close();
}

void TCustomConnection::SetConnected(bool value) {
  if (value == Connected()) return;
  if (value) {
    std::string kind;
    db::ConnectionSettings settings;
    PrepareConnect(kind, settings);
    std::unique_ptr<db::Driver> d = driverFactory()(kind);
    d->open(settings);
    // FDriver is set only after open succeeds, so a failing open leaves the connection
    // disconnected.
    FDriver = std::move(d);
  } else {
    // Datasets close before the driver, while their results still belong to a live session.
    CloseDataSets();
    FDriver->close();
    FDriver.reset();
  }
}

db::Driver& TCustomConnection::Driver() {
  if (!FDriver) Open();
  return *FDriver;
}

void TCustomConnection::CloseDataSets() {
  for (TDataSet* ds : std::vector<TDataSet*>(FDataSets)) ds->Close();
}

void TCustomConnection::AttachDataSet(TDataSet* ds) {
  // Attaching twice adds the dataset only once.
  if (std::find(FDataSets.begin(), FDataSets.end(), ds) == FDataSets.end()) FDataSets.push_back(ds);
}

void TCustomConnection::DetachDataSet(TDataSet* ds) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), ds), FDataSets.end());
}

// ---- dbExpress ----

TSQLConnection::~TSQLConnection() = default;

std::string TSQLConnection::DriverKind(const std::string& driverName) {
  std::string n = LowerCase(driverName);
  // Matching is case-insensitive and first match wins. For example, "MySQL over ODBC" gives
  // "mysql".
  if (n.find("postgre") != std::string::npos) return "postgresql";
  if (n.find("mysql") != std::string::npos || n.find("mariadb") != std::string::npos) return "mysql";
  if (n.find("oracle") != std::string::npos || n.find("odbc") != std::string::npos) return "odbc";
  DatabaseError("Unknown driver: " + driverName);
}

int TSQLConnection::ConnectTimeout() const {
  const std::string timeout = Params.Values("ConnectTimeout");
  // An empty value gives kDefaultConnectTimeout; text that is not a number throws from StrToInt.
  return timeout.empty() ? kDefaultConnectTimeout : StrToInt(timeout);
}

void TSQLConnection::PrepareConnect(std::string& kind, db::ConnectionSettings& s) {
  if (BeforeConnect) BeforeConnect(*this);
  kind = DriverKind(DriverName);
  s.host = Params.Values("HostName");
  size_t colon = s.host.rfind(':');
  // The port is split off only when there is exactly one colon and something after it. For
  // example, "db:5432" gives host "db" and port 5432, while "::1", "db:" and "db:x" stay whole.
  if (colon != std::string::npos && s.host.find(':') == colon && colon + 1 < s.host.size()) {
    int port = 0;
    if (TryStrToInt(s.host.substr(colon + 1), port)) {
      s.port = port;
      s.host.erase(colon);
    }
  }
  std::string port = Params.Values("Port");
  // An explicit Port value overrides a port taken from HostName.
  if (!port.empty()) s.port = StrToInt(port);
  s.database = Params.Values("Database");
  s.user = Params.Values("User_Name");
  s.password = Params.Values("Password");
  // A host that drops packets must not hold a connect for the system's TCP
  // time-out: "ConnectTimeout" in seconds, 15 when not given.
  s.connectTimeout = ConnectTimeout();
  if (kind == "odbc")
    s.connectionString = "DSN=" + odbcValue(s.database) + ";UID=" + odbcValue(s.user) + ";PWD=" + odbcValue(s.password);
}

int TSQLConnection::ExecuteDirect(const std::string& sql) {
  // The result is 0 whatever the statement changed.
  Driver().executeDirect(sql);
  return 0;
}

int TSQLConnection::Execute(const std::string& sql, const TParams* params) {
  db::Driver& d = Driver();
  std::vector<SqlParamRef> refs = FindSqlParams(sql);
  std::vector<db::Value> values;
  values.reserve(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    // Values are taken by position, one per occurrence, so too few parameters raise an error that
    // names the first reference without one.
    if (!params || static_cast<int>(i) >= params->Count()) DatabaseError("No value for parameter '" + refs[i].Name + "'", this);
    values.push_back(params->Items(static_cast<int>(i)).DriverValue());
  }
  std::string text = ReplaceSqlParams(sql, refs, [&d](int i) { return d.placeholder(i); });
  db::ExecResult r = d.execute(text, values);
  return r.rowsAffected > 0 ? static_cast<int>(r.rowsAffected) : 0;
}

TDBXTransaction* TSQLConnection::BeginTransaction() {
  db::Driver& d = Driver();
  // A nested BeginTransaction starts no new driver transaction; each caller still gets its own
  // object.
  if (!d.inTransaction()) d.begin();
  FTransactions.push_back(std::make_unique<TDBXTransaction>(this));
  return FTransactions.back().get();
}

void TSQLConnection::Release(TDBXTransaction* t) {
  FTransactions.erase(std::remove_if(FTransactions.begin(), FTransactions.end(),
                                     [t](const std::unique_ptr<TDBXTransaction>& p) { return p.get() == t; }),
                      FTransactions.end());
}

void TSQLConnection::CommitFreeAndNil(TDBXTransaction*& t) {
  if (!t) return;
  // If the commit throws, t stays set and still owned by the connection.
  Driver().commit();
  Release(t);
  t = nullptr;
}

void TSQLConnection::RollbackFreeAndNil(TDBXTransaction*& t) {
  if (!t) return;
  // Freed whether the rollback succeeds or not: a rollback that fails (the
  // session gone) leaves no transaction to end.
  TDBXTransaction* const held = t;
  // The caller's pointer is cleared before the rollback, so it never points to a freed object.
  t = nullptr;
  try {
    Driver().rollback();
  } catch (...) {
    Release(held);
    throw;
  }
  Release(held);
}

// ---- ADO ----

void TADOConnection::PrepareConnect(std::string& kind, db::ConnectionSettings& s) {
  // ADO always uses the ODBC driver with the connection string as given.
  kind = "odbc";
  s.connectionString = ConnectionString;
  s.connectTimeout = ConnectionTimeout;
}

int TADOConnection::BeginTrans() {
  db::Driver& d = Driver();
  if (!d.inTransaction()) d.begin();
  // 1 is returned whether or not a transaction was already open.
  return 1;
}

void TADOConnection::CommitTrans() { Driver().commit(); }
void TADOConnection::RollbackTrans() { Driver().rollback(); }

int TADOConnection::Execute(const std::string& sql) {
  db::Driver& d = Driver();
  if (d.queryTimeout() != CommandTimeout) d.setQueryTimeout(CommandTimeout);
  db::ExecResult r = d.execute(sql, {});
  // A negative count from the driver becomes 0.
  return r.rowsAffected > 0 ? static_cast<int>(r.rowsAffected) : 0;
}
