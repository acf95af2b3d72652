// The field and parameter value holders and the backend routines that fill
// and write them.
#include "DataSet.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "uXDS.h"

namespace {

TGeneralFunctions& Settings(TGeneralFunctions* gf) {
  if (!gf) throw Exception("The value holder has no settings object");
  return *gf;
}

TDateTime DummyDay(TGeneralFunctions* gf) { return StrToDate(Settings(gf).DummyDate); }

int32_t TextToInteger(const std::string& v) { return v.empty() ? 0 : StrToInt(v); }
double TextToFloat(const std::string& v) { return v.empty() ? 0 : StrToFloat(v); }

}  // namespace

// ---- TXField ----

void TXField::Store(const std::string& v) {
  value = v;
  XDSCall(XSetValue, "XSetValue", name, value);
}

void TXField::SetAsString(const std::string& v) { Store(v); }
int32_t TXField::AsInteger() const { return TextToInteger(value); }
void TXField::SetAsInteger(int32_t v) { Store(IntToStr(v)); }
double TXField::AsFloat() const { return TextToFloat(value); }
void TXField::SetAsFloat(double v) { Store(FloatToStr(v)); }
TDateTime TXField::AsDate() const { return value.empty() ? DummyDay(gf) : StrToDate(value); }
void TXField::SetAsDate(TDateTime v) { Store(DateToStr(v)); }
TDateTime TXField::AsDateTime() const { return value.empty() ? DummyDay(gf) : StrToDateTime(value); }
void TXField::SetAsDateTime(TDateTime v) { Store(Settings(gf).ConvertToDBDateTime(Connection->DbType, v)); }
bool TXField::AsBoolean() const { return LowerCase(value) == "t"; }
void TXField::SetAsBoolean(bool v) { value.assign(1, v ? 't' : 'f'); }

// ---- TXParam ----

void TXParam::Store(const std::string& v) {
  value = v;
  XDSCall(XSetValue, "XSetValue", name, value);
}

void TXParam::SetAsString(const std::string& v) { Store(v); }
int32_t TXParam::AsInteger() const { return TextToInteger(value); }
void TXParam::SetAsInteger(int32_t v) { Store(IntToStr(v)); }
double TXParam::AsFloat() const { return TextToFloat(value); }
void TXParam::SetAsFloat(double v) { Store(FloatToStr(v)); }
TDateTime TXParam::AsDate() const { return value.empty() ? DummyDay(gf) : StrToDate(value); }
void TXParam::SetAsDate(TDateTime v) { Store(DateToStr(v)); }
TDateTime TXParam::AsDateTime() const { return value.empty() ? DummyDay(gf) : StrToDateTime(value); }
void TXParam::SetAsDateTime(TDateTime v) {
  TGeneralFunctions& g = Settings(gf);
  Store(g.FindAndReplace(g.DbDateString, ":value", g.ConvertToDBDateTime(Connection->DbType, v)));
}

// ---- TXDS ----

TXField* TXDS::fieldbyname(const std::string& s) {
  if (xfield) xfield->name = s;
  return XDSCall(XFieldByName, "XFieldByName", s);
}

TXParam* TXDS::parambyname(const std::string& s) {
  if (XParam) XParam->name = s;
  return XDSCall(XParamByName, "XParamByName", s);
}

TXField* TXDS::findfield(const std::string& s) { return XDSCall(XFindField, "XFindField", s); }

TXField* TXDS::afieldbyname(const std::string& s) {
  const TField& f = Ado->FieldByName(s);
  xfield->value = f.IsNull() ? std::string() : f.AsString();
  xfield->DataType = f.DataType();
  xfield->DataSize = f.DataSize();
  // Always the process settings' date-and-time layout.
  if (xfield->DataType == ftDateTime && !xfield->value.empty())
    xfield->value = DateTimeToStr(StrToDateTime(xfield->value));
  return xfield.get();
}

TXField* TXDS::dfieldbyname(const std::string& s) {
  const TField& f = Dbx->FieldByName(s);
  xfield->value = f.IsNull() ? std::string() : f.AsString();
  xfield->DataType = f.DataType();
  xfield->DataSize = f.DataSize();
  return xfield.get();
}

TXParam* TXDS::aparambyname(const std::string& s) {
  const TParam& p = Ado->Parameters().ParamByName(s);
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

TXField* TXDS::afindfield(const std::string& s) { return Ado->FindField(s) ? fieldbyname(s) : nullptr; }
TXField* TXDS::dfindfield(const std::string& s) { return Dbx->FindField(s) ? fieldbyname(s) : nullptr; }

void TXDS::asetfieldvalue(const std::string& Name, const std::string& Value) { Ado->FieldByName(Name).SetAsString(Value); }
void TXDS::dsetfieldvalue(const std::string& Name, const std::string& Value) { Dbx->FieldByName(Name).SetAsString(Value); }
void TXDS::asetparamvalue(const std::string& Name, const std::string& Value) {
  Ado->Parameters().ParamByName(Name).SetAsString(Value);
}
void TXDS::dsetparamvalue(const std::string& Name, const std::string& Value) {
  Dbx->Params().ParamByName(Name).SetText(Value);
}
