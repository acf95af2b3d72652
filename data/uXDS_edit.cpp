// The editing buffer (Submit, Append, Edit, Post), the entry points insert and
// update, AddOrEdit, and the record search and delete per backend.

#include "ClientDataSet.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "DbConnection.h"
#include "SysUtils.h"
#include "uXDS.h"

namespace {

constexpr int kAccessDeleteAttempts = 100;  // the counter stops the loop when it reaches this

// Milliseconds from start to now, narrowed to 32 bits; insert, update and DeleteRecord add the
// result to gf->dbtimetaken.
int32_t MsSince(TDateTime start) { return static_cast<int32_t>(MilliSecondsBetween(Now(), start)); }

std::string DoubleQuoted(const std::string& table) { return "\"" + table + "\""; }

// An empty condition drops the where clause and so targets every row: ("t", "") gives "delete from
// t", while ("t", "id=1") gives "delete from t where id=1".
std::string DeleteStatement(const std::string& table, const std::string& where) {
  return where.empty() ? "delete from " + table : "delete from " + table + " where " + where;
}

}  // namespace

// ---- the buffer ----

void TXDS::Submit(const std::string& FieldName, const std::string& FieldValue, const std::string& DataType) {
  Submit(FieldName, std::string(FieldValue), DataType);
}

// Flds, Vals, FTypes and Commands are parallel, so entry k of each belongs to the same field, and
// names are compared in lower case.
void TXDS::Submit(const std::string& FieldName, std::string&& FieldValue, const std::string& DataType) {
  const std::string name = LowerCase(FieldName);
  const std::string type = LowerCase(DataType);
  // One letter per field, so that the type list stays in step with the names.
  if (type.empty()) throw EConvertError("Field " + name + " has no type letter");
  const char letter = type[0];
  std::string value = std::move(FieldValue);
  // A non-empty 'd' value is parsed as a date-time and rewritten in the database's date format; an
  // unparsable text raises from StrToDateTime, and an empty value stays empty.
  if (letter == 'd' && !value.empty()) {
    RequireGf();
    value = gf->ConvertToDBDateTime(Connection->DbType, StrToDateTime(value));
  }
  // A second Submit of the same name replaces the value and letter in place: Submit("Qty","1","n")
  // then Submit("qty","2","c") leaves one entry, qty, holding 2 and 'c'.
  const int k = Flds->IndexOf(name);
  if (k < 0) {
    Flds->Add(name);
    Vals->Add(std::string());
    (*Vals)[Vals->Count() - 1].swap(value);
    FTypes += letter;
    Commands += 'r';
  } else {
    (*Vals)[k].swap(value);
    FTypes[k] = letter;
    Commands[k] = 'r';
  }
}

void TXDS::ClearEdit() {
  FTypes.clear();
  pTypes.clear();
  Flds->Clear();
  Vals->Clear();
  prmList.clear();
  Editing = false;
  Inserting = false;  // a later Post without Append or Edit does nothing
  Updatetable.clear();
  updatecondition.clear();
  Commands.clear();
  if (!pdoc.isNull()) pdoc = XmlDocument::parse("<params/>");
}

void TXDS::Append(const std::string& table) {
  // ClearEdit drops everything submitted so far, so Submit calls belong after Append, not before
  // it.
  ClearEdit();
  Editing = false;
  Inserting = true;
  Updatetable = table;
}

void TXDS::Edit(const std::string& table, const std::string& where) {
  ClearEdit();
  Editing = true;
  Inserting = false;
  Updatetable = table;
  updatecondition = where;
}

void TXDS::Post() {
  // Copies: a finished statement clears the buffer and with it these fields.
  const std::string table = Updatetable;
  const std::string where = updatecondition;
  // Append and Edit each set exactly one of the two flags, so at most one statement runs per Post.
  if (Editing) update(table, where);
  else if (Inserting) insert(table);
  // Reached only when the statement did not throw; after a failure the buffer keeps its fields for
  // another Post.
  ClearEdit();
}

// ---- entry points ----

bool TXDS::ParamFormAtEntry() const {
  // The buffered routines expect the parameter lists of the current buffer
  // on every connection, so buffered mode builds them here too.
  if (CDS && !gf->RemoteLogin) return true;
  // Outside buffered mode the lists are built here unless the driver is ado or the database is
  // postgre: dbx on "ms sql" gives true, ado on any database gives false.
  return Connection->Driver != "ado" && Connection->DbType != "postgre";
}

void TXDS::insert(const std::string& table) {
  RequireGf();
  if (ParamFormAtEntry()) {
    if (BeforePost) BeforePost(this);
    BuildParamLists();
    // Empty field lists mean there is nothing to insert, so the call ends without timing, dispatch
    // or clearing the buffer.
    if (InsFields.empty()) return;
    // The field list loses its last character, and the value list does too only when it has one.
    InsFields.pop_back();
    if (!InsValues.empty()) InsValues.pop_back();
  }
  const TDateTime start = Now();
  XDSCall(XInsert, "XInsert", table);
  gf->dbtimetaken += MsSince(start);
  ClearEdit();
}

void TXDS::update(const std::string& table, const std::string& where) {
  RequireGf();
  if (ParamFormAtEntry()) {
    if (BeforePost) BeforePost(this);
    BuildParamLists();
    if (UpdFields.empty()) return;
    UpdFields.pop_back();
  }
  const TDateTime start = Now();
  XDSCall(XUpdate, "XUpdate", table, where);
  gf->dbtimetaken += MsSince(start);
  ClearEdit();
}

void TXDS::AddOrEdit(const std::string& table, const std::string& where) {
  // One search decides which statement runs, and the buffer filled by Submit serves whichever one
  // that is.
  if (FindRecord(table, where)) update(table, where);
  else insert(table);
}

// ---- record search ----

bool TXDS::FindRecord(const std::string& table, const std::string& where) {
  const std::string t = Connection->DbType == "access" ? DoubleQuoted(table) : table;
  return XDSCall(XFindRecord, "XFindRecord", t, where);
}

bool TXDS::AFindRecord(const std::string& table, const std::string& where) {
  SetStatementLines(Ado->SQL(), "select * from " + table + " where " + where, "");
  Trace(agetsqltext());
  Ado->Open();
  // Any row at all counts as found; the query is then closed and its text cleared so the next
  // statement starts empty.
  const bool found = !Ado->IsEmpty();
  Ado->Close();
  Ado->SQL().Clear();
  return found;
}

bool TXDS::DFindRecord(const std::string& table, const std::string& where) {
  const std::string t = gf && gf->lowercase_tablenames ? LowerCase(table) : table;
  SetStatementLines(Dbx->SQL(), "select * from " + t + " where " + where, "");
  Trace(dgetsqltext());
  // The open runs under the savepoint rule, so a failed search inside a PostgreSQL transaction
  // leaves that transaction usable.
  WithSavepoint([this] { Dbx->Open(); });
  const bool found = !Dbx->IsEmpty();
  Dbx->Close();
  Dbx->SQL().Clear();
  return found;
}

std::string TXDS::RemoteRequestXml(const std::string& sql, bool withParams) const {
  RequireGf();
  XmlDocument doc = XmlDocument::parse("<root></root>");
  XmlNode root = doc.documentElement();
  root.setAttribute("zlmapp", gf->AppName);
  root.setAttribute("sessionid", gf->SessionId);
  root.setAttribute("url", gf->URL);
  root.setAttribute("trace", "false");
  root.addChild("sql").setText(sql);
  if (withParams && !pnode.isNull()) root.appendCopy(pnode);
  return doc.xml();
}

bool TXDS::RFindRecord(const std::string& table, const std::string& where) {
  // The search sends the statement it builds.
  const std::string sql = "select * from " + table + " where " + where;
  const std::string request = RemoteRequestXml(sql, false);
  Trace(">>Calling web service Getcds");
  Trace(sql);
  const std::vector<uint8_t> reply = CallRemoteTransport(request);
  if (!reply.empty())
    throw Exception("The reply of the remote service cannot be read: this build has no decoder for data packets");
  if (LowerCase(Trim(sql)).rfind("select", 0) != 0) throw Exception("Table not exists....");
  // An empty reply counts as no record: the buffered set is emptied and the search returns false.
  if (CDS) CDS->SetXMLData("");
  return false;
}

// ---- delete ----

void TXDS::DeleteRecord(const std::string& table, const std::string& where) {
  if (Connection->DbType == "access") {
    const std::string t = DoubleQuoted(table);
    // Each failed try is logged and repeated; with the limit 100 the error is rethrown on the 99th
    // failure, when attempt + 1 reaches 100. A success returns without adding to the time counter.
    for (int attempt = 1;; ++attempt) {
      try {
        XDSCall(XDelete, "XDelete", t, where);
        return;
      } catch (const Exception& e) {
        LogError("DeleteRecord", e.Message);
        if (attempt + 1 >= kAccessDeleteAttempts) throw;
      }
    }
  }
  RequireGf();
  const TDateTime start = Now();
  XDSCall(XDelete, "XDelete", table, where);
  gf->dbtimetaken += MsSince(start);
}

void TXDS::adelete(const std::string& table, const std::string& where) {
  SetStatementLines(Ado->SQL(), DeleteStatement(table, where), "");
  SetSqlTimeout();
  Ado->ExecSQL();
}

void TXDS::ddelete(const std::string& table, const std::string& where) {
  const std::string t = gf && gf->lowercase_tablenames ? LowerCase(table) : table;
  SetStatementLines(Dbx->SQL(), DeleteStatement(t, where), "");
  WithSavepoint([this] { Dbx->ExecSQL(); });
}

void TXDS::rdelete(const std::string& table, const std::string& where) {
  // The remote delete sends nothing: it raises with the delete statement as the message.
  throw Exception(DeleteStatement(table, where));
}
