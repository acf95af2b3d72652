// Disconnect, transactions on a named connection, the server's date and time
// and the restoring of a lost connection.
#include "ClientDataSet.h"
#include "DbConnection.h"
#include "Dialogs.h"
#include "Forms.h"
#include "ServerWait.h"
#include "SysUtils.h"
#include "uDBManager.h"
#include "uXDS.h"

namespace {

constexpr int kMaxServerTimeAttempts = 10;
constexpr int kMaxTransactionRounds = 3;

std::string Status(bool inTransaction) { return inTransaction ? "-1" : "0"; }

// The record of a (trimmed) name, or nullptr; a failed look-up leaves the
// manager's current record as it was.
pConnection FindRecord(TPConnect& connect, const std::string& name) {
  int index = -1;
  return connect.GetConnectionRecord(name, index);
}

}  // namespace

void TDBManager::Disconnect(std::string ConnectionName) {
  ConnectionName = Trim(ConnectionName);
  pConnection found = FindRecord(*Connect, ConnectionName);
  if (!found) return;
  Connection = found;
  try {
    Trace("Disconnecting from db " + ConnectionName);
    if (Connection->Driver == "dbx" && Connection->dbx) {
      TSQLConnection* c = Connection->dbx.get();
      if (c->Connected()) {
        Trace("Disconnecting...");
        c->Close();
        Trace("Disconnected...");
      } else {
        Trace("Not connected...");
      }
      if (Connection->DbType == "oracle" || Connection->DbType == "postgre") {
        c->SetName("");
        Trace("Dbx name = " + c->Name());
        c->ConnectionName.clear();
        Trace("ConnectionName  = " + c->ConnectionName);
        c->DriverName.clear();
        Trace("DriverName  = " + c->DriverName);
        c->GetDriverFunc.clear();
        Trace("GetDriverFunc  = " + c->GetDriverFunc);
        c->LibraryName.clear();
        Trace("LibraryName  = " + c->LibraryName);
        c->VendorLib.clear();
        Trace("VendorLib  = " + c->VendorLib);
      }
      // The transaction object belongs to the connection object.
      Transactions.erase(Connection);
      Connection->dbx.reset();
    } else if (Connection->Driver == "ado" && Connection->ado) {
      TADOConnection* a = Connection->ado.get();
      Trace("Disconnecting...");
      a->Close();
      if (a->Connected()) a->SetConnected(false);
      Connection->ado.reset();
      Trace("Disconnected...");
    }
    Trace("Successfully disconnected from db " + ConnectionName);
  } catch (const Exception& e) {
    Trace("Disconnect error : " + e.Message);
  }
}

void TDBManager::StartTransaction(std::string ConnectionName) {
  Trace("Starting Transaction");
  Trace("Start Transaction Status : " + Status(InTransaction()));
  ConnectionName = Trim(ConnectionName);
  pConnection found = FindRecord(*Connect, ConnectionName);
  if (!found) {
    ErrorStr = "Invalid project name in StartTransaction.";
    throw Exception(ErrorStr);
  }
  Connection = found;
  // Its owner was told of a transaction lost with its session and now begins
  // anew: the record may be reconnected for the new one.
  if (!Connection->LostTransaction.empty() && !Connection->InTransaction()) {
    Connection->LostTransaction.clear();
    Transactions.erase(Connection);
  }
  // Bounded, as for statements: a start that keeps failing after each
  // reconnect ends after the last round.
  for (int round = 0;; ++round) {
    try {
      if (Connection->Driver == "ado" && Connection->ado) {
        Connection->ado->BeginTrans();
      } else if (Connection->Driver == "dbx" && Connection->dbx) {
        Transactions[Connection] = Connection->dbx->BeginTransaction();
      }
      Connection->LostTransaction.clear();
      break;
    } catch (const Exception& e) {
      if (gf) LogLine("StartTransaction", e.Message);
      if (gf && !gf->IsService && IsNetworkFailure(e, Connection) && round < kMaxTransactionRounds &&
          Connection->ReConnectToDatabase && Connection->ReConnectToDatabase())
        continue;
      break;
    }
  }
  Trace("End of Starting Transaction");
  Trace("Start Transaction Status : " + Status(InTransaction()));
}

void TDBManager::Commit(std::string Connectionname) {
  Trace("Committing Transaction");
  Trace("Committing Transaction Status : " + Status(InTransaction()));
  try {
    Connectionname = Trim(Connectionname);
    pConnection found = FindRecord(*Connect, Connectionname);
    if (!found) {
      ErrorStr = "Invalid project name in DbAccess.SetProjectName.";
      throw Exception(ErrorStr);
    }
    Connection = found;
    // Judged on the named record: one in no transaction has nothing to
    // commit, unless it is Oracle's or its transaction went with a lost
    // session, which is no transaction to commit quietly.
    const bool oracle = LowerCase(Connection->DbType) == "oracle";
    if (!oracle && Connection->LostTransaction.empty() && !InTransaction()) return;
    if (!Connection->LostTransaction.empty()) {
      const std::string cause = std::move(Connection->LostTransaction);
      Connection->LostTransaction.clear();
      Transactions.erase(Connection);
      throw Exception("The transaction was lost with the connection to the database: " + cause);
    }
    if (Connection->Driver == "ado" && Connection->ado) {
      Connection->ado->CommitTrans();
    } else if (Connection->Driver == "dbx" && Connection->dbx) {
      auto it = Transactions.find(Connection);
      if (it != Transactions.end() && it->second) {
        Connection->dbx->CommitFreeAndNil(it->second);
        Transactions.erase(it);
      } else if (Connection->dbx->InTransaction()) {
        Connection->dbx->Driver().commit();
      }
    }
    Connection->TransactionEnded(true);
  } catch (const Exception& e) {
    // A commit that failed and left no transaction open ended it.
    if (Connection && !InTransaction()) {
      Transactions.erase(Connection);
      Connection->TransactionEnded(false);
    }
    if (gf) {
      LogLine("Commit", e.Message);
      LogLine("Commit", Status(InTransaction()));
    }
    RaiseAgain(e);
  }
  Trace("End of Committing Transaction");
  Trace("Committing Transaction Status : " + Status(InTransaction()));
}

void TDBManager::RollBack(std::string ConnectionName) {
  Trace("RollBack Transaction");
  Trace("RollBack Transaction Status : " + Status(InTransaction()));
  ConnectionName = Trim(ConnectionName);
  pConnection found = FindRecord(*Connect, ConnectionName);
  if (!found) return;
  Connection = found;
  Connection->LostTransaction.clear();
  Connection->TransactionEnded(false);
  try {
    if (Connection->Driver == "ado" && Connection->ado && Connection->ado->InTransaction()) {
      Connection->ado->RollbackTrans();
    } else if (Connection->Driver == "dbx" && Connection->dbx && Connection->dbx->InTransaction()) {
      auto it = Transactions.find(Connection);
      if (it != Transactions.end() && it->second) Connection->dbx->RollbackFreeAndNil(it->second);
      else Connection->dbx->Driver().rollback();
    }
  } catch (const Exception& e) {
    // Whatever the rollback gave, the record holds no transaction of the
    // manager's any more.
    Transactions.erase(Connection);
    if (!IsNetworkFailure(e, Connection)) throw;
    // The server ended the transaction with its session, so nothing of it
    // was stored: what RollBack asked for is done. Its caller is usually
    // handling an error of its own, which this must not replace.
    if (gf) LogLine("RollBack", "The transaction was lost with the connection to the database: " + e.Message);
  }
  // A transaction object left from a lost session goes too.
  Transactions.erase(Connection);
  Trace("End of RollBack Transaction");
  Trace("RollBack Transaction Status : " + Status(InTransaction()));
}

bool TDBManager::InTransaction() { return Connection && Connection->InTransaction(); }

TDateTime TDBManager::GetServerDateTime() {
  if (!wdt) throw Exception("The server's date and time cannot be read before a connect");
  // The attempts share one budget of reconnect rounds: once a reconnect was
  // refused or the last round used, further attempts would only repeat it.
  const TXDS::ReconnectBudget budget(*wdt);
  for (int attempt = 1;; ++attempt) {
    try {
      wdt->open();
      const TDateTime value = wdt->fieldbyname("sdt")->AsDateTime();
      wdt->close();
      return value;
    } catch (const Exception& e) {
      if (gf) LogLine("GetServerDateTime", e.Message);
      try {
        wdt->close();
      } catch (const Exception&) {
        // The read's own error is the one that counts.
      }
      // A cut wait spent its scope: every further attempt would fail at once.
      if (attempt == kMaxServerTimeAttempts || (gf && gf->RaiseErrOnDBReconnect) || budget.Spent() ||
          dynamic_cast<const db::EWaitCut*>(&e))
        throw;
    }
  }
}

bool TDBManager::HoldsTransaction(pConnection c) const {
  return Transactions.count(c) || !c->LostTransaction.empty() || c->InTransaction();
}

void TDBManager::RestoreSessionOf(TConnection& c) {
  try {
    c.RestoreSession();
  } catch (const Exception& e) {
    // A session without them would read and write as another one: it is
    // not used.
    if (TCustomConnection* link = c.Link()) link->Close();
    throw Exception("The settings of the lost session could not be made again on the new one: " + e.Message);
  }
}

bool TDBManager::ReConnectToDatabase() { return ReConnectToDatabase(Connection); }

bool TDBManager::ReConnectToDatabase(pConnection c) {
  if (c && HoldsTransaction(c)) {
    // Its owner hears of the loss at the next statement or at Commit.
    if (c->LostTransaction.empty() && !c->InTransaction())
      c->LostTransaction = "the session ended while the transaction was open";
    if (gf) LogLine("ReConnectToDatabase", "not restored inside an open transaction: " + c->ConnectionName);
    return false;
  }
  // The connect routines work on the current record and fill the manager's
  // login state; c is current until the end. Afterwards the state describes
  // the current record again, and the error text is the one before: the
  // attempts' failures are in the log.
  struct Keep {
    TDBManager& m;
    pConnection was;
    bool other;  // c is not the current record
    std::string user, database, password, pgDb, pgSchema, storedPwd, error, code;
    explicit Keep(TDBManager& mgr, pConnection c)
        : m(mgr), was(mgr.Connection), other(c != mgr.Connection), user(mgr.LoginUser),
          database(mgr.LoginDatabase), password(mgr.LoginPassword), pgDb(mgr.pg_DbName),
          pgSchema(mgr.pg_SchemaName), storedPwd(mgr.dbpwd), error(mgr.ErrorStr), code(mgr.ErrorCode) {}
    ~Keep() {
      m.Connection = was;
      m.ErrorStr = error;
      m.ErrorCode = code;
      if (!other) return;
      m.LoginUser = user;
      m.LoginDatabase = database;
      m.LoginPassword = password;
      m.pg_DbName = pgDb;
      m.pg_SchemaName = pgSchema;
      m.dbpwd = storedPwd;
    }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;
  } keep(*this, c);
  Connection = c;
  bool first = true;
  bool result = false;
  for (;;) {
    if (!first) {
      Screen.Cursor = crDefault;
      const TModalResult answer = MessageDlg("DataBase Connection lost due to Network problem.", mtConfirmation,
                                             TMsgDlgButtons{mbAbort, mbRetry}, 0, mbRetry);
      if (answer != mrRetry) {
        ShowMessage("Please contact Network Administrator.");
        result = false;
        break;
      }
    }
    Screen.Cursor = crHourGlass;
    try {
      // The Oracle routine reports through ErrorStr; a kind without a routine
      // is no reconnect either.
      ErrorStr.clear();
      if (!Connection) throw Exception("There is no current connection to restore");
      const db::WaitScope bound(ConnectTimeoutOf(*Connection), 0, nullptr, "The login");
      const std::string kind = Connection->DbType;
      if (kind == "access") {
        if (Connection->ado) Connection->ado->Close();
        AccessConnect();
      } else if (kind == "ms sql") {
        if (Connection->ado) Connection->ado->Close();
        MsSqlConnect();
      } else if (kind == "oracle") {
        if (Connection->dbx) Connection->dbx->Close();
        OracleConnect();
      } else if (kind == "mysql" || kind == "mariadb") {
        // A MariaDB record reads "mysql" once it has connected.
        if (Connection->dbx) Connection->dbx->Close();
        if (kind == "mariadb") MariaDBConnect();
        else MySqlConnect();
      } else if (kind == "postgre") {
        if (Connection->dbx) Connection->dbx->Close();
        PostgreConnect();
      } else {
        throw Exception("No connect routine for the database kind \"" + kind + "\"");
      }
      if (!ErrorStr.empty()) throw Exception(ErrorStr);
      RestoreSessionOf(*Connection);
      result = true;
      Screen.Cursor = crDefault;
      ResetDialogSequence();
      break;
    } catch (const Exception& e) {
      if (gf) LogLine("ReConnectToDatabase", e.Message);
      first = false;
    }
  }
  if (!result) Application.Terminate();
  return result;
}
