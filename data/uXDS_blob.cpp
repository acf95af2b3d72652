// Memo, blob and stream values between the current record and a file or a
// stream, stored procedures with their inputs and outputs packed into texts,
// the field-type letter, and compressed byte arrays turned into text.
//
// Large values go to the drivers as one bound parameter: bytes as binary, text
// as text, never spliced into the SQL. The table, field and condition texts
// are SQL by contract.
#include <string_view>

#include "DataSet.h"
#include "DbConnection.h"
#include "StoredProc.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uCompress.h"
#include "uXDS.h"

namespace {

// Trim in place: a large value is not copied for it.
void TrimInPlace(std::string& s) {
  size_t end = s.size();
  while (end > 0 && static_cast<unsigned char>(s[end - 1]) <= ' ') --end;
  s.resize(end);
  size_t begin = 0;
  while (begin < s.size() && static_cast<unsigned char>(s[begin]) <= ' ') ++begin;
  s.erase(0, begin);
}

std::string TrimmedText(const TField& f) {
  std::string s;
  f.AsStringTo(s);
  TrimInPlace(s);
  return s;
}

void WriteBytes(TStream& stm, std::string_view bytes) {
  stm.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void WriteFileBytes(const std::string& filename, std::string_view bytes) {
  TFileStream f(filename, fmCreate);
  WriteBytes(f, bytes);
}

// The items of a "~"-separated input list. An empty item before a later value
// is an input of its own (null); empty items at the end are no inputs.
std::vector<std::string> InputItems(const std::string& invars) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= invars.size()) {
    size_t sep = invars.find('~', start);
    if (sep == std::string::npos) sep = invars.size();
    items.push_back(invars.substr(start, sep - start));
    start = sep + 1;
  }
  while (!items.empty() && items.back().empty()) items.pop_back();
  return items;
}

// The output names up to the first empty one.
std::vector<std::string> OutputNames(const std::string& outvars) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < outvars.size()) {
    size_t sep = outvars.find(',', start);
    if (sep == std::string::npos) sep = outvars.size();
    if (sep == start) break;
    names.push_back(outvars.substr(start, sep - start));
    start = sep + 1;
  }
  return names;
}

}  // namespace

// ---- shared pieces ----

std::string TXDS::MemoStatement(const std::string& fname, const std::string& table, const std::string& where) const {
  return "UPDATE " + table + " SET " + fname + " = :MemoParam WHERE " + where;
}

std::string TXDS::DbxMemoStatement(const std::string& fname, const std::string& table,
                                   const std::string& where) const {
  return MemoStatement(fname, gf && gf->lowercase_tablenames ? LowerCase(table) : table, where);
}

void TXDS::ExecuteMemoAdo(const std::string& sql, const std::function<void(TParam&)>& load) {
  Trace(sql);
  Ado->SQL().SetText(sql);
  load(Ado->Parameters()[0]);
  Ado->ExecSQL();
}

void TXDS::ExecuteMemoDbx(const std::string& sql, const std::function<void(TParam&)>& load) {
  TParams params;
  load(params.CreateParam(ftUnknown, "MemoParam", ptInput));
  Trace(sql);
  // Every write runs under the savepoint rule, the blob write too: a failed
  // write inside a transaction must not leave the transaction aborted.
  WithSavepoint([&] { Connection->dbx->Execute(sql, &params); });
}

// ---- reads ----

void TXDS::areadmemo(const std::string& fname, const std::string& filename) {
  const TField& f = Ado->FieldByName(fname);
  if (Connection->DbType == "ms sql") f.SaveToFile(filename);
  else WriteFileBytes(filename, TrimmedText(f));
}

void TXDS::dreadmemo(const std::string& fname, const std::string& filename) {
  WriteFileBytes(filename, TrimmedText(Dbx->FieldByName(fname)));
}

void TXDS::areadblob(const std::string& fname, const std::string& filename) {
  // The value's bytes either way; a null value gives an empty file.
  Ado->FieldByName(fname).SaveToFile(filename);
}

void TXDS::dreadblob(const std::string& fname, const std::string& filename) {
  Dbx->FieldByName(fname).SaveToFile(filename);
}

void TXDS::areadstream(const std::string& fname, const std::string& sname, TStringStream& stm) {
  const TField& f = Ado->FieldByName(fname);
  if (Connection->DbType == "ms sql") {
    f.SaveToStream(stm);
  } else if (sname == "tstructs") {
    f.SaveToStream(stm);
    stm.SetPosition(0);
  } else {
    WriteBytes(stm, TrimmedText(f));
  }
}

void TXDS::dreadstream(const std::string& fname, const std::string& sname, TStringStream& stm) {
  const TField& f = Dbx->FieldByName(fname);
  if (sname == "tstructs") f.SaveToStream(stm);
  else WriteBytes(stm, TrimmedText(f));
}

// ---- writes ----

void TXDS::awritememo(const std::string& fname, const std::string& table, const std::string& where,
                      const std::string& filename) {
  ExecuteMemoAdo(MemoStatement(fname, table, where), [&](TParam& p) { p.LoadFromFile(filename, ftMemo); });
}

void TXDS::awriteblob(const std::string& fname, const std::string& table, const std::string& where,
                      const std::string& filename) {
  ExecuteMemoAdo(MemoStatement(fname, table, where), [&](TParam& p) { p.LoadFromFile(filename, ftBlob); });
}

void TXDS::awritestream(const std::string& fname, const std::string& table, const std::string& where,
                        TStringStream& stm, bool isblob) {
  ExecuteMemoAdo(MemoStatement(fname, table, where),
                 [&](TParam& p) { p.LoadFromStream(stm, isblob ? ftBlob : ftMemo); });
}

void TXDS::dwritememo(const std::string& fname, const std::string& table, const std::string& where,
                      const std::string& filename) {
  ExecuteMemoDbx(DbxMemoStatement(fname, table, where), [&](TParam& p) {
    std::string text = ReadTextFile(filename);
    TrimInPlace(text);
    p.SetAsWideString(std::move(text));
  });
}

void TXDS::dwriteblob(const std::string& fname, const std::string& table, const std::string& where,
                      const std::string& filename) {
  ExecuteMemoDbx(DbxMemoStatement(fname, table, where), [&](TParam& p) {
    p.DataType = ftBlob;
    p.LoadFromFile(filename, ftBlob);
  });
}

void TXDS::dwritestream(const std::string& fname, const std::string& table, const std::string& where,
                        TStringStream& stm, bool isblob) {
  ExecuteMemoDbx(DbxMemoStatement(fname, table, where), [&](TParam& p) {
    if (isblob) {
      p.DataType = ftBlob;
      p.LoadFromStream(stm, ftBlob);
    } else {
      p.DataType = ftMemo;
      p.SetText(stm.DataString());
    }
  });
}

// ---- stored procedures ----

void TXDS::StoredProcFailed(const char* routine, const std::string& name, const std::string& msg) {
  LogError(routine, msg);
  Trace("Error in stored procedure : " + name);
  Trace("Error Message : " + msg);
}

std::string TXDS::DStoredProcExec(const std::string& spname, const std::string& invars, const std::string& outvars) {
  std::string result;
  const std::string name = gf && gf->lowercase_tablenames ? LowerCase(spname) : UpperCase(spname);
  bool savepoint = false;
  try {
    spDbx->SetStoredProcName(name);
    TParams& params = spDbx->Params();
    const std::vector<std::string> inputs = InputItems(invars);
    const int n = static_cast<int>(inputs.size());
    for (int i = 0; i < n; ++i) {
      if (inputs[i].empty()) params[i].Clear();
      else params[i].SetText(inputs[i]);
    }
    // The component keeps its values between calls: nothing of the last call goes again.
    for (int i = n; i < params.Count(); ++i) params[i].Clear();
    if (PgInTransaction()) {
      Connection->dbx->ExecuteDirect("savepoint a");
      savepoint = true;
    }
    spDbx->ExecProc();
    int at = n;
    for (const std::string& out : OutputNames(outvars)) result += out + "=" + params[at++].AsString() + "~";
  } catch (const Exception& e) {
    if (savepoint) RollbackToSavepoint();
    StoredProcFailed("DStoredProcExec", name, e.Message);
  }
  return result;
}

std::string TXDS::AStoredProcExec(const std::string& spname, const std::string& invars, const std::string& outvars) {
  std::string result;
  try {
    spAdo->SetProcedureName(spname);
    TParams& params = spAdo->Parameters();
    params.Refresh();
    params[0].Clear();
    const std::vector<std::string> inputs = InputItems(invars);
    const int n = static_cast<int>(inputs.size());
    for (int i = 0; i < n; ++i) {
      if (inputs[i].empty()) params[i + 1].Clear();
      else params[i + 1].SetText(inputs[i]);
    }
    const std::vector<std::string> outputs = OutputNames(outvars);
    for (size_t j = 0; j < outputs.size(); ++j) params[n + 1 + static_cast<int>(j)].Clear();
    spAdo->ExecProc();
    int at = n + 1;
    for (const std::string& out : outputs) result += out + "=" + params[at++].AsString() + "~";
  } catch (const Exception& e) {
    StoredProcFailed("AStoredProcExec", spname, e.Message);
  }
  return result;
}

// ---- field types and compressed arrays ----

std::string TXDS::GetFieldType(const std::string& fname) {
  switch (fieldbyname(fname)->DataType) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftLargeint:
    case ftFMTBcd:
      return "n";
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      return "d";
    default:
      return "c";
  }
}

std::string TXDS::ByteArrayToStream(const std::vector<uint8_t>& bytes) {
  try {
    TStringStream packed(std::string(bytes.begin(), bytes.end()));
    packed.SetPosition(0);
    TCompress compress;
    return compress.DecompressStream(packed, true)->DataString();
  } catch (const Exception& e) {
    LogError("ByteArrayToStream", e.Message);
    return "";
  }
}
