// Insert and update statements from the editing buffer: the literal lists
// (values written into the statement), the parameter lists (placeholders with
// the values beside them) and the routines that run them per backend.
//
// A value never changes the shape of a statement: a number is checked to be a
// number before it is written or bound, a text is written as a quoted literal
// (single quotes doubled) or bound as a parameter, a text holding NUL is
// refused, and the parameter values travel as a list, never joined into one
// text and split again. A statement is kept as one line, so that the line
// breaks inside its literals reach the server as they are.

#include <algorithm>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "DbConnection.h"
#include "SysUtils.h"
#include "uXDS.h"

namespace {

constexpr int kLiteralAttempts = 10;  // the counter stops the loop when it reaches this
const char* const kNetworkIssue = "Network issue. Please try again.";

// [+-]digits[.digits][(e|E)[+-]digits]
bool IsPlainNumber(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  auto digits = [&] {
    const size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

void RefuseNul(const std::string& field, const std::string& v) {
  if (v.find('\0') != std::string::npos)
    throw EConvertError("The value of field " + field + " holds a NUL character");
}

// prefix'v with quotes doubled'
void AppendQuoted(std::string& out, const std::string& prefix, const std::string& v) {
  out += prefix;
  out += '\'';
  size_t from = 0;
  for (size_t q = v.find('\''); q != std::string::npos; q = v.find('\'', from)) {
    out.append(v, from, q + 1 - from);
    out += '\'';
    from = q + 1;
  }
  out.append(v, from, std::string::npos);
  out += '\'';
}

// The single quotes in v, counted by blocks of a fixed size, which the
// compiler turns into vector code: a large value is read at memory speed.
size_t QuoteCount(const std::string& v) {
  const char* p = v.data();
  const size_t n = v.size();
  size_t count = 0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    unsigned char block = 0;
    for (int k = 0; k < 64; ++k) block += p[i + k] == '\'';
    count += block;
  }
  for (; i < n; ++i) count += p[i] == '\'';
  return count;
}

void DropLastSeparator(std::string& list) {
  if (!list.empty()) list.pop_back();
}

}  // namespace

// ---- statement parts ----

std::string TXDS::NumberText(const std::string& field, const std::string& v) const {
  std::string n = v.empty() ? std::string("0") : v;
  const std::string& sep = gf->LocDecimalSeparator;
  if (!sep.empty() && sep != ".") n = gf->FindAndReplace(n, sep, ".");
  // Also a number beyond a double's range: a server would store 0 or refuse it.
  static const TFormatSettings dot;  // "." as the decimal separator
  if (!IsPlainNumber(n) || ReadNumberText(n, dot).State != TNumberText::Number)
    throw EConvertError("The value of field " + field + " is not a number");
  return n;
}

void TXDS::BuildLiterals(bool remote, ListsFor lists, const std::string& head) {
  RequireGf();
  InsFields.clear();
  UpdFields.clear();
  InsValues.clear();
  const bool ins = lists != ListsFor::Update;
  const bool upd = lists != ListsFor::Insert;
  const std::string prefix = remote ? std::string() : gf->MsSql_Unicode_Char;
  // One allocation for each list, with room for the end of the statement and
  // a line break, so that a large value is copied once, into its place.
  size_t bytes = head.size() + 16;
  for (int i = 0; i < Flds->Count(); ++i) {
    const std::string& v = (*Vals)[i];
    bytes += 2 * (*Flds)[i].size() + v.size() + prefix.size() + gf->DbDateString.size() + 8;
    bytes += QuoteCount(v);
  }
  if (ins) InsValues.reserve(bytes);
  if (upd) UpdFields.reserve(bytes);
  (ins ? InsValues : UpdFields) = head;
  for (int i = 0; i < Flds->Count(); ++i) {
    const std::string& F = (*Flds)[i];
    const std::string& v = (*Vals)[i];
    const char t = static_cast<size_t>(i) < FTypes.size() ? FTypes[i] : 'c';
    InsFields += F;
    InsFields += ',';
    std::string expression;
    if (t == 'd') {
      if (v.empty()) expression = "null";
      else if (remote) expression = v;
      else if (gf->DbDateString.find(":value") == std::string::npos)
        throw Exception("No date template for field " + F + ": DbDateString is not set");
      else expression = gf->FindAndReplace(gf->DbDateString, ":value", v);
    } else if (t == 'n') {
      expression = NumberText(F, v);
    } else {
      RefuseNul(F, v);
      if (ins) {
        if (v.empty()) InsValues += "null";
        else AppendQuoted(InsValues, prefix, v);
        InsValues += ',';
      }
      if (upd) {
        UpdFields += F;
        UpdFields += '=';
        AppendQuoted(UpdFields, prefix, v);
        UpdFields += ',';
      }
      continue;
    }
    if (ins) InsValues += expression + ",";
    if (upd) UpdFields += F + "=" + expression + ",";
  }
}

void TXDS::BuildLiteralLists(ListsFor lists) { BuildLiterals(false, lists); }
void TXDS::BuildRemoteLiteralLists(ListsFor lists) { BuildLiterals(true, lists); }

void TXDS::BuildParamLists() {
  RequireGf();
  prmList.clear();
  if (gf->RemoteLogin) {
    pTypes.clear();
    BuildRemoteLiteralLists();
    return;
  }
  InsFields.clear();
  UpdFields.clear();
  InsValues.clear();
  pTypes.clear();
  // The placeholder of a date inside the dialect's conversion function.
  const std::string quotedValue = "':value'";
  for (int i = 0; i < Flds->Count(); ++i) {
    const std::string& F = (*Flds)[i];
    const std::string& v = (*Vals)[i];
    const char t = static_cast<size_t>(i) < FTypes.size() ? FTypes[i] : 'c';
    std::string expression;
    if (t == 'd') {
      FTypes[i] = 'c';  // the date goes as text, in the database's layout since Submit
      if (v.empty()) {
        expression = "null";
      } else {
        if (gf->DbDateString.find(quotedValue) == std::string::npos)
          throw Exception("No date template for field " + F + ": DbDateString is not set");
        expression = gf->FindAndReplace(gf->DbDateString, quotedValue, ":" + F);
        prmList.push_back(v);
        pTypes += 'c';
      }
      UpdFields += F + "=" + expression + ",";
    } else if (t == 'n') {
      // The checked number, in the process's format, which AssignParam reads.
      std::string n = NumberText(F, v);
      if (FormatSettings.DecimalSeparator != '.') std::replace(n.begin(), n.end(), '.', FormatSettings.DecimalSeparator);
      prmList.push_back(std::move(n));
      UpdFields += F + "= :" + F + ",";
      pTypes += 'n';
    } else {
      RefuseNul(F, v);
      if (v.empty()) {
        expression = "null";
      } else {
        expression = ":" + F;
        prmList.push_back(v);
        pTypes += t;
      }
      UpdFields += F + "=" + expression + ",";
    }
    InsFields += F + ",";
    InsValues += (expression.empty() ? ":" + F : expression) + ",";
  }
}

std::string TXDS::GenerateInsertQuery(const std::string& TableName) {
  BuildLiteralLists(ListsFor::Both);
  DropLastSeparator(InsFields);
  DropLastSeparator(InsValues);
  return "insert into " + TableName + " (" + InsFields + ") values (" + InsValues + ");";
}

std::string TXDS::InsertStatement(const std::string& table) const {
  std::string sql;
  sql.reserve(table.size() + InsFields.size() + InsValues.size() + 32);
  sql += "insert into ";
  sql += table;
  sql += " (";
  sql += InsFields;
  sql += ") values (";
  sql += InsValues;
  sql += ')';
  return sql;
}

std::string TXDS::UpdateStatement(const std::string& table) const {
  std::string sql;
  sql.reserve(table.size() + UpdFields.size() + 16);
  sql += "update ";
  sql += table;
  sql += " set ";
  sql += UpdFields;
  return sql;
}

void TXDS::SetStatementLines(TStringList& sql, std::string statement, const std::string& where) {
  sql.Clear();
  sql.Add(std::string());
  sql[0].swap(statement);  // moved in, not copied
  if (!where.empty()) sql.Add(" where " + where);
}

void TXDS::TraceQueryText(bool ado) {
  if (!gf || !gf->DoDebug || !gf->DoDebug->Msg || gf->DoDebug->Discards()) return;
  Trace(ado ? agetsqltext() : dgetsqltext());
}

// ---- literal routines with retry (ADO, and dbExpress on PostgreSQL) ----

void TXDS::LiteralWrite(bool isUpdate, std::string table, const std::string& where) {
  const bool ado = Connection->Driver == "ado";
  if (ado && Connection->DbType == "ms sql") table = "\"" + table + "\"";
  const ListsFor lists = isUpdate ? ListsFor::Update : ListsFor::Insert;
  ReconnectBudget scope(*this);  // the outermost loop sets the budget
  int attempt = 1;
  for (;;) {
    try {
      if (BeforePost) BeforePost(this);
      // The statement grows from its head in the list's buffer and then
      // takes the buffer over.
      std::string head;
      if (isUpdate) {
        head = "update " + table + " set ";
      } else {
        head = "insert into " + table + " (";
        for (int i = 0; i < Flds->Count(); ++i) head += (i ? "," : "") + (*Flds)[i];
        head += ") values (";
      }
      BuildLiterals(false, lists, head);
      if (InsFields.empty()) return;
      std::string sql;
      if (isUpdate) {
        DropLastSeparator(UpdFields);
        sql.swap(UpdFields);
      } else {
        DropLastSeparator(InsFields);
        DropLastSeparator(InsValues);
        InsValues += ')';
        sql.swap(InsValues);
      }
      const std::string& w = isUpdate ? where : std::string();
      if (ado) {
        SetStatementLines(Ado->SQL(), std::move(sql), w);
        TraceQueryText(true);
        SetSqlTimeout();
        Ado->ExecSQL();
      } else {
        SetStatementLines(Dbx->SQL(), std::move(sql), w);
        TraceQueryText(false);
        WithSavepoint([this] { Dbx->ExecSQL(); });
      }
      ClearEdit();
      return;
    } catch (const Exception& e) {
      LogError(isUpdate ? "aupdate" : "ainsert", e.Message);
      // A lost connection ends the hook's attempts: the reconnect rule decides.
      if (IsNetworkFailure(e, Connection)) {
        ReconnectForRetry(e, isUpdate ? "update" : "insert");
        continue;
      }
      ++attempt;
      if (attempt >= kLiteralAttempts || !BeforePost) throw;
    }
  }
}

void TXDS::ainsert(const std::string& table) { LiteralWrite(false, table, ""); }
void TXDS::aupdate(const std::string& table, const std::string& where) { LiteralWrite(true, table, where); }
void TXDS::pinsert(const std::string& table) { LiteralWrite(false, table, ""); }
void TXDS::pupdate(const std::string& table, const std::string& where) { LiteralWrite(true, table, where); }

// ---- parameter routines (dbExpress) ----

void TXDS::AssignParamList() {
  for (size_t k = 0; k < prmList.size(); ++k) {
    prmNo = static_cast<int32_t>(k) + 1;
    AssignParam(static_cast<int32_t>(k), prmList[k], std::string(1, k < pTypes.size() ? pTypes[k] : 'c'));
  }
}

void TXDS::dinsert(const std::string& table) {
  const std::string t = gf && gf->lowercase_tablenames ? LowerCase(table) : table;
  if (Connection->DbType == "postgre") return pinsert(t);
  SetStatementLines(Dbx->SQL(), InsertStatement(t), "");
  AssignParamList();
  TraceQueryText(false);
  UnbufferedWrite("insert", [this] { Dbx->ExecSQL(); });
}

void TXDS::dupdate(const std::string& table, const std::string& where) {
  const std::string t = gf && gf->lowercase_tablenames ? LowerCase(table) : table;
  if (Connection->DbType == "postgre") return pupdate(t, where);
  SetStatementLines(Dbx->SQL(), UpdateStatement(t), where);
  AssignParamList();
  TraceQueryText(false);
  UnbufferedWrite("update", [this] { Dbx->ExecSQL(); });
}

void TXDS::UnbufferedWrite(const char* keyword, const std::function<void()>& statement) {
  RequireGf();
  ReconnectBudget scope(*this);  // the outermost loop sets the budget
  for (;;) {
    try {
      statement();
      return;
    } catch (const Exception& e) {
      if (!IsNetworkFailure(e, Connection)) throw;
      ReconnectForRetry(e, keyword);
    }
  }
}

// ---- buffered routines ----

void TXDS::BufferedWrite(bool isUpdate, const std::string& table, const std::string& where) {
  RequireGf();
  RequireCDS(isUpdate ? "cupdate" : "cinsert");
  ReconnectBudget scope(*this);  // the outermost loop sets the budget
  bool retry = true;
  while (retry) {
    bool savepoint = false;
    try {
      std::string command = isUpdate ? UpdateStatement(table) : InsertStatement(table);
      if (isUpdate && !where.empty()) command += " where " + where;
      CDS->SetCommandText(command);
      AssignParamList();
      Trace(CDS->CommandText());
      if (PgInTransaction()) {
        Connection->dbx->ExecuteDirect("savepoint a");
        savepoint = true;
      }
      CDS->Execute();
      retry = false;
    } catch (const Exception& e) {
      if (savepoint) RollbackToSavepoint();
      LogError(isUpdate ? "cupdate" : "cinsert", e.Message);
      RefuseReplayInTransaction(e);
      if (gf->IsService) RaiseAgain(e);
      const std::string sql = CDS->CommandText();
      const bool ok = CallReconnect(e);  // raises when no reconnect is due
      CDS->Close();
      SetBuffered(true);
      if (!ok) RaiseAgain(e);
      RefuseRepeatInDoubt(e, sql, Connection);
      if (gf->RaiseErrOnDBReconnect) {
        gf->RaiseErrOnDBReconnect = false;
        throw Exception(kNetworkIssue);
      }
    }
  }
}

void TXDS::cinsert(const std::string& table) { BufferedWrite(false, table, ""); }
void TXDS::cupdate(const std::string& table, const std::string& where) { BufferedWrite(true, table, where); }

// ---- remote routines: the statement comes back in the exception ----

void TXDS::rinsert(const std::string& table) {
  const std::string sql = InsertStatement(table);
  Trace(sql);
  throw Exception(sql);
}

void TXDS::rupdate(const std::string& table, const std::string& where) {
  std::string sql = UpdateStatement(table);
  if (!where.empty()) sql += " where " + where;
  Trace(sql);
  throw Exception(sql);
}
