/*
 * Looks up one stored routine in the server's catalogue, builds its parameter list, and calls it
 * in the form the driver's kind needs. SetProcName only marks the list stale; Fetch rebuilds
 * FParams together with FServerTypes and FVariadic, which hold one entry per parameter at the same
 * positions, and sets FCallName and FFunction. Fetch runs from ProcParams (when FLazy is set),
 * from ExecProc, or from the parameter list's refresh hook. ExecProc picks ExecPostgres, ExecMysql
 * or ExecOdbc; each binds the values it sends, records which positions receive values, and
 * SetOutputs copies the first result row back into those positions as text.
 */
#include "StoredProc.h"

#include "SysUtils.h"

namespace {

// Checks run in order and the first match wins. For example, "tinyblob" and "varbinary" become
// ftBlob, "mediumtext" becomes ftMemo, and "character varying" falls through to ftString.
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

// Compares without regard to case. VARIADIC arguments are sent like IN ones. Any mode not listed
// here is taken as the routine's result.
TParamType modeOf(const std::string& mode) {
  std::string m = UpperCase(mode);
  if (m == "IN" || m == "VARIADIC") return ptInput;
  if (m == "OUT") return ptOutput;
  if (m == "INOUT") return ptInputOutput;
  return ptResult;
}

// Sent to the server: IN and INOUT. Received from it: OUT, INOUT and the result, which is every
// type but ptInput.
bool sends(const TParam& p) { return p.ParamType == ptInput || p.ParamType == ptInputOutput; }
bool receives(const TParam& p) { return p.ParamType != ptInput; }

// An identifier between the dialect's quotes, the closing quote doubled inside.
std::string quoted(const std::string& name, char open, char close) {
  // Only the closing quote is doubled. For example, quoted("a]b", '[', ']') gives "[a]]b]".
  std::string out(1, open);
  for (char c : name) {
    out += c;
    if (c == close) out += close;
  }
  return out + close;
}

// Any kind other than postgresql or mysql uses SQL Server's brackets, to match the ODBC path in
// Fetch.
std::string quotedName(const std::string& kind, const std::string& schema, const std::string& name) {
  if (kind == "postgresql") return quoted(schema, '"', '"') + "." + quoted(name, '"', '"');
  if (kind == "mysql") return quoted(schema, '`', '`') + "." + quoted(name, '`', '`');
  return quoted(schema, '[', ']') + "." + quoted(name, '[', ']');
}

// The catalogue's rows for the routines named like `name` without regard to
// case, one row per parameter (a routine without any gives one row with a
// null type), in parameter order within each routine. Columns: schema, name,
// "FUNCTION" or "PROCEDURE", parameter name, mode, type, a key that tells the
// routines of a schema apart, and a detail (PostgreSQL: the input types, for
// messages; ODBC: the text length of the type).
std::string catalogueQuery(db::Driver& d) {
  // The routine's name is bound as parameter 1 and never spliced into the text.
  const std::string kind = d.kind();
  const std::string p1 = d.placeholder(1);
  if (kind == "postgresql") {
    // pg_proc rather than information_schema: it gives the real type of each
    // argument (enum, domain, array) for the casts of the call.
    return "select n.nspname, p.proname, case p.prokind when 'p' then 'PROCEDURE' else 'FUNCTION' end, "
           "a.name, case a.mode when 'i' then 'IN' when 'v' then 'VARIADIC' when 'b' then 'INOUT' else 'OUT' end, "
           "pg_catalog.format_type(a.type, null), p.oid::text, pg_catalog.oidvectortypes(p.proargtypes) "
           "from pg_catalog.pg_proc p join pg_catalog.pg_namespace n on n.oid = p.pronamespace "
           "left join lateral (select t.ord, p.proargnames[t.ord] as name, "
           "coalesce(p.proargmodes[t.ord], 'i') as mode, t.type "
           "from unnest(coalesce(p.proallargtypes, p.proargtypes::pg_catalog.oid[])) with ordinality as t(type, ord)) a "
           "on true "
           "where lower(p.proname) = lower(" + p1 + ") and p.prokind in ('f', 'p') "
           "and n.nspname = any (pg_catalog.current_schemas(false)) order by p.oid, a.ord";
  }
  // Column 6 repeats ROUTINE_TYPE as the routine key. Only the current database is searched, so a
  // function and a procedure sharing a name count as two routines.
  if (kind == "mysql") {
    return "select r.ROUTINE_SCHEMA, r.ROUTINE_NAME, r.ROUTINE_TYPE, p.PARAMETER_NAME, p.PARAMETER_MODE, p.DATA_TYPE, "
           "r.ROUTINE_TYPE, null "
           "from information_schema.ROUTINES r left join information_schema.PARAMETERS p "
           "on p.SPECIFIC_SCHEMA = r.ROUTINE_SCHEMA and p.SPECIFIC_NAME = r.SPECIFIC_NAME and p.ROUTINE_TYPE = r.ROUTINE_TYPE "
           "where r.ROUTINE_SCHEMA = database() and lower(r.ROUTINE_NAME) = lower(" + p1 + ") "
           "order by r.ROUTINE_TYPE, p.ORDINAL_POSITION";
  }
  // SQL Server's views; the server's collation decides the case.
  return "select r.ROUTINE_SCHEMA, r.ROUTINE_NAME, r.ROUTINE_TYPE, p.PARAMETER_NAME, p.PARAMETER_MODE, p.DATA_TYPE, "
         "r.SPECIFIC_NAME, p.CHARACTER_MAXIMUM_LENGTH "
         "from INFORMATION_SCHEMA.ROUTINES r left join INFORMATION_SCHEMA.PARAMETERS p "
         "on p.SPECIFIC_SCHEMA = r.ROUTINE_SCHEMA and p.SPECIFIC_NAME = r.SPECIFIC_NAME "
         "where r.ROUTINE_NAME = " + p1 + " order by r.ROUTINE_SCHEMA, r.SPECIFIC_NAME, p.ORDINAL_POSITION";
}

// Copies the cell into a std::string so that it can be compared and concatenated.
std::string cell(const db::Result& r, int row, int col) { return std::string(r.value(row, col)); }

}  // namespace

TCustomStoredProc::TCustomStoredProc(const TComponent* owner) : FParams(owner) {
  // A refresh of the list reads it again from the catalogue.
  FParams.OnRefresh = [this] { Fetch(); };
}

void TCustomStoredProc::SetProcName(const std::string& name) {
  // Setting the same name keeps the list and the stale flag as they are. A new name is read on the
  // next ProcParams call (when FLazy is set) or on ExecProc.
  if (name == FProcName) return;
  FProcName = name;
  FStale = true;
}

TParams& TCustomStoredProc::ProcParams() {
  // With FLazy off (TADOStoredProc), the list changes only through ExecProc or an explicit
  // refresh.
  if (FLazy && FStale) Fetch();
  return FParams;
}

void TCustomStoredProc::Fetch() {
  // Everything is cleared before any check, so a failed lookup leaves no parameters from the
  // previous routine. FStale is reset only at the end, so a failed lookup is retried on the next
  // call.
  FParams.Clear();
  FServerTypes.clear();
  FVariadic.clear();
  FCallName.clear();
  FFunction = false;
  if (FProcName.empty()) DatabaseError("No stored procedure name given", nullptr);
  db::Driver& d = ProcDriver();
  const std::string kind = d.kind();
  // Every driver kind other than these two is handled as SQL Server behind ODBC.
  const bool odbc = kind != "postgresql" && kind != "mysql";
  db::ExecResult r = d.execute(catalogueQuery(d), {db::Value::Text(FProcName)});
  // A query that returns no result set counts as zero rows.
  const int count = r.result ? r.result->rowCount() : 0;
  if (count == 0) DatabaseError("Stored procedure '" + FProcName + "' not found", nullptr);
  const db::Result& rows = *r.result;

  // Several routines answer to the name (other case, other schema, an
  // overload, a function and a procedure): which one is meant is unknown.
  std::string found;
  int routines = 0;
  for (int i = 0; i < count; ++i) {
    // Rows of one routine are adjacent and share a schema and a key. In PostgreSQL, f(integer) and
    // f(text) have different oids, so they count as two, and the error lists "public.f(integer),
    // public.f(text)".
    if (i > 0 && cell(rows, i, 0) == cell(rows, i - 1, 0) && cell(rows, i, 6) == cell(rows, i - 1, 6)) continue;
    ++routines;
    std::string one = cell(rows, i, 0) + "." + cell(rows, i, 1);
    if (kind == "postgresql") one += "(" + cell(rows, i, 7) + ")";
    else one += " (" + LowerCase(cell(rows, i, 2)) + ")";
    found += (found.empty() ? "" : ", ") + one;
  }
  if (routines > 1)
    DatabaseError("Stored procedure '" + FProcName + "' matches more than one routine: " + found, nullptr);

  if (odbc) {
    // The call is a SQL Server batch (declare, exec, select); another server
    // behind an ODBC data source cannot run it.
    const std::string dbms = d.dbmsName();
    // The check compares lowercased text, so any server name containing "sql server" passes.
    if (LowerCase(dbms).find("sql server") == std::string::npos)
      DatabaseError("Stored procedure '" + FProcName + "': calls over ODBC take SQL Server's form, and this data source's "
                    "server is " + (dbms.empty() ? std::string("not named") : dbms), nullptr);
  }

  // Only one routine remains at this point, so its first row gives the kind, schema and name for
  // every row.
  FFunction = UpperCase(cell(rows, 0, 2)) == "FUNCTION";
  FCallName = quotedName(kind, cell(rows, 0, 0), cell(rows, 0, 1));
  // On ODBC, position 0 is always the return value. ExecOdbc relies on this when it starts from
  // position 1 and puts position 0 into its outputs.
  if (odbc) {
    FParams.CreateParam(ftInteger, "@RETURN_VALUE", ptResult);
    FServerTypes.push_back("int");
    FVariadic.push_back(false);
  }
  for (int i = 0; i < count; ++i) {
    // A null type marks the single left-join row of a routine that has no parameters.
    if (rows.isNull(i, 5)) continue;  // a routine without parameters
    std::string name = cell(rows, i, 3);
    if (odbc && name.empty()) continue;  // a function's own result row
    std::string type = cell(rows, i, 5);
    const std::string mode = rows.isNull(i, 4) ? std::string() : cell(rows, i, 4);
    // A row without a mode becomes the result parameter. Such a row is a MySQL function's return
    // value.
    FParams.CreateParam(typeFromCatalogue(type), name, mode.empty() ? ptResult : modeOf(mode));
    // The length is written into the type used when the output variable is declared. For example,
    // nvarchar with length 50 becomes "nvarchar(50)", and a length of -1 becomes "nvarchar(max)".
    if (odbc && !rows.isNull(i, 7)) {
      std::string len = cell(rows, i, 7);
      type += "(" + (len == "-1" ? std::string("max") : len) + ")";
    }
    FServerTypes.push_back(type);
    FVariadic.push_back(UpperCase(mode) == "VARIADIC");
  }
  FStale = false;
}

void TCustomStoredProc::SetOutputs(const db::Result& r, const std::vector<int>& positions) {
  // Only the first row is read, and column k goes to positions[k]. Positions beyond the last
  // column keep their values, and a null cell clears the parameter.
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
    // The result and every OUT and INOUT position are collected in parameter order, which is the
    // order of the returned columns.
    if (receives(p)) outs.push_back(i);
    if (p.ParamType == ptResult) continue;
    // Every argument is cast to its declared type, so the call names exactly
    // the routine that was looked up.
    if (sends(p)) {
      // Placeholders are numbered by the count of values sent so far. For (a IN, b OUT, c INOUT)
      // in a procedure, the arguments are placeholder 1 cast to a's type, a null cast to b's type,
      // and placeholder 2 cast to c's type.
      values.push_back(p.DriverValue());
      args += (args.empty() ? "" : ", ") + std::string(FVariadic[i] ? "variadic " : "") +
              d.placeholder(static_cast<int>(values.size())) + "::" + FServerTypes[i];
    } else if (!FFunction) {
      // A procedure's call takes a typed null in each OUT position. A function's call leaves those
      // positions out.
      args += (args.empty() ? "" : ", ") + std::string("null::") + FServerTypes[i];
    }
  }
  // "select * from" returns a function's out values as one row. "call" returns the procedure's
  // INOUT and OUT values as one row.
  std::string sql = (FFunction ? "select * from " : "call ") + FCallName + "(" + args + ")";
  db::ExecResult r = d.execute(sql, values);
  if (r.result) SetOutputs(*r.result, outs);
}

void TCustomStoredProc::ExecMysql(db::Driver& d) {
  std::string args;
  std::string select;
  std::vector<db::Value> values;
  std::vector<int> outs;
  // Stays -1 when there is no result parameter. Only a function has one, through its mode-less
  // return row.
  int result = -1;
  for (int i = 0; i < FParams.Count(); ++i) {
    const TParam& p = FParams[i];
    if (p.ParamType == ptResult) {
      result = i;
      continue;
    }
    // Each OUT or INOUT argument goes through a session variable named after its position, for
    // example "@kp_2".
    std::string var = "@kp_" + std::to_string(i);
    // An INOUT value is assigned to its variable in a separate statement before the call. Input
    // values are bound directly.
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
    db::ExecResult r = d.execute("select " + FCallName + "(" + args + ")", values);
    // A function's single column goes to its result parameter.
    if (r.result && result >= 0) SetOutputs(*r.result, {result});
    return;
  }
  d.execute("call " + FCallName + "(" + args + ")", values);
  // The procedure writes its outputs into the session variables, and one more select reads them in
  // position order.
  if (!outs.empty()) {
    db::ExecResult r = d.execute("select " + select, {});
    if (r.result) SetOutputs(*r.result, outs);
  }
}

void TCustomStoredProc::ExecOdbc(db::Driver& d) {
  // Every output, including the return value, lives in a variable declared within the batch.
  std::string declare = "declare @RETURN_VALUE int";
  std::string sets;
  std::string args;
  std::string select = "@RETURN_VALUE";
  std::vector<db::Value> setValues;
  std::vector<db::Value> values;
  std::vector<int> outs = {0};
  // Position 0 is the return value that Fetch added, and it is already in outs.
  for (int i = 1; i < FParams.Count(); ++i) {
    const TParam& p = FParams[i];
    std::string var = "@kp_" + std::to_string(i);
    std::string arg;
    if (p.ParamType == ptInput) {
      values.push_back(p.DriverValue());
      arg = d.placeholder(static_cast<int>(values.size()));
    } else {
      // The declared type carries the length Fetch appended, for example "nvarchar(max)".
      declare += ", " + var + " " + FServerTypes[i];
      if (sends(p)) {
        setValues.push_back(p.DriverValue());
        // The assignments come before exec in the text, so their values must be bound first.
        sets += "; set " + var + " = ?";
      }
      arg = var + " output";
      select += ", " + var;
      outs.push_back(i);
    }
    // The first argument is preceded by a blank. For example, " ?, @kp_2 output" follows the
    // routine's name.
    args += (args.empty() ? " " : ", ") + arg;
  }
  // "set nocount on" keeps row-count messages out of the batch's results, so the final select
  // gives the result read back.
  std::string sql = "set nocount on; " + declare + sets + "; exec @RETURN_VALUE = " + FCallName + args + "; select " + select;
  // The bound values are ordered as their markers appear in the batch: the set values first, then
  // the exec inputs.
  setValues.insert(setValues.end(), values.begin(), values.end());
  db::ExecResult r = d.execute(sql, setValues);
  if (r.result) SetOutputs(*r.result, outs);
}

void TCustomStoredProc::ExecProc() {
  // A stale list is re-read here whatever FLazy says, so a call never uses another routine's
  // parameters.
  if (FStale) Fetch();
  db::Driver& d = ProcDriver();
  std::string kind = d.kind();
  if (kind == "postgresql") ExecPostgres(d);
  else if (kind == "mysql") ExecMysql(d);
  else ExecOdbc(d);
}
