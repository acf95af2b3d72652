// Name, keyword and code lists of TGeneralFunctions: system variables,
// default field names, reserved words, identifier checks, version numbers,
// workflow words and the pick-list search modes.
#include <string>

#include "SysUtils.h"
#include "uGeneralFunctions.h"

namespace {

// Every name followed by ";", the first also preceded by one.
const std::string kSysVars =
    ";username;recordid;finyrst;finyred;afinyrst;afinyred;usergroup;usergroupno;activerow;_maincurr;rolename;"
    "responsibilities;siteno;wf_applevel;wf_status;wf_maxlevel;zlm_language;zlm_timezone;zlm_service;";
// Same layout as the system variable list, so a whole name can be looked up between two
// semicolons.
const std::string kDefaultFldNames =
    ";cancel;sourceid;mapname;username;modifiedon;createdby;createdon;wkid;app_level;app_desc;app_slevel;"
    "cancelremarks;wfroles;";

// Reserved words of Oracle SQL, further SQL words (some repeated; "ORDER BY"
// loads as two words) and the names of the expression language.
const char* const kKeywords =
    "ADD,ALTER,AND,ANY,AS,ASC,AUDIT,BETWEEN,BY,CHAR,CHECK,CLUSTER,COLUMN,COMMENT,COMPRESS,CONNECT,CREATE,"
    "CURRENT,DATE,DECIMAL,DEFAULT,DELETE,DESC,DISTINCT,DROP,ELSE,EXCLUSIVE,EXISTS,FILE,FLOAT,FOR,FROM,GRANT,"
    "GROUP,HAVING,IDENTIFIED,IMMEDIATE,IN,INCREMENT,INDEX,INITIAL,INSERT,INTEGER,INTERSECT,INTO,IS,LEVEL,LIKE,"
    "LOCK,LONG,MAXEXTENTS,MINUS,MODE,MODIFY,NOAUDIT,NOCOMPRESS,NOT,NOWAIT,NULL,NUMBER,OF,OFFLINE,OPTION,OR,"
    "ORDER,PCTFREE,PRIOR,PRIVILEGES,PUBLIC,RAW,RENAME,RESOURCE,REVOKE,ROW,ROWID,ROWLABEL,ROWNUM,ROWS,SELECT,"
    "SESSION,SET,SHARE,SIZE,SMALLINT,START,SUCCESSFUL,SYNONYM,SYSDATE,TABLE,THEN,TO,TRIGGER,UID,UNION,UNIQUE,"
    "USER,VALIDATE,VALUES,VARCHAR,VARCHAR2,VIEW,WHENEVER,WHERE,WITH,"
    "SIZE,SELECT,DROP,AS,IN,ADD,UPDATE,ALTER,FIELD,COLUMN,ORDER,VIEW,TABLE,TAB,FROM,DATABASE,VALUES,ORDER BY,"
    "DEFAULT,VALUE,JOINT,PASSWORD,GROUP,NO,NOT,TO,"
    "FieldChanged,GetRCell,Upper,Lower,DTOC,CTOD,RND,ROUND,STUFF,IIF,AmtWord,Val,STR,SUBSTR,Convert,RevConvert,"
    "Encode,Decode,HashChar,MandY,DaysElapsed,TimeElapsed,AddToTime,AddToDate,AddToMonth,IsEmptyValue,"
    "LastDayOfMonth,ValidEncodeDate,Eval,IsEmpty,Abs,MakeDate,Date,FormatDateTime,Time,DayofDate,MonthofDate,"
    "YearofDate,Gen_id,Total,Sum,GetMax,GetValue,GetId,GetRow,GetRowCount,GetCostRate,GetAdjustedAmount,SumTill,"
    "GetCell,GETINTEGER,Power,CreatedBy,CreatedOn,ZlmCeil,ZlmFloor,Days360,data";

// A text holding ";" is never a name (it would match across two names).
bool InNameList(const std::string& list, const std::string& S) {
  // Names are stored lower-case, so "UserName" finds ";username;". An empty text looks for ";;",
  // which never occurs, and gives false.
  if (S.find(';') != std::string::npos) return false;
  return list.find(";" + LowerCase(S) + ";") != std::string::npos;
}

struct WorkflowState {
  std::int32_t number;
  const char* word;
};
// Numbers 6 to 8 have no word here, and GetWFString returns "" for them.
constexpr WorkflowState kWorkflow[] = {{0, "Created"}, {1, "Approved"}, {2, "Review"},  {3, "Return"},
                                       {4, "Approve"}, {5, "Rejected"}, {9, "Orphan"}};

}  // namespace

bool TGeneralFunctions::IsSysVar(std::string S) { return InNameList(kSysVars, S); }

bool TGeneralFunctions::IsDefaultFldName(std::string S) { return InNameList(kDefaultFldNames, S); }

// With no application variables loaded, every name counts as one.
bool TGeneralFunctions::IsAppVar(std::string S) { return !AppVars || AppVars->IndexOfName(S) >= 0; }

bool TGeneralFunctions::IsKeyword(std::string fname) {
  // The list is built on first use and kept for later calls. Words and lookups are both
  // upper-cased, so letter case never matters, and repeated words are harmless for IndexOf.
  if (!srlKeyWords) {
    auto list = std::make_unique<TStringList>();
    list->SetCaseSensitive(false);
    list->Delimiter = ',';
    list->SetDelimitedText(UpperCase(kKeywords));
    srlKeyWords = std::move(list);
  }
  return srlKeyWords->IndexOf(UpperCase(fname)) >= 0;
}

std::string TGeneralFunctions::isValidName(std::string nm) {
  // Dots count as letters for the checks below, so "a.b" is judged as "anb".
  nm = FindAndReplace(nm, ".", "n");
  // The checks run in order, and the first failing message is returned; "" means the name is
  // valid.
  if (nm.find(' ') != std::string::npos) return "Space not allowed.";
  if (!IsAlphaNumeric(nm)) return "Special characters not allowed.";
  if (nm.empty()) return "Empty name not allowed.";
  if (nm[0] >= '0' && nm[0] <= '9') return "Should not begin with number.";
  return "";
}

std::string TGeneralFunctions::isValidName(std::string nm, std::int32_t allowed) {
  const std::string msg = isValidName(nm);
  if (!msg.empty()) return msg;
  // Length is counted in characters of the name as given, with its dots included.
  if (Utf8Length(nm) > allowed) return "Should not allow more than " + IntToStr(allowed) + " characters";
  return "";
}

// Four parts of at least two digits each (missing parts "00"), joined and
// read as one number: 9.3.1.12 is 9030112. Only digits make a number.
double TGeneralFunctions::GetNumericVerNo(std::string verno) {
  std::string joined;
  // A part already two or more digits long stays as it is. "10.2" gives "10", "02", "00" and "00",
  // so the result is 10020000.
  for (std::int32_t k = 1; k <= 4; ++k) joined += LeftPad(GetNthString(verno, k, '.'), 2, '0');
  for (const char c : joined)
    if (c < '0' || c > '9') throw EConvertError("'" + joined + "' is not a valid floating point value");
  return StrToFloat(joined);
}

std::string TGeneralFunctions::GetWFString(std::int32_t stint) {
  for (const WorkflowState& w : kWorkflow)
    if (w.number == stint) return w.word;
  return "";
}

std::int32_t TGeneralFunctions::GetWFInt(std::string stat) {
  stat = LowerCase(stat);
  // "reject" is an alias of "Rejected". "approve" maps to 4 and "approved" to 1.
  if (stat == "reject") return 5;
  for (const WorkflowState& w : kWorkflow)
    if (stat == LowerCase(w.word)) return w.number;
  // An unknown word gives -2.
  return -2;
}

std::string TGeneralFunctions::GetPickListModeValue(TPickListMode plMode) {
  switch (plMode) {
    case plmStartwith: return "s";
    case plmEndsWith: return "e";
    // Any mode other than starts-with and ends-with, plmNone included, is written as contains.
    default: return "c";
  }
}

TPickListMode TGeneralFunctions::GetPickListMode(std::string smode) {
  smode = LowerCase(smode);
  if (smode == "s") return plmStartwith;
  if (smode == "e") return plmEndsWith;
  // Any code other than "s" or "e", including "", means anywhere.
  return plmAnywhere;
}

std::string TGeneralFunctions::GetPickListModeItem(std::string smode) {
  smode = LowerCase(smode);
  if (smode == "s") return "Starts with";
  if (smode == "e") return "Ends with";
  return "Contains";
}

std::string TGeneralFunctions::GetSearchValue(TPickListMode plmode, std::string SrchVal) {
  // An unset mode falls back to the form's mode and then to the general one; if both are unset,
  // the value is matched anywhere.
  if (plmode == plmNone) plmode = FormLevelPickListMode;
  if (plmode == plmNone) plmode = PickListMode;
  // The % wildcards make a LIKE pattern: "abc" becomes "abc%" for starts-with, "%abc" for
  // ends-with and "%abc%" otherwise.
  if (plmode == plmStartwith) return SrchVal + "%";
  if (plmode == plmEndsWith) return "%" + SrchVal;
  return "%" + SrchVal + "%";
}
