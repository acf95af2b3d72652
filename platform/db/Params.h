#pragma once
// Statement parameters: a name, a data type and a value. One class serves the
// dbExpress style (AsString, Text, AsFloat, ...) and the ADO style (Value).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbComponent.h"
#include "Driver.h"

class TStream;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
  TParam(std::string name = {}, TFieldType type = ftUnknown, TParamType paramType = ptUnknown)
      : Name(std::move(name)), DataType(type), ParamType(paramType) {}

  std::string Name;
  TFieldType DataType;
  TParamType ParamType;
  bool Bound = false;  // a value was given (any assignment sets it)

  // Reading: text as it is; integers decimal; floats FloatToStr; date-times
  // DateTimeToStr; booleans "True"/"False"; null "". Text reads the same.
  std::string AsString() const;
  std::string Text() const { return AsString(); }
  int AsInteger() const;
  double AsFloat() const;  // text converted with the process format settings
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  bool IsNull() const { return FValue.kind == db::Value::Kind::Null; }
  const db::Value& Value() const { return FValue; }

  // Each typed write also sets DataType, as the platform does.
  void SetAsString(const std::string& v);      // ftString
  void SetAsWideString(const std::string& v);  // ftWideString
  void SetAsMemo(const std::string& v);        // ftMemo
  void SetAsBlob(const std::string& bytes);    // ftBlob
  void SetAsInteger(int v);                    // ftInteger
  void SetAsFloat(double v);                   // ftFloat
  void SetAsDateTime(TDateTime v);             // ftDateTime
  void SetAsBoolean(bool v);                   // ftBoolean
  void SetText(const std::string& v);          // keeps DataType
  void SetValue(const db::Value& v);           // DataType from the value when unknown
  void Clear();                                // null; DataType and Bound stay

  // The whole stream (from its start) or file; ftBlob keeps bytes, other types text.
  void LoadFromFile(const std::string& fileName, TFieldType blobType);
  void LoadFromStream(TStream& stream, TFieldType blobType);

  // The value handed to a driver: text given to a numeric or integer parameter
  // is converted with the process format settings first (EConvertError when it
  // is none, or beyond a double's range); a number of more than 15 significant
  // digits goes as its text with "." instead; everything else goes as it is. Text and bytes refer to the
  // parameter's own value (no copy): valid while the parameter lives unchanged.
  db::Value DriverValue() const;
  void Assign(const TParam& other);  // name excluded

private:
  void Set(db::Value v, TFieldType type);
  db::Value FValue;
};
using TParameter = TParam;

class TParams {
public:
  explicit TParams(const TComponent* owner = nullptr) : FOwner(owner) {}
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TParam& operator[](int index) const { return Items(index); }
  TParam& Items(int index) const;  // EDatabaseError "List index out of bounds (i)"
  TParam* FindParam(const std::string& name) const;  // case-insensitive
  TParam& ParamByName(const std::string& name) const;  // "Parameter 'x' not found"
  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  void Clear() { FItems.clear(); }
  // Values of params of the same name in `from` (the first of each name).
  void AssignValues(const TParams& from);
  // One parameter per name occurrence in the order given.
  void Rebuild(const std::vector<std::string>& names);

  // Stored procedures: fills the list from the server (set by the owner).
  std::function<void()> OnRefresh;
  void Refresh();

private:
  const TComponent* FOwner;
  std::vector<std::unique_ptr<TParam>> FItems;
};
using TParameters = TParams;
