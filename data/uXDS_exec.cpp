// Opening, closing, executing and navigating, with the trace and log lines,
// the time measurement, the reconnect rule and the PostgreSQL savepoint rule.

#include <exception>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "DbConnection.h"
#include "SysUtils.h"
#include "ServerWait.h"
#include "uLostConnection.h"
#include "uXDS.h"

namespace {

// With 3, an outermost call reconnects at most three times, so a statement that keeps failing on
// the network runs up to four times.
constexpr int kMaxReconnectRounds = 3;
const char* const kNetworkIssue = "Network issue. Please try again.";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int32_t MsSince(TDateTime start) { return static_cast<int32_t>(MilliSecondsBetween(Now(), start)); }

}  // namespace

// ---- the reconnect rule ----

void RaiseAgain(const Exception& e) {
  // Inside the handler of e, as every caller is: e itself, as it came.
  if (std::current_exception()) {
    // Rethrowing the object in flight keeps its full derived type, which the copies below can
    // lose.
    try {
      throw;
    } catch (const Exception& handled) {
      if (&handled == &e) throw;
    } catch (...) {
      // Another error is being handled: e is raised below.
    }
  }
  // Outside its own handler, e is copied as EWaitCut or EDriverError when it is one, checked in
  // that order; any other type is raised as a plain Exception with e's message.
  if (const auto* w = dynamic_cast<const db::EWaitCut*>(&e)) throw db::EWaitCut(*w);
  if (const auto* d = dynamic_cast<const db::EDriverError*>(&e)) throw db::EDriverError(*d);
  throw Exception(e.Message);
}

// Only the outermost scope, at depth 0, resets the rounds and the refusal and notes whether a
// transaction was open; nested scopes share that budget.
TXDS::ReconnectBudget::ReconnectBudget(TXDS& ds) : ds_(ds) {
  if (ds_.fstate.depth++ == 0) {
    ds_.fstate.rounds = 0;
    ds_.fstate.refused = false;
    ds_.fstate.inTransaction = ds_.Connection && ds_.Connection->InTransaction();
  }
}

TXDS::ReconnectBudget::~ReconnectBudget() { --ds_.fstate.depth; }

bool TXDS::ReconnectBudget::Spent() const {
  return ds_.fstate.refused || ds_.fstate.rounds >= kMaxReconnectRounds;
}

void TXDS::RefuseReplayInTransaction(const Exception& e) {
  // Acts only when a transaction was open at the outermost start and the error is a network
  // failure; e is then raised below, so no reconnect or retry follows.
  if (!fstate.inTransaction || !IsNetworkFailure(e, Connection)) return;
  // Still inside it: the session lives and the statement simply failed.
  if (!Connection->InTransaction()) Connection->LostTransaction = e.Message;
  RaiseAgain(e);
}

bool TXDS::CallReconnect(const Exception& e) {
  // e is raised unless reconnecting is enabled, the error is a network failure and the budget
  // still has rounds left.
  if (!gf->ReConnectDB) RaiseAgain(e);
  if (!IsNetworkFailure(e, Connection)) RaiseAgain(e);
  // Bounded: a server that stays away ends the statement with its error.
  if (fstate.refused || fstate.rounds >= kMaxReconnectRounds) RaiseAgain(e);
  ++fstate.rounds;
  const bool ok = Connection->ReConnectToDatabase && Connection->ReConnectToDatabase();
  // A refusal ends the budget for the outermost call, so later failures raise at once; a missing
  // ReConnectToDatabase counts as a refusal.
  if (!ok) fstate.refused = true;
  return ok;
}

std::string TXDS::StatementText() const { return xgetsqltext ? xgetsqltext() : std::string(); }

void TXDS::ReconnectForRetry(const Exception& e, const std::string& sql) {
  // The order matters: the transaction check comes before any reconnect, and the in-doubt check
  // follows only a successful one. Returning normally tells the caller's loop to run the statement
  // again.
  RefuseReplayInTransaction(e);
  if (gf->IsService) RaiseAgain(e);
  if (!CallReconnect(e)) RaiseAgain(e);
  RefuseRepeatInDoubt(e, sql, Connection);
  if (gf->RaiseErrOnDBReconnect) {
    // The flag is cleared before raising, so only the first reconnect after it was set reports the
    // network issue.
    gf->RaiseErrOnDBReconnect = false;
    throw Exception(kNetworkIssue);
  }
}

void TXDS::BufferedReconnect(const Exception& e, const std::string& sql) {
  const bool ok = CallReconnect(e);
  // The buffered set is closed and buffered mode restored whether or not the reconnect worked, and
  // this happens before e is raised.
  CDS->Close();
  SetBuffered(true);
  if (!ok) RaiseAgain(e);
  RefuseRepeatInDoubt(e, sql, Connection);
  // Raised on every occurrence: the flag is left set.
  if (gf->RaiseErrOnDBReconnect) throw Exception(kNetworkIssue);
}

// ---- public operations ----

void TXDS::open() {
  RequireGf();
  if (gf->SysCrossDate) CheckLoginDate();
  ReconnectBudget scope(*this);  // the outermost loop sets the budget
  bool retry = true;
  while (retry) {
    try {
      const TDateTime start = Now();
      XDSCall(XOpen, "XOpen");
      // sqltimetaken holds this statement's time alone, while dbtimetaken keeps adding across
      // statements.
      gf->sqltimetaken = MsSince(start);
      gf->dbtimetaken += gf->sqltimetaken;
      Trace("Time elapsed = " + IntToStr(MsSince(start)));
      retry = false;
    } catch (const Exception& e) {
      gf->sql_query += " $ Open Error msg : " + e.Message;
      LogError("open", e.Message);
      RefuseReplayInTransaction(e);
      if (gf->IsService) RaiseAgain(e);
      Trace("XDS Open Error Msg : " + LowerCase(e.Message));
      if (!CallReconnect(e)) RaiseAgain(e);
      // Reaching the end of the handler means a reconnect worked, so the loop opens again.
      RefuseRepeatInDoubt(e, StatementText(), Connection);
    }
  }
}

void TXDS::close() {
  XDSCall(XClose, "XClose");
  zlm_dateparams = ",";
}

void TXDS::execsql() {
  RequireGf();
  ReconnectBudget scope(*this);  // the outermost loop sets the budget
  bool retry = true;
  while (retry) {
    try {
      const TDateTime start = Now();
      XDSCall(xexecsql, "xexecsql");
      if (Connection) Connection->StatementRan(buffered() ? CDS->CommandText() : SqlText());
      gf->dbtimetaken += MsSince(start);
      Trace("Time elapsed = " + IntToStr(MsSince(start)));
      retry = false;
    } catch (const Exception& e) {
      LogError("execsql", e.Message);
      ReconnectForRetry(e, StatementText());
    }
  }
}

bool TXDS::eof() { return XDSCall(xeof, "xeof"); }
bool TXDS::isempty() { return XDSCall(xisempty, "xisempty"); }
void TXDS::first() { XDSCall(xfirst, "xfirst"); }
void TXDS::next() { XDSCall(xnext, "xnext"); }

// ---- the savepoint rule ----

bool TXDS::PgInTransaction() const {
  // True only for postgre with a dbx connection in an open transaction; everywhere else the
  // savepoint steps do nothing.
  return Connection->DbType == "postgre" && Connection->dbx && Connection->dbx->InTransaction();
}

void TXDS::RollbackToSavepoint() {
  if (!PgInTransaction()) return;
  try {
    // Every savepoint here is named a, so this returns to the most recent one set.
    Connection->dbx->ExecuteDirect("rollback to a");
  } catch (const Exception&) {
    // The statement's own error is the one to report.
  }
}

void TXDS::WithSavepoint(const std::function<void()>& statement) {
  // A failed statement in a PostgreSQL transaction aborts the whole transaction; rolling back to
  // the savepoint keeps it usable, and the original error is rethrown unchanged. On success the
  // savepoint is left in place.
  if (PgInTransaction()) Connection->dbx->ExecuteDirect("savepoint a");
  try {
    statement();
  } catch (...) {
    RollbackToSavepoint();
    throw;
  }
}

// ---- ADO ----

void TXDS::SetSqlTimeout() {
  Ado->CommandTimeout = Connection->dbtimeout;
  Trace("SqlTimeout for Sqlserver : " + IntToStr(Ado->CommandTimeout) + "\r\n");
}

// sql_query is replaced here, not appended to; open adds any error text to it afterwards.
void TXDS::aopen() {
  const std::string sql = agetsqltext();
  Trace(sql);
  gf->sql_query = "ado query : " + sql;
  SetSqlTimeout();
  Ado->Open();
}

void TXDS::aclose() { Ado->Close(); }

void TXDS::aexecsql() {
  const std::string sql = agetsqltext();
  Trace(sql);
  SetSqlTimeout();
  Ado->ExecSQL();
  if (UpdateChanges) UpdateChanges(sql);
}

bool TXDS::aeof() { return Ado->Eof(); }
bool TXDS::aisempty() { return Ado->IsEmpty(); }
void TXDS::afirst() { Ado->First(); }
void TXDS::anext() { Ado->Next(); }

// ---- dbExpress ----

void TXDS::dopen() {
  std::string sql = dgetsqltext();
  Trace(sql);
  // Table names after " from " are lower-cased and written back, so the traced text is the one
  // from before the change.
  if (gf->lowercase_tablenames) {
    sql = gf->CallChangeTableNametoLowercase(sql, " from ");
    dsetsqltext(sql);
  }
  gf->sql_query = "dbx query : " + sql;
  WithSavepoint([this] { Dbx->Open(); });
}

void TXDS::dclose() { Dbx->Close(); }

void TXDS::dexecsql() {
  std::string sql = dgetsqltext();
  Trace(sql);
  if (gf->lowercase_tablenames) {
    // An exact prefix test: leading blanks or line breaks leave the text alone.
    const std::string lowered = LowerCase(sql);
    const char* keyword = nullptr;
    std::string text = sql;
    if (StartsWith(lowered, "delete ") || StartsWith(lowered, "select ")) {
      keyword = " from ";
    } else if (StartsWith(lowered, "update ")) {
      keyword = " update ";
      // A leading blank lets the " update " key match the statement's first word: "update Orders
      // set x=1" is searched as " update Orders set x=1".
      text = " " + sql;
    } else if (StartsWith(lowered, "insert ")) {
      keyword = " into ";
    } else if (StartsWith(lowered, "alter ") || StartsWith(lowered, "create ") || StartsWith(lowered, "drop ")) {
      keyword = " table ";
    }
    if (keyword) {
      sql = gf->CallChangeTableNametoLowercase(text, keyword);
      dsetsqltext(sql);
    }
  }
  WithSavepoint([this] { Dbx->ExecSQL(); });
  if (UpdateChanges) UpdateChanges(sql);
}

bool TXDS::deof() { return Dbx->Eof(); }
bool TXDS::disempty() { return Dbx->IsEmpty(); }
void TXDS::dfirst() { Dbx->First(); }
void TXDS::dnext() { Dbx->Next(); }

// ---- buffered ----

void TXDS::copen() {
  RequireCDS("copen");
  ReconnectBudget scope(*this);  // the outermost loop sets the budget
  gf->sql_query = "csd query : " + CDS->CommandText();
  bool retry = true;
  while (retry) {
    try {
      Trace(CDS->CommandText());
      // ado and dbx fill the buffered set through their own query and the provider; any other
      // driver opens the buffered set itself.
      if (Connection->Driver == "ado") {
        SetSqlTimeout();
        OpenAdoForCds();
      } else if (Connection->Driver == "dbx") {
        OpenDbxForCds();
      } else {
        CDS->Open();
      }
      retry = false;
    } catch (const Exception& e) {
      gf->sql_query += " $ Error msg : " + e.Message;
      Trace("CDS Open Error Msg : " + gf->sql_query);
      RefuseReplayInTransaction(e);
      const std::string lowered = LowerCase(e.Message);
      if (gf->IsService) {
        // In service mode only these Oracle errors are handled: the connection is renewed, an
        // inactive session is killed, and the call returns with the buffered set closed, without
        // opening it again. Every other service error is raised.
        if (lowered.find("ora-") != std::string::npos &&
            (lowered.find("no new operations") != std::string::npos ||
             lowered.find("string buffer too small") != std::string::npos)) {
          if (Dbx) Dbx->Close();
          if (Connection->ReConnectToDatabase) Connection->ReConnectToDatabase();
          CDS->Close();
          SetBuffered(true);
          gf->ServiceReconnected = true;
          KillInactiveSession();
          return;
        }
        RaiseAgain(e);
      }
      Trace("CDS Open Error Msg : " + lowered);
      BufferedReconnect(e, CDS->CommandText());
    }
  }
}

void TXDS::cclose() {
  // Only the query of the current driver is closed; buffered mode is restored even when CDS is
  // absent.
  if (Connection->Driver == "ado" && Ado) Ado->Close();
  else if (Connection->Driver == "dbx" && Dbx) Dbx->Close();
  if (CDS) CDS->Close();
  SetBuffered(true);
}

void TXDS::cexecsql() {
  RequireGf();
  RequireCDS("cexecsql");
  ReconnectBudget scope(*this);  // the outermost loop sets the budget
  bool retry = true;
  while (retry) {
    try {
      Trace(CDS->CommandText());
      // A savepoint is set on each try, so the rollback in the handler undoes only this try inside
      // a PostgreSQL transaction.
      if (PgInTransaction()) Connection->dbx->ExecuteDirect("savepoint a");
      CDS->Execute();
      if (UpdateChanges) UpdateChanges(CDS->CommandText());
      retry = false;
    } catch (const Exception& e) {
      RollbackToSavepoint();
      LogError("cexecsql", e.Message);
      RefuseReplayInTransaction(e);
      if (gf->IsService) RaiseAgain(e);
      BufferedReconnect(e, CDS->CommandText());
    }
  }
}

void TXDS::OpenAdoForCds() {
  Ado->Close();
  Ado->SQL().Clear();
  Ado->SQL().SetText(CDS->CommandText());
  AssignCdsParamsToAdoParams();
  Ado->Open();
  CDS->SetData(Provider->Data());
}

void TXDS::OpenDbxForCds() {
  Dbx->Close();
  std::string sql = CDS->CommandText();
  if (gf->lowercase_tablenames) sql = gf->CallChangeTableNametoLowercase(sql, " from ");
  Dbx->SQL().SetText(sql);
  AssignCdsParamsToDbxParams();
  WithSavepoint([this] { Dbx->Open(); });
  CDS->SetData(Provider->Data());
}

void TXDS::AssignCdsParamsToAdoParams() {
  try {
    TParams& from = CDS->Params();
    const int count = from.Count();
    // Parameters are matched by position, so the ADO query needs at least as many as the buffered
    // set has.
    for (int i = 0; i < count; ++i) {
      const TParam& src = from[i];
      TParam& dst = Ado->Parameters()[i];
      const std::string text = src.AsString();
      dst.DataType = src.DataType;
      if (src.IsNull()) dst.Clear();  // a null stays null rather than an empty number
      else dst.SetText(text);
      dst.Bound = true;
      Trace(dst.Name + "=" + text);
    }
  } catch (const Exception& e) {
    LogError("AssignCdsParamsToAdoParams", e.Message);
    Trace(e.Message);
  }
}

void TXDS::AssignCdsParamsToDbxParams() {
  try {
    TParams& from = CDS->Params();
    const int count = from.Count();
    for (int i = 0; i < count; ++i) {
      const TParam& src = from[i];
      TParam& dst = Dbx->Params()[i];
      // A null is cleared, a type that gf maps to "Numeric" is passed as a float, and anything
      // else goes as text.
      if (src.IsNull()) dst.Clear();
      else if (gf->GetDataType(src.DataType) == "Numeric") dst.SetValue(db::Value::Float(src.AsFloat()));
      else dst.SetText(src.AsString());
      // The type is set after the value, so the buffered set's type is the one that stays.
      dst.DataType = src.DataType;
      dst.Bound = true;
      Trace(dst.Name + "=" + src.AsString());
    }
  } catch (const Exception& e) {
    LogError("AssignCdsParamsToDbxParams", e.Message);
    Trace(e.Message);
  }
}

void TXDS::KillInactiveSession() {
  try {
    const std::string user = UpperCase(Connection->ProjectName);
    Dbx->Close();
    dsetsqltext("SELECT s.sid,s.serial# FROM v$session s, v$process p WHERE s.username = " + QuotedStr(user) +
                " AND p.addr(+) = s.paddr and status = " + QuotedStr("INACTIVE") + "ORDER BY s.last_call_et");
    Dbx->Open();
    const std::string sid = Dbx->Fields()[0].AsString();
    const std::string serial = Dbx->Fields()[1].AsString();
    Dbx->Close();
    dsetsqltext("ALTER SYSTEM KILL SESSION " + QuotedStr(sid + "," + serial) + " IMMEDIATE");
    Dbx->ExecSQL();
  } catch (const Exception&) {
    // The session kill is best effort.
  }
}
