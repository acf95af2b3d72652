// The application defaults that a connect reads from the "app" row of
// "zlprops", against the test servers: every setting, every fallback, bad
// values and missing tables. Each test has a database of its own, since the
// table names are fixed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "DBManagerTestUtil.h"
#include "DateUtils.h"
#include "DbConnection.h"
#include "RecordingDriver.h"
#include "uDBManager.h"
#include "uXDS.h"

using testsupport::ServerSettings;

namespace {

// One server variant of the parameterized suite. word goes into the db element of the connections
// file, and pg picks the PostgreSQL test server and its SQL dialect over MariaDB.
struct Kind {
  const char* word;  // db word of the connections file
  bool pg;
};

// Google Test calls PrintTo to show a parameter in failure output, so a failing case prints its db
// word.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.word; }
// Names each instantiation by server, so a test shows as, for example,
// Servers/Defaults.FinancialYearDates/Postgres.
std::string KindName(const ::testing::TestParamInfo<Kind>& i) { return i.param.pg ? "Postgres" : "MariaDB"; }

class Defaults : public dbmtest::ManagerFolder, public ::testing::WithParamInterface<Kind> {
protected:
  // The steps run in this order. The folder is set up, the server is required, and a fresh
  // database is created through the admin connection and then opened. zlprops is created in it,
  // and the "proj" entry and its password file are written.
  void SetUp() override {
    dbmtest::ManagerFolder::SetUp();
    const bool pg = GetParam().pg;
    const auto s = pg ? testsupport::pgServer() : testsupport::myServer();
    KELDRUN_REQUIRE(s, pg ? "PostgreSQL test server" : "MariaDB test server");
    server_ = *s;
    static int n = 0;
    // The static counter is shared by both parameters. With pid 4321, successive tests get
    // kdd_4321_1, kdd_4321_2 and so on, so no two tests in a process share a database.
    db_ = "kdd_" + std::to_string(getpid()) + "_" + std::to_string(++n);
    admin_ = dbmtest::OpenDbx(server_, pg, server_.database);
    admin_->ExecuteDirect("create database " + db_ + (pg ? "" : " character set utf8mb4"));
    project_ = dbmtest::OpenDbx(server_, pg, db_);
    // props holds the memo text and blobno numbers its parts. The MS SQL test below shows that the
    // read orders by blobno.
    Exec(std::string("create table zlprops (name varchar(20), props ") + (pg ? "text" : "longtext") +
         ", blobno integer)");
    // dbuser is the server user, a backslash and the test database, so "proj" connects to the
    // database made above rather than to the admin one.
    writeApps("<proj><dbuser>" + server_.user + "\\" + db_ + "</dbuser><db>" + GetParam().word + "</db><dbcon>" +
              server_.host + ":" + std::to_string(server_.port) + "</dbcon><driver>dbx</driver><pwd>" + server_.password + "</pwd></proj>");
    // The password file is named after the user and holds the scrambled password ended by CRLF.
    testsupport::writeFile(dir() + server_.user + ".pwd", dbmtest::Scramble(server_.password) + "\r\n");
  }

  void TearDown() override {
    // The project connection is closed before the drop, so this fixture holds no session on the
    // database it drops.
    project_.reset();
    if (admin_) {
      try {
        // On PostgreSQL, "with (force)" ends any sessions still open on it.
        admin_->ExecuteDirect("drop database if exists " + db_ + (GetParam().pg ? " with (force)" : ""));
      } catch (const Exception& e) {
        // A failed drop is recorded as a test failure instead of thrown, so
        // ManagerFolder::TearDown still runs.
        ADD_FAILURE() << "drop " << db_ << ": " << e.Message;
      }
    }
    admin_.reset();
    dbmtest::ManagerFolder::TearDown();
  }

  void Exec(const std::string& sql) { project_->ExecuteDirect(sql); }

  // The document as a chunked memo of the row name, written by a manager
  // that reads no defaults.
  void StoreApp(const std::string& doc, const std::string& name = "app") {
    // Clearing the table first leaves exactly one row of the given name, at blobno 1.
    Exec("delete from zlprops");
    Exec("insert into zlprops (name, blobno) values ('" + name + "', 1)");
    testsupport::writeFile(dir() + "app.xml", doc);
    auto m = Manager();
    // With defaults off, the connect does not read the row whose props are still empty.
    m->SetDefaultValues = false;
    m->ConnectToDatabase("proj");
    // The file's text goes into props of the row chosen by the where clause.
    m->WriteMemo("props", "zlprops", "name='" + name + "'", dir() + "app.xml");
  }

  // A manager as an application makes it: defaults on, the pool off.
  std::unique_ptr<TDBManager> Manager() {
    auto m = std::make_unique<TDBManager>();
    m->remoteOpen = false;
    // exepath points at the test folder, where SetUp wrote the connections and password files.
    m->gf->exepath = dir();
    m->gf->DoDebug->Zlm_logfname = dir() + "log.txt";
    m->gf->Zlm_logstr = "kdr";
    // Debug messages are collected in trace_ and never cleared within a test. The first test
    // searches them for the date lines.
    m->gf->DoDebug->Msg = [this](const std::string& s) { trace_.push_back(s); };
    return m;
  }

  std::string LogText() const {
    // With no log file this is "", so an empty result means nothing was logged.
    return FileExists(dir() + "log.txt") ? testsupport::readFile(dir() + "log.txt") : std::string();
  }

  ServerSettings server_;
  std::string db_;
  std::unique_ptr<TSQLConnection> admin_, project_;
  std::vector<std::string> trace_;
};

// Every TEST_P below runs once per server.
INSTANTIATE_TEST_SUITE_P(Servers, Defaults, ::testing::Values(Kind{"postgresql", true}, Kind{"mariadb", false}),
                         KindName);

// Values that SetDefaults never writes, to see what it leaves.
void Preset(TGeneralFunctions& gf) {
  gf.ReadOnly_FontColor = "old font";
  gf.ReadOnly_BgColor = "old bg";
  gf.ShowChangePwd = false;
  gf.SiteNo = 99;
  gf._MainCurr = "old";
  gf.finyrst = gf.finyred = 12345;
  gf.OraErrFrom = gf.OraErrTo = 77;
  gf.CurrencySeparator = "'";
  gf.pwdmaxlogintry = gf.pwdexpdays = gf.pwdalterdays = gf.pwdminchars = gf.pwdprevnos = 42;
  gf.pwdalphanum = true;
  gf.pwd_AES = false;
  gf.GlobalSerialNo = 500;
  // Zero here makes the 9999 seen after a connect show that the connect set it.
  gf.MaxConnectNo = 0;
  gf.ZlConstraintExist = true;
  gf.MsSql_Unicode_Char = "old";
}

TEST_P(Defaults, EverySettingOfAStoredDocument) {
  // With this table present the constraint probe succeeds, so the log stays empty.
  Exec("create table zlconstraints (constraint_name varchar(100), msg varchar(200))");
  // Long enough for three parts, with multi-byte text across the cuts.
  std::string pad;
  for (int i = 0; i < 12000; ++i) pad += "\xC3\xA9\xE2\x82\xAC";
  // The root has leading blanks and CRLFs around it. Flags come in "T", "t" and "F". The two dates
  // use different separators, and oraerrto has a fraction.
  const std::string doc =
      "  \r\n<app unicode=\"yes\"><global a=\"1\"><mail host=\"smtp.example\" port=\"25\"/><pad>" + pad +
      "</pad></global><props><readonlyprops readonly_fontcolor=\"clRed\" readonly_bgcolor=\"clYellow\"/>"
      "<showchngpwd>F</showchngpwd><envvar><siteno>7</siteno><currency>INR</currency><millions>T</millions>"
      "<postauto>t</postauto><finyrst>01/04/2020</finyrst><finyred>31-03-2021</finyred>"
      "<oraerrfrom>20000</oraerrfrom><oraerrto>20999.5</oraerrto><cursep>.</cursep></envvar>"
      "<pwdsetting><maxlogintry>3</maxlogintry><pwdexpdays>90</pwdexpdays><pwdalertdays>7</pwdalertdays>"
      "<pwdminchars>8</pwdminchars><pwdprevnos>4</pwdprevnos><ispwdalphanum>T</ispwdalphanum><pwdaes>t</pwdaes>"
      "</pwdsetting></props></app>\r\n";
  StoreApp(doc);
  // This second row must not be read, because only the row named app is.
  Exec("insert into zlprops (name, props, blobno) values ('other', '<other/>', 1)");
  auto m = Manager();
  TGeneralFunctions& gf = *m->gf;
  Preset(gf);
  // Preset set this to true. Clearing it means only the document's "T" can make it true again.
  gf.pwdalphanum = false;
  m->ConnectToDatabase("proj");

  ASSERT_FALSE(gf.AppXML.isNull());
  EXPECT_EQ(gf.AppXML.documentElement().nodeName(), "app");
  EXPECT_EQ(gf.GlobalProps.nodeName(), "global");
  EXPECT_EQ(gf.GlobalProps.attribute("a"), "1");
  EXPECT_EQ(gf.GlobalProps.findChild("pad").textContent(), pad);
  EXPECT_EQ(gf.mailprops.attribute("host"), "smtp.example");
  EXPECT_EQ(gf.MsSql_Unicode_Char, "old") << "the attribute counts on MS SQL only";
  EXPECT_EQ(gf.ReadOnly_FontColor, "clRed");
  EXPECT_EQ(gf.ReadOnly_BgColor, "clYellow");
  EXPECT_FALSE(gf.ShowChangePwd);
  // The site number is copied both to the connection and to gf.
  EXPECT_EQ(m->Connection->SiteNo, 7);
  EXPECT_EQ(gf.SiteNo, 7);
  EXPECT_EQ(gf.MaxConnectNo, 9999) << "the connect variables were set";
  EXPECT_EQ(gf._MainCurr, "INR");
  EXPECT_TRUE(gf.Millions);
  EXPECT_EQ(gf._Millions, "T");
  EXPECT_TRUE(gf.PostAutoGen);
  EXPECT_EQ(gf.ShortDateFormat.DecimalSeparator, '.');
  // "01/04/2020" is read day first, giving 1 April 2020.
  EXPECT_EQ(gf.finyrst, EncodeDate(2020, 4, 1));
  EXPECT_EQ(gf.finyred, EncodeDate(2021, 3, 31));
  EXPECT_EQ(gf.OraErrFrom, 20000);
  EXPECT_EQ(gf.OraErrTo, 20999.5);
  EXPECT_EQ(gf.CurrencySeparator, ".");
  EXPECT_EQ(gf.LocThousandSeparator, ".") << "the locale settings were read again";
  EXPECT_EQ(gf.pwdmaxlogintry, 3);
  EXPECT_EQ(gf.pwdexpdays, 90);
  EXPECT_EQ(gf.pwdalterdays, 7);
  EXPECT_EQ(gf.pwdminchars, 8);
  EXPECT_EQ(gf.pwdprevnos, 4);
  EXPECT_TRUE(gf.pwdalphanum);
  EXPECT_TRUE(gf.pwd_AES);
  // Preset left 500, so 1 here shows the counter was reset.
  EXPECT_EQ(gf.GlobalSerialNo, 1);
  EXPECT_TRUE(gf.ZlConstraintExist);
  EXPECT_EQ(LogText(), "");
  // For each date the trace must hold its text line followed by the format line, in this order and
  // with nothing between them.
  const std::vector<std::string> dates = {"fs : 01/04/2020", "ft : " + gf.ShortDateFormat.ShortDateFormat,
                                          "fe : 31-03-2021", "ft : " + gf.ShortDateFormat.ShortDateFormat};
  // std::search finds the four lines only as a contiguous run.
  auto at = std::search(trace_.begin(), trace_.end(), dates.begin(), dates.end());
  EXPECT_NE(at, trace_.end());
}

TEST_P(Defaults, AnEmptyPropsElementGivesEveryFallback) {
  // The row is named "APP" in capitals, and the root is not "app". Both are still read.
  StoreApp("<root><first/><props/></root>", "APP");
  auto m = Manager();
  TGeneralFunctions& gf = *m->gf;
  Preset(gf);
  m->ConnectToDatabase("proj");
  // GlobalProps takes the root's first child element, here <first/>. mailprops is null because
  // that element has no mail child.
  EXPECT_EQ(gf.GlobalProps.nodeName(), "first");
  EXPECT_TRUE(gf.mailprops.isNull());
  EXPECT_EQ(gf.ReadOnly_FontColor, "clBlack");
  EXPECT_EQ(gf.ReadOnly_BgColor, "clWindow");
  EXPECT_TRUE(gf.ShowChangePwd);
  EXPECT_EQ(m->Connection->SiteNo, 1);
  EXPECT_EQ(gf.SiteNo, 1);
  EXPECT_EQ(gf._MainCurr, "");
  EXPECT_FALSE(gf.Millions);
  EXPECT_FALSE(gf.PostAutoGen);
  // A missing financial year date falls back to the server's date and time.
  EXPECT_EQ(gf.finyrst, m->ServerDateTime);
  EXPECT_EQ(gf.finyred, m->ServerDateTime);
  EXPECT_EQ(gf.OraErrFrom, 0);
  EXPECT_EQ(gf.OraErrTo, 0);
  EXPECT_EQ(gf.CurrencySeparator, "'");
  // The password settings keep Preset's values when pwdsetting is absent. The envvar settings
  // above instead take fallbacks.
  EXPECT_EQ(gf.pwdmaxlogintry, 42);
  EXPECT_TRUE(gf.pwdalphanum);
  EXPECT_EQ(gf.GlobalSerialNo, 1);
  // The elements read are added to the document in memory, never stored.
  const XmlNode env = gf.AppXML.documentElement().findChild("props").findChild("envvar");
  std::vector<std::string> names;
  for (const XmlNode& n : env.childElements()) names.push_back(n.nodeName());
  // The nine elements appear in the order they were read.
  EXPECT_EQ(names, (std::vector<std::string>{"siteno", "currency", "millions", "postauto", "finyrst", "finyred",
                                             "oraerrfrom", "oraerrto", "cursep"}));
  // The probe ran: no constraint table, one line of the manager in the log.
  EXPECT_FALSE(gf.ZlConstraintExist);
  const std::string log = LogText();
  const size_t at = log.find("kdr\\uDBManager\\SetDefaults - ");
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("zlconstraints", at), std::string::npos) << log;
  // The match's "uDBManager" spans at+4 to at+14, so a search from at+20 finds only a second
  // manager line.
  EXPECT_EQ(log.find("uDBManager", at + 20), std::string::npos) << log;
}

// Only the document changes when there is nothing to read, or when the
// manager serves the management tool.
TEST_P(Defaults, NoRowAnEmptyMemoNoPropsOrTheManagementTool) {
  // row false leaves zlprops empty. dbmflag is set on gf before the connect.
  struct Case {
    const char* what;
    bool row;
    std::string doc;
    const char* dbmflag;
    const char* root;  // nullptr: no document is loaded
  } cases[] = {
      {"no row", false, "", "", "root"},
      {"empty memo", true, "", "", "root"},
      {"no props", true, "<settings><global/><envvar><siteno>5</siteno></envvar></settings>", "", "settings"},
      {"management tool", true, "<app><props/></app>", "zlmman", nullptr},
  };
  for (const Case& c : cases) {
    // The management tool's MySQL login takes the whole user text as the user.
    if (!GetParam().pg && std::string(c.dbmflag) == "zlmman") continue;
    // The table is cleared for every case. The "no row" case then skips StoreApp, so it sees no
    // row at all.
    Exec("delete from zlprops");
    if (c.row) StoreApp(c.doc);
    auto m = Manager();
    TGeneralFunctions& gf = *m->gf;
    Preset(gf);
    gf.dbmflag = c.dbmflag;
    m->ConnectToDatabase("proj");
    // For "no row" and "empty memo" the document still exists, with a root element named "root".
    if (c.root) {
      ASSERT_FALSE(gf.AppXML.isNull()) << c.what;
      EXPECT_EQ(gf.AppXML.documentElement().nodeName(), c.root) << c.what;
    } else {
      EXPECT_TRUE(gf.AppXML.isNull()) << c.what;
    }
    EXPECT_EQ(gf.ReadOnly_FontColor, "old font") << c.what;
    EXPECT_EQ(gf.SiteNo, 99) << c.what;
    EXPECT_EQ(gf.finyrst, 12345) << c.what;
    // Preset's 500 means any value above 1 shows the counter was not reset to 1.
    EXPECT_GT(gf.GlobalSerialNo, 1) << c.what << ": the counter goes on, never reset";
    // Preset sets this to true and this database has no zlconstraints table. So it stays true only
    // if the probe never ran.
    EXPECT_TRUE(gf.ZlConstraintExist) << c.what << ": the probe did not run";
    EXPECT_EQ(LogText(), "") << c.what;
  }
}

// Texts of the financial year's start, with the process's short date format
// the other way round: the date comes from its parts, never from a text
// formatted one way and read back the other.
TEST_P(Defaults, FinancialYearDates) {
  struct Case {
    const char* text;
    // The sentinel value 0 means finyrst keeps its preset 12345.
    TDateTime expected;  // 0: the field keeps its value
  } cases[] = {
      {"31/12/2020", EncodeDate(2020, 12, 31)}, {"12/31/2020", EncodeDate(2020, 12, 31)},
      {"31-12-2020", EncodeDate(2020, 12, 31)}, {"05/03/2020", EncodeDate(2020, 3, 5)},
      {"29.02.2024", EncodeDate(2024, 2, 29)},  {"01/04/2020 10:30", EncodeDate(2020, 4, 1)},
      {"29/02/2023", 0},                        {"31/31/2020", 0},
      {"00/00/2020", 0},
  };
  // The global format is month first while the manager's own is day first. So "05/03/2020" yields
  // 5 March, and "12/31/2020" is still read as 31 December.
  FormatSettings.ShortDateFormat = "mm/dd/yyyy";
  for (const Case& c : cases) {
    StoreApp(std::string("<app><props><envvar><finyrst>") + c.text + "</finyrst></envvar></props></app>");
    auto m = Manager();
    m->gf->ShortDateFormat.ShortDateFormat = "dd/mm/yyyy";
    m->gf->finyrst = 12345;
    m->ConnectToDatabase("proj");
    // "29/02/2023" keeps 12345 because 2023 is not a leap year, while "29.02.2024" is accepted.
    EXPECT_EQ(m->gf->finyrst, c.expected ? c.expected : 12345) << c.text;
    // finyred is absent, so it takes the server time even when finyrst fails.
    EXPECT_EQ(m->gf->finyred, m->ServerDateTime) << c.text;
  }
}

// A value that cannot be read ends the connect with an error; what was set
// before it keeps its new value.
TEST_P(Defaults, BadValuesFailTheConnect) {
  struct Case {
    const char* what;
    std::string doc;
    bool colorsSet;  // the settings before "envvar" were reached
    // An empty message means the error text is not compared.
    std::string message = "";  // the error's text when it is fixed
  } cases[] = {
      {"siteno", "<envvar><siteno>seven</siteno></envvar>", true},
      {"siteno out of range", "<envvar><siteno>99999999999</siteno></envvar>", true},
      {"finyrst short", "<envvar><finyrst>1/4/2020</finyrst></envvar>", true},
      {"finyred letters", "<envvar><finyred>aa/bb/cccc</finyred></envvar>", true},
      {"oraerrfrom", "<envvar><oraerrfrom>12x</oraerrfrom></envvar>", true},
      {"oraerrto", "<envvar><oraerrto>2.0.0</oraerrto></envvar>", true},
      {"maxlogintry", "<pwdsetting><maxlogintry>3.5</maxlogintry></pwdsetting>", true},
      {"pwdprevnos", "<pwdsetting><pwdprevnos>four</pwdprevnos></pwdsetting>", true},
      {"not well-formed", "<envvar>", false,
       "The column props of the row \"app\" in the table zlprops is not well-formed XML (line 1, column 23: "
       "Start-end tags mismatch)"},
  };
  for (const Case& c : cases) {
    // No readonlyprops element is given, so reaching that step sets the fallback clBlack.
    StoreApp("<app><props>" + c.doc + "</props></app>");
    auto m = Manager();
    Preset(*m->gf);
    try {
      m->ConnectToDatabase("proj");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(e.Message, c.message) << c.what;
      }
    }
    // A document that does not parse fails before any setting, so Preset's "old font" stays.
    EXPECT_EQ(m->gf->ReadOnly_FontColor, c.colorsSet ? "clBlack" : "old font") << c.what;
    EXPECT_GT(m->gf->GlobalSerialNo, 1) << c.what << ": the counter goes on, never reset";
  }
}

TEST_P(Defaults, AMissingPropsTableFailsTheConnect) {
  Exec("drop table zlprops");
  auto m = Manager();
  try {
    m->ConnectToDatabase("proj");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The message is lowercased so that either server's spelling of the table name matches.
    EXPECT_NE(LowerCase(e.Message).find("zlprops"), std::string::npos) << e.Message;
  }
  // After the failure, no document is kept.
  EXPECT_TRUE(m->gf->AppXML.isNull());
  // Switched off, as the service does, the connect never reads it.
  auto off = Manager();
  off->SetDefaultValues = false;
  EXPECT_NO_THROW(off->ConnectToDatabase("proj"));
}

// The MS SQL text-literal prefix, from the root's "unicode" attribute, with
// the recording driver in place of a SQL Server.
class DefaultsMsSql : public dbmtest::ManagerFolder {};

TEST_F(DefaultsMsSql, UnicodePrefixFromTheRootAttribute) {
  // An "ms" entry with the ado driver, so the connect runs over the recording driver.
  writeApps("<ms><dbuser>u</dbuser><db>ms sql</db><version>2012</version><dbcon>srv</dbcon><driver>ado</driver></ms>");
  struct Case {
    const char* root;
    const char* prefix;
  } cases[] = {{"<app unicode=\"YES\"/>", "N"}, {"<app unicode=\"no\"/>", ""}, {"<app/>", "old"}};
  for (const Case& c : cases) {
    auto script = std::make_shared<testsupport::DriverScript>();
    testsupport::ScopedRecordingDrivers drivers(script);
    // The script answers statements in order: first a one-row date and time, then the props memo
    // below.
    script->result({{"sdt", db::FieldType::ftDateTime}}, {{"2024-01-02 03:04:05"}});
    script->result({{"props", db::FieldType::ftMemo}}, {{c.root}});
    TDBManager m;
    m.remoteOpen = false;
    m.gf->MsSql_Unicode_Char = "old";
    m.ConnectToDatabase("ms");
    EXPECT_EQ(m.gf->MsSql_Unicode_Char, c.prefix) << c.root;
    const auto run = script->calls("execute");
    ASSERT_FALSE(run.empty());
    // The last statement run is the props read. It matches the name case-insensitively and joins
    // the parts in blobno order.
    EXPECT_NE(run.back().find("props from zlprops where lower(name)='app' order by blobno"), std::string::npos)
        << run.back();
  }
}

}  // namespace
