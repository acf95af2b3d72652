#pragma once
// Connection objects in place of the dbExpress and ADO connections, each over
// one driver of the driver layer. Errors of the server reach the caller as
// db::EDriverError unchanged (its ConnectionLost says when the link went).
//
// Backend choice of TSQLConnection, by DriverName (case-insensitive):
//   contains "postgre"                 -> libpq ("postgresql")
//   contains "mysql" or "mariadb"      -> MariaDB Connector/C ("mysql")
//   contains "oracle" or "odbc"        -> unixODBC ("odbc"): the connection string is
//                                         DSN=<Database>;UID=<User_Name>;PWD=<Password>
//   anything else: EDatabaseError "Unknown driver: <DriverName>".
// Params read (name=value lines, after BeforeConnect has run): HostName (may be
// "host:port"), Port, Database, User_Name, Password, ConnectTimeout (seconds,
// default 15). Other lines ("unicode",
// "SchemaName", "UnpreparedExecute", ...) are accepted and have no effect: the
// backends always talk UTF-8, and PostgreSQL's default search path already
// starts with the user's schema. ConnectionName, GetDriverFunc, LibraryName and
// VendorLib are kept as given and load nothing. No login prompt is ever shown.
//
// TADOConnection hands ConnectionString unchanged to unixODBC as an ODBC
// connection string, ConnectionTimeout as the login time-out.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "DbComponent.h"
#include "Driver.h"

class TDataSet;
class TParams;

// Makes the driver of a kind ("postgresql", "mysql", "odbc"); tests put a fake in.
using TDriverFactory = std::function<std::unique_ptr<db::Driver>(const std::string& kind)>;

class TCustomConnection : public TComponent {
public:
  explicit TCustomConnection(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TCustomConnection() override;

  bool Connected() const { return FDriver != nullptr; }
  // Whether the open driver still holds its session (false when closed, or
  // when the driver saw the session go).
  bool SessionAlive() const { return FDriver && FDriver->connected(); }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool InTransaction() const { return FDriver && FDriver->inTransaction(); }

  // The open driver; opens the connection first when it is closed.
  db::Driver& Driver();
  // Closes every dataset open on this connection.
  void CloseDataSets();
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }

  // Replaces the process-wide driver factory; returns the previous one.
  static TDriverFactory SetDriverFactory(TDriverFactory factory);

  // Datasets register while they use the connection.
  void AttachDataSet(TDataSet* ds);
  void DetachDataSet(TDataSet* ds);

protected:
  // Runs the BeforeConnect handler, works out the kind and settings.
  virtual void PrepareConnect(std::string& kind, db::ConnectionSettings& settings) = 0;
  std::unique_ptr<db::Driver> FDriver;

private:
  std::vector<TDataSet*> FDataSets;
};

// A transaction of TSQLConnection; owned by the connection.
class TDBXTransaction {
public:
  explicit TDBXTransaction(TCustomConnection* c) : Connection(c) {}
  TCustomConnection* Connection;
};

class TSQLConnection : public TCustomConnection {
public:
  static constexpr int kDefaultConnectTimeout = 15;  // seconds
  explicit TSQLConnection(TComponent* owner = nullptr) : TCustomConnection(owner) {}
  ~TSQLConnection() override;

  std::string ConnectionName;
  std::string DriverName;
  std::string GetDriverFunc;
  std::string LibraryName;
  std::string VendorLib;
  bool LoginPrompt = true;
  TStringList Params;
  std::function<void(TSQLConnection& sender)> BeforeConnect;

  // A statement as it is, without parameters; returns the rows it changed (0 when unknown).
  int ExecuteDirect(const std::string& sql);
  // A statement with ":name" parameters taken by position from params (may be null).
  int Execute(const std::string& sql, const TParams* params);

  // Starts a transaction (a second start while one runs joins it). The
  // transaction object lives until it is committed, rolled back or the
  // connection is freed; the calls set the caller's pointer to null.
  TDBXTransaction* BeginTransaction();
  void CommitFreeAndNil(TDBXTransaction*& t);
  void RollbackFreeAndNil(TDBXTransaction*& t);

  // The driver kind DriverName selects (see above).
  static std::string DriverKind(const std::string& driverName);
  // Seconds a connect may take: Params' "ConnectTimeout", 15 when not given.
  int ConnectTimeout() const;

protected:
  void PrepareConnect(std::string& kind, db::ConnectionSettings& settings) override;

private:
  void Release(TDBXTransaction* t);
  std::vector<std::unique_ptr<TDBXTransaction>> FTransactions;
};

class TADOConnection : public TCustomConnection {
public:
  explicit TADOConnection(TComponent* owner = nullptr) : TCustomConnection(owner) {}

  std::string ConnectionString;
  int ConnectionTimeout = 15;  // seconds
  int CommandTimeout = 30;     // seconds, for Execute
  bool LoginPrompt = true;

  int BeginTrans();  // the nesting level, 1
  void CommitTrans();
  void RollbackTrans();
  // Runs a statement without parameters; returns the rows it changed (0 when unknown).
  int Execute(const std::string& sql);

protected:
  void PrepareConnect(std::string& kind, db::ConnectionSettings& settings) override;
};
