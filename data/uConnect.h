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
