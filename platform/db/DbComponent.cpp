/*
 * Holds the shared component checks: name validation, the error helper that prefixes a component's
 * name, and the field-type name table. SetName and DatabaseError throw instead of returning
 * status.
 */
#include "DbComponent.h"

#include <iterator>

namespace {

// For example, "_a1" passes, while "1a", "a-b" and any non-ASCII byte fail.
bool validIdent(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool letter = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace

void TComponent::SetName(const std::string& name) {
  // An empty name is allowed and clears the name.
  if (!name.empty() && !validIdent(name))
    throw EComponentError("'" + name + "' is not a valid component name");
  FName = name;
}

void DatabaseError(const std::string& msg, const TComponent* component) {
  // For example, a component named "Q1" turns "x" into "Q1: x"; with no name or no component the
  // message stays as it is.
  if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + msg);
  throw EDatabaseError(msg);
}

std::string FieldTypeName(TFieldType t) {
  static const char* const names[] = {
      "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD", "Date",
      "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo", "ParadoxOle",
      "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint", "ADT", "Array", "Reference",
      "DataSet", "OraBlob", "OraClob", "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd",
      "FixedWideChar", "WideMemo", "OraTimeStamp", "OraInterval", "LongWord", "Shortint", "Byte", "Extended",
      "Connection", "Params", "Stream", "TimeStampOffset", "Object", "Single",
  };
  // The assert fails to compile if the table and the enum differ in length; values outside the
  // range read as "Unknown".
  static_assert(std::size(names) == ftSingle + 1, "one name per field type");
  return static_cast<unsigned>(t) < std::size(names) ? names[t] : "Unknown";
}
