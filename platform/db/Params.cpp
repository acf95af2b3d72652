/*
 * Holds statement parameters as a db::Value plus a field type. Every typed setter goes through
 * Set, which takes its own copy of any referred text and marks the parameter Bound. The readers
 * convert between kinds and throw EConvertError when text or an out-of-range number will not
 * convert. DriverValue gives a driver the value, pointing into the parameter's own text or bytes.
 * TParams owns each TParam through a unique_ptr, so references it hands out survive later
 * CreateParam calls but not Clear or Rebuild.
 */
#include "Params.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "Classes.h"
#include "SysUtils.h"

using Kind = db::Value::Kind;

std::string TParam::AsString() const {
  switch (FValue.kind) {
    case Kind::Null: return {};
    case Kind::Text: case Kind::Bytes: return FValue.text;
    case Kind::Integer: return IntToStr(static_cast<long long>(FValue.integer));
    case Kind::Float: return FloatToStr(FValue.number);
    case Kind::DateTime: return DateTimeToStr(FValue.dateTime);
    // A boolean is kept in the integer member as 0 or 1.
    case Kind::Boolean: return FValue.integer ? "True" : "False";
  }
  return {};
}

double TParam::AsFloat() const {
  switch (FValue.kind) {
    case Kind::Null: return 0;
    case Kind::Integer: case Kind::Boolean: return static_cast<double>(FValue.integer);
    case Kind::Float: return FValue.number;
    case Kind::DateTime: return FValue.dateTime;
    case Kind::Text: case Kind::Bytes: return StrToFloat(FValue.text);
  }
  return 0;
}

int TParam::AsInteger() const {
  switch (FValue.kind) {
    case Kind::Null: return 0;
    case Kind::Text: case Kind::Bytes: return StrToInt(FValue.text);
    case Kind::Integer: case Kind::Boolean:
      // Integer kinds hold wider values than int, so 3000000000 is rejected here instead of being
      // wrapped.
      if (FValue.integer < std::numeric_limits<int>::min() || FValue.integer > std::numeric_limits<int>::max())
        throw EConvertError("'" + AsString() + "' is not a valid integer value");
      return static_cast<int>(FValue.integer);
    // Float and DateTime: std::round takes half away from zero (2.5 gives 3, -2.5 gives -3), and
    // the negated test also rejects NaN, which fails both comparisons.
    default: {
      double d = std::round(AsFloat());
      if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()))
        throw EConvertError("'" + AsString() + "' is not a valid integer value");
      return static_cast<int>(d);
    }
  }
}

TDateTime TParam::AsDateTime() const {
  switch (FValue.kind) {
    case Kind::Null: return 0;
    case Kind::Text: case Kind::Bytes: return StrToDateTime(FValue.text);
    // A date-time is its double, so an integer 2 reads as day 2.
    default: return AsFloat();
  }
}

bool TParam::AsBoolean() const {
  switch (FValue.kind) {
    case Kind::Null: return false;
    case Kind::Text: case Kind::Bytes: {
      if (SameText(FValue.text, "True")) return true;
      if (SameText(FValue.text, "False")) return false;
      double d = 0;
      // Any number that parses counts: "0.0" is false and "2" is true.
      if (TryStrToFloat(FValue.text, d)) return d != 0;
      throw EConvertError("'" + FValue.text + "' is not a valid boolean value");
    }
    default: return AsFloat() != 0;
  }
}

void TParam::Set(db::Value v, TFieldType type) {
  // A parameter owns its value: a value that refers to another's is copied.
  if (v.ref) {
    // The reference is cleared after the copy, so the stored value never points at another
    // object's storage.
    v.text = *v.ref;
    v.ref = nullptr;
  }
  FValue = std::move(v);
  DataType = type;
  Bound = true;
}

void TParam::SetAsString(const std::string& v) { Set(db::Value::Text(v), ftString); }
void TParam::SetAsWideString(const std::string& v) { Set(db::Value::Text(v), ftWideString); }
void TParam::SetAsMemo(const std::string& v) { Set(db::Value::Text(v), ftMemo); }
void TParam::SetAsBlob(const std::string& bytes) { Set(db::Value::Bytes(bytes), ftBlob); }
void TParam::SetAsInteger(int v) { Set(db::Value::Integer(v), ftInteger); }
void TParam::SetAsFloat(double v) { Set(db::Value::Float(v), ftFloat); }
void TParam::SetAsDateTime(TDateTime v) { Set(db::Value::DateTime(v), ftDateTime); }
void TParam::SetAsBoolean(bool v) { Set(db::Value::Boolean(v), ftBoolean); }
// Keeping DataType means text given to an ftInteger parameter is converted only later, in
// DriverValue.
void TParam::SetText(const std::string& v) { Set(db::Value::Text(v), DataType); }

void TParam::SetValue(const db::Value& v) {
  TFieldType t = DataType;
  // The type is taken from the value only while it is still ftUnknown. A null value leaves it
  // ftUnknown.
  if (t == ftUnknown) {
    switch (v.kind) {
      case Kind::Text: t = ftString; break;
      case Kind::Integer: t = ftInteger; break;
      case Kind::Float: t = ftFloat; break;
      case Kind::DateTime: t = ftDateTime; break;
      case Kind::Bytes: t = ftBlob; break;
      case Kind::Boolean: t = ftBoolean; break;
      case Kind::Null: break;
    }
  }
  Set(v, t);
}

// Bound stays set, so a cleared parameter still counts as given and is sent as null.
void TParam::Clear() { FValue = db::Value::Null(); }

void TParam::LoadFromStream(TStream& stream, TFieldType blobType) {
  // The read always starts at the stream's beginning, whatever its current position. An empty
  // stream skips ReadBuffer and stores an empty value.
  stream.SetPosition(0);
  std::string data(static_cast<size_t>(stream.Size()), '\0');
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  Set(blobType == ftBlob ? db::Value::Bytes(std::move(data)) : db::Value::Text(std::move(data)), blobType);
}

void TParam::LoadFromFile(const std::string& fileName, TFieldType blobType) {
  TFileStream f(fileName, fmOpenRead);
  LoadFromStream(f, blobType);
}

db::Value TParam::DriverValue() const {
  // Bytes are never converted by DataType.
  if (FValue.kind == Kind::Bytes) return db::Value::Refer(Kind::Bytes, FValue.data());
  if (FValue.kind != Kind::Text) return FValue;
  // Only text is converted, and only for numeric and integer types.
  switch (DataType) {
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: {
      // A number of more digits than a double gives back goes as its text.
      TNumberText n = ReadNumberText(FValue.text, FormatSettings);
      if (n.State != TNumberText::Number)
        throw EConvertError("'" + FValue.text + "' is not a valid floating point value");
      // When FitsFloat is false, the digits go in their dotted text form so that no precision is
      // lost.
      return n.FitsFloat() ? db::Value::Float(n.Value) : db::Value::Text(std::move(n.Dotted));
    }
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      return db::Value::Integer(StrToInt64(FValue.text));
    default: return db::Value::Refer(Kind::Text, FValue.data());
  }
}

void TParam::Assign(const TParam& other) {
  // Name is not copied, so a parameter matched by name keeps that name.
  FValue = other.FValue;
  DataType = other.DataType;
  ParamType = other.ParamType;
  Bound = other.Bound;
}

TParam& TParams::Items(int index) const {
  if (index < 0 || index >= Count()) DatabaseError("List index out of bounds (" + IntToStr(index) + ")", FOwner);
  return *FItems[index];
}

TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : FItems)
    if (SameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (!p) DatabaseError("Parameter '" + name + "' not found", FOwner);
  return *p;
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  FItems.push_back(std::make_unique<TParam>(name, type, paramType));
  return *FItems.back();
}

void TParams::AssignValues(const TParams& from) {
  // By name without case, the first of each name: one look-up per parameter,
  // so a statement with many parameters is not matched name by name.
  std::unordered_map<std::string, const TParam*> byName;
  byName.reserve(from.FItems.size());
  // emplace leaves an existing key alone, so the first parameter of each name is the one used.
  for (const auto& p : from.FItems) byName.emplace(LowerCase(p->Name), p.get());
  for (auto& p : FItems) {
    auto it = byName.find(LowerCase(p->Name));
    // A parameter with no match in from keeps its current value and type.
    if (it != byName.end()) p->Assign(*it->second);
  }
}

void TParams::Rebuild(const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<TParam>> old;
  // The old items go into a temporary list so AssignValues can read them. They are destroyed when
  // Rebuild returns, so references to them become invalid.
  old.swap(FItems);
  TParams previous;
  previous.FItems.swap(old);
  // Repeated names each get their own parameter, and each copy takes the same old value.
  for (const auto& n : names) CreateParam(ftUnknown, n, ptInput);
  AssignValues(previous);
}

void TParams::Refresh() {
  // Without a handler this does nothing.
  if (OnRefresh) OnRefresh();
}
