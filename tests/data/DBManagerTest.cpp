// The database manager without a server: connection strings, message rules,
// stored passwords, versions, and the connect steps up to a refused open.
#include "uDBManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "DBManagerTestUtil.h"
#include "DateUtils.h"
#include "DbConnection.h"
#include "RecordingDriver.h"
#include "ServerWait.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uXDS.h"

using dbmtest::ManagerFolder;
using dbmtest::Scramble;
using testsupport::writeFile;

// Each case takes one branch of the builder. The "Above 2012" kind wraps a DSN in Extended
// Properties. Windows login with a native client uses SSPI and catalog master. Without Windows
// login the catalog is master only under flag "zlmman"; otherwise it is the user name itself, here
// "sa".
TEST(DBManagerStrings, MsSqlAdoConnectionStringPerCase) {
  struct Case {
    const char* provider;
    const char* verno;
    bool winAuth;
    const char* flag;
    const char* expected;
  } cases[] = {
      {"MSDASQL.1", "Above 2012", true, "",
       "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DSN=srv;Trusted_Connection=Yes;"
       "APP=Quillorand;WSID=box;DATABASE=master;\""},
      {"SQLNCLI11", "2012", true, "",
       "Provider=SQLNCLI11;Persist Security Info=False;Initial Catalog=master;Data Source=srv; Integrated "
       "Security=SSPI;"},
      {"SQLNCLI10.1", "2008", false, "zlmman",
       "Provider=SQLNCLI10.1;Persist Security Info=False;User ID=sa;pwd=pw;Initial Catalog=master;Data Source=srv"},
      {"SQLNCLI11", "2012", false, "",
       "Provider=SQLNCLI11;Persist Security Info=False;User ID=sa;pwd=pw;Initial Catalog=sa;Data Source=srv"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MsSqlAdoConnectionString(c.provider, c.verno, c.winAuth, c.flag, "sa", "pw", "srv", "box"), c.expected)
        << c.provider << " " << c.winAuth;
  // A value that would break the string is quoted, and reaches ODBC whole.
  const std::string ado = MsSqlAdoConnectionString("SQLNCLI11", "2012", false, "", "sa", "a;b\"c", "srv", "");
  EXPECT_EQ(ado, "Provider=SQLNCLI11;Persist Security Info=False;User ID=sa;pwd=\"a;b\"\"c\";Initial Catalog=sa;"
                 "Data Source=srv");
  // The ODBC form undoes the ADO quoting and wraps the value in braces instead, so PWD keeps a;b"c
  // whole. The SQLNCLI11 provider gives TDS version 7.4.
  EXPECT_EQ(AdoToOdbcConnectionString(ado), "DRIVER=FreeTDS;TDS_Version=7.4;UID=sa;PWD={a;b\"c};DATABASE=sa;SERVER=srv");
}

// For native-client providers the keys are renamed: User ID to UID, pwd to PWD, Initial Catalog to
// DATABASE and Data Source to SERVER. SQLNCLI11 gives TDS 7.4 and SQLNCLI10.1 gives 7.3. A ",1533"
// suffix on the source becomes its own Port key, and Integrated Security=SSPI becomes
// Trusted_Connection=Yes.
TEST(DBManagerStrings, AdoToOdbcKeys) {
  struct Case {
    const char* ado;
    const char* odbc;
  } cases[] = {
      {"Provider=SQLNCLI11;Persist Security Info=False;User ID=sa;pwd=pw;Initial Catalog=sa;Data Source=srv",
       "DRIVER=FreeTDS;TDS_Version=7.4;UID=sa;PWD=pw;DATABASE=sa;SERVER=srv"},
      {"Provider=SQLNCLI10.1;Persist Security Info=False;Initial Catalog=master;Data Source=srv,1533; Integrated "
       "Security=SSPI;",
       "DRIVER=FreeTDS;TDS_Version=7.3;DATABASE=master;SERVER=srv;Port=1533;Trusted_Connection=Yes"},
      {"Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DSN=mydsn;Trusted_Connection=Yes;"
       "APP=Quillorand;WSID=box;DATABASE=master;\"",
       "DSN=mydsn;Trusted_Connection=Yes;APP=Quillorand;WSID=box;DATABASE=master"},
      {"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;pwd=pw;Initial Catalog=sa;Data Source=srvdsn",
       "UID=sa;PWD=pw;DATABASE=sa;DSN=srvdsn"},
      {"Provider=MSDASQL.1;Persist Security Info=False;Data Source=TeskarAccessDSN", "DSN=TeskarAccessDSN"},
  };
  // With provider MSDASQL.1 no DRIVER key is written. The Extended Properties text is passed
  // through without its trailing semicolon. Otherwise the keys are renamed as above, except that
  // Data Source becomes DSN.
  for (const Case& c : cases) EXPECT_EQ(AdoToOdbcConnectionString(c.ado), c.odbc) << c.ado;
}

// Under Windows login a login failure becomes the fixed admin text, matched regardless of case and
// leading blanks. Under a DB login only the bracketed driver prefixes are stripped. A provider
// message without Windows login gets an install hint picked by the version text (2008, 2012,
// "Above 2012"). Under Windows login that message is left unchanged.
TEST(DBManagerStrings, MsSqlMessageRules) {
  const std::string admin =
      "Current windows user does not have admin privilege. Alternately you may try with DB login credentials, if "
      "you have. Otherwise please contact your administrator.";
  struct Case {
    const char* message;
    bool winAuth;
    const char* verno;
    std::string expected;
  } cases[] = {
      {"[FreeTDS][SQL Server]Login failed for user 'x'.", true, "2012", admin},
      {"  LOGIN FAILED FOR USER", true, "2012", admin},
      {"[FreeTDS][SQL Server]Login failed for user 'x'.", false, "2012", "Login failed for user 'x'."},
      {"Unable to connect to data source", true, "2012", "Unable to connect to data source"},
      {"[unixODBC][Driver Manager]Provider cannot be found", false, "2008",
       "Provider cannot be found - SQL Server Native Client 10.0 needs to be installed in this system"},
      {"provider missing", false, "2012",
       "provider missing - SQL Server Native Client 11.0 needs to be installed in this system"},
      {"Provider missing", false, "Above 2012",
       "Provider missing - ODBC Driver for SQL Server needs to bo installed in this system"},
      {"Provider missing", true, "2008", "Provider missing"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MsSqlConnectErrorText(c.message, c.winAuth, c.verno), c.expected) << c.message;
}

// Code 22 gives the missing-library text even with an unrelated message. Code -1 with the bare DBX
// text gives the compatibility text. ORA-12154 and ORA-01017 map to short texts only under code -1
// and only on an exact match: a trailing period or code 1017 leaves the message unchanged.
TEST(DBManagerStrings, OracleMessageRules) {
  struct Case {
    const char* code;
    const char* message;
    const char* expected;
  } cases[] = {
      {"-1", "DBX Error:  Error Code:  -1", "OCI.dll not compatible with your oracle client"},
      {"22", "anything", "OCI.dll library may be missing from the system path"},
      {"-1", "ORA-12154: TNS:could not resolve the connect identifier specified", "Invalid Host String"},
      {"-1", "ORA-01017: invalid username/password; logon denied", "Invalid username/password"},
      {"1017", "ORA-01017: invalid username/password; logon denied",
       "ORA-01017: invalid username/password; logon denied"},
      {"-1", "ORA-01017: invalid username/password; logon denied.", "ORA-01017: invalid username/password; logon denied."},
  };
  for (const Case& c : cases) EXPECT_EQ(OracleConnectErrorText(c.code, c.message), c.expected) << c.message;
}

// Major and minor come from the first two dot-separated parts. Text with fewer than two parts,
// whether empty or a lone "8", yields 1.0.
TEST(DBManagerStrings, MariadbVersionParts) {
  struct Case {
    const char* text;
    int major, minor;
  } cases[] = {{"10.5.8", 10, 5}, {"10.11.6", 10, 11}, {"11.4", 11, 4}, {"", 1, 0}, {"8", 1, 0}};
  for (const Case& c : cases) {
    int major = -1, minor = -1;
    ParseMariadbVersion(c.text, major, minor);
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
  int major = 0, minor = 0;
  // Parts that are not numbers raise EConvertError rather than falling back to 1.0.
  EXPECT_THROW(ParseMariadbVersion("x.y.z", major, minor), EConvertError);
}

// Each group of four decimal digits, minus the key character at the same position, gives one
// character. Tracing the first case: 130 - '3' (51) = 79, 'O'; 149 - '1' (49) = 100, 'd'; 152 -
// '4' (52) = 100, 'd'. An empty text decodes to an empty password.
TEST_F(ManagerFolder, GetPasswordDecodes) {
  TDBManager m;
  struct Case {
    std::string dtid, mid, expected;
  } cases[] = {
      {"314", "013001490152", "Odd"},  // 'O'+'3', 'd'+'1', 'd'+'4'
      {"1", "009901450146", "2ab"},    // a short key counts as "0" beyond its end
      {"", "", ""},
      {"0", "0000", "\xEF\xBF\x90"},  // 0 - '0' wraps as a 16-bit value: U+FFD0
  };
  // In the second case 99 - '1' (49) = 50, '2'. The groups past the key use '0' (48): 145 - 48 =
  // 97, 'a', and 146 - 48 = 98, 'b'.
  for (const Case& c : cases) EXPECT_EQ(m.Get_Password(c.dtid, c.mid), c.expected) << c.mid;
  // A group holding a letter or a sign raises EConvertError. A text whose length is not a multiple
  // of four raises only the general Exception.
  EXPECT_THROW(m.Get_Password("1", "00a1"), EConvertError);
  EXPECT_THROW(m.Get_Password("1", "-001"), EConvertError);
  EXPECT_THROW(m.Get_Password("1", "01234"), Exception);
}

// The rule in order: under flag "zlmman" the connection's PWord is used as plain text. Under a
// service the PWord is decoded and the file is ignored. Otherwise a present u.pwd wins, trimmed
// and decoded, and an empty file gives an empty password. Without a file a scrambled PWord is
// decoded, while "letters" or nothing gives "kqz".
TEST_F(ManagerFolder, LoginPasswordRule) {
  struct Case {
    const char* what;
    std::string file;  // "-": no file
    std::string pword;
    std::string flag;
    bool service;
    std::string expected;
  } cases[] = {
      {"no file, letters", "-", "letters", "", false, "kqz"},
      {"no file, digits", "-", Scramble("fromPword"), "", false, "fromPword"},
      {"file wins", Scramble("fromFile"), Scramble("fromPword"), "", false, "fromFile"},
      {"file trimmed", "\r\n " + Scramble("x y") + " \r\n", "", "", false, "x y"},
      {"empty file", "", "letters", "", false, ""},
      {"tool mode", Scramble("fromFile"), "plain", "zlmman", false, "plain"},
      {"service, digits", Scramble("fromFile"), Scramble("svc"), "", true, "svc"},
      {"service, none", "-", "", "", true, "kqz"},
      {"long password, short key", "-", Scramble("abcdefghijklmnopq"), "", false, "abcdefghijklmnopq"},
  };
  // Scramble("x y") traced: it writes "0003", then 120 + '3' (51) = 0171, 32 + '1' (49) = 0081 and
  // 121 + '4' (52) = 0173, then the key. The key's last four digits, 0011, mark its first eleven
  // characters as the mix.
  for (const Case& c : cases) {
    TDBManager m;
    // A fresh manager per case points its exe path at the test folder, which is where u.pwd is
    // looked up.
    m.gf->exepath = dir();
    m.gf->dbmflag = c.flag;
    m.gf->IsService = c.service;
    TConnection rec;
    rec.DbType = "mysql";
    rec.PWord = c.pword;
    // The manager reads PWord through its current record. rec lives in this loop body and must
    // outlive the call.
    m.Connection = &rec;
    // The previous case's file is removed first, so a "-" case really has no file.
    DeleteFile(dir() + "u.pwd");
    if (c.file != "-") writeFile(dir() + "u.pwd", c.file);
    EXPECT_EQ(m.LoginPasswordFor("u"), c.expected) << c.what;
  }
}

TEST_F(ManagerFolder, LoginPasswordRefusesBadNamesAndTexts) {
  TDBManager m;
  m.gf->exepath = dir();
  TConnection rec;
  m.Connection = &rec;
  for (const char* user : {"../u", "a/b", "a\\b", ".."})
    EXPECT_THROW(m.LoginPasswordFor(user), Exception) << user;
  // The message names where the text came from, never a part of the text.
  const std::string file = " (file \"" + dir() + "u.pwd\")";
  const std::string pwd = " (the \"pwd\" of the connection \"c\")";
  const std::string shortText = "The stored password text is too short";
  const std::string group = "The stored password text holds a group that is not four digits";
  rec.ConnectionName = "c";
  // "00" is shorter than the four-digit length. "00030100" declares three characters but carries
  // one group. "abcd0000" and "0001x1230000" hold a group with non-digits. A file one byte over 64
  // KiB is refused by its size.
  struct Case {
    std::string text;
    bool inFile, service;
    std::string message;
  } cases[] = {
      {"keldrun_pw", true, false, group + file},
      {"00", true, false, shortText + file},
      {"00030100", true, false, shortText + file},
      {"abcd0000", true, false, group + file},
      {"0001x1230000", true, false, group + file},
      {"0001", false, false, shortText + pwd},
      {"keldrun_pw", false, true, group + pwd},
      {std::string(64 * 1024 + 1, ' '), true, false,
       "File \"" + dir() + "u.pwd\" is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    DeleteFile(dir() + "u.pwd");
    if (c.inFile) writeFile(dir() + "u.pwd", c.text);
    // When the text is in the file, PWord is left empty, so the message can only come from the
    // file.
    rec.PWord = c.inFile ? "" : c.text;
    m.gf->IsService = c.service;
    try {
      m.LoginPasswordFor("u");
      // Reaching here means the text was accepted, which every case forbids.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
  // Both are reset so the last checks take the file branch of the rule again.
  m.gf->IsService = false;
  rec.PWord.clear();
  // A file at the limit is read.
  writeFile(dir() + "u.pwd", Scramble("big") + std::string(64 * 1024 - Scramble("big").size(), ' '));
  EXPECT_EQ(m.LoginPasswordFor("u"), "big");
  // With no file and an empty PWord the result is DefaultLoginPassword. Changing it changes the
  // fallback, which the earlier cases saw as "kqz".
  m.DefaultLoginPassword = "other";
  DeleteFile(dir() + "u.pwd");
  EXPECT_EQ(m.LoginPasswordFor("u"), "other");
}

// Every kind's dialect strings are in place once its connect routine ran,
// even when the server refused.
TEST_F(ManagerFolder, DialectStringsPerKindAndRefusedConnects) {
  // Each of the six records points at a port or DSN no server answers, so each connect raises
  // after its dialect strings are set.
  writeApps(
      "<acc><dbuser>u</dbuser><db>access</db><dbcon>x</dbcon><driver>ado</driver></acc>"
      "<ms><dbuser>u</dbuser><db>ms sql</db><version>2012</version><dbcon>127.0.0.1,1</dbcon><driver>ado</driver>"
      "</ms>"
      "<ora><dbuser>u</dbuser><db>oracle</db><dbcon>keldrun_no_such_dsn</dbcon><driver>dbx</driver></ora>"
      "<my><dbuser>u\\d</dbuser><db>mysql</db><dbcon>127.0.0.1:1</dbcon><driver>dbx</driver></my>"
      "<maria><dbuser>u</dbuser><db>mariadb</db><dbcon>127.0.0.1:1</dbcon><driver>dbx</driver></maria>"
      "<pg><dbuser>u</dbuser><db>postgresql</db><dbcon>127.0.0.1:1</dbcon><driver>dbx</driver></pg>");
  // The mysql, mariadb and postgresql list queries all pad their literal with 101 blanks.
  const std::string blanks(101, ' ');
  struct Case {
    const char* name;
    const char* currency;
    const char* lower;
    const char* forupdate;
    const char* null;
    std::string nullcds;
    const char* dateformat;
    const char* datestring;
    const char* error;  // "": any message
  } cases[] = {
      {"acc", "\"currency\"", "lcase", " for update ", "nvl", "", "dd/mm/yyyy",
       "format(':value', 'dd/mm/yyyy hh:nn:ss')", ""},
      {"ms", "\"currency\"", "lower", " with(holdlock,rowlock) ", "isnull", "select lval from dual with(nolock)",
       "mm/dd/yyyy", "CONVERT(VARCHAR(23), ':value', 101)", ""},
      {"ora", "currency", "lower", " for update ", "nvl", "select lpad(' ', 250, ' ') LVAL from dual", "dd-mmm-yyyy",
       "to_date(':value','dd/mm/yyyy hh24:mi:ss')", "OCI.dll library may be missing from the system path"},
      {"my", "currency", "lower", " for update ", "ifnull", "select '" + blanks + "' as lval from dual", "YYYY-MM-DD",
       "date_format(':value', '%Y-%m-%d %T')", ""},
      {"maria", "currency", "lower", " for update ", "ifnull", "select '" + blanks + "' as lval from dual",
       "YYYY-MM-DD", "date_format(':value', '%Y-%m-%d %T')",
       "Not able to connect specified MariaDB. Please check the connection properties and try again..."},
      {"pg", "currency", "lower", " for update ", "coalesce", "select '" + blanks + "'::varchar(250) as lval",
       "dd/mm/yyyy", "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')", ""},
  };
  for (const Case& c : cases) {
    TDBManager m;
    // Both switches are off, so the connect skips the connection-number pool and the application
    // defaults.
    m.remoteOpen = false;
    m.SetDefaultValues = false;
    // nullcds starts empty, so the access case, for which the connect sets none, reads back as
    // empty.
    m.gf->nullcds = "";
    std::string message;
    try {
      m.ConnectToDatabase(c.name);
    } catch (const Exception& e) {
      message = e.Message;
    }
    EXPECT_FALSE(message.empty()) << c.name;
    // An empty error in the table accepts any message, but the connect must still have raised.
    if (*c.error) {
      EXPECT_EQ(message, c.error) << c.name;
    }
    EXPECT_EQ(m.gf->currencytable, c.currency) << c.name;
    EXPECT_EQ(m.gf->SQLLower, c.lower) << c.name;
    EXPECT_EQ(m.gf->forupdate, c.forupdate) << c.name;
    EXPECT_EQ(m.gf->SqlNull, c.null) << c.name;
    EXPECT_EQ(m.gf->nullcds, c.nullcds) << c.name;
    EXPECT_EQ(m.gf->dbdateformat, c.dateformat) << c.name;
    EXPECT_EQ(m.gf->DbDateString, c.datestring) << c.name;
    // For the maria record dbase is "mariadb" whatever DbType holds. Every other kind copies
    // DbType.
    EXPECT_EQ(m.gf->dbase, std::string(c.name) == "maria" ? "mariadb" : m.Connection->DbType) << c.name;
  }
}

// The server time: up to ten attempts with a log line each, then the last
// error; with RaiseErrOnDBReconnect the first error.
TEST_F(ManagerFolder, ServerTimeAttempts) {
  // The recording drivers answer from the script, so the connect succeeds without a server and
  // each query takes the next scripted reply.
  writeApps("<pg><dbuser>u</dbuser><db>postgresql</db><dbcon>h</dbcon><driver>dbx</driver></pg>");
  auto script = std::make_shared<testsupport::DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  struct Case {
    int failures;
    bool raiseFirst;
    std::string raised;  // empty: the time is read
    int logLines;
  } cases[] = {{9, false, "", 9}, {10, false, "no time 10", 10}, {3, true, "no time 1", 1}};
  for (const Case& c : cases) {
    TDBManager m;
    m.remoteOpen = false;
    m.SetDefaultValues = false;
    m.GetServerDT = false;
    m.gf->DoDebug->Zlm_logfname = dir() + "log.txt";
    DeleteFile(dir() + "log.txt");
    m.ConnectToDatabase("pg");
    // The flag is set after the connect, so it affects only the reads below.
    m.gf->RaiseErrOnDBReconnect = c.raiseFirst;
    // Replies left from the connect are dropped, so the scripted failures meet the first time
    // query.
    script->replies.clear();
    for (int i = 1; i <= c.failures; ++i) script->fail(db::EDriverError("no time " + std::to_string(i)));
    // After the failures, one row with a single datetime column answers the next attempt.
    script->result({{"sdt", db::FieldType::ftDateTime}}, {{"2024-01-02 03:04:05"}});
    std::string raised;
    try {
      EXPECT_EQ(m.GetServerDateTime(), EncodeDateTime(2024, 1, 2, 3, 4, 5, 0)) << c.failures;
    } catch (const Exception& e) {
      raised = e.Message;
    }
    EXPECT_EQ(raised, c.raised) << c.failures;
    const std::string log = FileExists(dir() + "log.txt") ? testsupport::readFile(dir() + "log.txt") : "";
    // Each failed attempt logs one line with this path and its error text, so counting matches
    // counts the attempts.
    int lines = 0;
    for (size_t at = log.find("\\uDBManager\\GetServerDateTime - no time "); at != std::string::npos;
         at = log.find("\\uDBManager\\GetServerDateTime - no time ", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.logLines) << c.failures;
  }
}

// A cut wait spends its scope, so every further attempt would fail at once
// without asking the server: the read gives up at the first, with one log
// line, and the cut comes up as it came.
TEST_F(ManagerFolder, ServerTimeGivesUpAtACutWait) {
  writeApps("<pg><dbuser>u</dbuser><db>postgresql</db><dbcon>h</dbcon><driver>dbx</driver></pg>");
  auto script = std::make_shared<testsupport::DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  TDBManager m;
  m.remoteOpen = false;
  m.SetDefaultValues = false;
  m.GetServerDT = false;
  m.gf->DoDebug->Zlm_logfname = dir() + "log.txt";
  DeleteFile(dir() + "log.txt");
  m.ConnectToDatabase("pg");
  // The stop is already requested before the scope binds it, so the first wait the read starts is
  // cut at once.
  db::WaitStop stop("stopping");
  stop.request();
  const db::WaitScope scope(0, 0, &stop);
  EXPECT_THROW(m.GetServerDateTime(), db::EWaitCut);
  const std::string log = FileExists(dir() + "log.txt") ? testsupport::readFile(dir() + "log.txt") : "";
  int lines = 0;
  for (size_t at = log.find("\\uDBManager\\GetServerDateTime - stopping"); at != std::string::npos;
       at = log.find("\\uDBManager\\GetServerDateTime - stopping", at + 1))
    ++lines;
  // Exactly one line carries the stop's text "stopping", and no execute reached the driver.
  EXPECT_EQ(lines, 1) << log;
  EXPECT_TRUE(script->calls("execute").empty());
}

// Remote login sets four strings by the remote kind and connects nothing.
TEST_F(ManagerFolder, RemoteLoginDialectStrings) {
  const std::string listVal = "select '" + std::string(44, ' ') + "ListVal' LVal from dual";
  // Kinds are matched case-sensitively: "Oracle" sets none of the four strings, and access leaves
  // nullcds alone.
  struct Case {
    const char* kind;
    const char* lower;
    const char* forupdate;
    const char* null;
    std::string nullcds;  // "-": left alone
  } cases[] = {
      {"access", "lcase", " for update ", "nvl", "-"},
      {"ms sql", "lower", " with(holdlock,rowlock) ", "isnull", "select lval from dual with(nolock)"},
      {"oracle", "lower", " for update ", "nvl", "select lpad(' ', 250, ' ') LVAL from dual"},
      {"postgre", "lower", " for update ", "coalesce", listVal},
      {"mysql", "lower", " for update", "nvl", listVal},
      {"Oracle", "-", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    TDBManager m;
    m.gf->RemoteLogin = true;
    m.gf->remotedbType = c.kind;
    // All four start as "-", so each case can tell which ones the login set.
    m.gf->SQLLower = m.gf->forupdate = m.gf->SqlNull = m.gf->nullcds = "-";
    // Blanks around the name are trimmed: the record is named "remote1", and the call returns true
    // without a database.
    EXPECT_TRUE(m.ConnectToDatabase(" remote1 ")) << c.kind;
    ASSERT_NE(m.Connection, nullptr) << c.kind;
    EXPECT_EQ(m.Connection->ConnectionName, "remote1") << c.kind;
    EXPECT_EQ(m.gf->SQLLower, c.lower) << c.kind;
    EXPECT_EQ(m.gf->forupdate, c.forupdate) << c.kind;
    EXPECT_EQ(m.gf->SqlNull, c.null) << c.kind;
    EXPECT_EQ(m.gf->nullcds, c.nullcds) << c.kind;
  }
}

// The Oracle date template takes its format from the props key, quoted.
TEST_F(ManagerFolder, OracleDateTemplateFromProps) {
  // The DSN does not exist, so each connect raises after the date template is built.
  writeApps("<ora><dbuser>u</dbuser><db>oracle</db><dbcon>keldrun_no_such_dsn</dbcon><driver>dbx</driver></ora>");
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"dd.mm.yyyy", "to_date(':value','dd.mm.yyyy')"},
      {"dd'mm", "to_date(':value','dd''mm')"},
      {"", "to_date(':value','dd/mm/yyyy hh24:mi:ss')"},
  };
  for (const Case& c : cases) {
    // A single quote in the format is doubled inside the literal. An empty key keeps the default
    // template.
    XmlDocument props = XmlDocument::parse(std::string("<props><oradatestring>") + c.format +
                                           "</oradatestring></props>");
    TDBManager m;
    m.remoteOpen = false;
    m.SetDefaultValues = false;
    // The props root goes to the manager's settings, where the connect reads oradatestring.
    m.gf->LocalProps = props.documentElement();
    EXPECT_THROW(m.ConnectToDatabase("ora"), Exception);
    EXPECT_EQ(m.gf->DbDateString, c.expected) << c.format;
  }
}

TEST_F(ManagerFolder, OracleFailureIsInErrorStrAndCode) {
  writeApps(
      "<ora><dbuser>u</dbuser><db>oracle</db><dbcon>keldrun_no_such_dsn</dbcon><driver>dbx</driver></ora>"
      "<orax><dbuser></dbuser><db>oracle</db><dbcon>x</dbcon><driver>dbx</driver></orax>");
  std::vector<std::string> trace;
  TDBManager m;
  m.remoteOpen = false;
  // Every trace line is captured in order, so the first, last and driver lines can be checked.
  m.gf->DoDebug->Msg = [&trace](const std::string& s) { trace.push_back(s); };
  EXPECT_THROW(m.ConnectToDatabase("ora"), Exception);
  // Both the mapped text and the raw code stay on the manager after the raise.
  EXPECT_EQ(m.ErrorStr, "OCI.dll library may be missing from the system path");
  EXPECT_EQ(m.ErrorCode, "22");
  EXPECT_EQ(trace.front(), "OracleConnect starts...");
  EXPECT_EQ(trace.back(), "Error in OracleConnect. Error: OCI.dll library may be missing from the system path");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "DriverName  = oracle"), trace.end());
  EXPECT_TRUE(m.gf->lowercase_tablenames == false);
  try {
    // orax has an empty dbuser, which the connect refuses with this message.
    m.ConnectToDatabase("orax");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Improper Project Name");
  }
  // An Oracle record whose connect failed: not connected, six lines cleared.
  trace.clear();
  // Connection still points at the ora record, and Disconnect leaves that record with no dbx
  // object.
  m.Disconnect("ora");
  const std::vector<std::string> expected = {
      "Disconnecting from db ora", "Not connected...",     "Dbx name = ",       "ConnectionName  = ",
      "DriverName  = ",           "GetDriverFunc  = ",    "LibraryName  = ",   "VendorLib  = ",
      "Successfully disconnected from db ora"};
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(m.Connection->dbx, nullptr);
}

// Each name fails at a different check: no record, a driver that is neither dbx nor ado, an odbc
// driver with no connection object, an unknown kind, a kind that needs ado, and an empty dbcon.
// All but the driver mismatch copy the message into ErrorStr.
TEST_F(ManagerFolder, ClearErrorsForNamesThatCannotConnect) {
  writeApps(
      "<nodrv><dbuser>u</dbuser><db>postgresql</db><dbcon>h</dbcon><driver>odbc</driver></nodrv>"
      "<nokind><dbuser>u</dbuser><db>db2</db><dbcon>h</dbcon><driver>dbx</driver></nokind>"
      "<wrongdrv><dbuser>u</dbuser><db>ms sql</db><dbcon>h</dbcon><driver>dbx</driver></wrongdrv>"
      "<nodb><dbuser>u</dbuser><db>postgresql</db><dbcon></dbcon><driver>dbx</driver></nodb>"
      "<bare/>");
  struct Case {
    const char* name;
    const char* message;
    bool inErrorStr;
  } cases[] = {
      {"unknownname", "zlapps.xml\" holds no connection named \"unknownname\"", true},
      {"bare", "its driver \"\" is neither \"dbx\" nor \"ado\"", true},  // there, but empty
      {"nodrv", "has no connection object", true},
      {"nokind", "unknown database kind \"db2\"", true},
      {"wrongdrv", "needs the driver \"ado\"", false},
      {"nodb", "Improper Database Name", true},
  };
  for (const Case& c : cases) {
    TDBManager m;
    m.remoteOpen = false;
    m.GetServerDT = false;
    try {
      m.ConnectToDatabase(c.name);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& e) {
      // Only a fragment is matched, since the full messages add the file or record around it.
      EXPECT_NE(e.Message.find(c.message), std::string::npos) << e.Message;
      if (c.inErrorStr) {
        EXPECT_EQ(m.ErrorStr, e.Message) << c.name;
      }
    }
  }
  TDBManager m;
  // An empty name returns false without raising and leaves no current record.
  EXPECT_FALSE(m.ConnectToDatabase(""));
  EXPECT_EQ(m.Connection, nullptr);
}

TEST_F(ManagerFolder, DatasetsSettingsAndNamesWithoutConnection) {
  // Declared first: the manager uses them until it goes.
  TGeneralFunctions one, two;
  std::vector<std::string> trace;
  TDBManager m;
  TConnection rec;
  rec.ConnectionName = "r";
  rec.Driver = "dbx";
  rec.dbx = std::make_unique<TSQLConnection>();
  m.Connection = &rec;
  // With a null argument GetXDS makes a new dataset, named with the "xds" prefix, which the caller
  // frees. Given a dataset, it returns it unchanged.
  std::unique_ptr<TXDS> a(m.GetXDS(nullptr));
  EXPECT_EQ(a->Name().rfind("xds", 0), 0u);
  EXPECT_EQ(m.GetXDS(a.get()), a.get());
  // GetData sets the SQL to "select * from <table> where <condition>" plus CRLF, keeping "where"
  // even for an empty condition.
  EXPECT_EQ(m.GetData(a.get(), "t", "a = 1"), a.get());
  EXPECT_EQ(a->SqlText(), "select * from t where a = 1\r\n");
  std::unique_ptr<TXDS> b(m.GetData(nullptr, "t", ""));
  EXPECT_EQ(b->SqlText(), "select * from t where \r\n");
  EXPECT_NE(a->Name(), b->Name());
  // The datasets are closed through the manager before they are freed, and dbx is dropped before
  // the record is unhooked.
  m.CloseAllDS();
  a.reset();
  b.reset();
  rec.dbx.reset();
  m.Connection = nullptr;

  // The own settings object goes at the first write; the callers' stay.
  m.SetMygf(&one);
  m.SetMygf(&two);
  EXPECT_EQ(m.mygf(), &two);
  // Writing to "one" after it was replaced shows the manager did not free a settings object its
  // caller passed in.
  one.username = "still alive";
  EXPECT_EQ(one.username, "still alive");

  // Names not in the registry: nothing traced or raised.
  two.DoDebug->Msg = [&trace](const std::string& s) { trace.push_back(s); };
  // An unknown name makes Disconnect trace nothing and keep Connection null. RollBack traces its
  // two lines with status 0 and raises nothing.
  m.Disconnect("none");
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(m.Connection, nullptr);
  m.RollBack("none");
  EXPECT_EQ(trace, (std::vector<std::string>{"RollBack Transaction", "RollBack Transaction Status : 0"}));
  try {
    // StartTransaction raises for an unknown name and keeps the same text in ErrorStr.
    m.StartTransaction("none");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid project name in StartTransaction.");
    EXPECT_EQ(m.ErrorStr, e.Message);
  }
  // A commit is judged on its record: a name without one commits nothing.
  trace.clear();
  try {
    m.Commit("none");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid project name in DbAccess.SetProjectName.");
    EXPECT_EQ(m.ErrorStr, e.Message);
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"Committing Transaction", "Committing Transaction Status : 0"}));
  // update_errorlog returns quietly with no connection, while GetServerDateTime raises.
  m.update_errorlog("s", "no connection: nothing happens");
  EXPECT_THROW(m.GetServerDateTime(), Exception);
}

// A name the registry does not hold leaves the current record current, so
// the caller's next statement still has its connection.
TEST_F(ManagerFolder, AnUnknownNameLeavesTheCurrentRecord) {
  // gf is declared before the manager, so the settings object outlives every use the manager makes
  // of it.
  TGeneralFunctions gf;
  TDBManager m;
  m.SetMygf(&gf);
  TConnection rec;
  rec.ConnectionName = "r";
  rec.Driver = "dbx";
  rec.dbx = std::make_unique<TSQLConnection>();
  const struct {
    const char* call;
    std::function<void()> run;
    const char* raised;  // empty: none
  } cases[] = {
      {"Commit", [&] { m.Commit("none"); }, "Invalid project name in DbAccess.SetProjectName."},
      {"RollBack", [&] { m.RollBack("none"); }, ""},
      {"StartTransaction", [&] { m.StartTransaction("none"); }, "Invalid project name in StartTransaction."},
      {"Disconnect", [&] { m.Disconnect("none"); }, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.call);
    // The record is put back before each call, so every call starts from the same current record.
    m.Connection = &rec;
    std::string raised;
    try {
      k.run();
    } catch (const Exception& e) {
      raised = e.Message;
    }
    EXPECT_EQ(raised, k.raised);
    EXPECT_EQ(m.Connection, &rec);
  }
  // Connection is cleared before rec goes out of scope, so the manager holds no pointer to it.
  m.Connection = nullptr;
}
