#pragma once
// The registry of named database connections read from the connections file
// "zlapps.xml", and the record that describes one connection.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DateTimeTypes.h"
#include "XmlDom.h"

class TCustomConnection;
class TSQLConnection;
class TADOConnection;

// Re-open a lost connection; True when it is open again.
using TOnReConnectToDatabase = std::function<bool()>;
struct TConnection;
// Re-open the lost connection of one record; the registry binds it to each
// new record as that record's TOnReConnectToDatabase.
using TOnReConnectRecord = std::function<bool(TConnection* record)>;
// The database server's current date and time.
using TXServerDate = std::function<TDateTime()>;

// What a statement does to the settings of its session.
struct SessionEffect {
  enum Kind { None, Set, Reset, ResetAll };
  Kind kind = None;
  std::string target;  // lower case; for Set and Reset
};

struct TConnection {
  std::string ConnectionName;  // tag of its element in the connections file
  std::string ProjectName;     // dbuser: the database user, maybe with parts after "\"
  std::string DbType;          // "oracle", "ms sql", "mysql", "mariadb", "postgre", "access"
  std::string Driver;          // "dbx" or "ado"
  std::string DbName;          // server, host or data source, lower case
  std::string PWord;           // pwd as written: plain or scrambled
  std::string MsDBverno;       // SQL Server generation: "2008", "2012", "Above 2012"
  std::string DbPwd;           // plain login password worked out by the Oracle connect
  int ConnectNo = 0;
  int SiteNo = 0;
  int dbtimeout = 0;           // ADO command time-out in seconds; 0: none
  double LastNo = 0;
  // The connection object, owned by the record (Disconnect frees it early).
  std::unique_ptr<TSQLConnection> dbx;
  std::unique_ptr<TADOConnection> ado;
  TOnReConnectToDatabase ReConnectToDatabase;
  TXServerDate ServerDateTime;
  // The error of a statement whose lost session took an open transaction with
  // it; Commit raises it, Commit, RollBack and StartTransaction clear it.
  std::string LostTransaction;
  // The server refused a chunked write at READ COMMITTED (it logs
  // statements): the record's chunked writes keep the server's own level.
  bool ReadCommittedRefused = false;

  // What the record's own statements set on its session and a new session
  // must get again: the search path and the other session-level SET
  // statements, as they were written, in the order they ran, the last one of
  // each target. SET LOCAL, SET TRANSACTION (the next transaction only), SET
  // GLOBAL and SET PASSWORD are not kept, nor a statement with parameters;
  // RESET and DISCARD ALL (PostgreSQL) forget what they reset. Temporary
  // tables and prepared statements are no settings: they do not come back.
  struct SessionSetting {
    std::string Target;  // lower case; several targets joined by ","
    std::string Sql;
  };
  std::vector<SessionSetting> SessionSettings;
  // Notes a statement that ran without an error on the record's session. On
  // PostgreSQL a setting made inside a transaction holds once it commits
  // (COMMIT or Commit), and goes with a rollback (ROLLBACK, ROLLBACK TO a
  // savepoint made before it, RollBack, a transaction lost or ended unseen).
  void StatementRan(const std::string& Sql);
  // What the statements inside the open PostgreSQL transaction did, in
  // order, with the savepoints made there (kind None, the savepoint's name
  // as Sql).
  struct PendingSetting {
    SessionEffect Effect;
    std::string Sql;
  };
  std::vector<PendingSetting> PendingSettings;
  // The record's transaction ended: committed, or rolled back.
  void TransactionEnded(bool Committed);
  // Runs the noted settings on the record's session, in order; raises the
  // first failure.
  void RestoreSession();

  // The connection object of its Driver ("dbx" or "ado"); nullptr without one.
  TCustomConnection* Link() const;
  // Its session is inside a transaction, as its driver reports it.
  bool InTransaction() const;

  TConnection();
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
};
using pConnection = TConnection*;

// What a statement does to the settings of its session, read by the scanner
// of the kind's dialect ("postgre", "mysql" and "mariadb"; for other kinds,
// nothing).
SessionEffect SessionEffectOf(const std::string& Sql, const std::string& DbType);

class TPConnect {
public:
  // Loads the connections file of the current folder, creating it when missing.
  TPConnect();
  virtual ~TPConnect();
  TPConnect(const TPConnect&) = delete;
  TPConnect& operator=(const TPConnect&) = delete;

  // Makes the record of that name current, creating it from its description;
  // an existing record only re-reads its password text.
  void AddConnection(const std::string& ConnectionName);
  // As AddConnection for the remote mode: a new record holds only the name.
  void RemoteConnect(const std::string& ConnectionName);
  // The record of the (trimmed) name and its position; nullptr and -1 when none.
  pConnection GetConnectionRecord(const std::string& ConnectionName, int& Index);
  // Frees the record of that name (with its connection object, when
  // Disconnect has not freed that already).
  void RemoveConnection(const std::string& ConnectionName);

  // How many times this process has parsed a connections file: the parsed
  // file is shared while it keeps its device, inode, size and times.
  static unsigned long long FileParses();

  pConnection Connection = nullptr;
  std::vector<std::unique_ptr<TConnection>> Connections;
  std::string ErrorStr;
  // False when the last AddConnection found no element of its name in the
  // connections file (and so read empty values).
  bool Described = true;
  // The connections file: "zlapps.xml" in the current folder.
  std::string FilePath() const;
  XmlDocument xml;  // the connections document last loaded: shared, read only
  XmlDocument conXML;
  // Given to every new record, bound to that record.
  TOnReConnectRecord ReConnectToDatabase;
  int dbtimeout = 0;
  TXServerDate ServerDateTime;

private:
  std::string ZLAPPS;
  XmlNode FindDescription(const std::string& ConnectionName);
};
