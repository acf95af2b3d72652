// Statement parameters given by position as text and a type letter, and the
// rewriting of a date parameter's statement so that its placeholder stands
// inside the dialect's text-to-date function.
#include <algorithm>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "SqlParse.h"
#include "SysUtils.h"
#include "uXDS.h"

namespace {

const char* const kOldDateFormat = "zlm_olddateformat";
const char* const kValue = "':value'";

bool IsNameChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c == '_' || c == '$' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Numbers given to a server as text: "." and no thousands separator, whatever
// the process's settings (a server may read "12,5" as 12).
const TFormatSettings& DotSettings() {
  static const TFormatSettings fs = [] {
    TFormatSettings f;
    f.DecimalSeparator = '.';
    f.ThousandSeparator = ',';
    return f;
  }();
  return fs;
}

std::string DotNumberText(double v) { return FloatToStr(v, DotSettings()); }

// Whether a text reads as a number that a double holds, equal to n.
bool TextIsFloat(const std::string& text, const TFormatSettings& fs, double n) {
  const TNumberText held = ReadNumberText(text, fs);
  return held.State == TNumberText::Number && held.FitsFloat() && held.Value == n;
}

// Whether a parameter holds a value equal to the number.
bool HoldsNumber(const TParam& p, double n) {
  if (!p.Bound || p.IsNull()) return false;
  const db::Value& v = p.Value();
  if (v.kind == db::Value::Kind::Float) return v.number == n;
  if (v.kind == db::Value::Kind::Integer) return static_cast<double>(v.integer) == n;
  // A text is one written here (with ".") or one in the process's format; a
  // longer number is another number of the same double.
  return v.kind == db::Value::Kind::Text &&
         (TextIsFloat(v.text, DotSettings(), n) || TextIsFloat(v.text, FormatSettings, n));
}

// Whether a parameter holds exactly this text.
bool HoldsText(const TParam& p, const std::string& text) {
  return p.Bound && !p.IsNull() && p.AsString() == text;
}

// No value at all: running the statement then fails with "No value for parameter".
void Unset(TParam& p) {
  p.Clear();
  p.Bound = false;
  p.DataType = ftUnknown;
}

// The dialect's date template cut around ':value' (in single quotes): the
// wrapped form of a placeholder is prefix + placeholder + suffix.
struct DateTemplate {
  std::string prefix;  // lower case, without leading blanks
  std::string suffix;  // lower case, without trailing blanks
  std::string fn;      // the function's name, lower case
};

DateTemplate CutTemplate(const std::string& tmpl) {
  const size_t at = tmpl.find(kValue);
  if (at == std::string::npos)
    throw Exception("The date template \"" + tmpl + "\" holds no ':value': date parameters cannot be converted");
  DateTemplate t;
  t.prefix = LowerCase(TrimLeft(tmpl.substr(0, at)));
  t.suffix = LowerCase(TrimRight(tmpl.substr(at + std::string(kValue).size())));
  const size_t paren = tmpl.find('(');
  t.fn = LowerCase(Trim(tmpl.substr(0, paren == std::string::npos ? 0 : paren)));
  return t;
}

// Whether the placeholder at ref already stands inside the template (as the
// dataset wraps it, or as a caller wrote it in the same form).
bool IsWrapped(const std::string& lowered, const SqlParamRef& ref, const DateTemplate& t) {
  return ref.Begin >= t.prefix.size() && lowered.compare(ref.Begin - t.prefix.size(), t.prefix.size(), t.prefix) == 0 &&
         lowered.compare(ref.End, t.suffix.size(), t.suffix) == 0;
}

// Whether the statement converts its dates itself: the function's name as a
// whole word in code (not in a literal, quoted name or comment), followed by
// "(", other than around a placeholder in the template's own form.
bool ConvertsDatesItself(const std::string& S, const DateTemplate& t) {
  if (t.fn.empty()) return false;
  const std::string lowered = LowerCase(S);
  const std::vector<SqlParamRef> refs = FindSqlParams(S);
  const std::vector<SqlSpan> spans = SqlSpans(S);
  // The placeholder that would begin right after the template's prefix at pos.
  auto ownWrap = [&](size_t pos) {
    const size_t at = pos + t.prefix.size();
    auto r = std::lower_bound(refs.begin(), refs.end(), at,
                              [](const SqlParamRef& ref, size_t begin) { return ref.Begin < begin; });
    return r != refs.end() && r->Begin == at && IsWrapped(lowered, *r, t);
  };
  size_t k = 0;  // the span that holds pos; occurrences come in order
  for (size_t pos = lowered.find(t.fn); pos != std::string::npos; pos = lowered.find(t.fn, pos + 1)) {
    while (k < spans.size() && spans[k].End <= pos) ++k;
    if (k == spans.size()) break;
    const SqlSpan& run = spans[k];
    if (run.Kind != SqlSpanKind::Code) continue;
    if (pos > 0 && IsNameChar(lowered[pos - 1])) continue;
    size_t after = pos + t.fn.size();
    if (after < lowered.size() && IsNameChar(lowered[after])) continue;
    while (after < run.End && IsBlank(lowered[after])) ++after;
    if (after < run.End && lowered[after] == '(' && !ownWrap(pos)) return true;
  }
  return false;
}

// Line breaks become blanks and runs of blanks one blank, the whole trimmed,
// in code only: literals, quoted names and comments keep their text, and the
// line break that ends a "--" comment stays.
std::string NormaliseBlanks(const std::string& S) {
  const std::vector<SqlSpan> runs = SqlSpans(S);
  std::string out;
  out.reserve(S.size());
  bool afterLineComment = false;
  for (size_t k = 0; k < runs.size(); ++k) {
    const SqlSpan& run = runs[k];
    if (run.Kind != SqlSpanKind::Code) {
      out.append(S, run.Begin, run.End - run.Begin);
      afterLineComment = run.Kind == SqlSpanKind::LineComment;
      continue;
    }
    size_t i = run.Begin;
    size_t end = run.End;
    if (afterLineComment) {
      // The comment's own line break.
      const size_t eol = S.compare(i, 2, "\r\n") == 0 ? 2 : (i < end && S[i] == '\n' ? 1 : 0);
      out.append(S, i, eol);
      i += eol;
    }
    if (k == 0)
      while (i < end && static_cast<unsigned char>(S[i]) <= ' ') ++i;
    if (k + 1 == runs.size())
      while (end > i && static_cast<unsigned char>(S[end - 1]) <= ' ') --end;
    bool blank = false;  // a blank was written last, in this run
    for (; i < end; ++i) {
      char c = S[i];
      if (c == '\r' && i + 1 < end && S[i + 1] == '\n') {
        c = ' ';
        ++i;
      } else if (c == '\n') {
        c = ' ';
      }
      if (c == ' ' && blank) continue;
      blank = c == ' ';
      out += c;
    }
    afterLineComment = false;
  }
  return out;
}

}  // namespace

// ---- shared conversions ----

TNumberText TXDS::ParamNumber(const char* routine, const std::string& name, const std::string& value) const {
  TNumberText n = ReadNumberText(value.empty() ? std::string("0") : value, FormatSettings);
  if (n.State == TNumberText::Number) return n;
  if (n.State == TNumberText::OutOfRange) {
    // Never 0 in its place: the caller learns it before anything is sent.
    const std::string message = "The value of parameter " + name + " is not a number";
    LogError(routine, message);
    throw EConvertError(message);
  }
  LogError(routine, "'" + value + "' is not a valid floating point value");
  return ReadNumberText("0", DotSettings());
}

TDateTime TXDS::ParamDate(const char* routine, const std::string& value) const {
  try {
    return StrToDateTime(value);
  } catch (const EConvertError& e) {
    LogError(routine, e.Message);
    return StrToDate(gf->DummyDate);
  }
}

std::string TXDS::ParamDateText(TDateTime d) const {
  if (zlm_dateparams == kOldDateFormat) return FormatDateTime(gf->dbdateformat, d);
  return gf->ConvertToDBDateTime(Connection->DbType, d);
}

// ---- date rewriting ----

std::string TXDS::WrapDateParam(const std::string& S, const std::string& name) {
  RequireGf();
  if (gf->datemode == "8909mode") return WrapDateParamTracked(S, name);
  return WrapDateParamSimple(S, name);
}

bool TXDS::RewriteForDate(const std::string& name, const std::function<std::string()>& get,
                          const std::function<void(const std::string&)>& set) {
  const std::string before = get();
  const std::string after = WrapDateParam(before, name);
  if (after != before) set(after);
  zlm_datesql = get();
  return zlm_datesql != before;
}

std::string TXDS::WrapDateParamTracked(std::string S, const std::string& name) {
  // The list belongs to one statement text: another text is examined afresh.
  if (S != zlm_datesql) zlm_dateparams = ",";
  if (zlm_dateparams == kOldDateFormat) return S;
  const std::string p = ":" + LowerCase(name);
  if (zlm_dateparams.find("," + p + ",") != std::string::npos) return S;
  const DateTemplate t = CutTemplate(gf->DbDateString);
  if (zlm_dateparams == "," && ConvertsDatesItself(S, t)) {
    zlm_dateparams = kOldDateFormat;
    return S;
  }
  const std::string w = Trim(gf->FindAndReplace(gf->DbDateString, kValue, p));
  if (zlm_dateparams == ",") S = NormaliseBlanks(S);
  // Whole placeholders of that name only, each once; one already inside the
  // template stays as it is.
  const std::string lowered = LowerCase(S);
  std::string out;
  out.reserve(S.size() + w.size());
  size_t from = 0;
  for (const SqlParamRef& r : FindSqlParams(S)) {
    if (LowerCase(r.Name) != p.substr(1) || IsWrapped(lowered, r, t)) continue;
    out.append(S, from, r.Begin - from);
    out += w;
    from = r.End;
  }
  out.append(S, from, std::string::npos);
  zlm_dateparams += p + ",";
  return out;
}

std::string TXDS::WrapDateParamSimple(const std::string& S, const std::string& name) {
  const DateTemplate t = CutTemplate(gf->DbDateString);
  const std::string placeholder = ":" + name;
  const std::string lowered = LowerCase(S);
  std::string out;
  out.reserve(S.size());
  size_t from = 0;
  for (const SqlParamRef& r : FindSqlParams(S)) {
    // The name exactly; one already preceded by the function stays.
    if (r.Name != name) continue;
    if (r.Begin >= t.prefix.size() && lowered.compare(r.Begin - t.prefix.size(), t.prefix.size(), t.prefix) == 0)
      continue;
    out.append(S, from, r.Begin - from);
    out += gf->FindAndReplace(gf->DbDateString, kValue, placeholder);
    from = r.End;
  }
  out.append(S, from, std::string::npos);
  return out;
}

// ---- the assign routines ----

void TXDS::DAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType) {
  RequireGf();
  TParam* P = &Dbx->Params()[ParamNo];
  const std::string type = LowerCase(ParamType);
  Trace("Param Type = " + type);
  if (type == "n") {
    const TNumberText n = ParamNumber("DAssignParam", P->Name, ParamValue);
    if (n.FitsFloat()) {
      if (HoldsNumber(*P, n.Value)) return;
      P->SetAsFloat(n.Value);
    } else {
      if (HoldsText(*P, n.Dotted)) return;
      P->SetAsString(n.Dotted);
    }
  } else if (type == "d") {
    const TDateTime d = ParamDate("DAssignParam", ParamValue);
    RewriteForDate(P->Name, [this] { return dgetsqltext(); }, [this](const std::string& s) { dsetsqltext(s); });
    P = &Dbx->Params()[ParamNo];  // the new text made new parameters
    // The text, which the rewritten statement hands to the text-to-date function.
    P->DataType = ftDateTime;
    P->SetText(ParamDateText(d));
  } else {
    if (HoldsText(*P, ParamValue)) return;
    P->SetAsString(ParamValue);
  }
  Trace(P->Name + "=" + P->AsString());
  Dbx->Close();
}

void TXDS::AAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType) {
  std::string outOfRange;  // the error that reaches the caller
  try {
    RequireGf();
    TParam* P = &Ado->Parameters()[ParamNo];
    std::string text = ParamValue;
    if (ParamType == "d") {
      // The statement is rewritten first, also when the parameter holds the
      // value already: it may have kept it from the text before the rewrite.
      const TDateTime d = ParamDate("AAssignParam", ParamValue);
      RewriteForDate(P->Name, [this] { return agetsqltext(); }, [this](const std::string& s) { asetsqltext(s); });
      P = &Ado->Parameters()[ParamNo];  // the new text made new parameters
      text = ParamDateText(d);
    } else if (LowerCase(ParamType) == "n") {
      // The number's own text with ".", every digit kept; a text that is no
      // number goes as it is.
      const TNumberText n = ReadNumberText(ParamValue, FormatSettings);
      if (n.State == TNumberText::OutOfRange) {
        outOfRange = "The value of parameter " + P->Name + " is not a number";
        throw EConvertError(outOfRange);
      }
      if (n.State == TNumberText::Number) text = n.Dotted;
    }
    if (HoldsText(*P, text)) return;
    P->SetAsString(text);
    Trace(P->Name + "=" + text);
    Ado->Close();
  } catch (const Exception& e) {
    LogError("AAssignParam", e.Message);
    Trace(e.Message);
    // Never the value of an earlier statement: running fails instead.
    if (Ado && ParamNo >= 0 && ParamNo < Ado->Parameters().Count()) Unset(Ado->Parameters()[ParamNo]);
  }
  // A number beyond a double's range is never swallowed into a later failure.
  if (!outOfRange.empty()) throw EConvertError(outOfRange);
}

void TXDS::CAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType) {
  RequireGf();
  RequireCDS("CAssignParam");
  TParam* P = &CDS->Params()[ParamNo];
  const std::string type = LowerCase(ParamType);
  if (type == "n") {
    const TNumberText n = ParamNumber("CAssignParam", P->Name, ParamValue);
    if (n.FitsFloat()) {
      if (HoldsNumber(*P, n.Value)) return;
      if (Connection->Driver == "ado" || Connection->DbType == "postgre") P->SetAsFloat(n.Value);
      else P->SetAsString(DotNumberText(n.Value));
    } else {
      if (HoldsText(*P, n.Dotted)) return;
      P->SetAsString(n.Dotted);
    }
  } else if (type == "d") {
    const TDateTime d = ParamDate("CAssignParam", ParamValue);
    const bool rewritten = RewriteForDate(
        P->Name, [this] { return CDS->CommandText(); }, [this](const std::string& s) { CDS->SetCommandText(s); });
    P = &CDS->Params()[ParamNo];  // the new text made new parameters
    const std::string text = ParamDateText(d);
    // A rewritten statement closes the client dataset all the same.
    if (!rewritten && HoldsText(*P, text)) return;
    P->SetAsString(text);
  } else {
    if (HoldsText(*P, ParamValue)) return;
    P->SetAsString(ParamValue);
  }
  Trace(P->Name + "=" + P->AsString());
  CDS->Close();
  CDS->SetProvider(Provider.get());
}

void TXDS::RAssignParam(int32_t ParamNo, const std::string& ParamValue, const std::string& ParamType) {
  RequireGf();
  const std::string name = "p" + IntToStr(ParamNo);
  XmlNode N = pnode.findChild(name);
  const bool existed = !N.isNull();
  if (!existed) N = pnode.addChild(name);
  const std::string type = LowerCase(ParamType);
  if (type == "n") {
    const TNumberText n = ParamNumber("RAssignParam", name, ParamValue);
    const std::string text = n.FitsFloat() ? DotNumberText(n.Value) : n.Dotted;
    const bool same = n.FitsFloat() ? TextIsFloat(N.text(), DotSettings(), n.Value) : N.text() == text;
    if (existed && !same && CDS) CDS->Close();
    N.setText(text);
    Trace(name + "=" + N.text());
    N.setAttribute("type", "n");
  } else if (type == "d") {
    N.setText(DateTimeToStr(ParamDate("RAssignParam", ParamValue)));
    N.setAttribute("type", "d");
  } else {
    if (existed && N.text() != ParamValue && CDS) CDS->Close();
    N.setText(ParamValue);
    Trace(name + "=" + ParamValue);
    N.setAttribute("type", "c");
  }
}

// ---- parameter names ----

TStringList& TXDS::GetParamNames() {
  ParamNames->Clear();
  TParams* params = nullptr;
  if (Connection->Driver == "ado" && Ado) params = &Ado->Parameters();
  else if (Connection->Driver == "dbx" && Dbx) params = &Dbx->Params();
  if (params)
    for (int i = 0; i < params->Count(); ++i) ParamNames->Add((*params)[i].Name);
  return *ParamNames;
}
