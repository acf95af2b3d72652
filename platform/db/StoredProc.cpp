#include "StoredProc.h"

#include "SysUtils.h"

namespace {

TFieldType typeFromCatalogue(std::string t) {
  t = LowerCase(t);
  if (t == "smallint") return ftSmallint;
  if (t == "integer" || t == "int" || t == "mediumint") return ftInteger;
  if (t == "bigint") return ftLargeint;
  if (t == "numeric" || t == "decimal" || t == "money") return ftFMTBcd;
  if (t == "real" || t == "double precision" || t == "double" || t == "float") return ftFloat;
  if (t == "date") return ftDate;
  if (t.find("time") == 0) return ftTime;
  if (t.find("timestamp") == 0 || t.find("datetime") == 0 || t == "smalldatetime") return ftDateTime;
  if (t == "boolean" || t == "bit") return ftBoolean;
  if (t == "bytea" || t.find("blob") != std::string::npos || t.find("binary") != std::string::npos) return ftBlob;
  if (t == "text" || t.find("text") != std::string::npos) return ftMemo;
  return ftString;
}

TParamType modeOf(const std::string& mode) {
  std::string m = UpperCase(mode);
  if (m == "IN") return ptInput;
  if (m == "OUT") return ptOutput;
  if (m == "INOUT") return ptInputOutput;
  return ptResult;
}

bool sends(const TParam& p) { return p.ParamType == ptInput || p.ParamType == ptInputOutput; }
bool receives(const TParam& p) { return p.ParamType != ptInput; }

}  // namespace

TCustomStoredProc::TCustomStoredProc(const TComponent* owner) : FParams(owner) {
  FParams.OnRefresh = [this] { Fetch(); };
}

void TCustomStoredProc::SetProcName(const std::string& name) {
  if (name == FProcName) return;
  FProcName = name;
  FStale = true;
}

TParams& TCustomStoredProc::ProcParams() {
  if (FLazy && FStale && !FProcName.empty()) Fetch();
  return FParams;
}

void TCustomStoredProc::Fetch() {
  db::Driver& d = ProcDriver();
  std::string kind = d.kind();
  std::string sql;
  if (kind == "postgresql") {
    sql = "select r.specific_name, r.routine_type, p.parameter_name, p.parameter_mode, p.data_type "
          "from information_schema.routines r left join information_schema.parameters p "
          "on p.specific_schema = r.specific_schema and p.specific_name = r.specific_name "
          "where lower(r.routine_name) = lower(" + d.placeholder(1) + ") "
          "and r.routine_schema = any (current_schemas(false)) order by r.specific_name, p.ordinal_position";
  } else if (kind == "mysql") {
    sql = "select r.SPECIFIC_NAME, r.ROUTINE_TYPE, p.PARAMETER_NAME, p.PARAMETER_MODE, p.DATA_TYPE "
          "from information_schema.ROUTINES r left join information_schema.PARAMETERS p "
          "on p.SPECIFIC_SCHEMA = r.ROUTINE_SCHEMA and p.SPECIFIC_NAME = r.SPECIFIC_NAME and p.ROUTINE_TYPE = r.ROUTINE_TYPE "
          "where r.ROUTINE_SCHEMA = database() and lower(r.ROUTINE_NAME) = lower(" + d.placeholder(1) + ") "
          "order by p.ORDINAL_POSITION";
  } else {
    sql = "select SPECIFIC_NAME, 'PROCEDURE', PARAMETER_NAME, PARAMETER_MODE, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH "
          "from INFORMATION_SCHEMA.PARAMETERS where SPECIFIC_NAME = " + d.placeholder(1) + " order by ORDINAL_POSITION";
  }
  db::ExecResult r = d.execute(sql, {db::Value::Text(FProcName)});
  FParams.Clear();
  FServerTypes.clear();
  FFunction = false;
  if (kind == "odbc") {
    FParams.CreateParam(ftInteger, "@RETURN_VALUE", ptResult);
    FServerTypes.push_back("int");
  }
  if (!r.result || (r.result->rowCount() == 0 && kind != "odbc"))
    DatabaseError("Stored procedure '" + FProcName + "' not found", nullptr);
  const db::Result& rows = *r.result;
  std::string first = rows.rowCount() ? std::string(rows.value(0, 0)) : "";
  for (int i = 0; i < rows.rowCount(); ++i) {
    if (std::string(rows.value(i, 0)) != first) break;
    FFunction = UpperCase(std::string(rows.value(i, 1))) == "FUNCTION";
    if (rows.isNull(i, 4)) continue;  // a routine without parameters
    std::string name(rows.value(i, 2));
    if (kind == "odbc" && name.empty()) continue;  // a function's own result row
    std::string type(rows.value(i, 4));
    TParamType mode = rows.isNull(i, 3) ? ptResult : modeOf(std::string(rows.value(i, 3)));
    FParams.CreateParam(typeFromCatalogue(type), name, mode);
    if (kind == "odbc" && !rows.isNull(i, 5)) {
      std::string len(rows.value(i, 5));
      type += "(" + (len == "-1" ? std::string("max") : len) + ")";
    }
    FServerTypes.push_back(type);
  }
  FStale = false;
}

void TCustomStoredProc::SetOutputs(const db::Result& r, const std::vector<int>& positions) {
  if (r.rowCount() == 0) return;
  for (size_t k = 0; k < positions.size() && static_cast<int>(k) < r.columnCount(); ++k) {
    TParam& p = FParams[positions[k]];
    if (r.isNull(0, static_cast<int>(k))) p.Clear();
    else p.SetText(std::string(r.value(0, static_cast<int>(k))));
  }
}

void TCustomStoredProc::ExecPostgres(db::Driver& d) {
  std::string args;
  std::vector<db::Value> values;
  std::vector<int> outs;
  for (int i = 0; i < FParams.Count(); ++i) {
    const TParam& p = FParams[i];
    if (receives(p)) outs.push_back(i);
    if (p.ParamType == ptResult) continue;
    if (sends(p)) {
      values.push_back(p.DriverValue());
      args += (args.empty() ? "" : ", ") + d.placeholder(static_cast<int>(values.size())) + "::" + FServerTypes[i];
    } else if (!FFunction) {
      args += (args.empty() ? "" : ", ") + std::string("null");
    }
  }
  std::string sql = (FFunction ? "select * from " : "call ") + FProcName + "(" + args + ")";
  db::ExecResult r = d.execute(sql, values);
  if (r.result) SetOutputs(*r.result, outs);
}

void TCustomStoredProc::ExecMysql(db::Driver& d) {
  std::string args;
  std::string select;
  std::vector<db::Value> values;
  std::vector<int> outs;
  int result = -1;
  for (int i = 0; i < FParams.Count(); ++i) {
    const TParam& p = FParams[i];
    if (p.ParamType == ptResult) {
      result = i;
      continue;
    }
    std::string var = "@kp_" + std::to_string(i);
    if (p.ParamType == ptInputOutput) d.execute("set " + var + " = " + d.placeholder(1), {p.DriverValue()});
    if (p.ParamType == ptInput) {
      values.push_back(p.DriverValue());
      args += (args.empty() ? "" : ", ") + d.placeholder(static_cast<int>(values.size()));
    } else {
      args += (args.empty() ? "" : ", ") + var;
      select += (select.empty() ? "" : ", ") + var;
      outs.push_back(i);
    }
  }
  if (FFunction) {
    db::ExecResult r = d.execute("select " + FProcName + "(" + args + ")", values);
    if (r.result && result >= 0) SetOutputs(*r.result, {result});
    return;
  }
  d.execute("call " + FProcName + "(" + args + ")", values);
  if (!outs.empty()) {
    db::ExecResult r = d.execute("select " + select, {});
    if (r.result) SetOutputs(*r.result, outs);
  }
}

void TCustomStoredProc::ExecOdbc(db::Driver& d) {
  std::string declare = "declare @RETURN_VALUE int";
  std::string sets;
  std::string args;
  std::string select = "@RETURN_VALUE";
  std::vector<db::Value> setValues;
  std::vector<db::Value> values;
  std::vector<int> outs = {0};
  for (int i = 1; i < FParams.Count(); ++i) {
    const TParam& p = FParams[i];
    std::string var = "@kp_" + std::to_string(i);
    std::string arg;
    if (p.ParamType == ptInput) {
      values.push_back(p.DriverValue());
      arg = d.placeholder(static_cast<int>(values.size()));
    } else {
      declare += ", " + var + " " + FServerTypes[i];
      if (sends(p)) {
        setValues.push_back(p.DriverValue());
        sets += "; set " + var + " = ?";
      }
      arg = var + " output";
      select += ", " + var;
      outs.push_back(i);
    }
    args += (args.empty() ? " " : ", ") + arg;
  }
  std::string sql = "set nocount on; " + declare + sets + "; exec @RETURN_VALUE = " + FProcName + args + "; select " + select;
  setValues.insert(setValues.end(), values.begin(), values.end());
  db::ExecResult r = d.execute(sql, setValues);
  if (r.result) SetOutputs(*r.result, outs);
}

void TCustomStoredProc::ExecProc() {
  if (FStale) Fetch();
  db::Driver& d = ProcDriver();
  std::string kind = d.kind();
  if (kind == "postgresql") ExecPostgres(d);
  else if (kind == "mysql") ExecMysql(d);
  else ExecOdbc(d);
}
