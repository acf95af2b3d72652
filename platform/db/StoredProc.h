#pragma once
// Stored procedures: the parameter list comes from the server's catalogue
// (information_schema) in declaration order; ExecProc sends the input values
// and reads the outputs back into the list as text.
//   PostgreSQL: functions run as "select * from name(...)", procedures as
//     "call name(...)"; the result row gives the out values in order.
//   MySQL, MariaDB: "call name(...)" with session variables for the outputs,
//     functions as "select name(...)" into the result parameter.
//   ODBC (SQL Server): position 0 is the return value "@RETURN_VALUE"; one
//     batch declares the outputs, runs EXEC and selects them.
// The procedure name is SQL by contract (callers pass a name they trust).
#include <string>
#include <vector>

#include "DataSet.h"

class TCustomStoredProc {
public:
  virtual ~TCustomStoredProc() = default;
  void ExecProc();

protected:
  TParams& ProcParams();  // fetched first when the name changed and FLazy is set
  bool FLazy = true;
  void SetProcName(const std::string& name);
  virtual db::Driver& ProcDriver() = 0;
  explicit TCustomStoredProc(const TComponent* owner);
  TParams FParams;
  std::string FProcName;

private:
  void Fetch();
  void ExecPostgres(db::Driver& d);
  void ExecMysql(db::Driver& d);
  void ExecOdbc(db::Driver& d);
  void SetOutputs(const db::Result& r, const std::vector<int>& positions);
  bool FStale = true;
  bool FFunction = false;               // the routine is a function, not a procedure
  std::vector<std::string> FServerTypes;  // the catalogue's type of each parameter
};

class TSQLStoredProc : public TCustomStoredProc, private TConnectedQuery<TSQLConnection> {
public:
  explicit TSQLStoredProc(TComponent* owner = nullptr)
      : TCustomStoredProc(this), TConnectedQuery(owner, "SQLConnection property required for this operation") {}
  TSQLConnection* SQLConnection() const { return Conn(); }
  void SetSQLConnection(TSQLConnection* c) { SetConn(c); }
  const std::string& StoredProcName() const { return FProcName; }
  void SetStoredProcName(const std::string& name) { SetProcName(name); }
  TParams& Params() { return ProcParams(); }
  using TComponent::Name;
  using TComponent::SetName;

protected:
  db::Driver& ProcDriver() override { return QueryConnection().Driver(); }
};

class TADOStoredProc : public TCustomStoredProc, private TConnectedQuery<TADOConnection> {
public:
  explicit TADOStoredProc(TComponent* owner = nullptr)
      : TCustomStoredProc(this), TConnectedQuery(owner, "Missing Connection or ConnectionString") {
    FLazy = false;
  }
  TADOConnection* Connection() const { return Conn(); }
  void SetConnection(TADOConnection* c) { SetConn(c); }
  const std::string& ProcedureName() const { return FProcName; }
  void SetProcedureName(const std::string& name) { SetProcName(name); }
  // Parameters().Refresh() reads the list from the server (ExecProc does when
  // the name changed since).
  TParams& Parameters() { return ProcParams(); }
  using TComponent::Name;
  using TComponent::SetName;

protected:
  db::Driver& ProcDriver() override { return QueryConnection().Driver(); }
};
