/*
 * Tests the two connection classes against the recording driver. They cover how a driver name
 * picks a backend kind and how Params filled in BeforeConnect become the open settings. They also
 * cover transactions and direct statements, and show that a failed open leaves the connection
 * closed. The tests compare the driver's log line by line, so the order of open, begin, execute,
 * commit and rollback is part of what they check.
 */
#include "DbConnection.h"

#include <gtest/gtest.h>

#include "Params.h"
#include "RecordingDriver.h"

namespace {

using testsupport::DriverScript;

TEST(SqlConnection, DriverNameChoosesTheBackend) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"DevartPostgreSQL", "postgresql"}, {"DevartMySQL", "mysql"}, {"MariaDB", "mysql"},
               {"oracle", "odbc"}, {"ODBC", "odbc"}};
  // Both MariaDB and the mysql driver name reach the mysql backend, and oracle goes through odbc;
  // a name with no backend raises.
  for (const auto& c : cases) EXPECT_EQ(TSQLConnection::DriverKind(c.name), c.kind) << c.name;
  EXPECT_THROW(TSQLConnection::DriverKind("DevartSQLite"), EDatabaseError);
}

TEST(SqlConnection, BeforeConnectFillsTheParams) {
  auto script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  TSQLConnection c;
  c.DriverName = "DevartPostgreSQL";
  c.LoginPrompt = false;
  // BeforeConnect runs at SetConnected(true), before the driver opens. "db.local:5433" splits into
  // host db.local and port 5433, and the password keeps its ";" as given.
  c.BeforeConnect = [](TSQLConnection& s) {
    s.Params.SetValue("HostName", "db.local:5433");
    s.Params.SetValue("Database", "proj");
    s.Params.SetValue("User_Name", "u");
    s.Params.SetValue("Password", "p;w");
  };
  c.SetConnected(true);
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(script->log.at(0), "open postgresql host=db.local port=5433 db=proj user=u timeout=15");
  EXPECT_EQ(script->opened.at(0).password, "p;w");
  EXPECT_EQ(script->opened.at(0).connectTimeout, TSQLConnection::kDefaultConnectTimeout);
  c.Close();
  // A ConnectTimeout param of "3" replaces the default on the next open.
  c.Params.SetValue("ConnectTimeout", "3");
  c.Open();
  EXPECT_EQ(script->opened.back().connectTimeout, 3);
  c.Close();
  EXPECT_FALSE(c.Connected());

  TSQLConnection ora;
  ora.DriverName = "oracle";
  ora.Params.SetValue("Database", "ORCL");
  ora.Params.SetValue("User_Name", "scott");
  ora.Params.SetValue("Password", "p;w");
  ora.Open();
  // For the odbc kind the params become a connection string, with the password in braces.
  EXPECT_EQ(script->opened.back().connectionString, "DSN=ORCL;UID=scott;PWD={p;w}");
}

TEST(SqlConnection, TransactionsAndDirectStatements) {
  auto script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  TSQLConnection c;
  c.DriverName = "DevartPostgreSQL";
  EXPECT_FALSE(c.InTransaction());
  TDBXTransaction* t = c.BeginTransaction();  // opens the connection first
  EXPECT_TRUE(c.InTransaction());
  c.ExecuteDirect("savepoint a");
  TParams p;
  p.CreateParam(ftMemo, "MemoParam", ptInput).SetAsMemo("text");
  script->affected(1);
  // Execute binds the TParams list by name, giving $1 on this backend; the log shows the memo's
  // text quoted.
  EXPECT_EQ(c.Execute("UPDATE t SET m = :MemoParam WHERE id = 1", &p), 1);
  // CommitFreeAndNil commits, then sets the caller's pointer to null.
  c.CommitFreeAndNil(t);
  EXPECT_EQ(t, nullptr);
  EXPECT_FALSE(c.InTransaction());
  TDBXTransaction* t2 = c.BeginTransaction();
  c.RollbackFreeAndNil(t2);
  std::vector<std::string> expect = {"open postgresql host= port=0 db= user= timeout=15", "begin", "direct savepoint a",
                                     "execute UPDATE t SET m = $1 WHERE id = 1 ['text']", "commit", "begin",
                                     "rollback"};
  EXPECT_EQ(script->log, expect);
  // A statement with a parameter but no params list is refused.
  EXPECT_THROW(c.Execute("select :x", nullptr), EDatabaseError);
}

TEST(SqlConnection, FailedOpenLeavesItClosed) {
  auto script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  script->openError = db::EDriverError::Lost("could not connect to server", "08001");
  TSQLConnection c;
  c.DriverName = "DevartMySQL";
  EXPECT_THROW(c.Open(), db::EDriverError);
  EXPECT_FALSE(c.Connected());
}

TEST(AdoConnection, PassesTheConnectionStringAndRunsTransactions) {
  auto script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  TADOConnection c;
  c.ConnectionString = "DSN=mssql;UID=sa;PWD=x";
  c.ConnectionTimeout = 7;
  c.CommandTimeout = 12;
  // BeginTrans opens the connection with ConnectionTimeout 7. The log shows CommandTimeout 12
  // applied just before the first execute, not at open.
  EXPECT_EQ(c.BeginTrans(), 1);
  EXPECT_TRUE(c.InTransaction());
  script->affected(3);
  EXPECT_EQ(c.Execute("delete from t"), 3);
  c.CommitTrans();
  c.BeginTrans();
  c.RollbackTrans();
  std::vector<std::string> expect = {"open odbc host= port=0 db= user= cs=DSN=mssql;UID=sa;PWD=x timeout=7",
                                     "begin", "timeout 12", "execute delete from t", "commit", "begin", "rollback"};
  EXPECT_EQ(script->log, expect);
}

}  // namespace
