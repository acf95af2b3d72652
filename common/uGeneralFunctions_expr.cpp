// Expression text builders of TGeneralFunctions: comparisons in the
// expression language, the dynamic-filter placeholder remover, the collectors
// of used application variables and the completion of partly typed dates.
#include <algorithm>
#include <string>

#include "ClientDataSet.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"

namespace {

// The true and false results of every iif built here are braced text literals, not boolean words.
const std::string kTrue = "{T}";
const std::string kFalse = "{F}";

// One comparison value (or "between" bound): ":name" bare, a date in ctod, a
// number bare, any other value as a text literal.
std::string Render(const std::string& v, const std::string& dtype) {
  // A leading colon marks a parameter: ":qty" becomes bare qty whatever dtype says; otherwise the
  // value 5 renders as ctod({5}) for "d", as 5 for "n" and as {5} for anything else.
  if (!v.empty() && v[0] == ':') return v.substr(1);
  if (dtype == "d") return "ctod({" + v + "})";
  if (dtype == "n") return v;
  return "{" + v + "}";
}

// The caller decides whether a blank precedes the comma, so the text it passes is used exactly as
// given.
std::string Iif(const std::string& cond) { return "iif (" + cond + ", " + kTrue + " , " + kFalse + ")"; }

// The condition of one operator word without its outer parentheses; empty
// for a word that names none. A grouped condition ("or equal", "between")
// stands in the iif without a blank before its comma.
struct Cond {
  std::string text;
  bool grouped = false;
};

// Operator words are matched whole and lower-case. For example, op "less than or equal to", x
// "qty", v "5" and dtype "n" give "(qty < 5) | (qty = 5)", marked grouped.
Cond Condition(const std::string& op, const std::string& x, const std::string& dtype, const std::string& v,
               const std::string& v1) {
  const std::string V = Render(v, dtype);
  if (op == "less than or equal to") return {"(" + x + " < " + V + ") | (" + x + " = " + V + ")", true};
  if (op == "greater than or equal to") return {"(" + x + " > " + V + ") | (" + x + " = " + V + ")", true};
  if (op == "not equal to") return {x + " # " + V};
  if (op == "equal to") return {x + " = " + V};
  if (op == "less than") return {x + " < " + V};
  if (op == "greater than") return {x + " > " + V};
  // Both bounds are inclusive, the upper bound v1 is rendered with the same dtype, and the two
  // range checks are joined with &.
  if (op == "between") {
    const std::string H = Render(v1, dtype);
    return {"((" + x + " > " + V + ") | (" + x + " = " + V + ")) & ((" + x + " < " + H + ") | (" + x + " = " + H + "))",
            true};
  }
  // The value skips Render: it is always braced text on the left of $, even when it starts with a
  // colon or dtype is "n".
  if (op == "containing") return {"{" + v + "} $ " + x};
  // An unknown word yields empty text, which both callers turn into an empty result.
  return {};
}

std::string IsEmptyExpr(const std::string& x, const std::string& dtype) {
  // The data type goes into the call as a braced literal, so dtype "n" gives isemptyvalue (qty ,
  // {n}).
  return "isemptyvalue (" + x + " , {" + dtype + "})";
}

// The sentence phrases of ConvertToExprSet, in the order they are tried.
struct Phrase {
  const char* text;
  const char* symbol;
};
// Phrases are found as substrings in this order, so the longer phrases come first: "Not Equal to"
// and "Less Than or Equal to" both contain "Equal to" and would otherwise be cut at it.
constexpr Phrase kPhrases[] = {
    {"Less Than or Equal to", "<="}, {"Greater Than or Equal to", ">="}, {"Not Equal to", "#"},
    {"Equal to", "="},               {"Less Than", "<"},                 {"Greater Than", ">"},
    {"Between", "."},                {"Contains", "."},                  {"Is Empty", "."},
};

std::string ReplaceEvery(std::string s, const std::string& what, const std::string& with) {
  // The next search starts after the inserted text, so a replacement is never rescanned.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

}  // namespace

std::string TGeneralFunctions::ConvertToExpr(std::string fldname, std::string dtype, std::string op,
                                             std::string fldvalue, std::string fldvalue1) {
  // Lower-casing lets "Equal To" and "equal to" match the same condition.
  op = LowerCase(op);
  if (op == "isempty") return IsEmptyExpr(fldname, dtype);
  // Every comparison word also comes with underscores in place of its blanks.
  if (op.find(' ') == std::string::npos) op = ReplaceEvery(op, "_", " ");
  // After the underscore step, "less_than" reads as "less than"; a word that already holds a blank
  // is left unchanged.
  const Cond c = Condition(op, fldname, dtype, fldvalue, fldvalue1);
  if (c.text.empty()) return "";
  // An ungrouped condition gets a blank before the comma, as in "iif (qty = 5 , {T} , {F})"; a
  // grouped one gets none, as in "iif ((qty < 5) | (qty = 5), {T} , {F})".
  return Iif(c.grouped ? c.text : c.text + " ");
}

std::string TGeneralFunctions::GetCondStr(std::string fldname, std::string dtype, std::string op,
                                          std::string fldvalue, std::string fldvalue1) {
  // No underscore conversion happens here, so "equal_to" gives an empty result; a known word gives
  // the bare condition in parentheses, such as "(qty = 5)".
  op = LowerCase(op);
  if (op == "isempty") return IsEmptyExpr(fldname, dtype);
  const Cond c = Condition(op, fldname, dtype, fldvalue, fldvalue1);
  return c.text.empty() ? "" : "(" + c.text + ")";
}

// The left operand is everything before the phrase (so a "." or another
// symbol in it stays), the right operand everything after it, trimmed.
std::string TGeneralFunctions::ConvertToExprSet(std::string exprstr) {
  // The first phrase in table order that occurs anywhere in the text decides the whole result; a
  // later phrase is never tried.
  for (const Phrase& ph : kPhrases) {
    const std::string phrase = ph.text;
    const std::size_t p = exprstr.find(phrase);
    if (p == std::string::npos) continue;
    // The left part is not trimmed. "qty Equal to 5" yields "qty -iif (qty  = {5} , {T} , {F})",
    // keeping the blank before the minus and doubling the one before =.
    const std::string A = exprstr.substr(0, p);
    // Any repeat of the same phrase in the right part is replaced by that phrase's symbol before
    // trimming.
    std::string R = Trim(ReplaceEvery(exprstr.substr(p + phrase.size()), phrase, ph.symbol));
    // Contains starts its result at the minus, with no left operand in front of it.
    if (phrase == "Contains") return "-iif ({" + R + "} $ " + A + " , " + kTrue + " , " + kFalse + ")";
    // The empty-value test is given an empty data type.
    if (phrase == "Is Empty") return A + "-" + IsEmptyExpr(A, "");
    // A right part starting with ":" is a parameter and stays bare; any other value becomes braced
    // text whatever its type.
    const bool param = !R.empty() && R[0] == ':';
    if (param) R.erase(0, 1);
    auto written = [param](const std::string& v) { return param ? v : "{" + v + "}"; };
    // The bounds split at the first comma; with no comma both bounds are empty. The upper bound's
    // colon is dropped only when the lower bound was a parameter.
    if (phrase == "Between") {
      const std::size_t comma = R.find(',');
      std::string lo, hi;
      if (comma != std::string::npos) {
        lo = R.substr(0, comma);
        hi = R.substr(comma + 1);
        if (param && !hi.empty() && hi[0] == ':') hi.erase(0, 1);
      }
      const std::string L = written(lo), H = written(hi);
      return A + "-iif ((" + A + " > " + L + ") | (" + A + " = " + L + ") & (" + A + " < " + H + ") | (" + A +
             " = " + H + "), " + kTrue + " , " + kFalse + ")";
    }
    const std::string W = written(R), sym = ph.symbol;
    if (sym == "<=") return A + "-" + Iif("(" + A + " < " + W + ") | (" + A + " = " + W + ")");
    if (sym == ">=") return A + "-" + Iif("(" + A + " > " + W + ") | (" + A + " = " + W + ")");
    // Symbols other than <= and >= give a single comparison with a trailing blank before the
    // comma.
    return A + "-" + Iif(A + " " + sym + " " + W + " ");
  }
  // Text containing none of the phrases gives an empty result.
  return "";
}

// An unclosed placeholder (no "}" after it) is left as it stands.
std::string TGeneralFunctions::RemoveDynamicFilterCBraces(std::string Input) {
  for (;;) {
    // The search runs on a lower-cased copy, so "{DynamicFilter x}" is found too. Each pass
    // removes from the brace through the first following "}", so "a{dynamicfilter x}b" becomes
    // "ab".
    const std::size_t at = LowerCase(Input).find("{dynamicfilter");
    if (at == std::string::npos) break;
    const std::size_t close = Input.find('}', at);
    if (close == std::string::npos) break;
    Input.erase(at, close - at + 1);
  }
  return Input;
}

namespace {

void AddOnce(std::unique_ptr<TStringList>& list, const std::string& line) {
  // The list is created on the first line added. Only exact duplicate lines are skipped, so the
  // same name with a different value is added again.
  if (!list) list = std::make_unique<TStringList>();
  if (list->IndexOf(line) < 0) list->Add(line);
}

}  // namespace

// Nothing is collected for the mobile web service flag or a null dataset.
void TGeneralFunctions::GetUsedGlobalVarsInSqlParams(TClientDataSet* SqlCds) {
  if (MobileWSFlag || !SqlCds) return;
  TParams& params = SqlCds->Params();
  for (int i = 0; i < params.Count(); ++i) {
    const std::string name = params[i].Name;
    int at = -1;
    // Each parameter name is tried as written, then lower-cased, then upper-cased. The stored line
    // keeps the parameter's own spelling, with the value from the first spelling that matched.
    if (AppVars)
      for (const std::string& n : {name, LowerCase(name), UpperCase(name)})
        if ((at = AppVars->IndexOfName(n)) >= 0) break;
    // "username" falls back to the user's own name only when it is not an application variable.
    if (at >= 0) AddOnce(GlobalVarsInSqlParams, name + "=" + AppVars->ValueFromIndex(at));
    else if (LowerCase(name) == "username") AddOnce(GlobalVarsInSqlParams, "username=" + username);
  }
}

void TGeneralFunctions::GetUsedGlobalVarsInExpr(std::string fld_expr) {
  if (MobileWSFlag) return;
  const std::string expr = LowerCase(fld_expr);
  if (AppVars)
    for (int i = 0; i < AppVars->Count(); ++i) {
      const std::string name = AppVars->Names(i);
      if (!name.empty() && expr.find(LowerCase(name)) != std::string::npos)
        AddOnce(GlobalVarsInSqlParams, name + "=" + AppVars->ValueFromIndex(i));
    }
  // This is checked regardless of the loop, so an application variable named username can add a
  // second username line with a different value.
  if (expr.find("username") != std::string::npos) AddOnce(GlobalVarsInSqlParams, "username=" + username);
}

// ---- partly typed dates ----

bool TGeneralFunctions::IsValidDateText(std::string text) {
  TDateTime dt;
  // Whether the text parses is decided by the current date settings.
  return TryStrToDate(text, dt);
}

std::string TGeneralFunctions::FillDateParts(std::string datetext, std::string separator) {
  // A trailing separator is appended so that the last part is closed by the loop below.
  if (!datetext.empty() && !datetext.ends_with(separator)) datetext += separator;
  std::string out, part;
  bool first = true;
  auto close = [&] {
    // An empty part, such as the one between two adjacent separators, becomes DayLen X letters.
    // With DayLen 2, "5//" gives "05/XX".
    if (part.empty()) part = "X";
    const auto len = static_cast<std::int32_t>(part.size());
    // A short part is zero-padded to DayLen, so "5" becomes "05". A part longer than a day but
    // shorter than a year is padded to YearLen, so with lengths 2, 2 and 4, "123" becomes "0123";
    // "24" stays "24".
    if (len < DayLen) part.insert(0, static_cast<std::size_t>(DayLen - len), part == "X" ? 'X' : '0');
    else if (len > DayLen && len < DayLen + MonLen && len < YearLen)
      part.insert(0, static_cast<std::size_t>(YearLen - len), '0');
    out += (first ? "" : separator) + part;
    first = false;
    part.clear();
  };
  // The text is decoded so that each character is looked at once; blanks are skipped, and any
  // non-digit closes the current part.
  const std::u32string chars = Utf8Decode(datetext);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U' ') continue;
    // The last character is never added to a part, only closes it; this is why the separator is
    // appended at the top.
    if (c >= U'0' && c <= U'9' && i + 1 < chars.size()) part += static_cast<char>(c);
    else close();
  }
  return out;
}

namespace {

// Part k (from 0) of s between separators; "" when missing.
std::string NthPart(const std::string& s, const std::string& sep, int k) {
  std::size_t from = 0;
  for (int i = 0; i < k; ++i) {
    from = s.find(sep, from);
    if (from == std::string::npos) return "";
    from += sep.size();
  }
  // For example, "dd/mm/yyyy" with "/" and k 2 gives "yyyy"; a k beyond the last separator gives
  // "".
  return s.substr(from, s.find(sep, from) - from);
}

// A part of decimal digits as a number; today's value for anything else.
int PartOr(const std::string& s, int today) {
  int v = 0;
  bool digits = !s.empty();
  for (const char c : s) digits = digits && c >= '0' && c <= '9';
  // "XX", an empty part, or digits too large for int all fall back to today's value.
  return digits && TryStrToInt(s, v) ? v : today;
}

}  // namespace

TDateTime TGeneralFunctions::GetAutoFilledDate(const std::string ADate) {
  if (IsValidDateText(ADate)) return StrToDate(ADate);
  // The three lengths must be set before FillDateParts, which reads them. Part 0 is always used as
  // the day, part 1 as the month and part 2 as the year.
  const std::string sep(1, ShortDateFormat.DateSeparator);
  const std::string fmt = LowerCase(ShortDateFormat.ShortDateFormat);
  DayLen = static_cast<std::int32_t>(NthPart(fmt, sep, 0).size());
  MonLen = static_cast<std::int32_t>(NthPart(fmt, sep, 1).size());
  YearLen = static_cast<std::int32_t>(NthPart(fmt, sep, 2).size());
  const std::string filled = FillDateParts(ADate, sep);

  int tyear = 0, tmonth = 0, tday = 0;
  DecodeDate(Date(), tyear, tmonth, tday);
  std::string yearPart = NthPart(filled, sep, 2);
  // A two-digit year under a four-letter year format takes the first two digits of today's year,
  // so "24" is completed in today's century.
  if (yearPart.size() == 2 && YearLen == 4) yearPart = IntToStr(tyear).substr(0, 2) + yearPart;
  int day = PartOr(NthPart(filled, sep, 0), tday);
  int month = PartOr(NthPart(filled, sep, 1), tmonth);
  const int year = PartOr(yearPart, tyear);
  // A month above 12 becomes today's month.
  if (month > 12) month = tmonth;
  // A day past the end of its month is that month's last day.
  if (month >= 1 && month <= 12 && year >= 1 && year <= 9999) day = std::min(day, DaysInAMonth(year, month));
  return EncodeDate(year, month, day);
}

std::string TGeneralFunctions::RemoveSeparator(std::string S) { return RemoveCommas(S); }

std::string TGeneralFunctions::InsertSeparator(std::string S) { return InsertCommas(S); }
