#pragma once
// TDBManager: the connections of one user of one or more project databases,
// the shared settings object that goes with them and the datasets its own
// operations need. A caller creates a manager, connects it by a name of the
// connections file, takes datasets on the connection and frees the manager,
// which disconnects everything.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "DateTimeTypes.h"
#include "XmlDom.h"
#include "uConnect.h"
#include "uGeneralFunctions.h"

class TXDS;
class TDBXTransaction;
class TSQLConnection;

class TDBManager {
public:
  TDBManager();
  virtual ~TDBManager();
  TDBManager(const TDBManager&) = delete;
  TDBManager& operator=(const TDBManager&) = delete;

  // Connects the (trimmed) name of the connections file. Raises on failure;
  // the result is True only in remote-login mode or when the connection-number
  // pool reports success, so success is "no exception".
  bool ConnectToDatabase(std::string ConnectionName);
  // x when given, else a new dataset on the current connection (the caller's).
  TXDS* GetXDS(TXDS* x);
  // A dataset (x closed, or a new one) with "select * from <table> where <where>";
  // not opened. table and where are SQL by contract.
  TXDS* GetData(TXDS* x, const std::string& table, const std::string& where);
  // Closes every dataset open on the current dbExpress connection.
  void CloseAllDS();

  TGeneralFunctions* mygf() const { return gf; }
  // Hands the manager a caller's settings object; the own one is freed.
  void SetMygf(TGeneralFunctions* Value);

  // Connect support.
  // The plain password of a scrambled text's key characters and digit groups.
  std::string Get_Password(std::string dtid, std::string mid);
  // The server's version as major.minor (10.11 reads 10.11; compare with
  // MariadbVersionAtLeast, which compares the parts as integers).
  double GetMariadbVersion();
  bool MariadbVersionAtLeast(int Major, int Minor);

  // Disconnect, transactions, server time, reconnect.
  void Disconnect(std::string ConnectionName);
  void StartTransaction(std::string ConnectionName);
  void Commit(std::string Connectionname);
  void RollBack(std::string ConnectionName);
  bool InTransaction();
  TDateTime GetServerDateTime();
  // Restores the current record's connection.
  bool ReConnectToDatabase();
  // Restores c's connection; the current record stays as it is. A record
  // with an open transaction is refused (False, no prompt): a new session
  // would run its owner's later statements outside that transaction.
  bool ReConnectToDatabase(pConnection c);

  // One row of "zlerrorlog"; failures of the insert are traced and swallowed.
  void update_errorlog(const std::string& sname, const std::string& errmsg);

  // Pages and row counts of queries, and readable constraint messages
  // (uDBManager_page.cpp).
  // The query for page pagination_pageno of pagination_pagesize rows, or with
  // findCount a query whose one row "recno" counts the rows; in the form of
  // the connection's kind. Page 0 and other kinds: orgSql unchanged. Raises
  // for an SQL Server query without an ORDER BY.
  std::string ChangeSqlForPagination(std::string orgSql, bool findCount);
  // The message stored in "zlconstraints" for the constraint an error names,
  // the text of a user-defined Oracle error, or ErrMsg itself.
  std::string GetZelmorMsg(std::string ErrMsg);

private:
  // The order list with each positional number replaced by the name of that
  // item of sql's select list.
  std::string ResolveOrderByColumns(const std::string& orderlist, const std::string& sql);
  // The SQL Server form: the query around row_number() over its ORDER BY,
  // rows first to last (decimal texts).
  std::string MsSqlPagination(const std::string& orgSql, bool findCount, const std::string& first,
                              const std::string& last);

public:
  // The login password of the current record for the user part that names
  // its stored password file. A user part with "/", "\" or ".." is refused.
  std::string LoginPasswordFor(const std::string& UserPart);

  // Chunked memo and blob values (uDBManager_memo.cpp). A value lives in
  // `fname` of the rows of `table` that `where` selects, cut into parts of at
  // most 30,000 bytes (a memo part only between whole UTF-8 sequences) in rows
  // numbered by the column "blobno" from 1; every other non-blob column of
  // rows 2 to n is a copy of row 1's. A write replaces the value in one
  // transaction, or in a savepoint of the caller's open one: a failure leaves
  // the old value whole and a reader sees the old value or the new one. A read
  // joins the rows in "blobno" order, nothing trimmed; a failed read raises
  // and leaves the target file as it was. table and where are SQL by
  // contract; where is parenthesised wherever a condition is added to it.
  // Without Append the record's rows are first renumbered to one row 1.
  void WriteMemo(std::string fname, std::string table, std::string where, std::string filename);
  void WriteMemo(std::string fname, std::string table, std::string where, std::string filename, bool Append);
  void WriteBlob(std::string fname, std::string table, std::string where, std::string filename);
  // Append "t" or "T" keeps the old rows.
  void WriteBlob(std::string fname, std::string table, std::string where, std::string filename,
                 std::string Append);
  void WriteBlob(std::string fname, std::string table, std::string where, std::string filename,
                 const char* Append) {
    WriteBlob(std::move(fname), std::move(table), std::move(where), std::move(filename), std::string(Append));
  }
  // The whole file into row 1 alone; HugeBlob is not consulted.
  void WriteBlob(std::string fname, std::string table, std::string where, std::string filename, bool HugeBlob);
  // The whole stream into every selected row (nothing when none is selected).
  void WriteMemo(std::string fname, std::string table, std::string where, TStringStream& stm, bool isblob);
  // FieldVal into every selected row as memo; an empty text writes nothing.
  void WriteCLOB(std::string Fieldnm, std::string Tablenm, std::string Whr, std::string FieldVal);
  void ReadMemo(std::string fname, std::string table, std::string where, std::string filename);
  void ReadBlob(std::string fname, std::string table, std::string where, std::string filename);
  // The last row's value alone into the file (no row: the file is removed);
  // HugeBlob is not consulted.
  void ReadBlob(std::string fname, std::string table, std::string where, std::string filename, bool HugeBlob);
  // stm is emptied and receives the value; it is left at its end.
  void ReadMemo(std::string fname, std::string table, std::string where, TStringStream& stm);
  // The same, with where's parameters given by position: prmval one value or
  // comma-separated values, prmtype one type letter per value ("c" text, "n"
  // number, any other a date and time).
  void ReadMemo(std::string fname, std::string table, std::string where, std::string prmval, std::string prmtype,
                TStringStream& stm);
  // gf->username followed by the local date and time as digits
  // (yyyymmddhhnnsszzz, the year unpadded).
  std::string CreateSessionId();

  std::string ErrorStr;
  std::string dbpwd;      // stored password text read in service mode
  std::string ErrorCode;  // code of the last failed Oracle connect, as decimal text
  std::unique_ptr<TPConnect> Connect;
  pConnection Connection = nullptr;
  bool remoteOpen = true;
  XmlDocument conXML;
  // The settings object: the manager's own, or the caller's after SetMygf.
  TGeneralFunctions* gf = nullptr;
  TDateTime ServerDateTime = 0;
  bool MsWinAuth = false;
  bool SetDefaultValues = true;
  bool GetServerDT = true;
  // The login password when none is stored; a secret, never traced or logged.
  std::string DefaultLoginPassword = "kqz";
  // Receives every line the manager writes to its log, also when no log file
  // is set: the service sends them to the journal.
  std::function<void(const std::string& Line)> OnLog;

private:
  // The open dbExpress transaction of each record (one per connection record).
  std::map<pConnection, TDBXTransaction*> Transactions;
  TXDS* cilock = nullptr;
  TXDS* wcinfo = nullptr;
  TXDS* wdt = nullptr;
  std::string LoginUser;
  std::string LoginDatabase;
  std::string LoginPassword;
  std::unique_ptr<TStringList> blobfiles;
  // The manager's own settings object; empty once SetMygf handed in a caller's.
  std::unique_ptr<TGeneralFunctions> owngf;
  std::string pg_DbName;
  std::string pg_SchemaName;
  int mariadbMajor = 1;
  int mariadbMinor = 0;

  // Connect routines per database kind (uDBManager_connect.cpp).
  void OracleConnect();
  void MySqlConnect();
  void MariaDBConnect();
  void PostgreConnect();
  void MsSqlConnect();
  void AccessConnect();
  void OracleBeforeConnect(TSQLConnection& Sender);
  void MySqlBeforeConnect(TSQLConnection& Sender);
  void MariaDBBeforeConnect(TSQLConnection& Sender);
  void PostgreBeforeConnect(TSQLConnection& Sender);
  void SetLowerCaseTableNameValue();
  std::string GetLocalComputerName();
  // The checks of the dbExpress kinds and the MySQL family's shared steps.
  void CheckDbxLogin();
  void MySqlFamilyConnect(bool mariadb);
  TSQLConnection& RequireDbx();

  // Application defaults (uDBManager_defaults.cpp): after a connect, the
  // settings of the "app" document of "zlprops" go into gf.
  void SetDefaults();

  // Chunked values (uDBManager_memo.cpp). SplitFileToParts hands each part
  // of filename (PartSize bytes at most; with Utf8 cut between whole UTF-8
  // sequences) to Store with its number and whether another part follows, and
  // returns the number of parts; a file whose size is a multiple of PartSize
  // ends with one empty part. The parts move from memory: no part files.
  int32_t SplitFileToParts(const std::string& filename, int32_t PartSize, bool Utf8,
                           const std::function<void(int32_t Part, const std::string& Bytes, bool More)>& Store);
  // Appends up to limit bytes of fsource to ftarget in blocks of 5,000;
  // True when the limit was reached (more data may follow).
  bool CopyFileBlocks(int32_t limit);
  void WriteChunked(const std::string& fname, const std::string& table, const std::string& where,
                    const std::string& filename, bool isblob, bool renumber);
  void ReadChunkedToFile(const std::string& fname, const std::string& table, const std::string& where,
                         const std::string& filename, bool memo);
  void ReadChunkedToStream(TXDS& ds, const std::string& fname, TStringStream& stm);
  std::string MemoColumn(const std::string& fname, const std::string& table, bool plainForStructs) const;
  std::unique_ptr<TFileStream> fsource;
  std::string ftarget;

  // ---- the connection-number pool and record ids (uDBManager_pool.cpp) ----
public:
  // Takes a connection number for the current record from its database's
  // table "connectinfo"; False with ErrorStr set when none could be taken.
  bool OpenConnection();
  // Marks c's number free (the shared-table pool; sequence numbers are never
  // freed). Errors are logged, not raised.
  void CloseConnection(pConnection c);
  // Stores c's LastNo as the running number of c's row. The row takes it
  // only while it holds a smaller one, so a number is claimed once; raises
  // unless exactly one row took it.
  void SaveToConnectInfo(pConnection c);
  // The gate of the shared-table pool: the table "connecttemp" exists while a
  // client allocates.
  bool Gateclose();
  bool GateOpen();
  // The next record id of c, claimed in c's row; raises when c holds no
  // number or the id would not fit its layout.
  double Gen_id(pConnection c);

private:
  // The pool's datasets of one connection record, on that record.
  struct PoolDataSets {
    TXDS* wtemp = nullptr;
    TXDS* cinfo = nullptr;
  };
  struct SequenceKind;
  std::map<pConnection, PoolDataSets> PoolSets;
  bool OracleOpenConnection();
  bool PostGreOpenConnection();
  bool MsSqlOpenConnection();
  bool MySqlOpenConnection();
  int GetOraConnectNo();
  int GetPgaConnectNo();
  int GetMsSqlConnectNo();
  int GetMySqlConnectNo();
  bool SequenceOpenConnection(const SequenceKind& k);
  bool SharedOpenConnection();
  int DrawConnectNo(const char* routine, const std::function<int(TXDS&)>& draw);
  std::string drawError;  // why the last DrawConnectNo gave no number
  PoolDataSets& NewPoolDataSets(bool bufferedInfo);
  PoolDataSets& PoolOf(pConnection c);
  void FreePoolDataSets(pConnection c);
  // One store of c's LastNo with the kind's retries; True when one row took it.
  bool StoreLastNo(pConnection c);
  void StoreLastNoOnce(pConnection c, PoolDataSets& p, bool& stored);
  double ReadLastNo(pConnection c);
  std::string ServerDateText(const std::string& kind);

  // Runs the settings of c's lost session on its new one; on a failure the
  // new session is closed and the failure raised.
  void RestoreSessionOf(TConnection& c);

  // True while c has a transaction open: one the manager started and its
  // owner has not ended, one whose loss its owner has not heard of yet, or
  // one the driver reports.
  bool HoldsTransaction(pConnection c) const;

  // Closes and frees one of the manager's datasets, tracing a failure.
  void FreeDataSet(TXDS*& ds, const char* name);
  void Trace(const std::string& s);
  void LogLine(const std::string& routine, const std::string& msg);
};

// Seconds the record's connect routine may take as a whole (login, session
// set-up, the server-time read); 0 where its connection object sets none.
int ConnectTimeoutOf(const TConnection& c);

// Pieces of the SQL Server connect that need no server.
// The ADO connection string of the SQL Server connect, piece by piece.
std::string MsSqlAdoConnectionString(const std::string& Provider, const std::string& MsDBverno, bool MsWinAuth,
                                     const std::string& dbmflag, const std::string& User,
                                     const std::string& Password, const std::string& Server,
                                     const std::string& ComputerName);
// The ODBC keys (FreeTDS, or a data source for the ODBC provider) of an ADO
// connection string.
std::string AdoToOdbcConnectionString(const std::string& Ado);
// The message a failed SQL Server connect reports, from the driver's text.
std::string MsSqlConnectErrorText(const std::string& Message, bool MsWinAuth, const std::string& MsDBverno);
// The message a failed Oracle connect reports, from its code and text.
std::string OracleConnectErrorText(const std::string& Code, const std::string& Message);
// Major and minor of a version text as GetMariadbVersion reads it ("1" and 0
// without a dot).
void ParseMariadbVersion(const std::string& Text, int& Major, int& Minor);

// The text of a record id of the layout gf chooses (NewGen, MaxSiteNo 999 or
// the plain one) for a site, connection and running number. Raises when a
// part does not fit its width or the id is no exact 8-byte float, so no two
// combinations give one id.
std::string RecordIdText(const TGeneralFunctions& gf, int SiteNo, int ConnectNo, double LastNo);
// The highest running number the id layout of gf holds.
double MaxRecordLastNo(const TGeneralFunctions& gf);
