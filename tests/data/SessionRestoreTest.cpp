// What a new session gets of the one the server ended: the settings the
// record's statements made (the search path, session SET statements), and
// the manager's state still describes its current record afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBManagerTestUtil.h"
#include "DataSet.h"
#include "DbConnection.h"
#include "TextFile.h"
#include "XDSTestUtil.h"
#include "uConnect.h"
#include "uDBManager.h"
#include "uXDS.h"

using testsupport::ServerSettings;

namespace {

std::vector<std::string> Noted(const std::string& kind, const std::vector<std::string>& ran) {
  TConnection c;
  c.DbType = kind;
  for (const std::string& sql : ran) c.StatementRan(sql);
  std::vector<std::string> out;
  for (const auto& s : c.SessionSettings) out.push_back(s.Sql);
  return out;
}

}  // namespace

// Which statements a record keeps for its next session, in which order.
TEST(SessionSettings, WhatARecordKeepsForItsNextSession) {
  using V = std::vector<std::string>;
  const struct {
    const char* what;
    const char* kind;
    V ran;
    V kept;
  } cases[] = {
      {"the last search path", "postgre", {"SET SEARCH_PATH TO keldrun,public", "set search_path to a, public"},
       {"set search_path to a, public"}},
      {"SET SCHEMA sets the search path", "postgre", {"set search_path = a", "SET SCHEMA 'b'"}, {"SET SCHEMA 'b'"}},
      {"session settings in their order, around comments and a closing semicolon", "postgre",
       {"/* why */ set statement_timeout = 5000;", "SET SESSION TIME ZONE 'UTC'", "set application_name to 'kd'"},
       {"/* why */ set statement_timeout = 5000;", "SET SESSION TIME ZONE 'UTC'", "set application_name to 'kd'"}},
      {"a later setting of a target moves it to the end", "postgre",
       {"set search_path to a", "set timezone to 'UTC'", "set search_path to b"},
       {"set timezone to 'UTC'", "set search_path to b"}},
      {"nothing that outlives no transaction or is no SET", "postgre",
       {"set local search_path to a", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "set constraints all deferred",
        "select set_config('search_path', 'a', false)", "set search_path to a; drop table t",
        "set application_name to :name", "-- set search_path to a"},
       {}},
      {"RESET forgets its target", "postgre", {"set search_path to a", "set timezone to 'UTC'", "reset search_path"},
       {"set timezone to 'UTC'"}},
      {"RESET ALL forgets all", "postgre", {"set search_path to a", "RESET ALL"}, {}},
      {"DISCARD ALL forgets all", "postgre", {"set search_path to a", "discard all"}, {}},
      {"session and user variables, names, the session's isolation", "mysql",
       {"SET SESSION wait_timeout = 100", "set @@session.sql_mode = 'ANSI'", "SET @Mark := 42", "set names utf8mb4",
        "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", "# why\nset @y = 2"},
       {"SET SESSION wait_timeout = 100", "set @@session.sql_mode = 'ANSI'", "SET @Mark := 42", "set names utf8mb4",
        "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", "# why\nset @y = 2"}},
      {"user variables of quoted names are told apart", "mysql", {"set @'a b' = 1", "set @`c` = 2", "set @'a b' = 3"},
       {"set @`c` = 2", "set @'a b' = 3"}},
      {"the last of each variable, whatever its spelling", "mariadb",
       {"set wait_timeout = 1", "SET @@wait_timeout = 2", "set local wait_timeout=3"}, {"set local wait_timeout=3"}},
      {"nothing global, one-shot, of the account or of one statement", "mysql",
       {"SET GLOBAL max_connections = 500", "set @@global.sql_mode = ''",
        "set transaction isolation level read committed", "SET PASSWORD = PASSWORD('secret')",
        "set @a = 1, global wait_timeout = 2", "SET STATEMENT max_statement_time = 1 FOR select 1",
        "SET DEFAULT ROLE r FOR u", "set @x = :value"},
       {}},
      {"other kinds keep nothing", "oracle", {"SET ROLE r"}, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(Noted(k.kind, k.ran), k.kept) << k.what;
}

namespace {

std::string Value(TXDS& ds, const std::string& sql) {
  ds.SetSqlText(sql);
  ds.open();
  const std::string v = ds.fieldbyname("v")->AsString();
  ds.close();
  return v;
}

void Exec(TXDS& ds, const std::string& sql) {
  ds.SetSqlText(sql);
  ds.execsql();
}

// Ends a session from a second one and waits (at most 20 seconds) until the
// server has let it go.
void EndSession(const ServerSettings& s, bool pg, const std::string& database, const std::string& id) {
  auto c = dbmtest::OpenDbx(s, pg, database);
  c->ExecuteDirect(pg ? "select pg_terminate_backend(" + id + ")" : "KILL " + id);
  const std::string gone = pg ? "select count(*) from pg_stat_activity where pid = " + id
                              : "select count(*) from information_schema.processlist where id = " + id;
  for (int i = 0; i < 2000; ++i) {
    TSQLQuery q;
    q.SetSQLConnection(c.get());
    q.SQL().SetText(gone);
    q.Open();
    const bool left = q.Fields()[0].AsString() == "0";
    q.Close();
    if (left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the session " << id << " did not end";
}

class SessionRestore : public dbmtest::ManagerFolder {};

}  // namespace

// One table name in the records' schemas and in public. Each record's
// session ends while idle; its next read reconnects and still reads its own
// schema's table, whether the search path came from the pool's connect or
// from the application, and whether the record is the current one or not.
// The manager's state keeps describing the current record: its pool step
// sets the current record's own schema.
TEST_F(SessionRestore, PostgresSearchPathComesBackAfterALoss) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  const std::string db = xdstest::uniqueName("kd_restore");
  auto admin = dbmtest::OpenDbx(*pg, true, pg->database);
  admin->ExecuteDirect("drop database if exists " + db + " with (force)");
  admin->ExecuteDirect("create database " + db);
  {
    auto c = dbmtest::OpenDbx(*pg, true, db);
    for (const char* sql :
         {"create sequence connectnoseq", "create schema sa", "create schema sb",
          "create table connectinfo (connectno integer primary key, lastnumber numeric(15, 0) not null default 0, "
          "lastupdated timestamp, active char(1) not null default 'T')",
          "create table public.kd_where (v varchar(10))", "insert into public.kd_where values ('public')",
          "create table sa.kd_where (v varchar(10))", "insert into sa.kd_where values ('sa')",
          "create table sb.kd_where (v varchar(10))", "insert into sb.kd_where values ('sb')"})
      c->ExecuteDirect(sql);
  }
  const std::string host = pg->host + ":" + std::to_string(pg->port);
  const auto record = [&](const char* name, const char* schema) {
    return "<" + std::string(name) + "><dbuser>" + pg->user + "\\" + db + "\\" + schema +
           "</dbuser><db>postgre</db><dbcon>" + host + "</dbcon><driver>dbx</driver></" + name + ">";
  };
  writeApps(record("a", "sa") + record("b", "sb"));
  testsupport::writeFile(dir() + pg->user + ".pwd", dbmtest::Scramble(pg->password) + "\r\n");

  const struct {
    const char* what;
    bool poolPath;     // the search path from the pool's connect, else from a statement of the record
    bool twoRecords;   // "b" is connected after "a" and stays current
  } cases[] = {
      {"one record, the pool's search path", true, false},
      {"one record, the application's search path", false, false},
      {"the record that is not current, of two", false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto m = dbmtest::ServerTestManager(dir(), [](const std::string&) {});
    m->gf->ReConnectDB = true;
    m->ConnectToDatabase("a");
    int index = -1;
    pConnection a = m->Connect->GetConnectionRecord("a", index);
    if (k.poolPath) {
      ASSERT_TRUE(m->OpenConnection()) << m->ErrorStr;
    }
    if (k.twoRecords) m->ConnectToDatabase("b");
    pConnection current = m->Connection;
    TXDS ds("xa", nullptr, a, m->gf);
    if (!k.poolPath) Exec(ds, "set search_path to sa, public");
    ASSERT_EQ(Value(ds, "select v from kd_where"), "sa");
    const std::string id = Value(ds, "select pg_backend_pid() as v");

    EndSession(*pg, true, db, id);
    EXPECT_EQ(Value(ds, "select v from kd_where"), "sa");
    EXPECT_NE(Value(ds, "select pg_backend_pid() as v"), id);

    EXPECT_EQ(m->Connection, current);
    EXPECT_EQ(m->ErrorStr, "");
    if (k.twoRecords) {
      ASSERT_TRUE(m->OpenConnection()) << m->ErrorStr;
      std::unique_ptr<TXDS> b(m->GetXDS(nullptr));
      EXPECT_EQ(Value(*b, "select current_setting('search_path') as v"), pg->user + ", sb, public");
      EXPECT_EQ(Value(*b, "select v from kd_where"), "sb");
    }
  }
  admin->ExecuteDirect("drop database " + db + " with (force)");
}

// Session variables a MariaDB record set are set again on its new session;
// a temporary table is not made again, and a statement that needs it fails
// with the server's error.
TEST_F(SessionRestore, MariaDbSessionVariablesComeBackAfterALoss) {
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  auto m = ConnectTo(*my, "mariadb");
  m->gf->ReConnectDB = true;
  std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
  const struct {
    const char* set;
    const char* read;
    const char* value;
  } cases[] = {
      {"SET SESSION wait_timeout = 12345", "select @@session.wait_timeout as v", "12345"},
      {"set @kd_mark := 'kept'", "select @kd_mark as v", "kept"},
      {"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", "select @@session.tx_isolation as v",
       "READ-COMMITTED"},
  };
  for (const auto& k : cases) Exec(*ds, k.set);
  const std::string temp = xdstest::uniqueName("kd_restore_temp");
  Exec(*ds, "create temporary table " + temp + " (n integer)");
  const std::string id = Value(*ds, "select connection_id() as v");

  EndSession(*my, false, my->database, id);
  for (const auto& k : cases) EXPECT_EQ(Value(*ds, k.read), k.value) << k.set;
  EXPECT_NE(Value(*ds, "select connection_id() as v"), id);
  try {
    Value(*ds, "select count(*) as v from " + temp);
    ADD_FAILURE() << "the temporary table came back";
  } catch (const db::EDriverError& e) {
    EXPECT_EQ(e.NativeCode, 1146) << e.Message;
  }
}

// A setting that cannot be made again (it read a temporary table): the new
// session is not used without it. The reconnect fails, the statement raises
// the loss, and the log says why.
TEST_F(SessionRestore, ASettingThatCannotBeMadeAgainFailsTheReconnect) {
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  auto m = ConnectTo(*my, "mariadb");
  m->gf->ReConnectDB = true;
  std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
  const std::string temp = xdstest::uniqueName("kd_restore_from");
  Exec(*ds, "create temporary table " + temp + " (n integer)");
  Exec(*ds, "set @kd_count = (select count(*) from " + temp + ")");
  const std::string id = Value(*ds, "select connection_id() as v");

  EndSession(*my, false, my->database, id);
  try {
    Value(*ds, "select @kd_count as v");
    ADD_FAILURE() << "the read ran on a session without its setting";
  } catch (const db::EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost) << e.Message;
  }
  const std::string log = ReadTextFile(dir() + "log.txt");
  EXPECT_NE(log.find("The settings of the lost session could not be made again on the new one: "), std::string::npos)
      << log;
  EXPECT_NE(log.find(temp), std::string::npos) << log;
}

// On PostgreSQL a setting made inside a transaction holds only once the
// transaction commits: through the manager or by the statements themselves,
// savepoints included. After a loss the new session has what held.
TEST_F(SessionRestore, PostgresSettingsOfATransactionHoldOnceItCommits) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  const std::string schema = xdstest::uniqueName("kd_rs");
  const std::string table = xdstest::uniqueName("kd_rt");
  {
    auto c = dbmtest::OpenDbx(*pg, true, pg->database);
    c->ExecuteDirect("drop schema if exists " + schema + " cascade");
    c->ExecuteDirect("drop table if exists public." + table);
    for (const std::string& where : {schema, std::string("public")}) {
      if (where != "public") c->ExecuteDirect("create schema " + where);
      c->ExecuteDirect("create table " + where + "." + table + " (v varchar(40))");
      c->ExecuteDirect("insert into " + where + "." + table + " values ('" + where + "')");
    }
  }
  const std::string set = "set search_path to " + schema + ", public";
  using V = std::vector<std::string>;
  const struct {
    const char* what;
    V steps;  // statements; "#start", "#commit" and "#rollback" call the manager
    bool holds;
  } cases[] = {
      {"the manager's transaction, rolled back", {"#start", set, "#rollback"}, false},
      {"the manager's transaction, committed", {"#start", set, "#commit"}, true},
      {"BEGIN and COMMIT", {"begin", set, "commit"}, true},
      {"BEGIN and ROLLBACK", {"begin", set, "rollback"}, false},
      {"rolled back to a savepoint before it", {"begin", "savepoint p", set, "rollback to savepoint p", "commit"},
       false},
      {"a savepoint after it rolled back and released",
       {"begin", set, "savepoint p", "rollback to p", "release savepoint p", "commit"}, true},
      {"a RESET of it rolled back", {set, "begin", "reset search_path", "rollback"}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto m = ConnectTo(*pg, "postgresql");
    m->gf->ReConnectDB = true;
    std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
    for (const std::string& step : k.steps) {
      if (step == "#start") m->StartTransaction("postgresql");
      else if (step == "#commit") m->Commit("postgresql");
      else if (step == "#rollback") m->RollBack("postgresql");
      else Exec(*ds, step);
    }
    const std::string id = Value(*ds, "select pg_backend_pid() as v");
    EndSession(*pg, true, pg->database, id);
    EXPECT_EQ(Value(*ds, "select v from " + table), k.holds ? schema : "public");
  }
  auto c = dbmtest::OpenDbx(*pg, true, pg->database);
  c->ExecuteDirect("drop schema " + schema + " cascade");
  c->ExecuteDirect("drop table public." + table);
}
