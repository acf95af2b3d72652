/*
 * Wraps shared driver results as data packets, builds them from an open dataset, and feeds them to
 * a client dataset through a provider. A TDataPacket keeps its own column list but forwards every
 * cell read to the shared result, so building one never copies rows. TDataSetProvider points its
 * source query at the client's command text and parameters, runs it by opening the query, and
 * wraps CurrentResult in a packet before closing it again. TClientDataSet asks the provider for a
 * packet only when it holds none, and its CloseCursor drops the packet, so each reopen fetches
 * again.
 */
#include "ClientDataSet.h"

// columns_ is declared before rows_, so it is initialised first and copies columns before the
// second initialiser moves it away; swapping the two members would leave columns_ empty.
TDataPacket::TDataPacket(std::vector<db::Column> columns, db::CellArena cells)
    : columns_(columns), rows_(std::make_shared<const db::ArenaResult>(std::move(columns), std::move(cells))) {}

TDataPacket::TDataPacket(std::vector<db::Column> columns, std::shared_ptr<const db::Result> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

const db::Column& TDataPacket::column(int col) const {
  // Out-of-range columns throw through throwCellOutOfRange, with row 0 standing in for the row.
  if (col < 0 || col >= columnCount()) db::throwCellOutOfRange(0, col);
  return columns_[col];
}

// Rows are shared, so every packet over the same result adds that result's full memoryUsage to its
// own total.
size_t TDataPacket::memoryUsage() const {
  size_t n = sizeof(*this) + rows_->memoryUsage() + columns_.capacity() * sizeof(db::Column);
  for (const db::Column& c : columns_) n += c.name.capacity();
  return n;
}

std::shared_ptr<const TDataPacket> MakeDataPacket(std::shared_ptr<const db::Result> source, const TFields* fields) {
  const int cols = source->columnCount();
  std::vector<db::Column> columns;
  columns.reserve(cols);
  for (int c = 0; c < cols; ++c) {
    columns.push_back(source->column(c));
    // A float field retypes its column, so a BCD column read by an ADO query with EnableBCD off
    // reports ftFloat in the packet; columns beyond the field count keep the source type.
    if (fields && c < fields->Count() && (*fields)[c].DataType() == ftFloat) columns.back().type = db::FieldType::ftFloat;
  }
  return std::make_shared<const TDataPacket>(std::move(columns), std::move(source));
}

// ---- provider ----

std::shared_ptr<const TDataPacket> TDataSetProvider::Data() {
  if (!DataSet) DatabaseError("Missing data provider or data packet", this);
  // Active() syncs the query first; opened records whether this call did the opening, so only a
  // dataset it opened is closed again. The packet's shared_ptr keeps the rows alive after Close.
  bool opened = !DataSet->Active();
  if (opened) DataSet->Open();
  std::shared_ptr<const TDataPacket> packet = MakeDataPacket(DataSet->CurrentResult(), &DataSet->Fields());
  if (opened) DataSet->Close();
  return packet;
}

TCustomQuery& TDataSetProvider::Query(const std::string& commandText, const TParams& params) {
  auto* q = dynamic_cast<TCustomQuery*>(DataSet);
  if (!q) DatabaseError("Missing data provider or data packet", this);
  // Empty text keeps the source's own SQL. New text first closes the query so the change takes
  // effect on the next open.
  if (!commandText.empty()) {
    if (!(Options & poAllowCommandText)) DatabaseError("CommandText changes are not allowed", this);
    q->Close();
    q->SQL().SetText(commandText);
  }
  // By position: a name that occurs twice may carry two values.
  TParams& to = q->QueryParams();
  // Values are copied pairwise up to the shorter list. For example, "a = :x or b = :x" has two
  // parameters, taking params[0] and params[1].
  for (int i = 0; i < to.Count() && i < params.Count(); ++i) to[i].Assign(params[i]);
  return *q;
}

std::shared_ptr<const TDataPacket> TDataSetProvider::GetRecords(const std::string& commandText, const TParams& params) {
  TCustomQuery& q = Query(commandText, params);
  // Without this Close, Data would find the query still open and return its old result instead of
  // running with the new values.
  q.Close();
  return Data();
}

int TDataSetProvider::Execute(const std::string& commandText, const TParams& params) {
  return Query(commandText, params).ExecSQL();
}

// ---- client dataset ----

void TClientDataSet::SetCommandText(const std::string& text) {
  // Parameter names are collected in order of occurrence, duplicates included.
  FCommandText = text;
  std::vector<std::string> names;
  for (const auto& r : FindSqlParams(text)) names.push_back(r.Name);
  FParams.Rebuild(names);
}

TDataSetProvider& TClientDataSet::CheckProvider() {
  if (!FProvider) DatabaseError("Missing data provider or data packet", this);
  return *FProvider;
}

void TClientDataSet::SetData(std::shared_ptr<const TDataPacket> data) {
  // Close runs CloseCursor, which resets FData, so the new packet is assigned only after it; Open
  // then gets that same packet back from OpenCursor.
  Close();
  FData = std::move(data);
  if (FData) Open();
}

void TClientDataSet::SetXMLData(const std::string& xml) {
  // Only empty text is accepted; it leaves the dataset closed with no packet.
  if (!xml.empty()) DatabaseError("XML data packets are not supported", this);
  SetData(nullptr);
}

std::shared_ptr<const db::Result> TClientDataSet::OpenCursor() {
  // A packet given through SetData is shown as it is; the provider is asked only when there is
  // none.
  if (!FData) FData = CheckProvider().GetRecords(FCommandText, FParams);
  return FData;
}

// Running a statement leaves FData and the open state unchanged.
int TClientDataSet::Execute() { return CheckProvider().Execute(FCommandText, FParams); }
