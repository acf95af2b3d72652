#pragma once
// Fields of an open dataset. A field reads its cell from the dataset's result
// at the current record when asked; nothing is converted or copied up front.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DbComponent.h"
#include "Driver.h"

class TStream;
class TDataSet;

// The current position of a dataset, shared with its fields.
struct TRecordCursor {
  std::shared_ptr<const db::Result> Result;
  int Row = 0;   // valid when Result has rows
  int Rows = 0;  // Result's row count (a result never changes)
  bool HasRecord() const { return Row >= 0 && Row < Rows; }
};

// Text forms (process format settings): integers in decimal; floats through
// FloatToStr (15 digits); numerics (ftFMTBcd, ftBCD) as their exact decimal with
// the decimal separator and no trailing zeros; booleans "True"/"False"; dates
// through DateToStr, times TimeToStr, date-times DateTimeToStr, and a value no
// date text shows (PostgreSQL "infinity", MariaDB "100:00:00") as the server
// wrote it; text, memo and blob as they are. A null cell reads as "", 0,
// False or 0.0.
class TField {
public:
  TField(TDataSet* dataSet, const TRecordCursor* cursor, int column, std::string name, TFieldType type, int size);

  const std::string& FieldName() const { return FName; }
  TFieldType DataType() const { return FType; }
  // A memo or binary large object field.
  bool IsBlob() const {
    return FType == ftBlob || FType == ftMemo || FType == ftGraphic || FType == ftFmtMemo || FType == ftParadoxOle ||
           FType == ftDBaseOle || FType == ftTypedBinary || FType == ftOraBlob || FType == ftOraClob ||
           FType == ftWideMemo;
  }
  int Size() const { return FSize; }      // characters of text, scale of numerics, else 0
  int DataSize() const { return FDataSize; }  // bytes the platform's record buffer gives the field
  int FieldNo() const { return FColumn + 1; }
  TDataSet* DataSet() const { return FDataSet; }

  bool IsNull() const;
  std::string AsString() const;
  // AsString into out (replacing what it held), reusing its buffer.
  void AsStringTo(std::string& out) const;
  int AsInteger() const;        // EConvertError for text that is no integer or out of range
  int64_t AsLargeInt() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsBytes() const;  // the raw bytes of the cell
  std::string Text() const { return AsString(); }
  std::string DisplayText() const { return AsString(); }
  // The cell as the driver gave it (empty for null, no current record).
  std::string_view Raw() const;

  // Blob and memo contents, unconverted.
  void SaveToFile(const std::string& fileName) const;
  void SaveToStream(TStream& stream) const;

  // Query results are read-only: raises "Dataset not in edit or insert mode".
  void SetAsString(const std::string& value);

private:
  [[noreturn]] void AccessError(const char* typeName) const;
  TDateTime DateTimeOf(std::string_view raw) const;
  static int DataSizeOf(TFieldType type, int size);
  TDataSet* FDataSet;
  const TRecordCursor* FCursor;
  int FColumn;
  std::string FName;
  TFieldType FType;
  int FSize;
  int FDataSize;
};

class TFields {
public:
  explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
  int Count() const { return static_cast<int>(FList.size()); }
  TField& operator[](int index) const { return Fields(index); }
  TField& Fields(int index) const;  // EDatabaseError "List index out of bounds (i)"
  // Case-insensitive, nullptr when absent.
  TField* FindField(const std::string& name) const {
    const size_t at = FNext;
    if (at < FList.size() && FFirstOfName[at] && SameBytes(FList[at]->FieldName(), name)) {
      FNext = at + 1 < FList.size() ? at + 1 : 0;
      return FList[at].get();
    }
    return FindFieldSlow(name);
  }
  TField& FieldByName(const std::string& name) const {  // "Field 'x' not found"
    TField* f = FindField(name);
    if (!f) NotFound(name);
    return *f;
  }
  void Clear() {
    FIndex.clear();
    FList.clear();
    FFirstOfName.clear();
    FNext = 0;
  }
  TField& Add(std::unique_ptr<TField> field);

private:
  // Names are short: a plain loop beats a call to memcmp.
  static bool SameBytes(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  TField* FindFieldSlow(const std::string& name) const;
  [[noreturn]] void NotFound(const std::string& name) const;
  // ASCII case-insensitive, as SameText compares.
  struct NoCaseHash {
    size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TField>> FList;
  // The position of the first field of each name; keys view the fields' own names.
  std::unordered_map<std::string_view, size_t, NoCaseHash, NoCaseEqual> FIndex;
  // Readers mostly ask for the fields in the same order row after row: the
  // field after the last one found is tried before the index.
  mutable size_t FNext = 0;
  std::vector<unsigned char> FFirstOfName;  // per field: no earlier field has its name
};
using TFieldList = TFields;

// The dataset field type a driver column maps to.
TFieldType FieldTypeOf(db::FieldType t);
