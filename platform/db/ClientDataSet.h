#pragma once
// The buffered in-memory dataset and the provider that fills it from a query.
// A data packet is every row of a result with its own column list; it is
// immutable and shared by whoever holds it.
#include <memory>
#include <string>
#include <vector>

#include "DataSet.h"
#include "DriverUtil.h"

// A driver result is complete and immutable once fetched (the client library's
// buffer or a backend's own row store, never tied to the connection), so a
// packet shares the rows of the result it was made from instead of copying
// them: it costs neither the time nor the memory of a second copy.
class TDataPacket : public db::Result {
public:
  // Rows held in the packet's own store (packets built by hand).
  TDataPacket(std::vector<db::Column> columns, db::CellArena cells);
  // The rows of `rows`, under `columns` (one per column of rows).
  TDataPacket(std::vector<db::Column> columns, std::shared_ptr<const db::Result> rows);
  int rowCount() const override { return rows_->rowCount(); }
  int columnCount() const override { return static_cast<int>(columns_.size()); }
  const db::Column& column(int col) const override;
  bool isNull(int row, int col) const override { return rows_->isNull(row, col); }
  std::string_view value(int row, int col) const override { return rows_->value(row, col); }
  bool cell(int row, int col, std::string_view& v) const override { return rows_->cell(row, col, v); }
  size_t memoryUsage() const override;

private:
  std::vector<db::Column> columns_;
  std::shared_ptr<const db::Result> rows_;
};

enum TProviderOption { poAllowCommandText = 1 };
using TProviderOptions = unsigned;

// A packet of every row of a result; the column types are those of the given
// fields when there are any (an ADO query without BCD gives floats).
std::shared_ptr<const TDataPacket> MakeDataPacket(std::shared_ptr<const db::Result> source,
                                                  const TFields* fields = nullptr);

class TDataSetProvider : public TComponent {
public:
  explicit TDataSetProvider(TComponent* owner = nullptr) : TComponent(owner) {}
  TDataSet* DataSet = nullptr;  // the source; not owned
  TProviderOptions Options = 0;

  // Every row of the source, opening it when it is closed (and then closing it again).
  std::shared_ptr<const TDataPacket> Data();
  // For a client dataset: the source query gets the command text (when one is
  // given; refused without poAllowCommandText) and the parameter values by position.
  std::shared_ptr<const TDataPacket> GetRecords(const std::string& commandText, const TParams& params);
  int Execute(const std::string& commandText, const TParams& params);

private:
  TCustomQuery& Query(const std::string& commandText, const TParams& params);
};

class TClientDataSet : public TDataSet {
public:
  explicit TClientDataSet(TComponent* owner = nullptr) : TDataSet(owner), FParams(this) {}
  ~TClientDataSet() override { Close(); }

  // Setting the command text makes one parameter per ":name" occurrence,
  // keeping the values of the names it had.
  const std::string& CommandText() const { return FCommandText; }
  void SetCommandText(const std::string& text);
  TParams& Params() { return FParams; }
  std::string ProviderName;  // kept as given; the link is SetProvider
  void SetProvider(TDataSetProvider* provider) { FProvider = provider; }
  TDataSetProvider* Provider() const { return FProvider; }

  // The packet the dataset shows; assigning one opens the dataset on it, a
  // null one closes it.
  const std::shared_ptr<const TDataPacket>& Data() const { return FData; }
  void SetData(std::shared_ptr<const TDataPacket> data);
  // Only the empty text is understood (it empties and closes the dataset).
  void SetXMLData(const std::string& xml);

  // Runs the command text through the provider; returns the rows it changed.
  int Execute();

protected:
  std::shared_ptr<const db::Result> OpenCursor() override;
  void CloseCursor() override { FData.reset(); }

private:
  TDataSetProvider& CheckProvider();
  std::string FCommandText;
  TParams FParams;
  TDataSetProvider* FProvider = nullptr;
  std::shared_ptr<const TDataPacket> FData;
};
