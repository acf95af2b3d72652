// The field and parameter value holders and the backend routines that fill
// and write them.
#include "DataSet.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "uXDS.h"

namespace {

// A null settings pointer throws here, so every date fallback and every database date text fails
// with this message rather than dereferencing null.
TGeneralFunctions& Settings(TGeneralFunctions* gf) {
  if (!gf) throw Exception("The value holder has no settings object");
  return *gf;
}

// The settings' DummyDate text is parsed each time; it is the value an empty holder reads as a
// date.
TDateTime DummyDay(TGeneralFunctions* gf) { return StrToDate(Settings(gf).DummyDate); }

}  // namespace

// ---- holders ----

void TXValueHolder::Store(const std::string& v) {
  value = v;
  // The local text changes first; then the name and the new text go to XDSCall under "XSetValue".
  XDSCall(XSetValue, "XSetValue", name, value);
}

std::string TXValueHolder::DbDateTimeText(TDateTime v) const {
  // The text depends on the connection's DbType and needs the settings object.
  return Settings(gf).ConvertToDBDateTime(Connection->DbType, v);
}

// Empty text reads as 0 here and in AsFloat; other text that is not a number throws from the
// conversion.
int32_t TXValueHolder::AsInteger() const { return value.empty() ? 0 : StrToInt(value); }
void TXValueHolder::SetAsInteger(int32_t v) { Store(IntToStr(v)); }
double TXValueHolder::AsFloat() const { return value.empty() ? 0 : StrToFloat(value); }
void TXValueHolder::SetAsFloat(double v) { Store(FloatToStr(v)); }
// Empty text gives the dummy date rather than an error, so an empty holder and one holding
// DummyDate read the same.
TDateTime TXValueHolder::AsDate() const { return value.empty() ? DummyDay(gf) : DateValue(false); }
void TXValueHolder::SetAsDate(TDateTime v) { Store(DateToStr(v)); }
TDateTime TXValueHolder::AsDateTime() const { return value.empty() ? DummyDay(gf) : DateValue(true); }

// For example, "abc" with withTime false throws "'abc' is not a valid date (" followed by Kind, a
// space, name and ")".
TDateTime TXValueHolder::DateValue(bool withTime) const {
  TDateTime dt;
  if (withTime ? TryStrToDateTime(value, dt) : TryStrToDate(value, dt)) return dt;
  throw EConvertError("'" + value + "' is not a valid " + (withTime ? "date and time" : "date") + " (" + Kind + " " +
                      name + ")");
}

// Fields store database-formatted date-time text, while SetAsDate stores DateToStr text.
void TXField::SetAsDateTime(TDateTime v) { Store(DbDateTimeText(v)); }
bool TXField::AsBoolean() const {
  // Case is ignored, so "T" is true anywhere and "TRUE" only in a boolean field; "1" or "yes" read
  // false.
  const std::string v = LowerCase(value);
  // A boolean field reads "True" or "False"; for text only "t" counts.
  return v == "t" || (DataType == ftBoolean && v == "true");
}
// Only the local text changes, with no Store call; the stored 't' reads back true whatever
// DataType is.
void TXField::SetAsBoolean(bool v) { value.assign(1, v ? 't' : 'f'); }

void TXParam::StoreTyped(const std::string& text, const db::Value& v) {
  // The text serves local reads, while XSetTypedValue receives the typed value.
  value = text;
  XDSCall(XSetTypedValue, "XSetTypedValue", name, v);
}

void TXParam::SetAsFloat(double v) { StoreTyped(FloatToStr(v), db::Value::Float(v)); }
// DateOf drops the time part, so the typed value is midnight of v.
void TXParam::SetAsDate(TDateTime v) { StoreTyped(DateToStr(v), db::Value::DateTime(DateOf(v))); }

void TXParam::SetAsDateTime(TDateTime v) {
  // The ":value" marker in DbDateString is replaced by the database date-time text, while the
  // typed value keeps v with its time.
  StoreTyped(Settings(gf).FindAndReplace(gf->DbDateString, ":value", DbDateTimeText(v)), db::Value::DateTime(v));
}

// ---- TXDS ----

TXField* TXDS::fieldbyname(const std::string& s) {
  // The shared holder takes the requested name first, so later Store calls on it send this field's
  // name.
  if (xfield) xfield->name = s;
  return XDSCall(XFieldByName, "XFieldByName", s);
}

TXParam* TXDS::parambyname(const std::string& s) {
  if (XParam) XParam->name = s;
  return XDSCall(XParamByName, "XParamByName", s);
}

TXField* TXDS::findfield(const std::string& s) { return XDSCall(XFindField, "XFindField", s); }

// Every call reuses the one xfield holder, so a pointer kept from an earlier call now shows this
// field.
TXField* TXDS::afieldbyname(const std::string& s) {
  const TField& f = Ado->FieldByName(s);
  f.AsStringTo(xfield->value);
  xfield->DataType = f.DataType();
  xfield->DataSize = f.DataSize();
  // Always the process settings' date-and-time layout; the server's own text
  // of a value no date text shows stays as it is.
  TDateTime dt;
  // Only non-empty ftDateTime text that parses is rewritten; text that does not parse stays as the
  // server gave it.
  if (xfield->DataType == ftDateTime && !xfield->value.empty() && TryStrToDateTime(xfield->value, dt))
    xfield->value = DateTimeToStr(dt);
  return xfield.get();
}

TXField* TXDS::dfieldbyname(const std::string& s) {
  const TField& f = Dbx->FieldByName(s);
  f.AsStringTo(xfield->value);
  xfield->DataType = f.DataType();
  xfield->DataSize = f.DataSize();
  return xfield.get();
}

TXParam* TXDS::aparambyname(const std::string& s) {
  const TParam& p = Ado->Parameters().ParamByName(s);
  // A null ADO parameter reads as empty text, so its AsInteger gives 0 and its AsDate gives the
  // dummy date.
  XParam->value = p.IsNull() ? std::string() : p.AsString();
  XParam->DataType = p.DataType;
  return XParam.get();
}

TXParam* TXDS::dparambyname(const std::string& s) {
  const TParam& p = Dbx->Params().ParamByName(s);
  XParam->value = p.AsString();
  XParam->DataType = p.DataType;
  return XParam.get();
}

// A missing field gives nullptr; a present one goes through fieldbyname, and so through XDSCall,
// rather than through afieldbyname.
TXField* TXDS::afindfield(const std::string& s) { return Ado->FindField(s) ? fieldbyname(s) : nullptr; }
TXField* TXDS::dfindfield(const std::string& s) { return Dbx->FindField(s) ? fieldbyname(s) : nullptr; }

void TXDS::asetfieldvalue(const std::string& Name, const std::string& Value) { Ado->FieldByName(Name).SetAsString(Value); }
void TXDS::dsetfieldvalue(const std::string& Name, const std::string& Value) { Dbx->FieldByName(Name).SetAsString(Value); }
void TXDS::asetparamvalue(const std::string& Name, const std::string& Value) {
  Ado->Parameters().ParamByName(Name).SetAsString(Value);
}
void TXDS::dsetparamvalue(const std::string& Name, const std::string& Value) {
  // The dbExpress side sets the text with SetText, whereas the ADO side uses SetAsString.
  Dbx->Params().ParamByName(Name).SetText(Value);
}

namespace {

void SetTypedParam(TParam& p, const db::Value& v) {
  // Date-time and float values use the typed setters; a value of any other kind goes through
  // SetValue as it is.
  if (v.kind == db::Value::Kind::DateTime) p.SetAsDateTime(v.dateTime);
  else if (v.kind == db::Value::Kind::Float) p.SetAsFloat(v.number);
  else p.SetValue(v);
}

}  // namespace

void TXDS::asetparamtyped(const std::string& Name, const db::Value& Value) {
  SetTypedParam(Ado->Parameters().ParamByName(Name), Value);
}
void TXDS::dsetparamtyped(const std::string& Name, const db::Value& Value) {
  SetTypedParam(Dbx->Params().ParamByName(Name), Value);
}
