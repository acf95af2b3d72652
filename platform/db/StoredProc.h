#pragma once
// Stored procedures: the parameter list comes from the server's catalogue in
// declaration order; ExecProc sends the input values and reads the outputs
// back into the list as text. The name is looked up without regard to case;
// exactly one routine must answer to it (else "not found", or an error naming
// the routines found), and the call names that routine by its schema and name
// as the catalogue holds them, quoted as identifiers of the dialect.
//   PostgreSQL: functions run as "select * from name(...)", procedures as
//     "call name(...)", each argument cast to its declared type (pg_proc);
//     the result row gives the out values in order.
//   MySQL, MariaDB: "call name(...)" with session variables for the outputs,
//     functions as "select name(...)" into the result parameter.
//   ODBC: SQL Server only (the data source's server is checked). Position 0 is
//     the return value "@RETURN_VALUE"; one batch declares the outputs, runs
//     EXEC and selects them.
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
  std::vector<bool> FVariadic;            // PostgreSQL: the parameter is variadic
  std::string FCallName;                  // the routine found, quoted for the call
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
