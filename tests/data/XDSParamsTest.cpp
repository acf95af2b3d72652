// Statement parameters of the dataset: the typed parameter holder and the
// assign routines with their date rewriting, over the recording driver where
// the statement text is the point and against the PostgreSQL and MariaDB test
// servers where rows must really be selected by a date.
#include <chrono>

#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "RecordingDriver.h"
#include "XDSTestUtil.h"
#include "uXDS.h"

using testsupport::DriverScript;
using testsupport::ScopedRecordingDrivers;
using xdstest::Capture;
using xdstest::OwnedConnection;
using xdstest::uniqueName;

namespace {

// The templates ConnectToDatabase sets per database kind.
const char* const kPgTemplate = "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')";
const char* const kMyTemplate = "date_format(':value', '%Y-%m-%d %T')";

// The backends on the servers: dbExpress straight to each, ADO through the
// ODBC data sources, each also in buffered mode.
struct ServerCase {
  const char* name;
  const char* driver;
  const char* dbType;
  bool buffered;
};
const ServerCase kServerCases[] = {
    {"postgresql", "dbx", "postgre", false}, {"postgresql buffered", "dbx", "postgre", true},
    {"mariadb", "dbx", "mysql", false},      {"mariadb buffered", "dbx", "mysql", true},
    {"odbc postgresql", "ado", "postgre", false}, {"odbc postgresql buffered", "ado", "postgre", true},
    {"odbc mariadb", "ado", "mysql", false},
};

class XDSParamsTest : public ::testing::Test {
protected:
  XDSParamsTest() : saved_(FormatSettings), gf(testsupport::DmySettings()), cap(gf) {
    FormatSettings = testsupport::DmySettings();
    gf.ShortDateFormat = testsupport::DmySettings();
  }
  ~XDSParamsTest() override { FormatSettings = saved_; }

  OwnedConnection& record(const std::string& driver, const std::string& dbType) {
    conns_.push_back(std::make_unique<OwnedConnection>(driver, dbType));
    return *conns_.back();
  }
  TXDS& dataset(OwnedConnection& c) {
    sets_.push_back(std::make_unique<TXDS>("xds" + std::to_string(sets_.size()), nullptr, c.get(), &gf));
    return *sets_.back();
  }
  // A dataset whose statements go to the recording driver.
  TXDS& fake(const std::string& driver, const std::string& dbType) {
    if (!drivers_) drivers_ = std::make_unique<ScopedRecordingDrivers>(script);
    OwnedConnection& c = record(driver, dbType);
    if (c.rec.dbx) c.rec.dbx->DriverName = "postgresql";
    if (c.rec.ado) c.rec.ado->ConnectionString = "DSN=fake";
    return dataset(c);
  }
  // A record on a test server (PostgreSQL for "postgre", else MariaDB):
  // dbExpress straight to it, ADO through its ODBC data source.
  OwnedConnection& serverRecord(const std::string& driver, const std::string& dbType) {
    OwnedConnection& c = record(driver, dbType);
    const bool isPg = dbType == "postgre";
    if (c.rec.ado) c.rec.ado->ConnectionString = "DSN=" + *(isPg ? pgDsn : myDsn);
    else xdstest::pointDbx(*c.rec.dbx, isPg ? "postgresql" : "mysql", *(isPg ? pg : my));
    return c;
  }
  // The dialect of a database kind, as ConnectToDatabase sets it.
  void dialect(const char* tmpl, const char* dbdateformat) {
    gf.DbDateString = tmpl;
    gf.dbdateformat = dbdateformat;
  }
  // The dialect of a server case; true on PostgreSQL.
  bool serverDialect(const ServerCase& k) {
    const bool isPg = std::string(k.dbType) == "postgre";
    if (isPg) dialect(kPgTemplate, "dd/mm/yyyy");
    else dialect(kMyTemplate, "YYYY-MM-DD");
    return isPg;
  }

  std::optional<testsupport::ServerSettings> pg = testsupport::pgServer(), my = testsupport::myServer();
  std::optional<std::string> pgDsn = testsupport::odbcPgDsn(), myDsn = testsupport::odbcMyDsn();
  TFormatSettings saved_;
  TGeneralFunctions gf;
  Capture cap;
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  std::unique_ptr<ScopedRecordingDrivers> drivers_;
  std::vector<std::unique_ptr<OwnedConnection>> conns_;  // outlive their datasets
  std::vector<std::unique_ptr<TXDS>> sets_;
};

// Both test servers and their ODBC data sources.
#define REQUIRE_SERVERS()                                                        \
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");                                 \
  KELDRUN_REQUIRE(my, "MariaDB test server");                                    \
  KELDRUN_REQUIRE(pgDsn, "ODBC data source of the PostgreSQL test server");      \
  KELDRUN_REQUIRE(myDsn, "ODBC data source of the MariaDB test server")

void exec(TXDS& ds, const std::string& sql) {
  ds.SetSqlText(sql);
  ds.execsql();
}

// The backend query's parameters as "name=value" (the value as the driver
// would get it), joined by "|".
std::string params(TXDS& ds) {
  TParams& list = ds.Ado ? ds.Ado->Parameters() : ds.Dbx->Params();
  std::string out;
  for (int i = 0; i < list.Count(); ++i)
    out += (i ? "|" : "") + list[i].Name + "=" + testsupport::describeValue(list[i].DriverValue());
  return out;
}

// The statement without the line break the query list adds at its end.
std::string text(TXDS& ds) {
  std::string s = ds.SqlText();
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  return s;
}

// The ids a dataset's open statement returns, in order.
std::vector<int> ids(TXDS& ds) {
  std::vector<int> out;
  for (ds.first(); !ds.eof(); ds.next()) out.push_back(ds.fieldbyname("id")->AsInteger());
  return out;
}

}  // namespace

// ---- the parameter holder on the servers ----

// A date written through the holder selects by the date it means, also where
// the server's date style reads the text "02/01/2024" as 1 February, and a
// text column receives a date, never SQL.
TEST_F(XDSParamsTest, HolderDatesReachTheServersAsDates) {
  REQUIRE_SERVERS();
  const struct {
    const char* name;
    const char* driver;
    const char* dbType;
  } cases[] = {{"postgresql", "dbx", "postgre"}, {"mariadb", "dbx", "mysql"}, {"ado over odbc", "ado", "postgre"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    gf.DbDateString = std::string(k.dbType) == "postgre" ? kPgTemplate : kMyTemplate;
    OwnedConnection& c = serverRecord(k.driver, k.dbType);
    TXDS& ds = dataset(c);
    const std::string t = uniqueName("xdsp_holder");
    exec(ds, "drop table if exists " + t);
    exec(ds, "create table " + t + " (id int, d timestamp null, note varchar(60), amount numeric(10,2))");
    exec(ds, "insert into " + t + " (id, d) values (1, '2024-01-02 03:04:05'), (2, '2024-02-01 03:04:05')");

    ds.SetSqlText("select id from " + t + " where d = :d order by id");
    ds.parambyname("d")->SetAsDateTime(EncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
    ds.open();
    EXPECT_EQ(ids(ds), std::vector<int>{1});
    ds.close();
    ds.SetSqlText("select id from " + t + " where d >= :d order by id");
    ds.parambyname("d")->SetAsDate(EncodeDateTime(2024, 1, 31, 23, 0, 0, 0));
    ds.open();
    EXPECT_EQ(ids(ds), std::vector<int>{2});
    ds.close();

    ds.SetSqlText("update " + t + " set note = :n, amount = :a where id = 1");
    ds.parambyname("n")->SetAsDateTime(EncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
    // A process whose decimal separator is a comma: the holder keeps "12,5",
    // the server gets the number.
    FormatSettings.DecimalSeparator = ',';
    FormatSettings.ThousandSeparator = '.';
    ds.parambyname("a")->SetAsFloat(12.5);
    EXPECT_EQ(ds.parambyname("a")->value, "12,5");
    ds.execsql();
    FormatSettings = testsupport::DmySettings();
    ds.SetSqlText("select note, amount from " + t + " where id = 1");
    ds.open();
    EXPECT_EQ(ds.fieldbyname("note")->AsString().substr(0, 19), "2024-01-02 03:04:05");
    EXPECT_EQ(ds.fieldbyname("amount")->AsFloat(), 12.5);
    ds.close();
    exec(ds, "drop table " + t);
  }
}

// ---- date parameters per dialect, on the recording driver ----

// Two date parameters of one statement: the text after each assignment, and
// the values the driver receives when the statement runs.
TEST_F(XDSParamsTest, DateParamsPerDialect) {
  struct Case {
    const char* dbType;
    const char* driver;
    const char* tmpl;
    const char* first;  // the statement after position 0, up to its line break
    const char* both;   // after position 1
    const char* values;
  };
  const Case cases[] = {
      {"oracle", "dbx", "to_date(':value','dd/mm/yyyy hh24:mi:ss')",
       "select * from t where d between to_date(:fromdate,'dd/mm/yyyy hh24:mi:ss') and :ToDate order by d",
       "select * from t where d between to_date(:fromdate,'dd/mm/yyyy hh24:mi:ss') and "
       "to_date(:todate,'dd/mm/yyyy hh24:mi:ss') order by d",
       "['02/01/2024 03:04:05'|'03/01/2024 00:00:00']"},
      {"ms sql", "ado", "CONVERT(VARCHAR(23), ':value', 101)",
       "select * from t where d between CONVERT(VARCHAR(23), :fromdate, 101) and :ToDate order by d",
       "select * from t where d between CONVERT(VARCHAR(23), :fromdate, 101) and "
       "CONVERT(VARCHAR(23), :todate, 101) order by d",
       "['01/02/2024 03:04:05'|'01/03/2024']"},
      {"postgre", "dbx", kPgTemplate,
       "select * from t where d between to_timestamp(:fromdate,'dd/mm/yyyy hh24:mi:ss') and :ToDate order by d",
       "select * from t where d between to_timestamp(:fromdate,'dd/mm/yyyy hh24:mi:ss') and "
       "to_timestamp(:todate,'dd/mm/yyyy hh24:mi:ss') order by d",
       "['02/01/2024 03:04:05'|'03/01/2024 00:00:00']"},
      {"mysql", "dbx", kMyTemplate,
       "select * from t where d between date_format(:fromdate, '%Y-%m-%d %T') and :ToDate order by d",
       "select * from t where d between date_format(:fromdate, '%Y-%m-%d %T') and "
       "date_format(:todate, '%Y-%m-%d %T') order by d",
       "['2024-01-02 03:04:05'|'2024-01-03']"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dbType);
    gf.DbDateString = k.tmpl;
    TXDS& ds = fake(k.driver, k.dbType);
    ds.SetSqlText("select * from t\r\nwhere d   between :FromDate and :ToDate\norder by d");
    ds.AssignParam(0, "02/01/2024 03:04:05", "d");
    EXPECT_EQ(ds.SqlText(), std::string(k.first) + "\r\n");
    ds.AssignParam(1, "03/01/2024", "d");
    ds.AssignParam(1, "03/01/2024", "d");  // rewritten once only
    EXPECT_EQ(ds.SqlText(), std::string(k.both) + "\r\n");
    EXPECT_EQ(ds.GetParamNames().Text(), "fromdate\r\ntodate\r\n");
    script->log.clear();
    script->result({{"d", db::FieldType::ftDateTime}}, {});
    ds.open();
    std::string ran = k.both;
    for (const char* n : {":fromdate", ":todate"}) ran.replace(ran.find(n), std::string(n).size(), n[1] == 'f' ? "$1" : "$2");
    EXPECT_EQ(script->calls("execute"), std::vector<std::string>{"execute " + ran + "\r\n " + k.values});
    ds.close();
  }
}

// Where the tracked scan wraps a placeholder and where it leaves the
// statement alone; the value each parameter then holds.
TEST_F(XDSParamsTest, TrackedScan) {
  const char* const ts = "to_timestamp(:d,'dd/mm/yyyy hh24:mi:ss')";
  auto wrapped = [](const char* name) {
    return std::string("to_timestamp(:") + name + ",'dd/mm/yyyy hh24:mi:ss')";
  };
  struct Case {
    const char* what;
    std::string sql;
    std::vector<int> positions;  // assigned in this order, each the date below
    std::string after;
    std::string params;
    const char* dbType = "postgre";
  };
  const std::string d = "'02/01/2024 03:04:05'";
  const Case cases[] = {
      {"a :d after :d2", "select * from t where b = :d2 and a = :d", {1},
       "select * from t where b = :d2 and a = " + std::string(ts), "d2=null|d=" + d},
      {"no :d inside :d2", "select * from t where a = :d and b = :d2", {0},
       "select * from t where a = " + std::string(ts) + " and b = :d2", "d=" + d + "|d2=null"},
      {"every whole :d", "select * from t where a = :D or b = :d", {0},
       "select * from t where a = " + std::string(ts) + " or b = " + ts, "d=" + d + "|d=null"},
      {"the last placeholder, after a line break", "select * from t\nwhere a = :a and b = :b", {0, 1},
       "select * from t where a = " + wrapped("a") + " and b = " + wrapped("b"), "a=" + d + "|b=" + d},
      {"a column named like the function", "select to_timestamped, x.to_timestamp_col from t where d = :d", {0},
       "select to_timestamped, x.to_timestamp_col from t where d = " + std::string(ts), "d=" + d},
      {"the function in a literal or a comment",
       "select 'to_timestamp(' as x /* to_timestamp( */ from t where d = :d", {0},
       "select 'to_timestamp(' as x /* to_timestamp( */ from t where d = " + std::string(ts), "d=" + d},
      {"literals and comments keep their text", "select 'a  b\r\nc' as x,  y -- n  :d\r\nfrom   t\r\nwhere d = :d",
       {0}, "select 'a  b\r\nc' as x, y -- n  :d\r\nfrom t where d = " + std::string(ts), "d=" + d},
      {"the statement converts its dates", "select * from t where d = To_Timestamp (:d, 'dd/mm/yyyy') or e = :e",
       {0, 1}, "select * from t where d = To_Timestamp (:d, 'dd/mm/yyyy') or e = :e",
       "d='02/01/2024'|e='02/01/2024'"},
      {"a SQL Server column named like the function",
       "select convertedamount from t where d = :d", {0},
       "select convertedamount from t where d = CONVERT(VARCHAR(23), :d, 101)", "d='01/02/2024 03:04:05'",
       "ms sql"},
      {"SQL Server converts itself", "select * from t where d = convert(datetime, :d, 103)", {0},
       "select * from t where d = convert(datetime, :d, 103)", "d='01/02/2024'", "ms sql"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const bool mssql = std::string(k.dbType) == "ms sql";
    dialect(mssql ? "CONVERT(VARCHAR(23), ':value', 101)" : kPgTemplate, mssql ? "mm/dd/yyyy" : "dd/mm/yyyy");
    TXDS& ds = fake("dbx", k.dbType);
    ds.SetSqlText(k.sql);
    for (int n : k.positions) ds.AssignParam(n, "02/01/2024 03:04:05", "d");
    EXPECT_EQ(text(ds), k.after);
    EXPECT_EQ(params(ds), k.params);
  }
}

// The list of rewritten parameters belongs to one statement: a new text, or
// the same text after a close, is examined afresh, and a placeholder the
// dataset wrapped before is neither wrapped again nor taken for a statement
// that converts its dates itself (which would cut the time of day).
TEST_F(XDSParamsTest, TrackedListFollowsTheStatement) {
  dialect(kPgTemplate, "dd/mm/yyyy");
  const std::string ts = "to_timestamp(:d,'dd/mm/yyyy hh24:mi:ss')";
  const char* const selfConverting = "select * from u where d = to_timestamp(:d, 'dd/mm/yyyy')";
  struct Step {
    std::string sql;  // set before the assignment; empty: the statement stays
    bool closeFirst;
    std::string after;
    std::string value;
  };
  const Step steps[] = {
      {"select * from t where d = :d", false, "select * from t where d = " + ts, "'02/01/2024 03:04:05'"},
      {"", false, "select * from t where d = " + ts, "'02/01/2024 03:04:05'"},
      {"", true, "select * from t where d = " + ts, "'02/01/2024 03:04:05'"},
      {"select * from u where d = :d", false, "select * from u where d = " + ts, "'02/01/2024 03:04:05'"},
      {selfConverting, false, selfConverting, "'02/01/2024'"},
      {"select * from t where d = :d", false, "select * from t where d = " + ts, "'02/01/2024 03:04:05'"},
      {selfConverting, true, selfConverting, "'02/01/2024'"},
      {"select * from t where d = :d", true, "select * from t where d = " + ts, "'02/01/2024 03:04:05'"},
  };
  TXDS& ds = fake("dbx", "postgre");
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    if (s.closeFirst) ds.close();
    if (!s.sql.empty()) ds.SetSqlText(s.sql);
    ds.AssignParam(0, "02/01/2024 03:04:05", "d");
    EXPECT_EQ(text(ds), s.after);
    EXPECT_EQ(params(ds), "d=" + s.value);
  }
}

// Another date mode: the placeholder is wrapped where it stands, line breaks
// and all; one the function already precedes stays.
TEST_F(XDSParamsTest, SimpleMode) {
  gf.datemode = "other";
  dialect("to_date(':value','dd/mm/yyyy hh24:mi:ss')", "dd-mmm-yyyy");
  const std::string td = "to_date(:d,'dd/mm/yyyy hh24:mi:ss')";
  const struct {
    std::string sql;
    int pos;  // the position of :d
    std::string after;
  } cases[] = {
      {"select *\r\nfrom t where a = :d and b = :d2", 0, "select *\r\nfrom t where a = " + td + " and b = :d2"},
      {"select * from t where b = :d2 or a = :d", 1, "select * from t where b = :d2 or a = " + td},
      {"select * from t where a = TO_DATE(:d,'dd/mm/yyyy')", 0,
       "select * from t where a = TO_DATE(:d,'dd/mm/yyyy')"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    TXDS& ds = fake("dbx", "oracle");
    ds.SetSqlText(k.sql);
    ds.AssignParam(k.pos, "02/01/2024", "d");
    ds.AssignParam(k.pos, "02/01/2024", "d");
    EXPECT_EQ(text(ds), k.after);
    EXPECT_NE(params(ds).find("d='02/01/2024 00:00:00'"), std::string::npos) << params(ds);
  }
}

// Numbers reach the server with "." whatever the process's decimal separator;
// an empty value is 0, and one that is no number 0 with a log line (ADO keeps
// the text as given). A number of more digits than a double gives back goes as
// its text with "." (two such texts of one double stay two values); one beyond
// a double's range is the conversion error naming the parameter, also on ADO.
TEST_F(XDSParamsTest, NumberParams) {
  FormatSettings.DecimalSeparator = ',';
  FormatSettings.ThousandSeparator = '.';
  struct Case {
    const char* what;
    const char* driver;
    const char* dbType;
    bool buffered;
    bool remote;
    const char* routine;  // of the log line; empty: none
    std::vector<std::string> held;  // for the inputs in order
  };
  const char* const inputs[] = {"12,5", "", "abc", "12345678901234567", "12345678901234568", "-9007199254740993,25",
                                "12345678901234,5", "1e16"};
  // The values of the inputs from the fourth on.
  auto asText = [](std::vector<std::string> v, const std::string& short15, const std::string& e16) {
    for (const char* t : {"'12345678901234567'", "'12345678901234568'", "'-9007199254740993.25'"}) v.push_back(t);
    v.push_back(short15);
    v.push_back(e16);
    return v;
  };
  const Case cases[] = {
      {"dbExpress", "dbx", "postgre", false, false, "DAssignParam",
       asText({"12.5", "0", "0"}, "1.23457e+13", "1e+16")},
      {"ADO", "ado", "ms sql", false, false, "", asText({"'12.5'", "''", "'abc'"}, "'12345678901234.5'", "'1e16'")},
      {"buffered on PostgreSQL", "dbx", "postgre", true, false, "CAssignParam",
       asText({"12.5", "0", "0"}, "1.23457e+13", "1e+16")},
      {"buffered on MariaDB", "dbx", "mysql", true, false, "CAssignParam",
       asText({"'12.5'", "'0'", "'0'"}, "'12345678901234.5'", "'1E16'")},
      {"buffered on ADO", "ado", "ms sql", true, false, "CAssignParam",
       asText({"12.5", "0", "0"}, "1.23457e+13", "1e+16")},
      {"remote", "", "postgre", false, true, "RAssignParam",
       {"12.5", "0", "0", "12345678901234567", "12345678901234568", "-9007199254740993.25", "12345678901234.5",
        "1E16"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    gf.RemoteLogin = k.remote;
    TXDS& ds = fake(k.driver, k.dbType);
    if (k.buffered || k.remote) ds.SetBuffered(true);
    if (k.buffered) ds.CDS->SetCommandText("select * from t where a = :a");
    else if (!k.remote) ds.SetSqlText("select * from t where a = :a");
    for (size_t i = 0; i < std::size(inputs); ++i) {
      ds.AssignParam(0, inputs[i], "N");
      std::string held;
      if (k.remote) held = ds.pnode.findChild("p0").text();
      else if (k.buffered) held = testsupport::describeValue(ds.CDS->Params()[0].DriverValue());
      else held = params(ds).substr(2);
      EXPECT_EQ(held, k.held[i]) << inputs[i];
    }
    const std::string logLine = std::string("LOG\\uXDS\\") + k.routine + " - 'abc' is not a valid floating point value";
    if (*k.routine) {
      EXPECT_NE(cap.log().find(logLine), std::string::npos) << cap.log();
    }
    for (const char* outOfRange : {"1e999", "-1e999", "1e400", "1e-400", "1e99999999999999999999"}) {
      std::string raised = "none";
      try {
        ds.AssignParam(0, outOfRange, "n");
      } catch (const EConvertError& e) {
        raised = e.Message;
      }
      EXPECT_EQ(raised, std::string("The value of parameter ") + (k.remote ? "p0" : "a") + " is not a number")
          << outOfRange;
    }
  }
  gf.RemoteLogin = false;
}

// A failed ADO assignment never reaches the caller and leaves the parameter
// without a value, so the statement fails rather than run with the value the
// parameter of that name held in the statement before.
TEST_F(XDSParamsTest, FailedAdoAssignmentLeavesTheParameterUnset) {
  TXDS& ds = fake("ado", "ms sql");
  ds.SetSqlText("select * from t where d = :d");
  ds.AssignParam(0, "old", "c");
  EXPECT_EQ(params(ds), "d='old'");
  ds.SetSqlText("select * from u where d = :d");
  EXPECT_EQ(params(ds), "d='old'");  // kept by name
  gf.DbDateString = "getdate()";     // a template without ':value'
  ds.AssignParam(0, "02/01/2024", "d");
  EXPECT_NE(cap.log().find("LOG\\uXDS\\AAssignParam - The date template \"getdate()\" holds no ':value'"),
            std::string::npos)
      << cap.log();
  script->log.clear();
  std::string raised;
  try {
    ds.open();
  } catch (const Exception& e) {
    raised = e.Message;
  }
  EXPECT_NE(raised.find("No value for parameter 'd'"), std::string::npos) << raised;
  EXPECT_TRUE(script->calls("execute").empty());
  // A position outside the list: logged, never raised.
  ds.AssignParam(5, "x", "c");
  EXPECT_NE(cap.log().find("LOG\\uXDS\\AAssignParam - List index out of bounds (5)"), std::string::npos);
  // The other routines raise it.
  TXDS& dbx = fake("dbx", "postgre");
  dbx.SetSqlText("select :a");
  EXPECT_THROW(dbx.AssignParam(1, "x", "c"), EDatabaseError);
}

// The remote parameters document: one child per position, its text and type;
// a real change closes the client dataset, a date closes nothing.
TEST_F(XDSParamsTest, RemoteParameters) {
  gf.RemoteLogin = true;
  TXDS& ds = fake("", "postgre");
  EXPECT_EQ(ds.GetParamNames().Count(), 0);
  ds.AssignParam(0, "x", "c");  // not buffered yet: no client dataset to close
  ds.SetBuffered(true);
  auto openCds = [&] {
    ds.CDS->SetData(MakeDataPacket(testsupport::makeResult({{"a", db::FieldType::ftString}}, {{"1"}})));
  };
  const struct {
    int pos;
    const char* value;
    const char* type;
    const char* text;
    const char* attr;
    bool closes;
  } steps[] = {
      {2, "12", "n", "12", "n", false},   {2, "12", "n", "12", "n", false},
      {2, "13.5", "n", "13.5", "n", true}, {1, "02/01/2024", "D", "02/01/2024", "d", false},
      {0, "x", "c", "x", "c", false},      {0, "y", "c", "y", "c", true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.pos) + " " + s.value);
    openCds();
    ds.AssignParam(s.pos, s.value, s.type);
    XmlNode n = ds.pnode.findChild("p" + std::to_string(s.pos));
    ASSERT_FALSE(n.isNull());
    EXPECT_EQ(n.text(), s.text);
    EXPECT_EQ(n.attribute("type"), s.attr);
    EXPECT_EQ(ds.CDS->Active(), !s.closes);
  }
  EXPECT_EQ(ds.pnode.childElements().size(), 3u);
  EXPECT_TRUE(cap.traced("p2=13.5"));
  EXPECT_TRUE(cap.traced("p0=y"));
  gf.RemoteLogin = false;
}

// ---- on the servers ----

// Rows selected by date parameters on every backend and in buffered mode.
// The PostgreSQL server reads dates month first ("ISO, MDY"): the template's
// day-first text must decide. The same statement after a close keeps the
// time of day, and a number with a decimal comma selects 12.5, not 12.
TEST_F(XDSParamsTest, ServersSelectRowsByDateParams) {
  REQUIRE_SERVERS();
  // Each round after a close; the statement is set again or kept as the
  // last round rewrote it.
  const struct {
    bool setAgain;
    const char* from;
    const char* to;
    std::vector<int> ids;
  } rounds[] = {
      {true, "02/01/2024", "02/01/2024 23:59:59", {1}},
      {false, "02/01/2024", "02/01/2024 23:59:59", {1}},
      {true, "02/01/2024", "02/01/2024 23:59:59", {1}},
      {false, "01/01/2024", "03/01/2024", {1, 3}},
  };
  for (const ServerCase& k : kServerCases) {
    SCOPED_TRACE(k.name);
    serverDialect(k);
    TXDS& ds = dataset(serverRecord(k.driver, k.dbType));
    const std::string t = uniqueName("xdsp_dates");
    exec(ds, "drop table if exists " + t);
    exec(ds, "create table " + t + " (id int, d timestamp null, amount numeric(10,2))");
    exec(ds, "insert into " + t +
                 " values (1, '2024-01-02 12:00:00', 12.5), (2, '2024-02-01 12:00:00', 12), "
                 "(3, '2024-01-03 00:00:00', 13)");
    if (k.buffered) ds.SetBuffered(true);
    auto run = [&](const std::string& sql, const std::function<void()>& assign) {
      if (!sql.empty()) {
        if (k.buffered) ds.CDS->SetCommandText(sql);
        else ds.SetSqlText(sql);
      }
      assign();
      ds.open();
      std::vector<int> got;
      if (k.buffered) {
        for (ds.CDS->First(); !ds.CDS->Eof(); ds.CDS->Next()) got.push_back(ds.CDS->FieldByName("id").AsInteger());
      } else {
        got = ids(ds);
      }
      ds.close();
      return got;
    };
    const std::string byDate = "select id from " + t + " where d between :FromDate and :ToDate order by id";
    int n = 0;
    for (const auto& r : rounds) {
      SCOPED_TRACE("round " + std::to_string(++n));
      EXPECT_EQ(run(r.setAgain ? byDate : std::string(),
                    [&] {
                      ds.AssignParam(0, r.from, "d");
                      ds.AssignParam(1, r.to, "d");
                    }),
                r.ids);
    }
    FormatSettings.DecimalSeparator = ',';
    FormatSettings.ThousandSeparator = '.';
    EXPECT_EQ(run("select id from " + t + " where amount = :n", [&] { ds.AssignParam(0, "12,5", "n"); }),
              std::vector<int>{1});
    FormatSettings = testsupport::DmySettings();
    exec(ds, "drop table " + t);
  }
}

// A text parameter the server refuses for a numeric column raises the
// server's error on every path, the ODBC ones as the native ones, and a text
// holding a NUL is refused before it is sent wherever the text would be cut
// (MariaDB's own client stores it whole). The table keeps its row as it was.
TEST_F(XDSParamsTest, RefusedTextParametersRaise) {
  REQUIRE_SERVERS();
  const std::string pgRefusal = "invalid input syntax for type numeric: \"1,5\"";
  const std::string myRefusal = "Data truncated for column 'num' at row 1";
  const std::string nulRefusal = "A text parameter holds a NUL character";
  const struct {
    const char* name;
    const char* driver;
    const char* dbType;
    std::string refusal;  // of "1,5" for the numeric column
    bool nulRefused;
  } cases[] = {
      {"odbc postgresql", "ado", "postgre", pgRefusal, true},
      {"odbc mariadb", "ado", "mysql", myRefusal, true},
      {"postgresql", "dbx", "postgre", pgRefusal, true},
      {"mariadb", "dbx", "mysql", myRefusal, false},
  };
  const std::string withNul("a\0b", 3);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TXDS& ds = dataset(serverRecord(k.driver, k.dbType));
    const std::string t = uniqueName("xdsp_refused");
    exec(ds, "drop table if exists " + t);
    exec(ds, "create table " + t + " (id int, num numeric(10,2), s varchar(20))");
    exec(ds, "insert into " + t + " values (1, 2, 'x')");
    auto raised = [&](const std::string& sql, const std::string& value) {
      ds.SetSqlText(sql);
      ds.AssignParam(0, value, "c");
      try {
        ds.execsql();
      } catch (const Exception& e) {
        return e.Message;
      }
      return std::string("(no error)");
    };
    EXPECT_EQ(raised("update " + t + " set num = :a where id = 1", "1,5"), k.refusal);
    EXPECT_EQ(raised("insert into " + t + " (id, num) values (2, :a)", "1,5"), k.refusal);
    const std::string nul = raised("update " + t + " set s = :a where id = 1", withNul);
    if (k.nulRefused) EXPECT_EQ(nul.rfind(nulRefusal, 0), 0u) << nul;
    else EXPECT_EQ(nul, "(no error)");
    EXPECT_EQ(raised("insert into " + t + " (id, s) values (3, :a)", withNul) == "(no error)", !k.nulRefused);

    ds.SetSqlText("select id, num, s from " + t + " order by id");
    ds.open();
    const std::vector<int> kept = k.nulRefused ? std::vector<int>{1} : std::vector<int>{1, 3};
    EXPECT_EQ(ids(ds), kept);
    ds.first();
    EXPECT_EQ(ds.fieldbyname("num")->AsFloat(), 2.0);
    EXPECT_EQ(ds.fieldbyname("s")->AsString(), k.nulRefused ? "x" : withNul);
    ds.close();
    exec(ds, "drop table " + t);
  }
}

// Numbers given as text are stored as given on every backend, in every form
// (the editing buffer, AssignParam, parambyname), with "," as the process's
// decimal separator: digits that a double cannot hold reach DECIMAL and
// BIGINT columns exactly; a number beyond a double's range is the conversion
// error naming the field or parameter, and no row changes.
TEST_F(XDSParamsTest, ServersStoreNumbersAsGiven) {
  REQUIRE_SERVERS();
  for (const ServerCase& k : kServerCases) {
    SCOPED_TRACE(k.name);
    const bool isPg = serverDialect(k);
    OwnedConnection& c = serverRecord(k.driver, k.dbType);
    TXDS& r = dataset(c);   // set-up and reads
    TXDS& ds = dataset(c);  // the writes
    if (k.buffered) ds.SetBuffered(true);
    FormatSettings.DecimalSeparator = ',';
    FormatSettings.ThousandSeparator = '.';
    gf.LocDecimalSeparator = ",";
    const std::string t = uniqueName("xdsp_numbers");
    exec(r, "drop table if exists " + t);
    exec(r, "create table " + t + " (id int, amount decimal(40,10), big bigint, dbl double precision)");
    const std::string asText = isPg ? "varchar(60)" : "char(60)";
    auto row = [&](int id) {
      r.SetSqlText("select cast(amount as " + asText + ") as a, cast(big as " + asText + ") as b, cast(dbl as " +
                   asText + ") as d from " + t + " where id = " + std::to_string(id));
      r.open();
      std::vector<std::string> out;
      if (!r.eof()) out = {r.fieldbyname("a")->AsString(), r.fieldbyname("b")->AsString(), r.fieldbyname("d")->AsString()};
      r.close();
      return out;
    };
    auto count = [&] {
      r.SetSqlText("select count(*) as n from " + t);
      r.open();
      const std::string n = r.fieldbyname("n")->AsString();
      r.close();
      return n;
    };
    auto raised = [](const std::function<void()>& f) {
      try {
        f();
      } catch (const EConvertError& e) {
        return e.Message;
      } catch (const Exception& e) {
        return "not the conversion error: " + e.Message;
      }
      return std::string("none");
    };

    // The editing buffer: insert, update, AddOrEdit.
    ds.Submit("id", "1", "n");
    ds.Submit("amount", "12345678901234567,125", "n");
    ds.Submit("big", "9007199254740993", "n");
    ds.Submit("dbl", "1,5", "n");
    ds.insert(t);
    EXPECT_EQ(row(1), (std::vector<std::string>{"12345678901234567.1250000000", "9007199254740993", "1.5"}));
    ds.Submit("amount", "-9007199254740993", "n");
    ds.Submit("big", "12345678901234567", "n");
    ds.update(t, "id = 1");
    EXPECT_EQ(row(1), (std::vector<std::string>{"-9007199254740993.0000000000", "12345678901234567", "1.5"}));
    ds.Submit("id", "2", "n");
    ds.Submit("amount", "123456789012345678901234567890,0000000001", "n");
    ds.Submit("big", "-9223372036854775807", "n");
    ds.Submit("dbl", "0,25", "n");
    ds.AddOrEdit(t, "id = 2");
    EXPECT_EQ(row(2),
              (std::vector<std::string>{"123456789012345678901234567890.0000000001", "-9223372036854775807", "0.25"}));
    for (const char* column : {"amount", "big", "dbl"}) {
      for (const char* v : {"1e999", "1e400", "-1e999", "1e-400"}) {
        ds.Submit("id", "3", "n");
        ds.Submit(column, v, "n");
        EXPECT_EQ(raised([&] { ds.insert(t); }), std::string("The value of field ") + column + " is not a number")
            << column << " " << v;
        ds.ClearEdit();
        ds.Submit(column, v, "n");
        EXPECT_EQ(raised([&] { ds.update(t, "id = 1"); }), std::string("The value of field ") + column + " is not a number");
        ds.ClearEdit();
      }
    }
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(row(1), (std::vector<std::string>{"-9007199254740993.0000000000", "12345678901234567", "1.5"}));

    // AssignParam on a statement of the caller's.
    const std::string insert = "insert into " + t + " (id, amount, big, dbl) values (:id, :amount, :big, :dbl)";
    auto statement = [&] {
      if (k.buffered) ds.CDS->SetCommandText(insert);
      else ds.SetSqlText(insert);
    };
    statement();
    ds.AssignParam(0, "4", "n");
    ds.AssignParam(1, "12345678901234567,5", "n");
    ds.AssignParam(2, "9007199254740993", "n");
    ds.AssignParam(3, "2,25", "n");
    ds.execsql();
    EXPECT_EQ(row(4), (std::vector<std::string>{"12345678901234567.5000000000", "9007199254740993", "2.25"}));
    ds.AssignParam(0, "5", "n");
    EXPECT_EQ(raised([&] { ds.AssignParam(3, "1e999", "n"); }), "The value of parameter dbl is not a number");
    EXPECT_EQ(raised([&] { ds.AssignParam(2, "-1e400", "n"); }), "The value of parameter big is not a number");
    EXPECT_EQ(count(), "3");

    // parambyname: text written to a parameter that held a float.
    if (!k.buffered) {
      statement();
      ds.AssignParam(0, "6", "n");
      ds.AssignParam(1, "1", "n");
      ds.AssignParam(2, "1", "n");
      ds.AssignParam(3, "1", "n");
      ds.parambyname("big")->SetAsString("12345678901234567");
      ds.execsql();
      EXPECT_EQ(row(6), (std::vector<std::string>{"1.0000000000", "12345678901234567", "1"}));
    }
    FormatSettings = testsupport::DmySettings();
    gf.LocDecimalSeparator = ".";
    exec(r, "drop table " + t);
  }
}

// A long statement with many literals and wrapped dates is rewritten in one
// pass per assignment, not once per literal: the cost grows with the statement
// (matched name by name, 40,000 parameters once took 16 s).
TEST_F(XDSParamsTest, LongStatementsRewriteInLinearTime) {
  dialect(kPgTemplate, "dd/mm/yyyy");
  auto statement = [](int n) {
    std::string sql = "insert into t (a, d) values ";
    for (int i = 0; i < n; ++i) sql += "('x', to_timestamp(:d" + std::to_string(i) + ",'dd/mm/yyyy hh24:mi:ss')), ";
    return sql + "('y', :last)";
  };
  const double growth = testsupport::growthRatio(1000, [&](int n) {
    TXDS& ds = fake("dbx", "postgre");
    ds.SetSqlText(statement(n));
    return [&ds, n] { ds.AssignParam(n, "02/01/2024", "d"); };
  });
  EXPECT_LT(growth, 400.0);
  TXDS& ds = fake("dbx", "postgre");
  ds.SetSqlText(statement(3));
  ds.AssignParam(3, "02/01/2024", "d");
  EXPECT_EQ(text(ds).substr(text(ds).size() - 50), "('y', to_timestamp(:last,'dd/mm/yyyy hh24:mi:ss'))");
}
