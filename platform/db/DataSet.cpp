/*
 * Implements record navigation over a fully fetched result and the SQL query that produces that
 * result. Open calls the virtual SyncState, then OpenCursor, and Bind builds one TField per result
 * column over a shared cursor; Close clears that state before calling CloseCursor. TCustomQuery
 * notices SQL changes by the list's change count and line break, and re-parses ":name" parameters
 * when the text differs. Run gathers the parameter values in order, replaces each reference with
 * the driver's placeholder, and executes. TADOQuery adds a per-statement timeout and maps BCD
 * columns to floats.
 */
#include "DataSet.h"

#include "SysUtils.h"

// ---- TDataSet ----

bool TDataSet::Active() {
  // SyncState comes first, so a query whose SQL changed reports closed; Parse has already closed
  // it.
  SyncState();
  return FActive;
}

void TDataSet::SetActive(bool value) {
  if (value) Open();
  else Close();
}

void TDataSet::Open() {
  // For a query with changed SQL, SyncState closes it here, so the FActive check below lets it
  // reopen with the new text.
  SyncState();
  if (FActive) return;
  Bind(OpenCursor());
}

void TDataSet::Bind(std::shared_ptr<const db::Result> result) {
  // The old fields are removed before the cursor's result changes because every field reads
  // through &FCursor.
  FFields.Clear();
  FCursor.Result = std::move(result);
  FCursor.Row = 0;
  const db::Result& r = *FCursor.Result;
  FCursor.Rows = r.rowCount();
  for (int i = 0; i < r.columnCount(); ++i) {
    const db::Column& c = r.column(i);
    TFieldType t = FieldTypeFor(c);
    // Size is the column size for string types and the scale for BCD types. For example, a
    // 40-character string column gives 40, and any other type gives 0.
    int size = t == ftString || t == ftWideString ? c.size : (t == ftFMTBcd || t == ftBCD) ? c.scale : 0;
    FFields.Add(std::make_unique<TField>(this, &FCursor, i, c.name, t, size));
  }
  FActive = true;
  FBof = true;
  // On an empty result both Bof and Eof are true.
  FEof = r.rowCount() == 0;
}

void TDataSet::Close() {
  if (!FActive) return;
  FActive = false;
  FFields.Clear();
  FCursor.Result.reset();
  FCursor.Row = 0;
  FCursor.Rows = 0;
  FEof = FBof = true;
  // CloseCursor runs last, once the base state is reset; TClientDataSet drops its packet here.
  CloseCursor();
}

void TDataSet::CheckActive() const {
  if (!FActive) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

int TDataSet::RecordCount() const { return FActive ? FCursor.Rows : 0; }

int TDataSet::RecNo() const { return FActive && FCursor.HasRecord() ? FCursor.Row + 1 : 0; }

void TDataSet::First() {
  CheckActive();
  FCursor.Row = 0;
  FBof = true;
  FEof = RecordCount() == 0;
}

void TDataSet::Last() {
  CheckActive();
  int n = RecordCount();
  // For example, with 3 rows Last lands on row 2 with Eof set; with no rows it stays on row 0 with
  // Bof and Eof both set.
  FCursor.Row = n > 0 ? n - 1 : 0;
  FEof = true;
  FBof = n == 0;
}

void TDataSet::Next() {
  CheckActive();
  // At the last row the position stays put and only Eof is set. For example, with 3 rows and the
  // cursor at row 2, Next leaves Row at 2 and sets Eof.
  if (FCursor.Row + 1 < RecordCount()) {
    ++FCursor.Row;
    FBof = false;
  } else {
    if (RecordCount() > 0) FBof = false;
    FEof = true;
  }
}

void TDataSet::Prior() {
  CheckActive();
  // This mirrors Next: at row 0 only Bof is set, and Eof is cleared unless the result is empty.
  if (FCursor.Row > 0) {
    --FCursor.Row;
    FEof = false;
  } else {
    if (RecordCount() > 0) FEof = false;
    FBof = true;
  }
}

// ---- TCustomQuery ----

void TCustomQuery::SyncState() {
  // This is the cheap path: with the same change count and the same line break, the text cannot
  // differ. Text() ends every line with LineBreak, so a new break counts as a change.
  if (FSQL.ChangeCount() == FParsedChanges && FSQL.LineBreak == FParsedBreak) return;
  // When the kept text equals the new text, nothing is parsed, so an open query stays open. A
  // query that keeps no text parses again, which closes it.
  if (!FKeepsText || !FSQL.TextEquals(FParsedText)) Parse();
  FParsedChanges = FSQL.ChangeCount();
  FParsedBreak = FSQL.LineBreak;
}

void TCustomQuery::Parse() {
  Close();
  // If FindSqlParams throws, FKeepsText stays false and the change count stays unrecorded, so the
  // next SyncState parses again.
  FKeepsText = false;  // until the parse is whole
  // A lone line is read in place; the text of several lines is made once and kept.
  const bool lone = FSQL.Count() == 1;
  std::string text;
  std::vector<SqlParamRef> refs;
  if (lone) {
    // A lone line is scanned inside WithText without building a copy.
    FSQL.WithText([&refs](const std::string& t) { refs = FindSqlParams(t); });
  } else {
    text = FSQL.Text();
    refs = FindSqlParams(text);
  }
  std::vector<std::string> names;
  names.reserve(refs.size());
  for (const auto& r : refs) names.push_back(r.Name);
  FParams.Rebuild(names);
  FRefs = std::move(refs);
  FParsedText = std::move(text);
  FKeepsText = !lone;
  // A one-line statement with parameters is copied now, because Run substitutes placeholders into
  // FParsedText.
  if (!FRefs.empty()) KeepText();
}

void TCustomQuery::KeepText() {
  if (FKeepsText) return;
  FParsedText = FSQL.Text();
  FKeepsText = true;
}

TParams& TCustomQuery::QueryParams() {
  SyncState();
  KeepText();  // the caller may add parameters of its own
  return FParams;
}

db::ExecResult TCustomQuery::Run() {
  SyncState();
  db::Driver& d = QueryConnection().Driver();
  std::vector<db::Value> values;
  values.reserve(FRefs.size());
  for (int i = 0; i < FParams.Count(); ++i) {
    const TParam& p = FParams[i];
    // A parameter that was never assigned and has no type stops the run, for example ":id" left
    // untouched after the SQL was set.
    if (!p.Bound && p.DataType == ftUnknown) DatabaseError("No value for parameter '" + p.Name + "'", this);
    values.push_back(p.DriverValue());
  }
  BeforeRun(d);
  // Without parameters the text goes as it is: no copy of a large statement.
  if (FRefs.empty()) {
    if (FKeepsText) return d.execute(FParsedText, values);
    db::ExecResult r;
    FSQL.WithText([&](const std::string& text) { r = d.execute(text, values); });
    return r;
  }
  // For example, "a = :x and b = :x" sends placeholder(0) and placeholder(1), with values[0] and
  // values[1] taken from the two parameters.
  std::string text = ReplaceSqlParams(FParsedText, FRefs, [&d](int i) { return d.placeholder(i); });
  return d.execute(text, values);
}

std::shared_ptr<const db::Result> TCustomQuery::OpenCursor() {
  KeepText();  // an open query must tell the same text set again from a change
  db::ExecResult r = Run();
  if (!r.result) DatabaseError("Cursor not returned from Query", this);
  FRowsAffected = 0;
  return std::shared_ptr<const db::Result>(std::move(r.result));
}

int TCustomQuery::ExecSQL() {
  db::ExecResult r = Run();
  // A negative count from the driver becomes 0.
  FRowsAffected = r.rowsAffected > 0 ? static_cast<int>(r.rowsAffected) : 0;
  return FRowsAffected;
}

// ---- ADO query ----

void TADOQuery::BeforeRun(db::Driver& d) {
  // The timeout is set only when it differs from the driver's current value.
  if (d.queryTimeout() != CommandTimeout) d.setQueryTimeout(CommandTimeout);
}

TFieldType TADOQuery::FieldTypeFor(const db::Column& c) const {
  TFieldType t = FieldTypeOf(c.type);
  if (!EnableBCD && (t == ftFMTBcd || t == ftBCD)) return ftFloat;
  return t;
}
