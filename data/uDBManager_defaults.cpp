// The application's settings after a connect: the "app" document of the table
// "zlprops", spread over the settings object.
#include "DateUtils.h"
#include "SqlParse.h"
#include "SysUtils.h"
#include "uDBManager.h"
#include "uXDS.h"

namespace {

// The text content of the child element name of parent; a missing child is
// added empty first.
std::string EnvText(XmlNode& parent, const std::string& name) {
  XmlNode n = parent.findChild(name);
  if (!n) n = parent.addChild(name);
  return n.textContent();
}

// The text content of the child element name, or "" when there is none.
std::string ChildText(const XmlNode& parent, const std::string& name) {
  const XmlNode n = parent.findChild(name);
  return n ? n.textContent() : std::string();
}

bool IsT(const std::string& s) { return LowerCase(s) == "t"; }

// An integer setting: a missing or empty text leaves the field.
void SetIntIfGiven(const XmlNode& parent, const std::string& name, std::int32_t& field) {
  const std::string s = ChildText(parent, name);
  if (!s.empty()) field = StrToInt(s);
}

// A number, 0 for empty text.
double NumberOrZero(const std::string& s) { return s.empty() ? 0 : StrToFloat(s); }

void Trace(TGeneralFunctions& gf, const std::string& s) {
  if (gf.DoDebug && gf.DoDebug->Msg) gf.DoDebug->Msg(s);
}

// One date of the financial year: empty text gives the server's time; else
// "dd/mm/yyyy" with any separators, read as day and month, or as month and
// day when that is no date; a text that is neither leaves the field.
void SetFinancialYearDate(TGeneralFunctions& gf, TDateTime serverTime, const std::string& text,
                          const char* tracePrefix, TDateTime& field) {
  if (text.empty()) {
    field = serverTime;
    return;
  }
  const int p1 = StrToInt(Copy(text, 1, 2));
  const int p2 = StrToInt(Copy(text, 4, 2));
  const int y = StrToInt(Copy(text, 7, 4));
  Trace(gf, tracePrefix + text);
  Trace(gf, "ft : " + gf.ShortDateFormat.ShortDateFormat);
  // The date is made from its parts: no detour through a formatted text that
  // another format would read differently.
  TDateTime d = 0;
  if (TryEncodeDate(y, p2, p1, d) || TryEncodeDate(y, p1, p2, d)) field = d;
}

// The settings under "props" (missing elements of "envvar" are added empty).
void ApplyProps(TGeneralFunctions& gf, TConnection& c, TDateTime serverTime, XmlNode props) {
  const XmlNode ro = props.findChild("readonlyprops");
  if (ro) {
    gf.ReadOnly_FontColor = ro.attribute("readonly_fontcolor");
    gf.ReadOnly_BgColor = ro.attribute("readonly_bgcolor");
  } else {
    gf.ReadOnly_FontColor = "clBlack";
    gf.ReadOnly_BgColor = "clWindow";
  }
  if (Trim(gf.ReadOnly_FontColor).empty()) gf.ReadOnly_FontColor = "clBlack";
  if (Trim(gf.ReadOnly_BgColor).empty()) gf.ReadOnly_BgColor = "clWindow";
  const XmlNode chg = props.findChild("showchngpwd");
  gf.ShowChangePwd = !(chg && chg.textContent() == "F");

  XmlNode env = props.findChild("envvar");
  if (!env) env = props.addChild("envvar");
  const std::string siteno = EnvText(env, "siteno");
  c.SiteNo = siteno.empty() ? 1 : StrToInt(siteno);
  gf._MainCurr = EnvText(env, "currency");
  gf._Millions = EnvText(env, "millions");
  gf.Millions = IsT(gf._Millions);
  gf.PostAutoGen = IsT(EnvText(env, "postauto"));
  gf.ShortDateFormat.DecimalSeparator = '.';
  SetFinancialYearDate(gf, serverTime, EnvText(env, "finyrst"), "fs : ", gf.finyrst);
  SetFinancialYearDate(gf, serverTime, EnvText(env, "finyred"), "fe : ", gf.finyred);
  gf.SiteNo = c.SiteNo;
  gf.SetConnectVariables();
  gf.OraErrFrom = NumberOrZero(EnvText(env, "oraerrfrom"));
  gf.OraErrTo = NumberOrZero(EnvText(env, "oraerrto"));
  if (EnvText(env, "cursep") == ".") gf.CurrencySeparator = ".";
  gf.ZlmGetLocaleInfo();

  const XmlNode pw = props.findChild("pwdsetting");
  if (pw) {
    SetIntIfGiven(pw, "maxlogintry", gf.pwdmaxlogintry);
    SetIntIfGiven(pw, "pwdexpdays", gf.pwdexpdays);
    SetIntIfGiven(pw, "pwdalertdays", gf.pwdalterdays);
    SetIntIfGiven(pw, "pwdminchars", gf.pwdminchars);
    SetIntIfGiven(pw, "pwdprevnos", gf.pwdprevnos);
    if (IsT(ChildText(pw, "ispwdalphanum"))) gf.pwdalphanum = true;
    if (IsT(ChildText(pw, "pwdaes"))) gf.pwd_AES = true;
  }
  gf.GlobalSerialNo = 1;
}

}  // namespace

void TDBManager::SetDefaults() {
  if (gf->dbmflag == "zlmman") return;
  // Closed and freed on every way out.
  struct Control {
    TDBManager& m;
    TXDS* ds;
    ~Control() { m.FreeDataSet(ds, "control"); }
  } control{*this, new TXDS("control", nullptr, Connection, gf)};
  TXDS& ds = *control.ds;

  const std::string cond = gf->SQLLower + "(name)=" + QuotedStr(LowerCase("app"));
  if (Connection->DbType == "postgre" && !LoginUser.empty()) {
    ds.SetSqlText("SET SEARCH_PATH TO " + SqlIdentifier(LoginUser) + ",public");
    ds.execsql();
  }
  {
    TStringStream stm;
    ReadMemo("props", "zlprops", cond, stm);
    const std::string text = stm.DataString();
    gf->AppXML = XmlDocument::parse(text.empty() ? "<root/>" : Trim(text),
                                    "The column props of the row \"app\" in the table zlprops");
  }
  const XmlNode root = gf->AppXML.documentElement();
  if (root.hasChildNodes()) {
    gf->GlobalProps = root.firstChild().cloneNode();
    const XmlNode mail = gf->GlobalProps.findChild("mail");
    if (mail) gf->mailprops = mail.cloneNode();
  }
  if (Connection->DbType == "ms sql" && root.hasAttribute("unicode"))
    gf->MsSql_Unicode_Char = LowerCase(root.attribute("unicode")) == "yes" ? "N" : "";

  const XmlNode props = root.findChild("props");
  if (!props) return;
  ApplyProps(*gf, *Connection, ServerDateTime, props);

  // Whether the constraint-message table is there. The name is written as the
  // table is named: MySQL and MariaDB on Linux compare table names by case.
  ds.close();
  ds.SetSqlText("SELECT Constraint_Name FROM zlconstraints where 1=2");
  try {
    ds.open();
    gf->ZlConstraintExist = true;
  } catch (const Exception& e) {
    LogLine("SetDefaults", e.Message);
    gf->ZlConstraintExist = false;
  }
}
