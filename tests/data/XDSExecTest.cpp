// Statement execution of the dataset: against the PostgreSQL and MariaDB test
// servers (dbExpress records and an ADO record over the ODBC data source), and
// over the recording driver where the order of calls is the point.

#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "Clock.h"
#include "DataSet.h"
#include "RecordingDriver.h"
#include "XDSTestUtil.h"
#include "uXDS.h"

using testsupport::DriverScript;
using testsupport::ScopedRecordingDrivers;
using xdstest::Capture;
using xdstest::OwnedConnection;
using xdstest::uniqueName;

namespace {

// What a call raised: the message, and what the driver said of it when it
// came from a driver.
struct Raised {
  std::string message;
  bool driverError = false;
  std::string sqlState;
  // Set whenever f threw an Exception, so a raise with an empty message still counts; exceptions
  // of other types are not caught here and leave raisedBy.
  bool any = false;
};

// Runs f and keeps what its Exception carried; driverError and sqlState are filled only when
// dynamic_cast finds a db::EDriverError. A call that returns normally leaves every field at its
// default, so any stays false.
Raised raisedBy(const std::function<void()>& f) {
  Raised r;
  try {
    f();
  } catch (const Exception& e) {
    r.message = e.Message;
    if (const auto* d = dynamic_cast<const db::EDriverError*>(&e)) {
      r.driverError = true;
      r.sqlState = d->SqlState;
    }
    r.any = true;
  }
  return r;
}

// Lost connections as a driver reports them: found before the statement was
// sent, or while it ran.
db::EDriverError lostBefore(const std::string& msg) { return db::EDriverError::LostBeforeSending(msg, "08006"); }
// Both helpers use SQLSTATE 08006 and differ only in the factory. In ReconnectRule, a failure from
// LostBeforeSending is run again after one reconnect, while one from Lost is reconnected but not
// run again and raises kInDoubt followed by the driver's message.
db::EDriverError lostAfter(const std::string& msg) { return db::EDriverError::Lost(msg, "08006"); }

// The tests append the driver's own message, as in kInDoubt + "gone", to get the whole text
// execsql is expected to raise.
const std::string kInDoubt =
    "The connection to the database was lost while the statement ran; it is not known whether the statement "
    "took effect, so it was not run again. The connection is restored. The error was: ";

// Runs the text without opening a result set; used for DDL and writes whose effect a later open
// checks.
void exec(TXDS& ds, const std::string& sql) {
  ds.SetSqlText(sql);
  ds.execsql();
}

// The fixture owns every connection and dataset a test makes, so the pointers handed to TXDS stay
// valid for the whole test; cap is built over gf and the tests read traces and log lines from it
// after dataset calls.
class XDSExecTest : public ::testing::Test {
protected:
  XDSExecTest() : cap(gf) {}

  // A record of the given kind; reconnecting closes and opens the connection
  // object again and counts the calls.
  OwnedConnection& record(const std::string& driver, const std::string& dbType) {
    conns_.push_back(std::make_unique<OwnedConnection>(driver, dbType));
    OwnedConnection& c = *conns_.back();
    // c is captured by reference, which holds because conns_ keeps it in a unique_ptr. The counter
    // rises before the answer is checked, so a refused reconnect still counts as one call.
    c.rec.ReConnectToDatabase = [this, &c] {
      ++reconnects;
      if (!reconnectAnswer) return false;
      // dbx is used when it is set; otherwise the ado connection is closed and opened.
      TCustomConnection* obj = c.rec.dbx ? static_cast<TCustomConnection*>(c.rec.dbx.get()) : c.rec.ado.get();
      obj->Close();
      obj->Open();
      return true;
    };
    return c;
  }
  TXDS& dataset(OwnedConnection& c) {
    // Names run xds0, xds1, … from the count so far, so they are distinct within one fixture; gf
    // is passed by address and outlives every dataset by member order.
    sets_.push_back(std::make_unique<TXDS>("xds" + std::to_string(sets_.size()), nullptr, c.get(), &gf));
    return *sets_.back();
  }
  OwnedConnection& pgRecord(const testsupport::ServerSettings& s) {
    OwnedConnection& c = record("dbx", "postgre");
    xdstest::pointDbx(*c.rec.dbx, "postgresql", s);
    return c;
  }
  OwnedConnection& fakeRecord(const std::string& dbType = "postgre") {
    // The recording drivers are installed on the first fake record and stay until the fixture
    // ends, so every fake record shares the same script and its queued replies.
    if (!drivers_) drivers_ = std::make_unique<ScopedRecordingDrivers>(script);
    OwnedConnection& c = record("dbx", dbType);
    // The driver name stays postgresql even for a mysql record; only dbType differs between the
    // savepoint cases.
    c.rec.dbx->DriverName = "postgresql";
    return c;
  }

  // Declared before cap, so gf is already constructed when cap(gf) runs.
  TGeneralFunctions gf;
  Capture cap;
  int reconnects = 0;
  // What the reconnect hook returns; false makes it report failure without touching the
  // connection.
  bool reconnectAnswer = true;
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  std::unique_ptr<ScopedRecordingDrivers> drivers_;
  std::vector<std::unique_ptr<OwnedConnection>> conns_;  // outlive their datasets
  // Declared after conns_, so datasets are destroyed first, before the connections, cap and gf
  // they refer to.
  std::vector<std::unique_ptr<TXDS>> sets_;
};

}  // namespace

TEST_F(XDSExecTest, PostgresTimingTraceAndClose) {
  auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  TXDS& ds = dataset(pgRecord(*pg));
  ds.SetSqlText("select pg_sleep(0.05) as s");
  ds.open();
  // 40 ms against a 50 ms sleep leaves room for a coarse clock.
  EXPECT_GE(gf.sqltimetaken, 40);
  EXPECT_EQ(gf.dbtimetaken, gf.sqltimetaken);
  EXPECT_EQ(gf.sql_query, "dbx query : select pg_sleep(0.05) as s\r\n");
  EXPECT_TRUE(cap.traced("select pg_sleep(0.05) as s\r\n"));
  // rfind with position 0 is a starts-with test on the last trace line.
  EXPECT_EQ(cap.trace.back().rfind("Time elapsed = ", 0), 0u);
  EXPECT_TRUE(ds.Active());
  ds.close();
  // A second close on an inactive dataset must not raise.
  ds.close();
  EXPECT_FALSE(ds.Active());

  const int before = gf.dbtimetaken;
  // execsql is expected to add to dbtimetaken but leave sqltimetaken alone, which the -1 shows.
  gf.sqltimetaken = -1;
  std::vector<std::string> changes;
  // Receives the executed text with CRLF appended, once for the single execsql below.
  ds.UpdateChanges = [&](const std::string& s) { changes.push_back(s); };
  exec(ds, "select pg_sleep(0.05)");
  EXPECT_GE(gf.dbtimetaken, before + 40);
  EXPECT_EQ(gf.sqltimetaken, -1);
  EXPECT_EQ(changes, std::vector<std::string>{"select pg_sleep(0.05)\r\n"});
}

TEST_F(XDSExecTest, PostgresErrorsReachTheCallerWithTheDriversFacts) {
  auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  TXDS& ds = dataset(pgRecord(*pg));
  ds.SetSqlText("select * from xds_no_such_table");
  const Raised r = raisedBy([&] { ds.open(); });
  EXPECT_TRUE(r.driverError);
  EXPECT_EQ(r.sqlState, "42P01");
  EXPECT_EQ(r.message, "relation \"xds_no_such_table\" does not exist");
  // sql_query holds the query line, then " $ Open Error msg : " and the driver's message
  // unchanged, while the trace has the message lower-cased.
  EXPECT_EQ(gf.sql_query, "dbx query : select * from xds_no_such_table\r\n $ Open Error msg : " + r.message);
  EXPECT_TRUE(cap.traced("XDS Open Error Msg : " + LowerCase(r.message)));
  EXPECT_NE(cap.log().find("LOG\\uXDS\\open - " + r.message), std::string::npos);

  ds.SetSqlText("delete from xds_no_such_table");
  const Raised e = raisedBy([&] { ds.execsql(); });
  EXPECT_TRUE(e.driverError);
  EXPECT_EQ(e.sqlState, "42P01");
  EXPECT_NE(cap.log().find("LOG\\uXDS\\execsql - " + e.message), std::string::npos);
  // A missing table is not a lost connection, so the reconnect hook is never called.
  EXPECT_EQ(reconnects, 0);
}

TEST_F(XDSExecTest, PostgresTransactionSurvivesAFailedStatement) {
  auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  OwnedConnection& c = pgRecord(*pg);
  const std::string t = uniqueName("xds_sp");
  TXDS& ds = dataset(c);
  exec(ds, "create table " + t + " (id int primary key)");
  // Plain and buffered execution alike.
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    TXDS& w = dataset(c);
    auto run = [&](const std::string& sql) {
      // Buffered mode runs the client dataset's command text, not the dataset's own SQL text.
      if (buffered) w.CDS->SetCommandText(sql);
      else w.SetSqlText(sql);
      w.execsql();
    };
    if (buffered) w.SetBuffered(true);
    // Runs before the transaction, clearing rows from the previous pass so both passes expect a
    // count of 2.
    run("delete from " + t);
    TDBXTransaction* tx = c.rec.dbx->BeginTransaction();
    run("insert into " + t + " values (1)");
    // The duplicate key fails inside the open transaction; the next insert must still succeed and
    // commit with row 1.
    EXPECT_TRUE(raisedBy([&] { run("insert into " + t + " values (1)"); }).any);
    run("insert into " + t + " values (2)");
    c.rec.dbx->CommitFreeAndNil(tx);
    TXDS& q = dataset(c);
    q.SetSqlText("select count(*) as n from " + t);
    q.open();
    EXPECT_EQ(q.fieldbyname("n")->AsInteger(), 2);
    q.close();
  }
  exec(ds, "drop table " + t);
}

TEST_F(XDSExecTest, SavepointsOnlyInsideAPostgresTransaction) {
  // Expected driver log for a failing then a succeeding statement: in a postgres transaction the
  // failure is wrapped in savepoint a and rolled back to it, and the next statement sets the
  // savepoint again; outside a transaction, or for mysql, both run bare.
  const struct {
    const char* dbType;
    bool inTransaction;
    std::vector<std::string> expected;
  } cases[] = {
      {"postgre", true,
       {"begin", "direct savepoint a", "execute bad", "direct rollback to a", "direct savepoint a", "execute good"}},
      {"postgre", false, {"execute bad", "execute good"}},
      {"mysql", true, {"begin", "execute bad", "execute good"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.dbType) + (k.inTransaction ? " in transaction" : ""));
    // script is shared by every fake record, so its log is cleared for each case.
    script->log.clear();
    OwnedConnection& c = fakeRecord(k.dbType);
    TXDS& ds = dataset(c);
    c.rec.dbx->Open();
    if (k.inTransaction) c.rec.dbx->BeginTransaction();
    // Only the bad statement is expected to fail; good runs after it and must succeed.
    script->fail(db::EDriverError("broken statement"));
    ds.SetSqlText("bad");
    EXPECT_EQ(raisedBy([&] { ds.execsql(); }).message, "broken statement");
    exec(ds, "good");
    std::vector<std::string> log;
    for (const auto& l : script->log)
      if (l.rfind("open", 0) != 0) log.push_back(l.substr(0, l.find("\r\n")));
    EXPECT_EQ(log, k.expected);
  }
}

TEST_F(XDSExecTest, OpenAndActiveUseTheSavepointToo) {
  OwnedConnection& c = fakeRecord();
  TXDS& ds = dataset(c);
  c.rec.dbx->Open();
  c.rec.dbx->BeginTransaction();
  script->log.clear();
  // The recording driver needs a result queued for each open: one integer column a with one row.
  script->result({{"a", db::FieldType::ftInteger}}, {{"1"}});
  ds.SetSqlText("select 1 as a");
  ds.open();
  ds.close();
  script->result({{"a", db::FieldType::ftInteger}}, {{"1"}});
  ds.SetActive(true);
  // open and SetActive(true) each set the savepoint once; both succeed, so no rollback appears.
  EXPECT_EQ(script->calls("direct"), (std::vector<std::string>{"direct savepoint a", "direct savepoint a"}));
}

TEST_F(XDSExecTest, MariaDbLowerCaseTableNames) {
  auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  OwnedConnection& c = record("dbx", "mysql");
  xdstest::pointDbx(*c.rec.dbx, "mysql", *my);
  const std::string t = uniqueName("xds_lc");
  const std::string T = UpperCase(t);
  TXDS& ds = dataset(c);
  ds.SetSqlText("select @@lower_case_table_names as l");
  ds.open();
  // A value of 0 means the server compares table names case-sensitively; only then must the
  // untouched upper-case statements below fail.
  const bool caseSensitive = ds.fieldbyname("l")->AsInteger() == 0;
  ds.close();
  exec(ds, "create table " + t + " (id int, v int)");

  // With the flag on, execsql is expected to lower-case the table name after INSERT INTO, UPDATE
  // and DELETE FROM, and to leave the rewritten text in SqlText.
  gf.lowercase_tablenames = true;
  const struct {
    std::string sql;
    std::string runs;  // the SQL text afterwards, up to its line end
  } cases[] = {
      {"INSERT INTO " + T + " values (1, 0)", "INSERT INTO " + t + " values (1, 0)"},
      {"Update " + T + " set v = 2", " Update " + t + " set v = 2"},
      {"UPDATE " + T + " set v = 3", " UPDATE " + t + " set v = 3"},
      {"delete from " + T + " where id = 9", "delete from " + t + " where id = 9"},
  };
  for (const auto& k : cases) {
    ds.SetSqlText(k.sql);
    EXPECT_NO_THROW(ds.execsql()) << k.sql;
    EXPECT_EQ(TrimRight(ds.SqlText()), TrimRight(k.runs));
    // The first check ignores trailing whitespace; this one pins the exact prefix, including the
    // leading blank the UPDATE forms gain.
    EXPECT_EQ(ds.SqlText().substr(0, k.runs.size()), k.runs);
  }
  ds.SetSqlText("select v from " + T);
  ds.open();
  // 3 comes from the second UPDATE, which ran after the one setting 2.
  EXPECT_EQ(ds.fieldbyname("v")->AsInteger(), 3);
  ds.close();
  // A leading blank or line break leaves the statement alone.
  for (const std::string& sql : {" UPDATE " + T + " set v = 4", "\nUPDATE " + T + " set v = 4"}) {
    ds.SetSqlText(sql);
    const Raised r = raisedBy([&] { ds.execsql(); });
    if (caseSensitive) {
      EXPECT_TRUE(r.any) << sql;
    }
    // The upper-case name is still in SqlText afterwards, whether or not the server raised.
    EXPECT_NE(ds.SqlText().find(T), std::string::npos);
  }
  // Cleared before the drop, so the drop runs with its lower-case name unchanged.
  gf.lowercase_tablenames = false;
  exec(ds, "drop table " + t);
}

TEST_F(XDSExecTest, ReconnectRule) {
  using Fail = db::EDriverError;
  // Each case queues driver failures and sets the two gf flags and the hook's answer, then checks
  // how many reconnects execsql made and what reached the caller. Four failures in a row give
  // three reconnects and raise the fourth message; an Oracle-style text on a plain error is not
  // treated as lost.
  const struct {
    const char* name;
    std::vector<Fail> failures;
    bool reconnectDB;
    bool answer;
    bool raiseOnReconnect;
    int reconnects;
    std::string raised;  // empty: the statement ran in the end
  } cases[] = {
      {"network words on a live connection", {Fail("ORA-02068: following severe error from DB LINK")}, true, true,
       false, 0, "ORA-02068: following severe error from DB LINK"},
      {"lost before it was sent", {lostBefore("gone")}, true, true, false, 1, ""},
      {"lost after it was sent", {lostAfter("gone")}, true, true, false, 1, kInDoubt + "gone"},
      {"no network word", {Fail("syntax error at or near x")}, true, true, false, 0, "syntax error at or near x"},
      {"reconnect switched off", {lostBefore("communication link failure")}, false, true, false, 0,
       "communication link failure"},
      {"reconnect refused", {lostBefore("pipe broken")}, true, false, false, 1, "pipe broken"},
      {"three rounds at most",
       {lostBefore("lost 1"), lostBefore("lost 2"), lostBefore("lost 3"), lostBefore("lost 4")}, true, true, false,
       3, "lost 4"},
      {"network issue once", {lostBefore("shared memory gone")}, true, true, true, 1,
       "Network issue. Please try again."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    OwnedConnection& c = fakeRecord();
    TXDS& ds = dataset(c);
    // Failures a case did not consume would otherwise reach the next case.
    script->replies.clear();
    for (const Fail& f : k.failures) script->fail(f);
    reconnects = 0;
    reconnectAnswer = k.answer;
    gf.ReConnectDB = k.reconnectDB;
    gf.RaiseErrOnDBReconnect = k.raiseOnReconnect;
    ds.SetSqlText("update t set a = 1");
    const Raised r = raisedBy([&] { ds.execsql(); });
    EXPECT_EQ(r.message, k.raised);
    // The driver's error reaches the caller with its facts.
    if (r.any && r.message == k.failures.back().Message) {
      EXPECT_TRUE(r.driverError);
    }
    EXPECT_EQ(reconnects, k.reconnects);
    EXPECT_FALSE(gf.RaiseErrOnDBReconnect);  // execsql clears it when it acts
  }
  gf.ReConnectDB = true;
  reconnectAnswer = true;

  // The flag acts once for execsql: the next failure retries.
  OwnedConnection& c = fakeRecord();
  TXDS& ds = dataset(c);
  ds.SetSqlText("update t set a = 1");
  script->replies.clear();
  script->fail(lostBefore("link down"));
  reconnects = 0;
  // The flag is off after the cases, so this lost-before failure is run again and execsql returns
  // after one reconnect.
  ds.execsql();
  EXPECT_EQ(reconnects, 1);

  // open ignores the flag, and runs again also when the read was sent;
  // buffered execution raises on every occurrence and keeps it.
  gf.RaiseErrOnDBReconnect = true;
  // open is expected to run the read again although it was lost after sending, then return the
  // queued row.
  script->fail(lostAfter("link down"));
  script->result({{"a", db::FieldType::ftInteger}}, {{"1"}});
  ds.SetSqlText("select 1 as a");
  ds.open();
  ds.close();
  TXDS& b = dataset(c);
  b.SetBuffered(true);
  b.CDS->SetCommandText("update t set a = 2");
  // A second round shows the flag is still set after the first raise.
  for (int i = 0; i < 2; ++i) {
    script->fail(lostBefore("link down"));
    EXPECT_EQ(raisedBy([&] { b.execsql(); }).message, "Network issue. Please try again.");
    EXPECT_TRUE(gf.RaiseErrOnDBReconnect);
  }
  EXPECT_TRUE(b.buffered());
  gf.RaiseErrOnDBReconnect = false;
}

TEST_F(XDSExecTest, BufferedExecutionSharesTheBoundOfThreeRounds) {
  OwnedConnection& c = fakeRecord();
  TXDS& ds = dataset(c);
  ds.SetBuffered(true);
  ds.CDS->SetCommandText("update t set a = 1");
  // Ten queued failures exceed the bound, so after three reconnects the fourth failure's message
  // reaches the caller.
  for (int i = 0; i < 10; ++i) script->fail(lostBefore("server closed the link"));
  const Raised r = raisedBy([&] { ds.execsql(); });
  EXPECT_EQ(r.message, "server closed the link");
  EXPECT_EQ(reconnects, 3);
  // The log entry names cexecsql, the buffered path, not execsql.
  EXPECT_NE(cap.log().find("LOG\\uXDS\\cexecsql - server closed the link"), std::string::npos);
}

TEST_F(XDSExecTest, PostgresSessionKilledByTheServerIsReconnected) {
  auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  OwnedConnection& c = pgRecord(*pg);
  TXDS& ds = dataset(c);
  ds.SetSqlText("select pg_backend_pid() as pid");
  ds.open();
  const std::string pid = ds.fieldbyname("pid")->AsString();
  ds.close();
  TSQLConnection killer;
  xdstest::pointDbx(killer, "postgresql", *pg);
  // A second connection ends the dataset's server session; the next open meets the dropped link
  // and the hook reconnects once.
  killer.ExecuteDirect("select pg_terminate_backend(" + pid + ")");
  // Gives the server time to end that backend before the dataset queries again.
  Sleep(100);
  ds.SetSqlText("select 2 as n");
  ds.open();
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(ds.fieldbyname("n")->AsInteger(), 2);
  ds.close();
}

TEST_F(XDSExecTest, AdoRecordOverOdbc) {
  auto dsn = testsupport::odbcPgDsn();
  KELDRUN_REQUIRE(dsn, "ODBC data source of the PostgreSQL test server");
  // dbType is ms sql although the DSN reaches PostgreSQL, and the time-out lines below name
  // Sqlserver with dbtimeout 30.
  OwnedConnection& c = record("ado", "ms sql");
  c.rec.ado->ConnectionString = "DSN=" + *dsn;
  c.rec.dbtimeout = 30;
  const std::string t = uniqueName("xds_ado");
  TXDS& ds = dataset(c);
  exec(ds, "create table " + t + " (id int, name varchar(20))");
  exec(ds, "insert into " + t + " values (1, 'one'), (2, 'two')");
  EXPECT_EQ(cap.trace.size(), 4u + 2u);  // per statement: text, time-out, time elapsed
  EXPECT_TRUE(cap.traced("SqlTimeout for Sqlserver : 30\r\n"));

  cap.trace.clear();
  ds.SetSqlText("select id, name from " + t + " order by id");
  ds.open();
  EXPECT_EQ(gf.sql_query, "ado query : select id, name from " + t + " order by id\r\n");
  ASSERT_GE(cap.trace.size(), 2u);
  // The time-out line comes second, after the query text.
  EXPECT_EQ(cap.trace[1], "SqlTimeout for Sqlserver : 30\r\n");
  EXPECT_EQ(ds.fieldbyname("name")->AsString(), "one");
  ds.next();
  EXPECT_EQ(ds.fieldbyname("id")->AsInteger(), 2);
  ds.next();
  EXPECT_TRUE(ds.eof());
  ds.close();

  // Buffered: the client dataset's parameters go to the ADO query by position.
  ds.SetBuffered(true);
  ds.CDS->SetCommandText("select name from " + t + " where id = :id");
  // Index 0 is :id; the trace shows it as id=2 after it is copied to the ADO query.
  ds.CDS->Params()[0].SetAsInteger(2);
  cap.trace.clear();
  ds.open();
  // Unlike the dbx and ado lines, the csd query line has no CRLF.
  EXPECT_EQ(gf.sql_query, "csd query : select name from " + t + " where id = :id");
  EXPECT_TRUE(cap.traced("SqlTimeout for Sqlserver : 30\r\n"));
  EXPECT_TRUE(cap.traced("id=2"));
  ASSERT_EQ(ds.CDS->RecordCount(), 1);
  EXPECT_EQ(ds.CDS->FieldByName("name").AsString(), "two");
  ds.close();

  // ds is left buffered, so an unbuffered dataset runs the drop through SetSqlText.
  TXDS& drop = dataset(c);
  exec(drop, "drop table " + t);
}

TEST_F(XDSExecTest, NavigationOnEachBackend) {
  auto pg = testsupport::pgServer();
  auto my = testsupport::myServer();
  auto dsn = testsupport::odbcPgDsn();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  KELDRUN_REQUIRE(dsn, "ODBC data source of the PostgreSQL test server");
  OwnedConnection& viaAdo = record("ado", "postgre");
  viaAdo.rec.ado->ConnectionString = "DSN=" + *dsn;
  OwnedConnection& viaMy = record("dbx", "mysql");
  xdstest::pointDbx(*viaMy.rec.dbx, "mysql", *my);
  // PostgreSQL through dbx, MariaDB through dbx and PostgreSQL through ADO over ODBC all get the
  // same navigation checks.
  for (OwnedConnection* c : {&pgRecord(*pg), &viaMy, &viaAdo}) {
    SCOPED_TRACE(c->rec.DbType + " " + c->rec.Driver);
    TXDS& ds = dataset(*c);
    // Rows 1 then 2: two next calls reach eof, and first returns to 1.
    ds.SetSqlText("select n from (select 1 as n union all select 2) x order by n");
    ds.open();
    EXPECT_FALSE(ds.isempty());
    EXPECT_FALSE(ds.eof());
    ds.next();
    EXPECT_EQ(ds.fieldbyname("n")->AsInteger(), 2);
    ds.next();
    EXPECT_TRUE(ds.eof());
    ds.first();
    EXPECT_FALSE(ds.eof());
    EXPECT_EQ(ds.fieldbyname("n")->AsInteger(), 1);
    ds.close();
    // Matches nothing, so isempty and eof are both true right after open.
    ds.SetSqlText("select n from (select 1 as n) x where n = 0");
    ds.open();
    EXPECT_TRUE(ds.isempty());
    EXPECT_TRUE(ds.eof());
    ds.close();
  }
}

TEST_F(XDSExecTest, BufferedDbxOpenCopiesParametersByPosition) {
  auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  OwnedConnection& c = pgRecord(*pg);
  const std::string t = uniqueName("xds_cds");
  TXDS& ds = dataset(c);
  exec(ds, "create table " + t + " (id int, amount numeric(10,2), name varchar(20))");
  exec(ds, "insert into " + t + " values (1, 1.5, 'one'), (2, 2.5, 'two'), (3, 2.5, 'three')");

  TXDS& b = dataset(c);
  b.SetBuffered(true);
  b.CDS->SetCommandText("select id, name from " + t + " where amount = :a and name <> :n order by id");
  // Params are set by index, 0 for :a and 1 for :n, in the order they appear; amount 2.5 with a
  // name other than two leaves only id 3.
  b.CDS->Params()[0].SetAsFloat(2.5);
  b.CDS->Params()[1].SetAsString("two");
  b.open();
  EXPECT_TRUE(cap.traced("a=2.5"));
  EXPECT_TRUE(cap.traced("n=two"));
  ASSERT_EQ(b.CDS->RecordCount(), 1);
  EXPECT_EQ(b.CDS->FieldByName("name").AsString(), "three");
  // Buffered open leaves the Dbx query active under the client dataset.
  EXPECT_TRUE(b.Dbx->Active());
  b.close();

  // A failed buffered open names the client dataset's query; open adds its own part.
  b.CDS->SetCommandText("select * from xds_missing_cds");
  const Raised r = raisedBy([&] { b.open(); });
  EXPECT_EQ(r.sqlState, "42P01");
  const std::string buffered = "csd query : select * from xds_missing_cds $ Error msg : " + r.message;
  EXPECT_EQ(gf.sql_query, buffered + " $ Open Error msg : " + r.message);
  // Three traces are expected: the whole buffered text and the lower-cased message under CDS, and
  // the lower-cased message under XDS.
  EXPECT_TRUE(cap.traced("CDS Open Error Msg : " + buffered));
  EXPECT_TRUE(cap.traced("CDS Open Error Msg : " + LowerCase(r.message)));
  EXPECT_TRUE(cap.traced("XDS Open Error Msg : " + LowerCase(r.message)));

  exec(ds, "drop table " + t);
}
