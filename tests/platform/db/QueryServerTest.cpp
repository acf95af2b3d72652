// Queries, the buffered copy and transactions against the real test servers.
#include <unistd.h>

#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "TestSupport.h"

namespace {

// One backend of the suite: SetUp takes the ADO path whenever dsn is set, and otherwise opens the
// named dbExpress driver with host, port, database and login from settings.
struct Server {
  const char* label;
  const char* driverName;  // empty: ADO over the ODBC data source
  std::optional<testsupport::ServerSettings> (*settings)();
  std::optional<std::string> (*dsn)();
};

// Names the parameter in test listings by its label.
void PrintTo(const Server& s, std::ostream* os) { *os << s.label; }

// Each test gets its own open connection and a fresh table that TearDown drops.
class QueryServer : public ::testing::TestWithParam<Server> {
protected:
  // Holds either a TSQLConnection or a TADOConnection; query() and params() choose the matching
  // query kind by this object's dynamic type.
  std::unique_ptr<TCustomConnection> conn;
  std::string table;

  void SetUp() override {
    const Server& s = GetParam();
    if (s.dsn) {
      auto dsn = s.dsn();
      auto srv = s.settings();
      KELDRUN_REQUIRE(dsn && srv, std::string("ODBC data source ") + s.label);
      auto ado = std::make_unique<TADOConnection>();
      // Only the login is added here, so host, port and database come from the data source.
      ado->ConnectionString = "DSN=" + *dsn + ";UID=" + srv->user + ";PWD=" + srv->password;
      ado->LoginPrompt = false;
      conn = std::move(ado);
    } else {
      auto srv = s.settings();
      KELDRUN_REQUIRE(srv, std::string(s.label) + " test server");
      auto dbx = std::make_unique<TSQLConnection>();
      dbx->DriverName = s.driverName;
      dbx->LoginPrompt = false;
      dbx->Params.SetValue("HostName", srv->host);
      dbx->Params.SetValue("Port", IntToStr(srv->port));
      dbx->Params.SetValue("Database", srv->database);
      dbx->Params.SetValue("User_Name", srv->user);
      dbx->Params.SetValue("Password", srv->password);
      conn = std::move(dbx);
    }
    conn->Open();
    // The label and process id keep the table apart across backends and runs, e.g. "pg" and pid
    // 4242 give kq_pg_4242.
    table = std::string("kq_") + s.label + "_" + std::to_string(getpid());
    run("create table " + table + " (id integer, name varchar(40), amount numeric(12,2), ratio float, at timestamp null)");
  }
  void TearDown() override {
    // A connection that is no longer connected cannot run the drop, so it is skipped then.
    if (conn && conn->Connected()) run("drop table " + table);
  }

  // Any connection that is not a TSQLConnection is cast as a TADOConnection, the only other kind
  // SetUp creates.
  std::unique_ptr<TCustomQuery> query() {
    if (auto* c = dynamic_cast<TSQLConnection*>(conn.get())) {
      auto q = std::make_unique<TSQLQuery>();
      q->SetSQLConnection(c);
      return q;
    }
    auto q = std::make_unique<TADOQuery>();
    q->SetConnection(static_cast<TADOConnection*>(conn.get()));
    q->EnableBCD = false;
    return q;
  }
  // dbExpress queries keep their parameters in Params and ADO ones in Parameters; returning both
  // as TParams lets tests bind them the same way.
  static TParams& params(TCustomQuery& q) {
    if (auto* s = dynamic_cast<TSQLQuery*>(&q)) return s->Params();
    return static_cast<TADOQuery&>(q).Parameters();
  }
  int run(const std::string& sql) {
    auto q = query();
    q->SQL().SetText(sql);
    return q->ExecSQL();
  }
  // One query is reused for all three rows. ratio is amount / 3, and at is 2024-03-<id> 10:30,
  // except for row 2. Row 1's name holds a quote, so its text must reach the server as a bound
  // value.
  void insertRows() {
    auto q = query();
    q->SQL().SetText("insert into " + table + " (id, name, amount, ratio, at)\nvalues (:id, :name, :amount, :ratio, :at)");
    struct Row {
      int id;
      const char* name;
      double amount;
    } rows[] = {{1, "it's", 12.5}, {2, "two", 0}, {3, "three", -3.25}};
    for (const auto& r : rows) {
      params(*q).ParamByName("id").SetAsInteger(r.id);
      params(*q).ParamByName("name").SetAsString(r.name);
      params(*q).ParamByName("amount").SetAsFloat(r.amount);
      params(*q).ParamByName("ratio").SetAsFloat(r.amount / 3);
      // Clearing leaves the parameter null, so row 2 stores NULL in at, which
      // BufferedCopyThroughTheProvider checks.
      if (r.id == 2) params(*q).ParamByName("at").Clear();
      else params(*q).ParamByName("at").SetAsDateTime(EncodeDateTime(2024, 3, r.id, 10, 30, 0, 0));
      EXPECT_EQ(q->ExecSQL(), 1);
    }
  }
};

TEST_P(QueryServer, OpenWithParametersAndRowsAffected) {
  TFormatSettings saved = FormatSettings;
  // These formats fix the text AsString gives for at: day 1 of March reads "01/03/2024 10:30:00".
  FormatSettings.ShortDateFormat = "dd/mm/yyyy";
  FormatSettings.LongTimeFormat = "hh:nn:ss";
  insertRows();
  // Rows 2 and 3 match id >= 2, so two rows are affected.
  EXPECT_EQ(run("update " + table + " set ratio = 1 where id >= 2"), 2);

  auto q = query();
  // ':no' is inside a string literal and must not become a parameter; only skip is bound. With
  // skip 2, rows 1 and 3 remain.
  q->SQL().SetText("select id, name, amount, at from " + table + " where id <> :skip and name <> ':no' order by id");
  params(*q).ParamByName("skip").SetAsInteger(2);
  q->Open();
  ASSERT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldByName("name").AsString(), "it's");
  EXPECT_EQ(q->FieldByName("amount").AsFloat(), 12.5);
  EXPECT_EQ(q->FieldByName("at").AsString(), "01/03/2024 10:30:00");
  q->Next();
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 3);
  EXPECT_EQ(q->FieldByName("amount").AsString(), "-3.25");
  q->Next();
  EXPECT_TRUE(q->Eof());
  FormatSettings = saved;
}

TEST_P(QueryServer, BufferedCopyThroughTheProvider) {
  insertRows();
  auto q = query();
  TDataSetProvider pv;
  pv.DataSet = q.get();
  // poAllowCommandText lets the client dataset's command text replace the query's SQL.
  pv.Options = poAllowCommandText;
  TClientDataSet cds;
  cds.SetProvider(&pv);
  cds.SetCommandText("select id, name, at from " + table + " where id >= :low order by id");
  // With low 2, rows 2 and 3 come back, and row 2's at is null.
  cds.Params()[0].SetAsInteger(2);
  cds.Open();
  ASSERT_EQ(cds.RecordCount(), 2);
  EXPECT_EQ(cds.FieldByName("name").AsString(), "two");
  EXPECT_TRUE(cds.FieldByName("at").IsNull());
  cds.Last();
  EXPECT_EQ(cds.FieldByName("at").AsDateTime(), EncodeDateTime(2024, 3, 3, 10, 30, 0, 0));

  // The same client dataset runs a statement without a result set, and Execute returns the
  // affected row count.
  cds.SetCommandText("delete from " + table + " where id = :id");
  cds.Params()[0].SetAsInteger(1);
  EXPECT_EQ(cds.Execute(), 1);
}

TEST_P(QueryServer, RollbackUndoesTheStatements) {
  insertRows();
  // Each connection kind has its own transaction calls, but InTransaction on the shared base is
  // checked after either branch.
  if (auto* c = dynamic_cast<TSQLConnection*>(conn.get())) {
    TDBXTransaction* t = c->BeginTransaction();
    EXPECT_TRUE(c->InTransaction());
    run("delete from " + table);
    c->RollbackFreeAndNil(t);
  } else {
    auto* a = static_cast<TADOConnection*>(conn.get());
    a->BeginTrans();
    run("delete from " + table);
    a->RollbackTrans();
  }
  EXPECT_FALSE(conn->InTransaction());
  auto q = query();
  q->SQL().SetText("select count(*) as n from " + table);
  q->Open();
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 3);
}

// Two native drivers and two ODBC data sources share the server settings; each label also names
// its test instances.
INSTANTIATE_TEST_SUITE_P(Servers, QueryServer,
                         ::testing::Values(Server{"pg", "DevartPostgreSQL", testsupport::pgServer, nullptr},
                                           Server{"my", "DevartMySQL", testsupport::myServer, nullptr},
                                           Server{"odbcpg", "", testsupport::pgServer, testsupport::odbcPgDsn},
                                           Server{"odbcmy", "", testsupport::myServer, testsupport::odbcMyDsn}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
