#pragma once
// The named-component base of the connection and dataset objects, and the
// field and parameter types they share.
#include <string>

#include "Exceptions.h"

class EComponentError : public Exception { public: using Exception::Exception; };

// A component has an owner (not managed here) and a name that is empty or an
// identifier: letters, digits and "_", not starting with a digit.
class TComponent {
public:
  explicit TComponent(TComponent* owner = nullptr) : FOwner(owner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return FName; }
  // EComponentError "'x' is not a valid component name".
  void SetName(const std::string& name);
  TComponent* Owner() const { return FOwner; }

private:
  TComponent* FOwner;
  std::string FName;
};

// Raises EDatabaseError with the message, prefixed by "<name>: " when the
// component has a name (the platform's way of naming the dataset at fault).
[[noreturn]] void DatabaseError(const std::string& msg, const TComponent* component = nullptr);

// The field types of the data-access platform, in its order.
enum TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
  ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
  ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
  ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
  ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection,
  ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle,
};

// The type's name without "ft" ("String", "Integer", ...).
std::string FieldTypeName(TFieldType t);
