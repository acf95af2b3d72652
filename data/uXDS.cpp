/*
 * TXDS hides the driver behind function objects. The constructor checks the connection record,
 * builds the driver's query and stored-procedure components and binds XOpen, XClose and the other
 * members to the ADO (a*), dbx (d*) or remote (r*) routines. The public methods forward through
 * XDSCall to whatever is bound. SetBuffered later rebinds open, close, insert, update and
 * parameter assignment to client-dataset versions fed by a provider over the same query. One
 * remote transport, held in a function-local static, serves every dataset and can be swapped at
 * run time.
 */
#include "uXDS.h"

#include "ClientDataSet.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "DbConnection.h"
#include "Dialogs.h"
#include "Forms.h"
#include "StoredProc.h"
#include "SysUtils.h"

namespace {

TXRemoteTransport& RemoteTransport() {
  // Created on first use and shared by all datasets. It stays empty until SetRemoteTransport gives
  // it a function.
  static TXRemoteTransport transport;
  return transport;
}

// The date alone, by formatting with the short date format text and parsing back.
TDateTime DayPart(TGeneralFunctions& gf, TDateTime dt) {
  // The time of day is dropped, so 10 March 17:45 becomes 10 March at midnight, and the difference
  // of two results counts whole days.
  return StrToDate(FormatDateTime(gf.ShortDateFormat.ShortDateFormat, dt));
}

}  // namespace

void XDSOperationNotAvailable(const std::string& operation) {
  // Never returns normally; the operation's name goes into the message.
  throw Exception("Operation " + operation + " is not available for this dataset");
}

TXRemoteTransport TXDS::SetRemoteTransport(TXRemoteTransport transport) {
  // The previous transport is returned so that a caller can put it back later, for example around
  // a test.
  TXRemoteTransport previous = std::move(RemoteTransport());
  RemoteTransport() = std::move(transport);
  return previous;
}

TXDS::TXDS(const std::string& SName, TComponent* AOwner, pConnection c, TGeneralFunctions* gfun)
    : TComponent(AOwner) {
  // A null record throws before any member is built, so the destructor's guards see nothing to
  // close.
  SetName(SName);
  if (!c)
    throw Exception("Database connection not established. Please varify connection parameters and DB connectivity");
  Connection = c;
  gf = gfun;
  try {
    xfield = std::make_unique<TXField>(gf, Connection);
    XParam = std::make_unique<TXParam>(gf, Connection);
    Flds = std::make_unique<TStringList>();
    Vals = std::make_unique<TStringList>();
    ParamNames = std::make_unique<TStringList>();
    zlm_dateparams = ",";
    CreateComponents();
    // The driver text picks the binding. A record that is neither "ado" nor "dbx", without remote
    // login, gets no components and no bindings at all.
    if (Connection->Driver == "ado") {
      BindAdo();
    } else if (Connection->Driver == "dbx") {
      BindDbx();
    } else if (gf && gf->RemoteLogin) {
      // Remote mode keeps an XML document with an empty params root, and pnode holds that root
      // element.
      pdoc = XmlDocument::parse("<params/>");
      pnode = pdoc.documentElement();
      BindRemote();
    }
  } catch (...) {
    // Whatever was built before the failure is released before the error goes on. Each step in
    // FreeComponents checks or resets its own pointer, so a partial build is handled.
    FreeComponents();
    throw;
  }
}

TXDS::~TXDS() {
  // XClose runs only for a bound, non-remote dataset. In remote mode the close is not sent on
  // destruction.
  if (gf && !gf->RemoteLogin && XClose) {
    try {
      XClose();
    } catch (const Exception& e) {
      // A destructor cannot pass the error on; it goes to the log instead.
      LogError("Destroy", e.Message);
    }
  }
  // Closing a component may fail; what is left goes with the members.
  try {
    FreeComponents();
  } catch (const Exception& e) {
    LogError("Destroy", e.Message);
  }
}

void TXDS::CreateComponents() {
  // Both components share the record's connection object, so the record must outlive this dataset.
  // Only the ADO query gets the record's dbtimeout as its command timeout and has BCD turned off.
  if (Connection->Driver == "dbx") {
    Dbx = std::make_unique<TSQLQuery>(this);
    Dbx->SetSQLConnection(Connection->dbx.get());
    spDbx = std::make_unique<TSQLStoredProc>(this);
    spDbx->SetSQLConnection(Connection->dbx.get());
  } else if (Connection->Driver == "ado") {
    Ado = std::make_unique<TADOQuery>(this);
    Ado->CommandTimeout = Connection->dbtimeout;
    Ado->SetConnection(Connection->ado.get());
    spAdo = std::make_unique<TADOStoredProc>(this);
    spAdo->SetConnection(Connection->ado.get());
    Ado->EnableBCD = false;
  }
}

void TXDS::FreeComponents() {
  xfield.reset();
  XParam.reset();
  Flds.reset();
  Vals.reset();
  ParamNames.reset();
  // Order matters: the client dataset is unhooked from the provider, and the provider from its
  // query, before either is freed. The client dataset is closed before the query it reads from.
  if (CDS) CDS->SetProvider(nullptr);
  if (Provider) {
    Provider->DataSet = nullptr;
    Provider.reset();
  }
  if (CDS) {
    CDS->Close();
    CDS->ProviderName.clear();
    CDS.reset();
  }
  if (Dbx) {
    Dbx->Close();
    Dbx->SQL().Clear();
    Dbx.reset();
  }
  spDbx.reset();
  if (Ado) {
    Ado->Close();
    Ado->SQL().Clear();
    Ado.reset();
  }
  spAdo.reset();
}

void TXDS::BindAdo() {
  // Every binding captures this, so each one is valid only for the lifetime of this object.
  XFieldByName = [this](const std::string& s) { return afieldbyname(s); };
  XParamByName = [this](const std::string& s) { return aparambyname(s); };
  xsetsql = [this](const TStringList& l) { asetsql(l); };
  xgetsql = [this]() -> TStringList& { return agetsql(); };
  xsetsqltext = [this](const std::string& t) { asetsqltext(t); };
  xgetsqltext = [this]() { return agetsqltext(); };
  XOpen = [this] { aopen(); };
  XClose = [this] { aclose(); };
  xexecsql = [this] { aexecsql(); };
  xeof = [this] { return aeof(); };
  xisempty = [this] { return aisempty(); };
  xfirst = [this] { afirst(); };
  xnext = [this] { anext(); };
  XFindField = [this](const std::string& s) { return afindfield(s); };
  XGetActive = [this] { return agetactive(); };
  XSetActive = [this](bool f) { asetactive(f); };
  XQuote = [this](const std::string& t) { return aquote(t); };
  XInsert = [this](const std::string& t) { ainsert(t); };
  XUpdate = [this](const std::string& t, const std::string& w) { aupdate(t, w); };
  XFindRecord = [this](const std::string& t, const std::string& w) { return AFindRecord(t, w); };
  XDelete = [this](const std::string& t, const std::string& w) { adelete(t, w); };
  XReadMemo = [this](const std::string& f, const std::string& file) { areadmemo(f, file); };
  XReadBlob = [this](const std::string& f, const std::string& file) { areadblob(f, file); };
  XReadStream = [this](const std::string& f, const std::string& s, TStringStream& stm) { areadstream(f, s, stm); };
  XWriteMemo = [this](const std::string& f, const std::string& t, const std::string& w, const std::string& file) {
    awritememo(f, t, w, file);
  };
  XWriteBlob = [this](const std::string& f, const std::string& t, const std::string& w, const std::string& file) {
    awriteblob(f, t, w, file);
  };
  XWriteStream = [this](const std::string& f, const std::string& t, const std::string& w, TStringStream& stm,
                        bool isblob) { awritestream(f, t, w, stm, isblob); };
  XStoredProcExec = [this](const std::string& sp, const std::string& in, const std::string& out) {
    return AStoredProcExec(sp, in, out);
  };
  XAssignParam = [this](int32_t n, const std::string& v, const std::string& t) { AAssignParam(n, v, t); };
  xfield->XSetValue = [this](const std::string& n, const std::string& v) { asetfieldvalue(n, v); };
  XParam->XSetValue = [this](const std::string& n, const std::string& v) { asetparamvalue(n, v); };
  XParam->XSetTypedValue = [this](const std::string& n, const db::Value& v) { asetparamtyped(n, v); };
}

void TXDS::BindDbx() {
  XFieldByName = [this](const std::string& s) { return dfieldbyname(s); };
  XParamByName = [this](const std::string& s) { return dparambyname(s); };
  xsetsql = [this](const TStringList& l) { dsetsql(l); };
  xgetsql = [this]() -> TStringList& { return dgetsql(); };
  xsetsqltext = [this](const std::string& t) { dsetsqltext(t); };
  xgetsqltext = [this]() { return dgetsqltext(); };
  XOpen = [this] { dopen(); };
  XClose = [this] { dclose(); };
  xexecsql = [this] { dexecsql(); };
  xeof = [this] { return deof(); };
  xisempty = [this] { return disempty(); };
  xfirst = [this] { dfirst(); };
  xnext = [this] { dnext(); };
  XFindField = [this](const std::string& s) { return dfindfield(s); };
  XGetActive = [this] { return dgetactive(); };
  // Identical to the ADO set except for activation, which goes through SetActiveDbx so that
  // PostgreSQL gets its savepoint.
  XSetActive = [this](bool f) { SetActiveDbx(f); };
  XQuote = [this](const std::string& t) { return dquote(t); };
  XInsert = [this](const std::string& t) { dinsert(t); };
  XUpdate = [this](const std::string& t, const std::string& w) { dupdate(t, w); };
  XFindRecord = [this](const std::string& t, const std::string& w) { return DFindRecord(t, w); };
  XDelete = [this](const std::string& t, const std::string& w) { ddelete(t, w); };
  XReadMemo = [this](const std::string& f, const std::string& file) { dreadmemo(f, file); };
  XReadBlob = [this](const std::string& f, const std::string& file) { dreadblob(f, file); };
  XReadStream = [this](const std::string& f, const std::string& s, TStringStream& stm) { dreadstream(f, s, stm); };
  XWriteMemo = [this](const std::string& f, const std::string& t, const std::string& w, const std::string& file) {
    dwritememo(f, t, w, file);
  };
  XWriteBlob = [this](const std::string& f, const std::string& t, const std::string& w, const std::string& file) {
    dwriteblob(f, t, w, file);
  };
  XWriteStream = [this](const std::string& f, const std::string& t, const std::string& w, TStringStream& stm,
                        bool isblob) { dwritestream(f, t, w, stm, isblob); };
  XStoredProcExec = [this](const std::string& sp, const std::string& in, const std::string& out) {
    return DStoredProcExec(sp, in, out);
  };
  XAssignParam = [this](int32_t n, const std::string& v, const std::string& t) { DAssignParam(n, v, t); };
  xfield->XSetValue = [this](const std::string& n, const std::string& v) { dsetfieldvalue(n, v); };
  XParam->XSetValue = [this](const std::string& n, const std::string& v) { dsetparamvalue(n, v); };
  XParam->XSetTypedValue = [this](const std::string& n, const db::Value& v) { dsetparamtyped(n, v); };
}

void TXDS::BindRemote() {
  // Only eight members are bound here. SQL text, field and parameter access, reads and writes of
  // memos, blobs and streams stay unbound in remote mode.
  XOpen = [this] { ropen(); };
  XClose = [this] { rclose(); };
  xexecsql = [this] { cexecsql(); };
  XInsert = [this](const std::string& t) { rinsert(t); };
  XUpdate = [this](const std::string& t, const std::string& w) { rupdate(t, w); };
  XFindRecord = [this](const std::string& t, const std::string& w) { return RFindRecord(t, w); };
  XDelete = [this](const std::string& t, const std::string& w) { rdelete(t, w); };
  XAssignParam = [this](int32_t n, const std::string& v, const std::string& t) { RAssignParam(n, v, t); };
}

void TXDS::SetBuffered(bool Value) {
  // Turning buffering off only clears the flag; the bindings set by an earlier call stay in place.
  fcds = Value;
  if (!Value) return;
  // The provider and the client dataset are made once and reused by later calls. Their names come
  // from this dataset's name, e.g. "orders" gives "PV__orders" and "CDS__orders".
  if (!CDS) {
    Provider = std::make_unique<TDataSetProvider>(nullptr);
    Provider->SetName("PV__" + Name());
    Provider->Options = poAllowCommandText;
    // The provider reads through the driver's own query, so the SQL set through SetSQL is what the
    // client dataset receives.
    if (Connection->Driver == "dbx") Provider->DataSet = Dbx.get();
    else if (Connection->Driver == "ado") Provider->DataSet = Ado.get();
    CDS = std::make_unique<TClientDataSet>(nullptr);
    CDS->SetName("CDS__" + Name());
  }
  if (gf && gf->RemoteLogin) {
    XOpen = [this] { ropen(); };
    XClose = [this] { rclose(); };
    XAssignParam = [this](int32_t n, const std::string& v, const std::string& t) { RAssignParam(n, v, t); };
  } else {
    // Insert and update become client-dataset routines only here. In remote mode they keep the
    // remote bindings from the constructor.
    CDS->SetProvider(Provider.get());
    XOpen = [this] { copen(); };
    XClose = [this] { cclose(); };
    XInsert = [this](const std::string& t) { cinsert(t); };
    XUpdate = [this](const std::string& t, const std::string& w) { cupdate(t, w); };
    XAssignParam = [this](int32_t n, const std::string& v, const std::string& t) { CAssignParam(n, v, t); };
  }
  // Statements always run through cexecsql once buffering is on, whatever the mode.
  xexecsql = [this] { cexecsql(); };
}

// ---- SQL accessors ----

TStringList& TXDS::SQL() { return XDSCall(xgetsql, "xgetsql"); }
void TXDS::SetSQL(const TStringList& List) { XDSCall(xsetsql, "xsetsql", List); }
std::string TXDS::SqlText() { return XDSCall(xgetsqltext, "xgetsqltext"); }
void TXDS::SetSqlText(const std::string& Text) { XDSCall(xsetsqltext, "xsetsqltext", Text); }

TFieldList* TXDS::Fields() {
  // Returns the query's fields even in buffered mode. A remote dataset, or a driver without a
  // query, gets nullptr.
  if (Connection->Driver == "ado" && Ado) return &Ado->Fields();
  if (Connection->Driver == "dbx" && Dbx) return &Dbx->Fields();
  return nullptr;
}

// The list's whole text replaces the query's SQL; the list itself is not kept.
void TXDS::asetsql(const TStringList& List) { Ado->SQL().SetText(List.Text()); }
TStringList& TXDS::agetsql() { return Ado->SQL(); }
void TXDS::asetsqltext(const std::string& Text) { Ado->SQL().SetText(Text); }
std::string TXDS::agetsqltext() { return Ado->SQL().Text(); }
void TXDS::dsetsql(const TStringList& List) { Dbx->SQL().SetText(List.Text()); }
TStringList& TXDS::dgetsql() { return Dbx->SQL(); }
void TXDS::dsetsqltext(const std::string& Text) { Dbx->SQL().SetText(Text); }
std::string TXDS::dgetsqltext() { return Dbx->SQL().Text(); }

// ---- Active and quoting ----

bool TXDS::Active() { return XDSCall(XGetActive, "XGetActive"); }
void TXDS::SetActive(bool f) { XDSCall(XSetActive, "XSetActive", f); }
bool TXDS::agetactive() { return Ado->Active(); }
void TXDS::asetactive(bool f) { Ado->SetActive(f); }
bool TXDS::dgetactive() { return Dbx->Active(); }

void TXDS::SetActiveDbx(bool f) {
  // Every kind except "postgre" switches the query directly. On PostgreSQL the switch runs inside
  // WithSavepoint.
  if (Connection->DbType != "postgre") {
    Dbx->SetActive(f);
    return;
  }
  WithSavepoint([&] { Dbx->SetActive(f); });
}

std::string TXDS::Quote(const std::string& TableName) { return XDSCall(XQuote, "XQuote", TableName); }
// ADO receives the name as a quoted string literal, e.g. orders becomes 'orders' with any inner
// quotes doubled. dbx returns the name unchanged.
std::string TXDS::aquote(const std::string& tablename) { return QuotedStr(tablename); }
std::string TXDS::dquote(const std::string& tablename) { return tablename; }

void TXDS::ClearParams() {
  // Does nothing unless buffering is on and a client dataset exists. Every parameter of the client
  // dataset is then marked unbound.
  if (!fcds || !CDS) return;
  TParams& params = CDS->Params();
  for (int i = 0; i < params.Count(); ++i) params[i].Bound = false;
}

// ---- remote request ----

void TXDS::ropen() {
  RequireGf();
  RequireCDS("ropen");
  const std::string text = RemoteRequestXml(CDS->CommandText(), true);
  Trace(">>Calling web service Getcds");
  Trace(CDS->CommandText());
  Trace(text);
  const std::vector<uint8_t> reply = CallRemoteTransport(text);
  if (!reply.empty())
    throw Exception("The reply of the remote service cannot be read: this build has no decoder for data packets");
  CDS->SetXMLData("");
}

std::vector<uint8_t> TXDS::CallRemoteTransport(const std::string& request) {
  const TXRemoteTransport& transport = RemoteTransport();
  // An empty transport yields an empty reply rather than an error.
  return transport ? transport(request) : std::vector<uint8_t>();
}

// ---- login-date check ----

void TXDS::CheckLoginDate() {
  RequireGf();
  // Services skip the check entirely.
  if (gf->IsService) return;
  gf->SysCrossDate = false;
  struct Restore {
    TGeneralFunctions* g;
    // Sets the flag to true on every exit, including a throw, whatever value it held before the
    // call.
    ~Restore() { g->SysCrossDate = true; }
  } restore{gf};
  // The server's date and time come from a function object on the record; an empty one is an
  // error, not a skipped check.
  if (!Connection->ServerDateTime) throw Exception("The connection has no server date and time");
  const TDateTime serverDay = DayPart(*gf, Connection->ServerDateTime());
  const TDateTime loginDay = DayPart(*gf, gf->AppVarsLoadDateTime);
  // Only a later server day ends the session. A login on the 10th checked on the 11th gives 1 and
  // terminates, while the same day or an earlier server day lets the check pass.
  if (serverDay - loginDay > 0) {
    ShowMessage("Logged in Zelmor on " + FormatDateTime(gf->ShortDateFormat.ShortDateFormat, gf->AppVarsLoadDateTime) +
                ". Needs to login again...");
    // Termination is requested and the method then returns normally to its caller.
    Application.Terminate();
  }
}

// ---- forwarded operations ----

void TXDS::AssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType) {
  // Each forwarder hands XDSCall the binding together with its own name as text, plus the caller's
  // arguments unchanged.
  XDSCall(XAssignParam, "XAssignParam", ParamNo, ParamValue, ParamType);
}
std::string TXDS::StoredProcExec(const std::string& spname, const std::string& invars, const std::string& outvars) {
  return XDSCall(XStoredProcExec, "XStoredProcExec", spname, invars, outvars);
}
void TXDS::ReadMemo(const std::string& fname, const std::string& filename) {
  XDSCall(XReadMemo, "XReadMemo", fname, filename);
}
void TXDS::WriteMemo(const std::string& fname, const std::string& table, const std::string& where,
                     const std::string& filename) {
  XDSCall(XWriteMemo, "XWriteMemo", fname, table, where, filename);
}
void TXDS::ReadBlob(const std::string& fname, const std::string& filename) {
  XDSCall(XReadBlob, "XReadBlob", fname, filename);
}
void TXDS::WriteBlob(const std::string& fname, const std::string& table, const std::string& where,
                     const std::string& filename) {
  XDSCall(XWriteBlob, "XWriteBlob", fname, table, where, filename);
}
void TXDS::ReadStream(const std::string& fname, const std::string& sname, TStringStream& stm) {
  XDSCall(XReadStream, "XReadStream", fname, sname, stm);
}
void TXDS::WriteStream(const std::string& fname, const std::string& table, const std::string& where,
                       TStringStream& stm, bool isblob) {
  XDSCall(XWriteStream, "XWriteStream", fname, table, where, stm, isblob);
}

// ---- shared helpers ----

void TXDS::RequireGf() const {
  // Guards routines that read settings through gf, which may be null for a dataset built without
  // one.
  if (!gf) throw Exception("The dataset " + Name() + " has no settings object");
}

void TXDS::RequireCDS(const char* routine) const {
  // The routine's name goes into the message, telling the caller to turn buffering on first.
  if (!CDS) throw Exception(std::string(routine) + " needs buffered mode: set buffered first");
}

void TXDS::Trace(const std::string& s) const {
  // Silent unless a debug object with a message function is set.
  if (gf && gf->DoDebug && gf->DoDebug->Msg) gf->DoDebug->Msg(s);
}

void TXDS::LogError(const std::string& routine, const std::string& msg) const {
  if (gf && gf->DoDebug) gf->DoDebug->Log(gf->Zlm_logstr + "\\uXDS\\" + routine + " - " + msg);
}
