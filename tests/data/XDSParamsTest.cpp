// Statement parameters of the dataset: the typed parameter holder and the
// assign routines with their date rewriting, over the recording driver where
// the statement text is the point and against the PostgreSQL and MariaDB test
// servers where rows must really be selected by a date.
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
  // The dialect of a database kind, as ConnectToDatabase sets it.
  void dialect(const char* tmpl, const char* dbdateformat) {
    gf.DbDateString = tmpl;
    gf.dbdateformat = dbdateformat;
  }

  TFormatSettings saved_;
  TGeneralFunctions gf;
  Capture cap;
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  std::unique_ptr<ScopedRecordingDrivers> drivers_;
  std::vector<std::unique_ptr<OwnedConnection>> conns_;  // outlive their datasets
  std::vector<std::unique_ptr<TXDS>> sets_;
};

void exec(TXDS& ds, const std::string& sql) {
  ds.SetSqlText(sql);
  ds.execsql();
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
  auto pg = testsupport::pgServer();
  auto my = testsupport::myServer();
  auto dsn = testsupport::odbcPgDsn();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  KELDRUN_REQUIRE(dsn, "ODBC data source of the PostgreSQL test server");
  struct Case {
    const char* name;
    const char* driver;
    const char* driverName;  // dbExpress: the driver; ADO: empty (the data source)
    const char* dbType;
    const char* tmpl;
    const testsupport::ServerSettings* server;
  };
  const Case cases[] = {{"postgresql", "dbx", "postgresql", "postgre", kPgTemplate, &*pg},
                        {"mariadb", "dbx", "mysql", "mysql", kMyTemplate, &*my},
                        {"ado over odbc", "ado", "", "postgre", kPgTemplate, nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gf.DbDateString = k.tmpl;
    OwnedConnection& c = record(k.driver, k.dbType);
    if (c.rec.dbx) xdstest::pointDbx(*c.rec.dbx, k.driverName, *k.server);
    else c.rec.ado->ConnectionString = "DSN=" + *dsn;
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
