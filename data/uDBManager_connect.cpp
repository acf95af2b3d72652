// The connect routines per database kind, their before-connect handlers, the
// login-password rule with stored password files, and the server facts read
// after a MySQL or MariaDB connect.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "ClientDataSet.h"
#include "DbConnection.h"
#include "OdbcDriver.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uDBManager.h"
#include "uXDS.h"

namespace {

// Message thrown for every failed MariaDB connect; the driver's own reason goes only to the log
// (see MySqlFamilyConnect).
const char* const kMariaDbFailed =
    "Not able to connect specified MariaDB. Please check the connection properties and try again...";

// Counts milliseconds from its own construction on the steady clock, so a change of the wall clock
// during a connect cannot skew the figure; it is built just before an Open and read just after.
class Stopwatch {
public:
  int32_t Ms() const {
    // The count is narrowed to int32_t, which holds up to about 24.8 days of milliseconds.
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }

private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// With no backslash, find gives npos and substr keeps the whole text: "u1\sales" gives "u1", and
// "u1" stays "u1".
std::string BeforeBackslash(const std::string& s) { return s.substr(0, s.find('\\')); }

// Code points of a UTF-8 text; a stray byte stands for itself.
std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Length from the lead byte: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; any other lead (a continuation byte, or 0xF8 and up) counts as one stray byte.
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // For len 2 the mask is 0x7F >> 2 = 0x1F, which keeps the five payload bits; a single byte is
    // kept whole, so a stray byte of 0x80 or more becomes its own value.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    int k = 1;
    // Stops early at the end of the text or at a byte that is not of the form 10xxxxxx.
    for (; k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // A cut-off sequence is not decoded: only the lead byte is emitted and scanning resumes at the
    // next byte, so "\xC3A" gives 0xC3 and then 'A'.
    if (k < len) {
      cp = b;
      k = 1;
    }
    out.push_back(cp);
    i += k;
  }
  return out;
}

// The number of a group of exactly four decimal digits. The group is part of
// a secret: the message never quotes it.
int DigitGroup(const std::string& g) {
  // An empty or three-digit group fails as well; signs and blanks are refused before stoi, so stoi
  // only ever sees four digits and yields 0 to 9999.
  bool digits = g.size() == 4;
  for (char c : g) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw EConvertError("The stored password text holds a group that is not four digits");
  return std::stoi(g);
}

// ---- ADO connection strings ----

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// An ADO value that would break the string ("a;b", leading quote, blanks at
// an end) goes in double quotes with inner ones doubled; others stay as given.
std::string AdoValue(const std::string& v) {
  // "abc" and "" stay as they are; "a;b", " x" (blank at an end) and a value opening with either
  // quote get quoted.
  if (v.find(';') == std::string::npos && (v.empty() || (v[0] != '"' && v[0] != '\'')) && Trim(v) == v) return v;
  return AnsiQuotedStr(v, '"');
}

// key=value pairs split at ";", values optionally in '...' or "..." (ADO) or
// {...} (ODBC), with the closing character doubled inside.
KeyValues SplitPairs(const std::string& s, bool odbc) {
  KeyValues out;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    size_t semi = s.find(';', i);
    // A segment with no "=" before its ";" is skipped whole, e.g. "junk;a=1" keeps only a=1.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      i = semi == std::string::npos ? s.size() : semi + 1;
      continue;
    }
    std::string key = Trim(s.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    std::string value;
    const char open = j < s.size() ? s[j] : '\0';
    // In ADO a value may open with either quote and must close with the same one; in ODBC only "{"
    // opens, closed by "}". Any other first character makes the value unquoted.
    const char close = odbc ? (open == '{' ? '}' : '\0') : (open == '"' || open == '\'' ? open : '\0');
    if (close) {
      ++j;
      while (j < s.size()) {
        if (s[j] == close) {
          // A doubled closing character stands for one literal character: 'it''s' gives it's. An
          // unterminated quote takes the rest of the text.
          if (j + 1 < s.size() && s[j + 1] == close) {
            value += close;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value += s[j++];
      }
      // Text between the closing quote and the next ";" is dropped: "a='x' y;b=1" keeps a=x.
      size_t next = s.find(';', j);
      i = next == std::string::npos ? s.size() : next + 1;
    } else {
      size_t next = s.find(';', j);
      // An unquoted value is trimmed at both ends and always ends at the next ";".
      value = Trim(s.substr(j, next == std::string::npos ? std::string::npos : next - j));
      i = next == std::string::npos ? s.size() : next + 1;
    }
    // A key that trims to empty is dropped, so "=x;" adds nothing.
    if (!key.empty()) out.emplace_back(key, value);
  }
  return out;
}

}  // namespace

// Three shapes: Windows auth on "Above 2012" puts a DSN named by Server inside Extended
// Properties; other Windows auth uses SSPI against master; a login passes User ID and pwd, with
// catalog master when dbmflag is "zlmman", otherwise a catalog named like the user.
std::string MsSqlAdoConnectionString(const std::string& Provider, const std::string& MsDBverno, bool MsWinAuth,
                                     const std::string& dbmflag, const std::string& User,
                                     const std::string& Password, const std::string& Server,
                                     const std::string& ComputerName) {
  const std::string head = "Provider=" + Provider + ";Persist Security Info=False;";
  if (MsWinAuth) {
    if (MsDBverno == "Above 2012")
      return head + "Extended Properties=\"DSN=" + Server + ";Trusted_Connection=Yes;APP=Quillorand;WSID=" +
             ComputerName + ";DATABASE=master;\"";
    // The blank after ";" is harmless: SplitPairs trims keys.
    return head + "Initial Catalog=master;Data Source=" + AdoValue(Server) + "; Integrated Security=SSPI;";
  }
  const std::string login = head + "User ID=" + AdoValue(User) + ";pwd=" + AdoValue(Password);
  if (dbmflag == "zlmman") return login + ";Initial Catalog=master;Data Source=" + AdoValue(Server);
  // Example: User "u1" on server "db1" gives "...User ID=u1;pwd=...;Initial Catalog=u1;Data
  // Source=db1".
  return login + ";Initial Catalog=" + AdoValue(User) + ";Data Source=" + AdoValue(Server);
}

// Pairs are mapped one by one in input order and unknown keys pass through unchanged. An "msdasql"
// provider goes through a data source (Data Source becomes DSN); any other provider, an empty one
// included, gets DRIVER=FreeTDS.
std::string AdoToOdbcConnectionString(const std::string& Ado) {
  const KeyValues ado = SplitPairs(Ado, false);
  std::string provider;
  // A repeated Provider key lets the last one win; with none, provider stays empty and no
  // TDS_Version is added.
  for (const auto& [k, v] : ado)
    if (SameText(k, "Provider")) provider = LowerCase(v);
  // The ODBC provider names a data source; the native clients go to FreeTDS.
  const bool viaDsn = provider.rfind("msdasql", 0) == 0;
  KeyValues odbc;
  if (!viaDsn) {
    odbc.emplace_back("DRIVER", "FreeTDS");
    // "sqlncli11" must be tested before the shorter prefix "sqlncli", which it also matches.
    if (provider.rfind("sqlncli11", 0) == 0) odbc.emplace_back("TDS_Version", "7.4");
    else if (provider.rfind("sqlncli", 0) == 0) odbc.emplace_back("TDS_Version", "7.3");
  }
  for (const auto& [k, v] : ado) {
    if (SameText(k, "Provider") || SameText(k, "Persist Security Info")) continue;
    if (SameText(k, "Extended Properties")) {
      // The inner pairs of Extended Properties are spliced in flat, e.g. DSN=x and
      // Trusted_Connection=Yes become pairs of their own.
      for (const auto& kv : SplitPairs(v, true)) odbc.push_back(kv);
    } else if (SameText(k, "Data Source")) {
      // SQL Server writes a port as "host,port"; FreeTDS wants it apart.
      const size_t comma = v.find(',');
      if (viaDsn) {
        odbc.emplace_back("DSN", v);
      } else if (comma != std::string::npos) {
        // Example: "db1, 1433" gives SERVER=db1 and Port=1433.
        odbc.emplace_back("SERVER", Trim(v.substr(0, comma)));
        odbc.emplace_back("Port", Trim(v.substr(comma + 1)));
      } else {
        odbc.emplace_back("SERVER", v);
      }
    } else if (SameText(k, "Initial Catalog")) {
      odbc.emplace_back("DATABASE", v);
    } else if (SameText(k, "User ID")) {
      odbc.emplace_back("UID", v);
    } else if (SameText(k, "pwd") || SameText(k, "Password")) {
      odbc.emplace_back("PWD", v);
    } else if (SameText(k, "Integrated Security")) {
      if (SameText(v, "SSPI") || SameText(v, "true") || SameText(v, "yes"))
        odbc.emplace_back("Trusted_Connection", "Yes");
    } else {
      odbc.emplace_back(k, v);
    }
  }
  std::string out;
  // Pairs are joined with ";" and no trailing one; each value goes through db::odbcQuoteValue
  // first.
  for (const auto& [k, v] : odbc) out += (out.empty() ? "" : ";") + k + "=" + db::odbcQuoteValue(v);
  return out;
}

// The driver text is first reduced by db::odbcMessageText. Under Windows auth, a text whose first
// 21 characters read "login failed for user" in any case is replaced by the privilege hint.
// Otherwise, a text containing "provider" gets a note naming the client for the version.
std::string MsSqlConnectErrorText(const std::string& Message, bool MsWinAuth, const std::string& MsDBverno) {
  std::string t = db::odbcMessageText(Message);
  if (MsWinAuth) {
    if (LowerCase(Trim(Utf8Copy(t, 1, 21))) == "login failed for user")
      t = "Current windows user does not have admin privilege. Alternately you may try with DB login credentials, "
          "if you have. Otherwise please contact your administrator.";
  } else if (LowerCase(t).find("provider") != std::string::npos) {
    if (MsDBverno == "2008") t += " - SQL Server Native Client 10.0 needs to be installed in this system";
    else if (MsDBverno == "2012") t += " - SQL Server Native Client 11.0 needs to be installed in this system";
    else t += " - ODBC Driver for SQL Server needs to bo installed in this system";
  }
  return t;
}

// Code "22" maps regardless of message; the other cases need an exact message match. Anything
// unmatched returns the message unchanged.
std::string OracleConnectErrorText(const std::string& Code, const std::string& Message) {
  if (Code == "-1" && Message == "DBX Error:  Error Code:  -1") return "OCI.dll not compatible with your oracle client";
  if (Code == "22") return "OCI.dll library may be missing from the system path";
  if (Code == "-1" && Message == "ORA-12154: TNS:could not resolve the connect identifier specified")
    return "Invalid Host String";
  if (Code == "-1" && Message == "ORA-01017: invalid username/password; logon denied")
    return "Invalid username/password";
  return Message;
}

namespace {

// "1", or the part before the first "." and the next part (of the following
// at most 20 characters) up to the next ".".
std::string MariadbVersionText(const std::string& Text) {
  // "10.5.12" gives "10.5", "10.5" gives "10.5" (no second dot, so the whole rest is kept), and
  // "10" or "" gives "1".
  const size_t dot = Text.find('.');
  if (dot == std::string::npos) return "1";
  const std::string rest = Text.substr(dot + 1, 20);
  return Text.substr(0, dot) + "." + rest.substr(0, rest.find('.'));
}

}  // namespace

void ParseMariadbVersion(const std::string& Text, int& Major, int& Minor) {
  const std::string v = MariadbVersionText(Text);
  const size_t dot = v.find('.');
  // The text always holds a dot except for "1", which gives major 1 and minor 0.
  Major = StrToInt(v.substr(0, dot));
  Minor = dot == std::string::npos ? 0 : StrToInt(v.substr(dot + 1));
}

// ---- the login password ----

std::string TDBManager::Get_Password(std::string dtid, std::string mid) {
  // Each four-digit group of mid is one character code. Subtracting the code point of dtid at the
  // same position and keeping the low 16 bits gives the character: group 0100 with key '1' (49)
  // gives 51, '3'.
  if (mid.size() % 4 != 0) throw Exception("The stored password text is malformed");
  std::vector<int> codes;
  for (size_t i = 0; i < mid.size(); i += 4) codes.push_back(DigitGroup(mid.substr(i, 4)));
  std::vector<char32_t> key = CodePoints(dtid);
  // A key shorter than the groups is padded with '0' (48); key characters beyond the last group
  // are unused.
  if (key.size() < codes.size()) key.resize(codes.size(), U'0');
  std::string result;
  for (size_t j = 0; j < codes.size(); ++j)
    AppendUtf8(result, static_cast<char32_t>((codes[j] - static_cast<int>(key[j])) & 0xFFFF));
  return result;
}

namespace {

// n in the first four digits, then n groups of four digits, then the key
// characters and four ignored ones.
std::pair<std::string, std::string> SplitScrambled(const std::string& text) {
  // Lengths and positions count code points, 1-based. Example: n = 2 in a 20-character text puts
  // mid at 5..12 and a 4-character dtid at 13..16, and leaves 17..20 unused.
  const int len = Utf8Length(text);
  if (len < 8) throw Exception("The stored password text is too short");
  const int n = DigitGroup(Utf8Copy(text, 1, 4));
  // The check keeps the key length at zero or more for any n up to 9999.
  if (len < 8 + 4 * n) throw Exception("The stored password text is too short");
  std::string mid = Utf8Copy(text, 5, 4 * n);
  std::string dtid = Utf8Copy(text, 5 + 4 * n, len - 8 - 4 * n);
  return {std::move(dtid), std::move(mid)};
}

}  // namespace

// No stored password file is this large; a larger one is refused unread.
constexpr size_t kMaxStoredPasswordFile = 64 * 1024;

// Under "zlmman" PWord is returned as given. Outside a service, or for "postgre", a file <exe
// folder>/<user>.pwd wins, then a numeral PWord, then DefaultLoginPassword. In a service, the file
// of LoginUser (with ConnectRestDll) or PWord is decoded, and empty text gives the default.
std::string TDBManager::LoginPasswordFor(const std::string& UserPart) {
  // A text that does not decode is reported by where it came from, never by its content.
  auto decode = [this](const std::string& text, const std::string& source) {
    try {
      auto [dtid, mid] = SplitScrambled(text);
      return Get_Password(dtid, mid);
    } catch (const Exception& e) {
      // Only the source is appended, e.g. "... (file "u1.pwd")"; the stored text is never part of
      // the message.
      throw Exception(e.Message + " (" + source + ")");
    }
  };
  // The trim keeps a trailing newline of the file out of the digits.
  auto readFile = [](const std::string& file) { return Trim(ReadTextFile(file, kMaxStoredPasswordFile)); };
  auto fileSource = [](const std::string& file) { return "file \"" + file + "\""; };
  auto pwdSource = [this] { return "the \"pwd\" of the connection \"" + Connection->ConnectionName + "\""; };
  // A file name made from a user name must stay inside the folder.
  auto fileOf = [this](const std::string& user) {
    // Any slash, backslash or "..", as in "../x", throws before a path is built.
    if (user.find_first_of("/\\") != std::string::npos || user.find("..") != std::string::npos)
      throw Exception("The user name \"" + user + "\" cannot name a stored password file");
    return ExcludeTrailingPathDelimiter(gf->exepath) + "/" + user + ".pwd";
  };
  if (gf->dbmflag == "zlmman") return Connection->PWord;
  if (!gf->IsService || Connection->DbType == "postgre") {
    std::string password = DefaultLoginPassword;
    const std::string file = fileOf(UserPart);
    std::string text, source;
    if (FileExists(file)) {
      // An existing file overrides the default even when its text is empty, which then yields an
      // empty password.
      password.clear();
      text = readFile(file);
      source = fileSource(file);
    } else if (!Connection->PWord.empty() && gf->Isnumeral(Connection->PWord)) {
      text = Connection->PWord;
      source = pwdSource();
    }
    if (!text.empty()) password = decode(text, source);
    return password;
  }
  // dbpwd keeps the raw stored text, not the decoded password.
  dbpwd.clear();
  std::string source = pwdSource();
  if (gf->ConnectRestDll) {
    const std::string file = fileOf(LoginUser);
    if (FileExists(file)) dbpwd = readFile(file);
    // The source names the file even when it is missing; dbpwd then stays empty and the default is
    // returned without decoding.
    source = fileSource(file);
  } else {
    dbpwd = Connection->PWord;
  }
  return dbpwd.empty() ? DefaultLoginPassword : decode(dbpwd, source);
}

// ---- shared steps ----

void TDBManager::CheckDbxLogin() {
  // LoginUser and LoginDatabase set here are read by the BeforeConnect handlers, so this must run
  // before Open.
  if (Connection->ProjectName.empty()) {
    ErrorStr = "Improper Project Name";
    throw Exception(ErrorStr);
  }
  if (Connection->DbName.empty()) {
    ErrorStr = "Improper Database Name";
    throw Exception(ErrorStr);
  }
  LoginUser = Connection->ProjectName;
  LoginDatabase = Connection->DbName;
}

TSQLConnection& TDBManager::RequireDbx() {
  // Throws with the connection's name and kind when no dbx object is attached.
  if (!Connection->dbx)
    throw Exception("The connection \"" + Connection->ConnectionName + "\" of kind \"" + Connection->DbType +
                    "\" needs the driver \"dbx\"");
  return *Connection->dbx;
}

namespace {

TADOConnection& RequireAdo(const TConnection& c) {
  if (!c.ado)
    throw Exception("The connection \"" + c.ConnectionName + "\" of kind \"" + c.DbType +
                    "\" needs the driver \"ado\"");
  return *c.ado;
}

std::string LibraryPath(const TGeneralFunctions& gf, const char* name) {
  // The trailing delimiter is removed so exactly one "/" joins folder and name.
  return ExcludeTrailingPathDelimiter(gf.exepath) + "/" + name;
}

// Missing driver or data source: the driver library could not be used.
std::string OracleErrorCode(const db::EDriverError& e) {
  // These ODBC states report a data source or driver that was not found or could not be loaded;
  // "22" makes OracleConnectErrorText name the missing library.
  if (e.SqlState == "IM002" || e.SqlState == "IM003" || e.SqlState == "IM004") return "22";
  return "-1";
}

}  // namespace

// ---- Oracle ----

void TDBManager::OracleConnect() {
  Trace("OracleConnect starts...");
  // Every Exception, including the one rethrown for a driver error, ends in the outer handler:
  // ErrorStr holds the message and nothing propagates to the caller.
  try {
    CheckDbxLogin();
    LoginPassword = LoginPasswordFor(LoginUser);
    Connection->DbPwd = LoginPassword;
    TSQLConnection& c = RequireDbx();
    c.SetName(Connection->ConnectionName);
    Trace("Dbx name = " + c.Name());
    c.ConnectionName = "oracle";
    Trace("ConnectionName  = " + c.ConnectionName);
    c.DriverName = "oracle";
    Trace("DriverName  = " + c.DriverName);
    c.GetDriverFunc = "getSQLDriverORACLE";
    Trace("GetDriverFunc  = " + c.GetDriverFunc);
    c.LibraryName = LibraryPath(*gf, "dbxora.dll");
    Trace("LibraryName  = " + c.LibraryName);
    c.VendorLib = LibraryPath(*gf, "OCI.dll");
    Trace("VendorLib  = " + c.VendorLib);
    c.LoginPrompt = false;
    // The handler fills the driver's Database, User_Name and Password from the Login fields just
    // before the connect.
    c.BeforeConnect = [this](TSQLConnection& s) { OracleBeforeConnect(s); };
    const Stopwatch watch;
    try {
      c.Open();
    } catch (const db::EDriverError& e) {
      Trace("Error in Oracle connection  : " + e.Message);
      LogLine("OracleConnect", e.Message);
      ErrorCode = OracleErrorCode(e);
      // The trim matters: OracleConnectErrorText compares whole messages exactly.
      ErrorStr = Trim(e.Message);
      throw Exception(OracleConnectErrorText(ErrorCode, ErrorStr));
    }
    // dbconnectiontime holds this connect only; dbtimetaken sums over all of them.
    gf->dbconnectiontime = watch.Ms();
    gf->dbtimetaken += gf->dbconnectiontime;
  } catch (const Exception& e) {
    ErrorStr = e.Message;
    LogLine("OracleConnect", ErrorStr);
    Trace("Error in OracleConnect. Error: " + ErrorStr);
  }
}

void TDBManager::OracleBeforeConnect(TSQLConnection& Sender) {
  Sender.Params.SetValue("Database", LoginDatabase);
  Trace("Database  = " + LoginDatabase);
  Sender.Params.SetValue("User_Name", LoginUser);
  Trace("User_Name  = " + LoginUser);
  Sender.Params.SetValue("Password", LoginPassword);
}

// ---- MySQL and MariaDB ----

void TDBManager::MySqlConnect() { MySqlFamilyConnect(false); }
void TDBManager::MariaDBConnect() { MySqlFamilyConnect(true); }

// The password comes from the user part before a backslash, and ConnectionName is cut the same
// way. CheckDbxLogin and LoginPasswordFor run outside the try, so their errors reach the caller as
// they are, even for MariaDB.
void TDBManager::MySqlFamilyConnect(bool mariadb) {
  CheckDbxLogin();
  LoginPassword = LoginPasswordFor(BeforeBackslash(Connection->ProjectName));
  Connection->ConnectionName = BeforeBackslash(Connection->ConnectionName);
  try {
    TSQLConnection& c = RequireDbx();
    c.SetName(Connection->ConnectionName);
    c.ConnectionName = "Devart MySQL";
    c.DriverName = "DevartMySQL";
    c.GetDriverFunc = "getSQLDriverMySQL";
    c.LibraryName = LibraryPath(*gf, "dbexpmda40.dll");
    c.VendorLib = LibraryPath(*gf, "libmysql.dll");
    c.LoginPrompt = false;
    if (mariadb) c.BeforeConnect = [this](TSQLConnection& s) { MariaDBBeforeConnect(s); };
    else c.BeforeConnect = [this](TSQLConnection& s) { MySqlBeforeConnect(s); };
    c.Open();
    // Only after a successful open is a MariaDB connection marked "mysql".
    if (mariadb) Connection->DbType = "mysql";
  } catch (const Exception& e) {
    // MySQL errors propagate unchanged.
    if (!mariadb) throw;
    // The system's text keeps the reason out of the trace; the log (and with
    // it the journal of the service) gets it, so an operator learns why. The
    // reason is the driver's own text, which never holds the password.
    LogLine("MariaDBConnect", e.Message);
    throw Exception(kMariaDbFailed);
  }
}

void TDBManager::MySqlBeforeConnect(TSQLConnection& Sender) {
  TStringList& p = Sender.Params;
  p.SetValue("unicode", "True");
  // HostName is taken from the connection's DbName.
  p.SetValue("HostName", LoginDatabase);
  p.SetValue("Password", LoginPassword);
  const std::string& user = Connection->ProjectName;
  // "zlmman" passes the user as given with no database; "u1\sales" gives user u1 and database
  // sales and also rewrites LoginUser; a plain "u1" gives database u1.
  if (gf->dbmflag == "zlmman") {
    p.SetValue("User_Name", user);
    p.SetValue("Database", "");
  } else if (user.find('\\') != std::string::npos) {
    LoginUser = BeforeBackslash(user);
    p.SetValue("User_Name", LoginUser);
    p.SetValue("Database", user.substr(user.find('\\') + 1));
  } else {
    p.SetValue("User_Name", user);
    p.SetValue("Database", user);
  }
}

void TDBManager::MariaDBBeforeConnect(TSQLConnection& Sender) { MySqlBeforeConnect(Sender); }

// ---- PostgreSQL ----

void TDBManager::PostgreConnect() {
  // Params are cleared so no value from an earlier connect survives; an open connection is closed
  // so Open connects anew and the handler runs again.
  CheckDbxLogin();
  LoginPassword = LoginPasswordFor(BeforeBackslash(Connection->ProjectName));
  Connection->ConnectionName = BeforeBackslash(Connection->ConnectionName);
  TSQLConnection& c = RequireDbx();
  c.SetName(Connection->ConnectionName);
  c.ConnectionName = "Devart PostgreSQL";
  c.DriverName = "DevartPostgreSQL";
  c.LibraryName = LibraryPath(*gf, "dbexppgsql40.dll");
  c.VendorLib = "not Used";
  c.GetDriverFunc = "getSQLDriverPostgreSQL";
  c.LoginPrompt = false;
  c.Params.Clear();
  c.BeforeConnect = [this](TSQLConnection& s) { PostgreBeforeConnect(s); };
  if (c.Connected()) c.Close();
  c.Open();
}

void TDBManager::PostgreBeforeConnect(TSQLConnection& Sender) {
  pg_DbName.clear();
  pg_SchemaName.clear();
  pg_DbName = LoginUser;
  // "u1\db1\s1" gives user u1, database db1 and pg_SchemaName s1; "u1\db1" leaves the schema
  // empty. Without a backslash the user is kept and the database is picked by the user name.
  const size_t bs = LoginUser.find('\\');
  if (bs != std::string::npos) {
    pg_DbName = LoginUser.substr(bs + 1);
    LoginUser = LoginUser.substr(0, bs);
    const size_t bs2 = pg_DbName.find('\\');
    if (bs2 != std::string::npos) {
      pg_SchemaName = pg_DbName.substr(bs2 + 1);
      pg_DbName = pg_DbName.substr(0, bs2);
    }
  } else {
    pg_DbName = LoginUser == "postgres" ? "postgres" : "hpfitvzo";
  }
  TStringList& p = Sender.Params;
  p.SetValue("User_Name", LoginUser);
  p.SetValue("Password", LoginPassword);
  // SchemaName is set from the user part, not from pg_SchemaName.
  p.SetValue("SchemaName", LoginUser);
  p.SetValue("Database", pg_DbName);
  p.SetValue("HostName", LoginDatabase);
  if (gf->dbmflag == "zlmman" || gf->dbmflag == "zlmmandef") p.SetValue("UnpreparedExecute", "True");
}

// ---- SQL Server and Access ----

void TDBManager::MsSqlConnect() {
  // Every Exception inside is rethrown with the text of MsSqlConnectErrorText.
  Trace("MsSqlConnect Starts.. ");
  const std::string& verno = Connection->MsDBverno;
  try {
    LoginUser = Connection->ProjectName;
    LoginDatabase = Connection->DbName;
    LoginPassword = Connection->PWord;
    // "Above 2012" goes through an ODBC data source, "2012" uses SQLNCLI11, and any other value
    // uses SQLNCLI10.1.
    const std::string provider = verno == "Above 2012" ? "MSDASQL.1" : verno == "2012" ? "SQLNCLI11" : "SQLNCLI10.1";
    if (Connection->ProjectName.empty()) {
      ErrorStr = "Improper Project Name";
      Trace("MsSqlConnect error : " + ErrorStr);
      throw Exception(ErrorStr);
    }
    Connection->dbtimeout = 30;
    TADOConnection& a = RequireAdo(*Connection);
    // The connection is closed first so the new connection string is the one the Open uses.
    a.Close();
    if (!MsWinAuth) a.SetName(Connection->ConnectionName);
    std::string computer;
    // The computer name is needed only for the DSN form, where it fills WSID.
    if (MsWinAuth && verno == "Above 2012") computer = GetLocalComputerName();
    // Windows auth and "zlmman" keep PWord as given; only a login otherwise gets a decoded
    // password.
    if (!MsWinAuth && gf->dbmflag != "zlmman") LoginPassword = LoginPasswordFor(LoginUser);
    a.ConnectionString = AdoToOdbcConnectionString(MsSqlAdoConnectionString(
        provider, verno, MsWinAuth, gf->dbmflag, LoginUser, LoginPassword, LoginDatabase, computer));
    a.LoginPrompt = false;
    const Stopwatch watch;
    a.Open();
    // Only dbtimetaken is updated here, not dbconnectiontime.
    gf->dbtimetaken += watch.Ms();
  } catch (const Exception& e) {
    Trace("Error in Ms Sql connection  : " + e.Message);
    const std::string t = MsSqlConnectErrorText(e.Message, MsWinAuth, verno);
    Trace("Error in Ms Sql connection  : " + t);
    throw Exception(t);
  }
}

void TDBManager::AccessConnect() {
  if (Connection->ProjectName.empty()) {
    ErrorStr = "Improper Project Name";
    throw Exception(ErrorStr);
  }
  TADOConnection& a = RequireAdo(*Connection);
  a.SetName(Connection->ConnectionName);
  // The fixed DSN needs no login; the mapping turns it into a single DSN pair.
  a.ConnectionString =
      AdoToOdbcConnectionString("Provider=MSDASQL.1;Persist Security Info=False;Data Source=TeskarAccessDSN");
  a.LoginPrompt = false;
  a.Open();
}

// The timeout comes from whichever driver the connection names; an unknown driver or a missing
// object gives 0.
int ConnectTimeoutOf(const TConnection& c) {
  if (c.Driver == "dbx" && c.dbx) return c.dbx->ConnectTimeout();
  if (c.Driver == "ado" && c.ado) return c.ado->ConnectionTimeout;
  return 0;
}

// ---- server facts ----

void TDBManager::SetLowerCaseTableNameValue() {
  try {
    wdt->CDS->SetCommandText("select @@global.lower_case_table_names as lowercasetablename");
    wdt->open();
    const std::string v = wdt->fieldbyname("lowercasetablename")->AsString();
    // The flag is true only when the server reports "0"; on failure it keeps its previous value.
    gf->lowercase_tablenames = v == "0";
    wdt->close();
  } catch (const Exception& e) {
    LogLine("SetLowerCaseTableNameValue", e.Message);
    // The close gets its own try so a failing close cannot replace the logged error; nothing
    // propagates.
    try {
      wdt->close();
    } catch (const Exception&) {
      // The read's own error is the one logged.
    }
  }
}

double TDBManager::GetMariadbVersion() {
  // The unique_ptr frees the dataset even when open or fieldbyname throws.
  auto ds = std::make_unique<TXDS>("versqry", nullptr, Connection, gf);
  // "10.5.12-MariaDB" gives "10.5.12"; with no '-', locate returns 0, the length becomes -1 and
  // the text is empty, which parses as 1.0.
  ds->SetSqlText(" select substring(version(),1,locate('-',version())-1) as vers ");
  ds->open();
  const std::string text = ds->fieldbyname("vers")->AsString();
  ds->close();
  ParseMariadbVersion(text, mariadbMajor, mariadbMinor);
  // major.minor as a number, whatever the locale's decimal separator.
  TFormatSettings dot;
  dot.DecimalSeparator = '.';
  // As a number 10.10 equals 10.1, so MariadbVersionAtLeast compares the integer fields instead.
  return StrToFloat(MariadbVersionText(text), dot);
}

bool TDBManager::MariadbVersionAtLeast(int Major, int Minor) {
  GetMariadbVersion();
  // Queries the server on every call. With 10.5, asking (10, 6) gives 5 >= 6, false; asking (9, 9)
  // gives 10 > 9, true.
  return mariadbMajor != Major ? mariadbMajor > Major : mariadbMinor >= Minor;
}

std::string TDBManager::GetLocalComputerName() {
  // The buffer is zeroed and only 256 bytes are passed, so the last byte stays a terminator even
  // if the name is cut; a failure returns an empty name.
  char name[257] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}
