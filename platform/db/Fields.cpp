/*
 * Turns the cells of a driver Result into dataset field values, and keeps a dataset's fields in a
 * list that is searched by name regardless of ASCII case. Each TField reads the cell at its column
 * in the cursor's current row and treats a cursor without a record like NULL. It converts the
 * normalised cell text according to its field type, raising EConvertError for text that does not
 * parse and a database error for a type it refuses. TFields owns its fields in order, with a name
 * index that holds the first field of each name and a remembered position that makes lookups in
 * column order cheap.
 */
#include "Fields.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Classes.h"
#include "DataSet.h"
#include "SysUtils.h"

namespace {

// The whole text must be consumed, so "12x" or " 12" fails rather than yielding 12.
bool parseInt64(std::string_view s, int64_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parseDouble(std::string_view s, double& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// "12.50" -> "12,5" with a "," separator; "3.00" -> "3". One pass finds the
// point and any exponent.
void assignDecimalText(std::string& out, std::string_view raw, char sep) {
  // dot ends as npos when there is no point, or as raw.size() once an exponent is seen; both
  // select the as-written branch.
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '.' && dot == std::string_view::npos) dot = i;
    else if (c == 'e' || c == 'E') dot = raw.size();  // as written
  }
  if (dot >= raw.size()) {
    out.assign(raw);
    return;
  }
  // Trimming stops at the point, because the point itself is not '0'.
  size_t end = raw.size();
  while (raw[end - 1] == '0') --end;  // stops at the "."
  // Only zeros followed the point: the integer part is kept, and "-0.00" becomes "0".
  if (end == dot + 1) {
    out.assign(raw.substr(0, dot));
    if (out == "-0") out = "0";
    return;
  }
  out.assign(raw.substr(0, end));
  out[dot] = sep;
}

// Only these three texts are true; anything else, "true" included, reads as false.
bool booleanTrue(std::string_view raw) { return raw == "t" || raw == "1" || raw == "T"; }

const std::string kDateAndTime = "c";

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool isIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}
bool isFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd; }
bool isDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

[[noreturn]] void convertError(std::string_view raw, const char* what) {
  throw EConvertError("'" + std::string(raw) + "' is not a valid " + what);
}

// When the ISO text cannot be formatted, the raw cell text is kept as it stands.
void dateText(std::string& out, const std::string& fmt, std::string_view raw) {
  if (!TryFormatIsoDateTimeTo(out, fmt, raw, FormatSettings)) out.assign(raw);
}

}  // namespace

// ftUnknown, and any value not listed, becomes ftUnknown.
TFieldType FieldTypeOf(db::FieldType t) {
  switch (t) {
    case db::FieldType::ftString: return ftString;
    case db::FieldType::ftMemo: return ftMemo;
    case db::FieldType::ftSmallint: return ftSmallint;
    case db::FieldType::ftInteger: return ftInteger;
    case db::FieldType::ftLargeint: return ftLargeint;
    case db::FieldType::ftBoolean: return ftBoolean;
    case db::FieldType::ftFloat: return ftFloat;
    case db::FieldType::ftFMTBcd: return ftFMTBcd;
    case db::FieldType::ftDate: return ftDate;
    case db::FieldType::ftTime: return ftTime;
    case db::FieldType::ftDateTime: return ftDateTime;
    case db::FieldType::ftBlob: return ftBlob;
    case db::FieldType::ftAutoInc: return ftAutoInc;
    case db::FieldType::ftUnknown: break;
  }
  return ftUnknown;
}

TField::TField(TDataSet* dataSet, const TRecordCursor* cursor, int column, std::string name, TFieldType type,
               int size)
    : FDataSet(dataSet),
      FCursor(cursor),
      FColumn(column),
      FName(std::move(name)),
      FType(type),
      FSize(size),
      FDataSize(DataSizeOf(type, size)) {}

// Buffer bytes of a field: a string of size 20 takes 21 and a wide string (20 + 1) * 2 = 42; types
// not listed take 0.
int TField::DataSizeOf(TFieldType type, int size) {
  switch (type) {
    case ftString: return size + 1;
    case ftWideString: return (size + 1) * 2;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: return 8;
    case ftTimeStamp: return 16;
    case ftBCD: case ftFMTBcd: return 34;
    case ftBytes: case ftVarBytes: return size;
    default: return 0;
  }
}

// The view points into the cursor's result; it is empty without a record.
std::string_view TField::Raw() const {
  if (!FCursor->HasRecord()) return {};
  return FCursor->Result->value(FCursor->Row, FColumn);
}

bool TField::IsNull() const { return !FCursor->HasRecord() || FCursor->Result->isNull(FCursor->Row, FColumn); }

void TField::AccessError(const char* typeName) const {
  DatabaseError("Cannot access field '" + FName + "' as type " + typeName, FDataSet);
}

std::string TField::AsString() const {
  std::string s;
  AsStringTo(s);
  return s;
}

// out is cleared first, so NULL or no record leaves it empty.
void TField::AsStringTo(std::string& out) const {
  out.clear();
  std::string_view raw;
  if (!FCursor->HasRecord() || !FCursor->Result->cell(FCursor->Row, FColumn, raw)) return;
  switch (FType) {
    case ftFloat: case ftCurrency: {
      // When the decimal conversion does not succeed, the text is parsed strictly as a double and
      // formatted instead.
      if (DecimalToFloatStrTo(out, raw, FormatSettings)) return;
      double d = 0;
      if (!parseDouble(raw, d)) convertError(raw, "floating point value");
      FloatToStrTo(out, d, FormatSettings);
      return;
    }
    case ftBCD: case ftFMTBcd: assignDecimalText(out, raw, FormatSettings.DecimalSeparator); return;
    case ftBoolean: out.assign(booleanTrue(raw) ? "True" : "False"); return;
    // Cells of date types hold ISO text, or the server's own text for a value
    // no date text shows ("infinity", a BC date, "24:00:00", "100:00:00"):
    // that text as it stands.
    case ftDate: dateText(out, FormatSettings.ShortDateFormat, raw); return;
    case ftTime: dateText(out, FormatSettings.LongTimeFormat, raw); return;
    case ftDateTime: case ftTimeStamp: dateText(out, kDateAndTime, raw); return;
    default: out.append(raw.data(), raw.size()); return;  // out is empty: no replace
  }
}

// NULL gives 0. Integer types parse strictly, float types round their AsFloat value (so "2.5"
// gives 2), and other text goes through StrToInt64.
int64_t TField::AsLargeInt() const {
  if (IsNull()) return 0;
  std::string_view raw = Raw();
  int64_t v = 0;
  if (isIntegerType(FType)) {
    if (!parseInt64(raw, v)) convertError(raw, "integer value");
    return v;
  }
  if (isFloatType(FType)) {
    double d = std::nearbyint(AsFloat());  // halves to the even neighbour, as the platform rounds
    // The negated test also rejects NaN, which fails every comparison.
    if (!(d >= -9.2e18 && d <= 9.2e18)) convertError(raw, "integer value");
    return static_cast<int64_t>(d);
  }
  // Boolean and date fields are refused here rather than converted.
  if (FType == ftBoolean || isDateType(FType)) AccessError("Integer");
  return StrToInt64(std::string(raw));
}

// A value outside int, such as 3000000000, raises the conversion error with the raw cell text.
int TField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    convertError(Raw(), "integer value");
  return static_cast<int>(v);
}

double TField::AsFloat() const {
  if (IsNull()) return 0;
  std::string_view raw = Raw();
  if (isIntegerType(FType) || isFloatType(FType)) {
    double d = 0;
    if (!parseDouble(raw, d)) convertError(raw, "floating point value");
    return d;
  }
  // Date fields give their TDateTime value as a double.
  if (isDateType(FType)) return AsDateTime();
  if (FType == ftBoolean) AccessError("Float");
  return StrToFloat(std::string(raw));
}

TDateTime TField::AsDateTime() const {
  if (IsNull()) return 0;
  return DateTimeOf(Raw());
}

// Date types parse ISO text; numeric types are taken as a TDateTime number through AsFloat.
TDateTime TField::DateTimeOf(std::string_view raw) const {
  if (isDateType(FType)) return IsoToDateTime(raw);
  if (isFloatType(FType) || isIntegerType(FType)) return AsFloat();
  if (FType == ftBoolean) AccessError("DateTime");
  return StrToDateTime(std::string(raw));
}

// For text fields only the first character decides: "Yes" is true and "no" is false, while empty
// text or any other first letter raises a conversion error; other types are refused.
bool TField::AsBoolean() const {
  if (IsNull()) return false;
  std::string_view raw = Raw();
  if (FType == ftBoolean) return booleanTrue(raw);
  if (isIntegerType(FType)) return AsLargeInt() != 0;
  if (FType == ftString || FType == ftWideString || FType == ftMemo) {
    char c = raw.empty() ? ' ' : raw[0];
    if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return true;
    if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return false;
    convertError(raw, "boolean value");
  }
  AccessError("Boolean");
}

std::string TField::AsBytes() const { return std::string(Raw()); }

// Writes the raw cell bytes; NULL or no record writes nothing.
void TField::SaveToStream(TStream& stream) const {
  std::string_view raw = Raw();
  stream.WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
}

void TField::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// Always raises, because fields here are read-only.
void TField::SetAsString(const std::string&) { DatabaseError("Dataset not in edit or insert mode", FDataSet); }

TField& TFields::Fields(int index) const {
  if (index < 0 || index >= Count()) DatabaseError("List index out of bounds (" + IntToStr(index) + ")", FDataSet);
  return *FList[index];
}

// Lower-cases ASCII before hashing, so "ID" and "id" hash alike, matching NoCaseEqual.
size_t TFields::NoCaseHash::operator()(std::string_view s) const {
  size_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : s) h = (h ^ static_cast<unsigned char>(asciiLower(c))) * 1099511628211ull;
  return h;
}

bool TFields::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// The field after the last one found, in another case, or the index.
TField* TFields::FindFieldSlow(const std::string& name) const {
  size_t at = FNext;
  if (at >= FList.size() || !FFirstOfName[at] || !NoCaseEqual()(FList[at]->FieldName(), name)) {
    auto it = FIndex.find(name);
    if (it == FIndex.end()) return nullptr;
    at = it->second;
  }
  FNext = at + 1 < FList.size() ? at + 1 : 0;
  return FList[at].get();
}

void TFields::NotFound(const std::string& name) const { DatabaseError("Field '" + name + "' not found", FDataSet); }

// emplace keeps an existing entry, so the flag is true only for the first field of a name, and
// lookups by name keep returning that one.
TField& TFields::Add(std::unique_ptr<TField> field) {
  FList.push_back(std::move(field));
  TField& f = *FList.back();
  FFirstOfName.push_back(FIndex.emplace(f.FieldName(), FList.size() - 1).second);  // a later namesake stays behind the first
  return f;
}
