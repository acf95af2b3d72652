#pragma once
// TXDS: the one dataset class through which the system runs SQL on a project
// database. It stands over one connection record and hides its framework:
// "ado" gives ADO components, "dbx" dbExpress ones, any other driver the
// remote backend in remote-login mode. Every operation goes through a field of
// the operation table, bound by the constructor and partly re-bound by
// buffered mode. Calling an operation that is not bound raises
// Exception "Operation <name> is not available for this dataset".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Classes.h"
#include "DateTimeTypes.h"
#include "DbComponent.h"
#include "Driver.h"
#include "XmlDom.h"
#include "uConnect.h"
#include "uGeneralFunctions.h"
#include "uLostConnection.h"

class TSQLQuery;
class TSQLStoredProc;
class TADOQuery;
class TADOStoredProc;
class TDataSetProvider;
struct TNumberText;
class TClientDataSet;
class TDBXTransaction;
class TFields;
class TParam;
using TFieldList = TFields;

// Raises e, the error being handled, again as it came: its type and what the
// driver said of it (SQLSTATE, native code, lost connection, not sent) kept.
[[noreturn]] void RaiseAgain(const Exception& e);

// An event with its sender.
using TNotifyEvent = std::function<void(TComponent* Sender)>;

// Write-through of the value holders: hands name and text to the backend.
using TXSetValue = std::function<void(const std::string& Name, const std::string& Value)>;

// What the field and parameter holders share: a name, the value as text and
// the conversions. Writing a typed value stores its text and calls XSetValue;
// an unbound XSetValue raises the dataset's "not available" error.
class TXValueHolder {
public:
  // kind names the holder in conversion errors: "field" or "parameter".
  TXValueHolder(TGeneralFunctions* gfun, pConnection c, const char* kind = "field")
      : gf(gfun), Connection(c), Kind(kind) {}

  std::string name;   // field or parameter last asked for
  std::string value;  // its value as text; empty for null
  TXSetValue XSetValue;
  TFieldType DataType = ftUnknown;

  std::string AsString() const { return value; }
  void SetAsString(const std::string& v) { Store(v); }
  int32_t AsInteger() const;  // 0 for empty text; EConvertError when it is no integer
  void SetAsInteger(int32_t v);
  double AsFloat() const;  // 0 for empty text
  void SetAsFloat(double v);
  // Empty: the day of gf->DummyDate. A text that is no date (the server's own
  // text of "infinity", say): EConvertError naming the field.
  TDateTime AsDate() const;
  void SetAsDate(TDateTime v);
  TDateTime AsDateTime() const;

protected:
  void Store(const std::string& v);
  TDateTime DateValue(bool withTime) const;
  // The dialect's date-and-time text for the connection's DbType.
  std::string DbDateTimeText(TDateTime v) const;
  TGeneralFunctions* gf;
  pConnection Connection;
  const char* Kind;
};

// The dataset's holder of one field value.
class TXField : public TXValueHolder {
public:
  using TXValueHolder::TXValueHolder;
  int32_t DataSize = 0;
  void SetAsDateTime(TDateTime v);  // the dialect's date text
  // True for "t" in any case, and for a field of the boolean type that is true.
  bool AsBoolean() const;
  void SetAsBoolean(bool v);        // "t" or "f"; no write-through
};

// Typed write-through of the parameter holder: hands name and a typed value
// to the backend parameter.
using TXSetTypedValue = std::function<void(const std::string& Name, const db::Value& Value)>;

// The dataset's holder of one statement parameter value. Numbers and dates
// keep their text in `value` but reach the backend parameter as typed values:
// a server reads a date text by its own date style ("02/01/2024" may be
// 1 February) and a number text by its own decimal point ("12,5" as 12).
class TXParam : public TXValueHolder {
public:
  TXParam(TGeneralFunctions* gfun, pConnection c) : TXValueHolder(gfun, c, "parameter") {}
  TXSetTypedValue XSetTypedValue;
  void SetAsFloat(double v);
  void SetAsDate(TDateTime v);
  void SetAsDateTime(TDateTime v);  // value: gf->DbDateString with ":value" replaced by the date text

private:
  void StoreTyped(const std::string& text, const db::Value& v);
};

// Operation types of the table.
using TXFieldByName = std::function<TXField*(const std::string& Name)>;
using TXParamByName = std::function<TXParam*(const std::string& Name)>;
using TXSetSQL = std::function<void(const TStringList& List)>;
using TXGetSQL = std::function<TStringList&()>;
using TXSetSQLText = std::function<void(const std::string& Text)>;
using TXGetSQLText = std::function<std::string()>;
using TXOpen = std::function<void()>;
using TXEof = std::function<bool()>;
using TXInsert = std::function<void(const std::string& table)>;
using TXUpdate = std::function<void(const std::string& table, const std::string& where)>;
using TXFindRecord = std::function<bool(const std::string& table, const std::string& where)>;
using TXSetActive = std::function<void(bool f)>;
using TXAssignParam = std::function<void(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType)>;
using TXQuote = std::function<std::string(const std::string& tablename)>;
using TXWriteMemo = std::function<void(const std::string& fname, const std::string& table, const std::string& where,
                                       const std::string& filename)>;
using TXWriteBlob = TXWriteMemo;
using TXWriteStream = std::function<void(const std::string& fname, const std::string& table, const std::string& where,
                                         TStringStream& stm, bool isblob)>;
using TXReadMemo = std::function<void(const std::string& fname, const std::string& filename)>;
using TXReadBlob = TXReadMemo;
using TXReadStream = std::function<void(const std::string& fname, const std::string& sname, TStringStream& stm)>;
using TXStoredProcExec =
    std::function<std::string(const std::string& spname, const std::string& invars, const std::string& outvars)>;

// The remote backend's transport: the request document's XML text in, the
// reply's bytes out. The system has no transport of its own: the default
// answers with an empty reply.
using TXRemoteTransport = std::function<std::vector<uint8_t>(const std::string& RequestXml)>;

class TXDS : public TComponent {
public:
  // Raises "Database connection not established. Please varify connection
  // parameters and DB connectivity" when c is nil.
  TXDS(const std::string& SName, TComponent* AOwner, pConnection c, TGeneralFunctions* gfun);
  ~TXDS() override;

  // ---- properties ----
  bool buffered() const { return fcds; }
  void SetBuffered(bool Value);
  TStringList& SQL();
  void SetSQL(const TStringList& List);
  TFieldList* Fields();  // the backend query's fields; nullptr without backend
  bool Active();
  void SetActive(bool f);
  std::string SqlText();
  void SetSqlText(const std::string& Text);

  std::string Quote(const std::string& TableName);
  std::string GetTable() const { return Updatetable; }
  // Buffered mode: every client-dataset parameter unbound; otherwise nothing.
  void ClearParams();
  void CheckLoginDate();

  // ---- statements and navigation ----
  void open();
  void close();
  void execsql();
  bool eof();
  bool isempty();
  void first();
  void next();

  // ---- value holders ----
  TXField* fieldbyname(const std::string& s);
  TXParam* parambyname(const std::string& s);
  TXField* findfield(const std::string& s);  // nullptr when the field is absent

  // ---- forwarded to the operation table ----
  void AssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType);
  std::string StoredProcExec(const std::string& spname, const std::string& invars, const std::string& outvars);
  void ReadMemo(const std::string& fname, const std::string& filename);
  void WriteMemo(const std::string& fname, const std::string& table, const std::string& where,
                 const std::string& filename);
  void ReadBlob(const std::string& fname, const std::string& filename);
  void WriteBlob(const std::string& fname, const std::string& table, const std::string& where,
                 const std::string& filename);
  void ReadStream(const std::string& fname, const std::string& sname, TStringStream& stm);
  void WriteStream(const std::string& fname, const std::string& table, const std::string& where,
                   TStringStream& stm, bool isblob);

  // ---- editing buffer, insert, update, record search and delete ----
  // Values are text: numbers in the caller's form, dates converted to the
  // database's date-time text by Submit. Type letters: "c" text, "n" number,
  // "d" date and time. table and where are SQL by contract (where is a
  // condition without the word where); the values never become SQL text
  // unchecked: a number must be a number, a text is quoted or a parameter and
  // may not hold NUL (EConvertError naming the field otherwise).
  void Submit(const std::string& FieldName, const std::string& FieldValue, const std::string& DataType);
  // The same, taking the value over without a copy (a large text, say).
  void Submit(const std::string& FieldName, std::string&& FieldValue, const std::string& DataType);
  void ClearEdit();
  void Append(const std::string& table);
  void Edit(const std::string& table, const std::string& where);
  void Post();
  void insert(const std::string& table);
  void update(const std::string& table, const std::string& where);
  void AddOrEdit(const std::string& table, const std::string& where);
  bool FindRecord(const std::string& table, const std::string& where);
  void DeleteRecord(const std::string& table, const std::string& where);
  // The literal insert statement of the buffer; nothing runs.
  std::string GenerateInsertQuery(const std::string& TableName);

  // Replaces the process-wide remote transport (an empty one restores the
  // default); returns the previous one.
  static TXRemoteTransport SetRemoteTransport(TXRemoteTransport transport);

  // While it lives, the statements of the dataset share one budget of
  // reconnect rounds (as the loops of one statement do), so a caller that
  // repeats a statement can stop once a reconnect was refused or the last
  // round was used.
  class ReconnectBudget {
  public:
    explicit ReconnectBudget(TXDS& ds);
    ~ReconnectBudget();
    ReconnectBudget(const ReconnectBudget&) = delete;
    ReconnectBudget& operator=(const ReconnectBudget&) = delete;
    bool Spent() const;

  private:
    TXDS& ds_;
  };

  // ---- public fields ----
  pConnection Connection = nullptr;      // not owned
  std::unique_ptr<TDataSetProvider> Provider;  // buffered mode: "PV__" + name
  std::unique_ptr<TSQLQuery> Dbx;
  std::unique_ptr<TSQLStoredProc> spDbx;
  std::unique_ptr<TADOQuery> Ado;
  std::unique_ptr<TADOStoredProc> spAdo;
  std::unique_ptr<TClientDataSet> CDS;  // buffered mode: "CDS__" + name
  int32_t Tag = 0;
  bool Editing = false;
  bool Inserting = false;
  TNotifyEvent BeforePost;
  std::unique_ptr<TStringList> ParamNames;
  XmlNode pnode;  // remote mode: the "params" element of pdoc
  TUpdateChanges UpdateChanges;

private:
  bool fcds = false;
  std::unique_ptr<TXField> xfield;
  std::unique_ptr<TXParam> XParam;
  TXFieldByName XFieldByName;
  TXParamByName XParamByName;
  TXSetSQL xsetsql;
  TXGetSQL xgetsql;
  TXSetSQLText xsetsqltext;
  TXGetSQLText xgetsqltext;
  TXOpen XOpen;
  TXOpen XClose;
  TXOpen xexecsql;
  TXEof xeof;
  TXEof xisempty;
  TXOpen xfirst;
  TXOpen xnext;
  TXFieldByName XFindField;
  TXInsert XInsert;
  TXUpdate XUpdate;
  TXFindRecord XFindRecord;
  TXUpdate XDelete;
  TXEof XGetActive;
  TXSetActive XSetActive;
  TXAssignParam XAssignParam;
  TXStoredProcExec XStoredProcExec;
  TXQuote XQuote;
  TXReadMemo XReadMemo;
  TXWriteMemo XWriteMemo;
  TXReadBlob XReadBlob;
  TXWriteBlob XWriteBlob;
  TXReadStream XReadStream;
  TXWriteStream XWriteStream;
  std::string InsFields, FTypes, InsValues, UpdFields, Updatetable, prmFields, prmValues, pTypes, updatecondition,
      Commands;
  std::unique_ptr<TStringList> Flds;
  std::unique_ptr<TStringList> Vals;
  XmlDocument pdoc;
  int32_t prmNo = 0;
  TGeneralFunctions* gf = nullptr;  // not owned
  std::string zlm_dateparams;
  TDBXTransaction* Transaction = nullptr;  // declared; unused
  // Reconnect rounds of the statement that runs (shared by nested loops), and
  // whether it started inside a transaction.
  struct StatementState {
    int depth = 0;
    int rounds = 0;
    bool refused = false;
    bool inTransaction = false;
  } fstate;

  // Construction.
  void CreateComponents();
  void BindAdo();
  void BindDbx();
  void BindRemote();
  void FreeComponents();

  // SQL, Active and quoting (uXDS.cpp).
  void asetsql(const TStringList& List);
  TStringList& agetsql();
  void asetsqltext(const std::string& Text);
  std::string agetsqltext();
  void dsetsql(const TStringList& List);
  TStringList& dgetsql();
  void dsetsqltext(const std::string& Text);
  std::string dgetsqltext();
  bool agetactive();
  void asetactive(bool f);
  bool dgetactive();
  void SetActiveDbx(bool f);
  std::string aquote(const std::string& tablename);
  std::string dquote(const std::string& tablename);
  void ropen();
  void rclose() {}

  // Statements (uXDS_exec.cpp).
  void aopen();
  void dopen();
  void copen();
  void aclose();
  void dclose();
  void cclose();
  void aexecsql();
  void dexecsql();
  void cexecsql();
  bool aeof();
  bool deof();
  bool aisempty();
  bool disempty();
  void afirst();
  void anext();
  void dfirst();
  void dnext();
  void SetSqlTimeout();
  void OpenAdoForCds();
  void OpenDbxForCds();
  void AssignCdsParamsToAdoParams();
  void AssignCdsParamsToDbxParams();
  void KillInactiveSession();
  // The savepoint rule around a dbExpress statement on PostgreSQL.
  void WithSavepoint(const std::function<void()>& statement);
  bool PgInTransaction() const;
  // A trace line to gf->DoDebug->Msg; a log line "<prefix>\uXDS\<routine> - <msg>".
  void Trace(const std::string& s) const;
  void LogError(const std::string& routine, const std::string& msg) const;
  // The reconnect rule up to the callback: raises the error again when no
  // reconnect is allowed, else the callback's answer.
  bool CallReconnect(const Exception& e);
  // The reconnect rule after the failure e of the statement sql: returns
  // when sql is to run again (reconnected, and never sent or plainly a read),
  // raises otherwise (e itself, EStatementInDoubt, or "Network issue" once).
  void ReconnectForRetry(const Exception& e, const std::string& sql);
  // The statement's text for the repeat rule; empty without a backend.
  std::string StatementText() const;
  // The buffered form: after the callback the client dataset is closed and
  // buffered mode bound again; raises unless a retry is due (the repeat rule
  // for sql).
  void BufferedReconnect(const Exception& e, const std::string& sql);
  // An insert or update without the client dataset, run again by the
  // reconnect rule after a lost connection; keyword is the statement's first
  // word ("insert", "update").
  void UnbufferedWrite(const char* keyword, const std::function<void()>& statement);
  // A statement that started inside a transaction is never repeated after a
  // lost connection: raises the message, and notes on the connection record
  // that its transaction went with the session.
  void RefuseReplayInTransaction(const Exception& e);
  void RollbackToSavepoint();
  void RequireGf() const;
  void RequireCDS(const char* routine) const;

  // Editing buffer and statements (uXDS_edit.cpp, uXDS_insert.cpp).
  // Which statement parts a build makes: an insert needs the field and value
  // lists, an update the assignments.
  enum class ListsFor { Insert, Update, Both };
  // The parameter values of the built parameter form, one per letter of
  // pTypes, in the order of the placeholders.
  std::vector<std::string> prmList;
  void BuildLiteralLists(ListsFor lists = ListsFor::Both);
  void BuildRemoteLiteralLists(ListsFor lists = ListsFor::Both);
  void BuildParamLists();
  // With head (for Insert or Update alone): the value list or the assignments
  // start with it, so that the statement grows in place.
  void BuildLiterals(bool remote, ListsFor lists, const std::string& head = std::string());
  std::string NumberText(const std::string& field, const std::string& v) const;
  // Whether insert and update build the parameter lists themselves.
  bool ParamFormAtEntry() const;
  void AssignParamList();
  std::string InsertStatement(const std::string& table) const;
  std::string UpdateStatement(const std::string& table) const;
  void LiteralWrite(bool isUpdate, std::string table, const std::string& where);
  void BufferedWrite(bool isUpdate, const std::string& table, const std::string& where);
  void ainsert(const std::string& table);
  void aupdate(const std::string& table, const std::string& where);
  void dinsert(const std::string& table);
  void dupdate(const std::string& table, const std::string& where);
  void pinsert(const std::string& table);
  void pupdate(const std::string& table, const std::string& where);
  void cinsert(const std::string& table);
  void cupdate(const std::string& table, const std::string& where);
  void rinsert(const std::string& table);
  void rupdate(const std::string& table, const std::string& where);
  bool AFindRecord(const std::string& table, const std::string& where);
  bool DFindRecord(const std::string& table, const std::string& where);
  bool RFindRecord(const std::string& table, const std::string& where);
  void adelete(const std::string& table, const std::string& where);
  void ddelete(const std::string& table, const std::string& where);
  void rdelete(const std::string& table, const std::string& where);
  // The remote request document's text for a statement, with the remote
  // parameters when withParams is set.
  std::string RemoteRequestXml(const std::string& sql, bool withParams) const;
  // Traces the query's SQL text (ADO or dbExpress), unless the trace throws
  // lines away: a large statement is then not copied for nothing.
  void TraceQueryText(bool ado);
  // The reply of the process-wide remote transport (empty without one).
  static std::vector<uint8_t> CallRemoteTransport(const std::string& request);
  // The query's lines: the statement whole (its line breaks stay) and, when
  // where is not empty, the line " where " + where.
  static void SetStatementLines(TStringList& sql, std::string statement, const std::string& where);

  // Field and parameter values (uXDS_values.cpp).
  TXField* afieldbyname(const std::string& s);
  TXField* dfieldbyname(const std::string& s);
  TXParam* aparambyname(const std::string& s);
  TXParam* dparambyname(const std::string& s);
  TXField* afindfield(const std::string& s);
  TXField* dfindfield(const std::string& s);
  void asetfieldvalue(const std::string& Name, const std::string& Value);
  void dsetfieldvalue(const std::string& Name, const std::string& Value);
  void asetparamvalue(const std::string& Name, const std::string& Value);
  void dsetparamvalue(const std::string& Name, const std::string& Value);
  void asetparamtyped(const std::string& Name, const db::Value& Value);
  void dsetparamtyped(const std::string& Name, const db::Value& Value);

  // ---- memo, blob and stream values, stored procedures, field types (uXDS_blob.cpp) ----
public:
  // "n" for number fields, "d" for date and time fields, "c" for every other
  // type (auto-increment, Boolean, text, blobs); the field holder afterwards
  // holds that field.
  std::string GetFieldType(const std::string& fname);

private:
  friend struct XDSBlobAccess;  // the tests reach ByteArrayToStream through it
  // The text of a compressed container's bytes; "" (and a log line) when they
  // cannot be unpacked.
  std::string ByteArrayToStream(const std::vector<uint8_t>& bytes);
  void areadmemo(const std::string& fname, const std::string& filename);
  void dreadmemo(const std::string& fname, const std::string& filename);
  void areadblob(const std::string& fname, const std::string& filename);
  void dreadblob(const std::string& fname, const std::string& filename);
  void areadstream(const std::string& fname, const std::string& sname, TStringStream& stm);
  void dreadstream(const std::string& fname, const std::string& sname, TStringStream& stm);
  void awritememo(const std::string& fname, const std::string& table, const std::string& where,
                  const std::string& filename);
  void dwritememo(const std::string& fname, const std::string& table, const std::string& where,
                  const std::string& filename);
  void awriteblob(const std::string& fname, const std::string& table, const std::string& where,
                  const std::string& filename);
  void dwriteblob(const std::string& fname, const std::string& table, const std::string& where,
                  const std::string& filename);
  void awritestream(const std::string& fname, const std::string& table, const std::string& where,
                    TStringStream& stm, bool isblob);
  void dwritestream(const std::string& fname, const std::string& table, const std::string& where,
                    TStringStream& stm, bool isblob);
  std::string AStoredProcExec(const std::string& spname, const std::string& invars, const std::string& outvars);
  std::string DStoredProcExec(const std::string& spname, const std::string& invars, const std::string& outvars);
  // "UPDATE <table> SET <fname> = :MemoParam WHERE <where>" (the dbExpress form
  // lower-cases the table when gf->lowercase_tablenames is set).
  std::string MemoStatement(const std::string& fname, const std::string& table, const std::string& where) const;
  std::string DbxMemoStatement(const std::string& fname, const std::string& table, const std::string& where) const;
  // Trace, load the one parameter, run: on the ADO query, or on the dbExpress
  // connection under the savepoint rule.
  void ExecuteMemoAdo(const std::string& sql, const std::function<void(TParam&)>& load);
  void ExecuteMemoDbx(const std::string& sql, const std::function<void(TParam&)>& load);
  void StoredProcFailed(const char* routine, const std::string& name, const std::string& msg);

  // ---- statement parameters (uXDS_params.cpp) ----
public:
  // The parameter names of the backend query, in their order (empty without
  // an ADO or dbExpress backend); the dataset keeps owning the list.
  TStringList& GetParamNames();

private:
  void AAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType);
  void DAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType);
  void CAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType);
  void RAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType);
  // The statement with the placeholder of that name inside the dialect's
  // text-to-date function: the tracked form with gf->datemode "8909mode",
  // the simple one otherwise.
  std::string WrapDateParam(const std::string& S, const std::string& name);
  std::string WrapDateParamTracked(std::string S, const std::string& name);
  std::string WrapDateParamSimple(const std::string& S, const std::string& name);
  // Rewrites the statement read by get and written by set for a date
  // parameter; true when the text changed (the parameters were rebuilt).
  bool RewriteForDate(const std::string& name, const std::function<std::string()>& get,
                      const std::function<void(const std::string&)>& set);
  // The number a parameter is to get: empty text is 0, text that is no number
  // 0 with a log line; one out of range raises the conversion error.
  TNumberText ParamNumber(const char* routine, const std::string& name, const std::string& value) const;
  TDateTime ParamDate(const char* routine, const std::string& value) const;
  std::string ParamDateText(TDateTime d) const;
  std::string zlm_datesql;  // the statement text that zlm_dateparams belongs to
};

// The message of an unbound operation.
[[noreturn]] void XDSOperationNotAvailable(const std::string& operation);

// Runs a bound operation, or raises the "not available" error.
template <class F, class... A>
decltype(auto) XDSCall(const F& op, const char* name, A&&... args) {
  if (!op) XDSOperationNotAvailable(name);
  return op(std::forward<A>(args)...);
}
