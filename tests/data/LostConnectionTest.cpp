// When a connection counts as lost, and what runs again after the reconnect:
// errors on a live connection keep their session, a session the server ended
// while idle is found before the next statement is sent, a read lost while it
// ran is repeated, a write lost while it ran is not (it is in doubt), and a
// loss inside a transaction raises. Against both test servers, with the
// sessions ended by the server; the decision itself over the recording driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "RecordingDriver.h"
#include "XDSTestUtil.h"
#include "uDBManager.h"
#include "uXDS.h"

using testsupport::ServerSettings;
using xdstest::OwnedConnection;
using xdstest::uniqueName;

namespace {

// What a call raised.
struct Raised {
  bool any = false;
  bool inDoubt = false;
  bool lost = false;  // a driver error that says the connection went
  std::string message, sqlState;
  int nativeCode = 0;
};

Raised raisedBy(const std::function<void()>& f) {
  Raised r;
  try {
    f();
  } catch (const Exception& e) {
    r.any = true;
    r.message = e.Message;
    r.inDoubt = dynamic_cast<const EStatementInDoubt*>(&e) != nullptr;
    if (const auto* d = dynamic_cast<const db::EDriverError*>(&e)) {
      r.lost = d->ConnectionLost;
      r.sqlState = d->SqlState;
      r.nativeCode = d->NativeCode;
    }
  }
  return r;
}

// A test server and its ways of naming and ending a session.
struct Server {
  const char* name;
  std::optional<ServerSettings> settings;
  const char* driverName;
  const char* dbType;
  const char* idSql;                              // one value v: the session's id
  std::function<std::string(const std::string&)> killSql;
  std::function<std::string(const std::string&)> goneSql;     // 1 once the session has ended
  std::function<std::string(const std::string&)> runningSql;  // 1 while the session runs a statement
  const char* sleepSql;                           // 1.5 seconds on the server
};

std::vector<Server> Servers() {
  return {
      {"PostgreSQL", testsupport::pgServer(), "postgresql", "postgre", "select pg_backend_pid() as v",
       [](const std::string& id) { return "select pg_terminate_backend(" + id + ", 5000)"; },
       [](const std::string& id) { return "select case when count(*) = 0 then 1 else 0 end as v from pg_stat_activity where pid = " + id; },
       [](const std::string& id) {
         return "select count(*) as v from pg_stat_activity where pid = " + id + " and state = 'active'";
       },
       "pg_sleep(1.5)"},
      {"MariaDB", testsupport::myServer(), "mysql", "mysql", "select connection_id() as v",
       [](const std::string& id) { return "KILL " + id; },
       [](const std::string& id) {
         return "select case when count(*) = 0 then 1 else 0 end as v from information_schema.processlist where id = " +
                id;
       },
       [](const std::string& id) {
         return "select count(*) as v from information_schema.processlist where id = " + id +
                " and command in ('Query', 'Execute')";
       },
       "sleep(1.5)"},
  };
}

class LostConnection : public ::testing::Test {
protected:
  LostConnection() : cap(gf) {}

  // A record whose reconnect opens its connection object again, counted.
  OwnedConnection& counted(const char* driver, const char* dbType) {
    conns_.push_back(std::make_unique<OwnedConnection>(driver, dbType));
    OwnedConnection& c = *conns_.back();
    c.rec.ReConnectToDatabase = [this, &c] {
      ++reconnects;
      c.rec.Link()->Close();
      c.rec.Link()->Open();
      return true;
    };
    return c;
  }
  // A native record of the server.
  OwnedConnection& record(const Server& s) {
    OwnedConnection& c = counted("dbx", s.dbType);
    xdstest::pointDbx(*c.rec.dbx, s.driverName, *s.settings);
    return c;
  }
  // The same over ODBC: an ADO record on the server's data source.
  OwnedConnection& adoRecord(const Server& s, const std::string& dsn) {
    OwnedConnection& c = counted("ado", s.dbType);
    c.rec.ado->ConnectionString = "DSN=" + dsn;
    return c;
  }
  TXDS& dataset(OwnedConnection& c) {
    sets_.push_back(std::make_unique<TXDS>("xds" + std::to_string(sets_.size()), nullptr, c.get(), &gf));
    return *sets_.back();
  }
  static std::string value(TXDS& ds, const std::string& sql) {
    ds.SetSqlText(sql);
    ds.open();
    const std::string v = ds.fieldbyname("v")->AsString();
    ds.close();
    return v;
  }
  static void exec(TXDS& ds, const std::string& sql) {
    ds.SetSqlText(sql);
    ds.execsql();
  }

  TGeneralFunctions gf;
  xdstest::Capture cap;
  int reconnects = 0;
  std::vector<std::unique_ptr<OwnedConnection>> conns_;  // outlive their datasets
  std::vector<std::unique_ptr<TXDS>> sets_;
};

// A second session of the server, for ending the test's one.
class Killer {
public:
  explicit Killer(const Server& s) : s_(s) { xdstest::pointDbx(c_, s.driverName, *s.settings); }

  bool Holds(const std::string& sql) {
    TSQLQuery q;
    q.SetSQLConnection(&c_);
    q.SQL().SetText(sql);
    q.Open();
    const bool yes = q.Fields()[0].AsString() == "1";
    q.Close();
    return yes;
  }
  // Polls until sql holds (at most 20 seconds).
  bool Await(const std::string& sql) {
    for (int i = 0; i < 2000; ++i) {
      if (Holds(sql)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Ends the session and waits until the server has let it go.
  bool End(const std::string& id) {
    c_.ExecuteDirect(s_.killSql(id));
    return Await(s_.goneSql(id));
  }

private:
  const Server& s_;
  TSQLConnection c_;
};

// Ends the session once `when` holds on the server, from a thread of its own.
class KillWhen {
public:
  KillWhen(const Server& s, std::string id, std::string when)
      : t_([this, &s, id, when] {
          try {
            Killer k(s);
            ok_ = k.Await(when) && k.End(id);
          } catch (const Exception& e) {
            error_ = e.Message;
          }
        }) {}
  ~KillWhen() {
    if (t_.joinable()) t_.join();
  }
  // Waits for the thread; whether it ended the session.
  bool Done() {
    t_.join();
    return ok_ && error_.empty();
  }
  std::string error_;

private:
  std::atomic<bool> ok_{false};
  std::thread t_;
};

}  // namespace

// An SQL error on a live connection never reconnects, whatever its message
// holds ("link" in a table name, "connect" in a value): the session, its
// search path and its temporary table stay, and the caller sees the
// driver's SQLSTATE and code.
TEST_F(LostConnection, AnErrorOnALiveConnectionKeepsTheSession) {
  for (const Server& s : Servers()) {
    SCOPED_TRACE(s.name);
    KELDRUN_REQUIRE(s.settings, std::string(s.name) + " test server");
    OwnedConnection& c = record(s);
    TXDS& ds = dataset(c);
    const bool pg = std::string(s.dbType) == "postgre";
    const std::string schema = uniqueName("kd_lost_s");
    const std::string mails = uniqueName("kd_mails");
    if (pg) {
      exec(ds, "create schema " + schema);
      exec(ds, "set search_path to " + schema + ", public");
    } else {
      exec(ds, "create temporary table " + mails + " (mail varchar(100) primary key)");
      exec(ds, "insert into " + mails + " values ('connect@example.com')");
    }
    const std::string id = value(ds, s.idSql);
    reconnects = 0;

    // Each failing statement, through open, execsql and the buffered insert.
    std::vector<std::function<void()>> failing;
    if (pg) {
      failing = {[&] { value(ds, "select count(*) as v from order_links"); },
                 [&] { exec(ds, "delete from order_links"); }};
    } else {
      failing = {[&] { exec(ds, "insert into " + mails + " values ('connect@example.com')"); },
                 [&] {
                   TXDS& b = dataset(c);
                   b.SetBuffered(true);
                   b.Submit("mail", "connect@example.com", "c");
                   b.insert(mails);
                 }};
    }
    for (size_t i = 0; i < failing.size(); ++i) {
      SCOPED_TRACE(i);
      const Raised r = raisedBy(failing[i]);
      ASSERT_TRUE(r.any);
      EXPECT_FALSE(r.lost);
      EXPECT_EQ(r.sqlState, pg ? "42P01" : "23000") << r.message;
      EXPECT_EQ(r.nativeCode, pg ? 0 : 1062) << r.message;
    }
    EXPECT_EQ(reconnects, 0);
    EXPECT_EQ(value(ds, s.idSql), id);
    if (pg) {
      EXPECT_EQ(value(ds, "select current_setting('search_path') as v"), schema + ", public");
      exec(ds, "drop schema " + schema);
    } else {
      EXPECT_EQ(value(ds, "select count(*) as v from " + mails), "1");
    }
  }
}

// The table of losses, each session ended by the server: idle before a
// statement, while a read runs, while a write runs, inside a transaction.
TEST_F(LostConnection, SessionsEndedByTheServer) {
  enum class When { IdleBeforeAWrite, DuringARead, DuringAWrite, InsideATransaction };
  const struct {
    const char* name;
    When when;
  } cases[] = {
      {"idle before a statement: it runs, no error", When::IdleBeforeAWrite},
      {"during a read: the read runs again", When::DuringARead},
      {"during a write: in doubt, not run again", When::DuringAWrite},
      {"inside a transaction: raises, as ever", When::InsideATransaction},
  };
  for (const Server& s : Servers()) {
    SCOPED_TRACE(s.name);
    KELDRUN_REQUIRE(s.settings, std::string(s.name) + " test server");
    const bool pg = std::string(s.dbType) == "postgre";
    OwnedConnection& c = record(s);
    TXDS& ds = dataset(c);
    const std::string t = uniqueName("kd_lost_rows");
    const std::string proc = t + "_w";
    exec(ds, "create table " + t + " (n integer)");
    // A write that stores its row and then sleeps: ended during the sleep,
    // the row is there and the statement failed.
    exec(ds, pg ? "create procedure " + proc + "() language plpgsql as $$ begin insert into " + t +
                      " values (1); commit; perform pg_sleep(1.5); end $$"
                : "create procedure " + proc + "() begin insert into " + t + " values (1); commit; do sleep(1.5); end");
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      exec(ds, "delete from " + t);
      const std::string id = value(ds, s.idSql);
      const std::string count = "select count(*) as v from " + t;
      reconnects = 0;
      Raised r;
      switch (k.when) {
        case When::IdleBeforeAWrite: {
          ASSERT_TRUE(Killer(s).End(id));
          r = raisedBy([&] { exec(ds, "insert into " + t + " values (1)"); });
          EXPECT_FALSE(r.any) << r.message;
          EXPECT_EQ(reconnects, 1);
          EXPECT_EQ(value(ds, count), "1");
          break;
        }
        case When::DuringARead: {
          KillWhen kill(s, id, s.runningSql(id));
          std::string n;
          r = raisedBy([&] { n = value(ds, "select " + std::string(s.sleepSql) + " as s, 7 as v"); });
          EXPECT_TRUE(kill.Done()) << kill.error_;
          EXPECT_FALSE(r.any) << r.message;
          EXPECT_EQ(n, "7");
          EXPECT_EQ(reconnects, 1);
          break;
        }
        case When::DuringAWrite: {
          // Ended after the row was stored, while the procedure sleeps.
          KillWhen kill(s, id, "select count(*) as v from " + t + " where (" + s.runningSql(id) + ") = 1");
          r = raisedBy([&] { exec(ds, "call " + proc + "()"); });
          EXPECT_TRUE(kill.Done()) << kill.error_;
          EXPECT_TRUE(r.inDoubt) << r.message;
          EXPECT_NE(r.message.find("it is not known whether the statement took effect"), std::string::npos)
              << r.message;
          EXPECT_EQ(reconnects, 1);
          // Not run a second time; and the connection works again.
          EXPECT_EQ(value(ds, count), "1");
          EXPECT_NE(value(ds, s.idSql), id);
          break;
        }
        case When::InsideATransaction: {
          c.rec.dbx->BeginTransaction();  // the transaction object goes with the connection
          exec(ds, "insert into " + t + " values (1)");
          ASSERT_TRUE(Killer(s).End(id));
          r = raisedBy([&] { exec(ds, "insert into " + t + " values (2)"); });
          EXPECT_TRUE(r.lost) << r.message;
          EXPECT_FALSE(r.inDoubt);
          EXPECT_EQ(reconnects, 0);
          EXPECT_FALSE(c.rec.LostTransaction.empty());
          EXPECT_FALSE(c.rec.dbx->InTransaction());
          // The next statement outside it reconnects; nothing of the transaction is stored.
          EXPECT_EQ(value(ds, count), "0");
          break;
        }
      }
    }
    exec(ds, "drop procedure " + proc);
    exec(ds, "drop table " + t);
  }
}

// The decision over the recording driver: the driver's facts first, then the
// state of the record's connection, the words only without a driver.
TEST(LostConnectionRule, TheDriverDecides) {
  auto script = std::make_shared<testsupport::DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  OwnedConnection live("dbx", "postgre");
  live.rec.dbx->DriverName = "postgresql";
  live.rec.dbx->Open();
  OwnedConnection gone("dbx", "postgre");
  gone.rec.dbx->DriverName = "postgresql";
  gone.rec.dbx->Open();
  gone.rec.dbx->Driver().close();  // the driver saw its session go
  OwnedConnection closed("dbx", "postgre");
  const Exception words("[Microsoft][ODBC] Communication link failure");
  const struct {
    const char* name;
    const Exception& error;
    const TConnection* record;
    bool lost;
  } cases[] = {
      {"a driver error on a live connection, words and all",
       db::EDriverError("duplicate key value: connect@example.com, order_links", "23505"), live.get(), false},
      {"the driver says it went", db::EDriverError::Lost("gone", "08006"), live.get(), true},
      {"the connection is no longer alive after the failure", db::EDriverError("no reply"), gone.get(), true},
      {"words on a live connection", words, live.get(), false},
      {"words with no open connection behind them", words, closed.get(), true},
      {"words with no record", words, nullptr, true},
      {"no words, no driver", Exception("syntax error"), nullptr, false},
      {"a write in doubt", EStatementInDoubt(Exception("server closed the connection")), nullptr, false},
  };
  for (const auto& k : cases) EXPECT_EQ(IsNetworkFailure(k.error, k.record), k.lost) << k.name;
}

// Every call that runs a statement, on native and ODBC records of both
// servers, with the session ended by the server: while idle before the call
// (it runs), after a read was sent (the read runs again), after a write was
// sent (in doubt: EStatementInDoubt, a driver error with the lost flag, and
// the write ran once). A non-transactional counter that every write bumps
// before it sleeps tells how often the server ran it.
TEST_F(LostConnection, EveryCallFollowsTheRepeatRule) {
  enum class When { Idle, AfterARead, AfterAWrite };
  enum class Call { Exec, BufferedExec, Open, BufferedOpen, BufferedInsert, BufferedUpdate, PostInsert, PostUpdate };
  const struct {
    const char* name;
    Call call;
    bool reads;  // takes a read as well as a write
  } calls[] = {
      {"execsql", Call::Exec, true},
      {"buffered execsql", Call::BufferedExec, true},
      {"open", Call::Open, true},
      {"buffered open", Call::BufferedOpen, true},
      {"buffered insert", Call::BufferedInsert, false},
      {"buffered update", Call::BufferedUpdate, false},
      {"unbuffered post of Append", Call::PostInsert, false},
      {"unbuffered post of Edit", Call::PostUpdate, false},
  };
  const auto pgDsn = testsupport::odbcPgDsn();
  const auto myDsn = testsupport::odbcMyDsn();
  for (const Server& s : Servers()) {
    KELDRUN_REQUIRE(s.settings, std::string(s.name) + " test server");
    const bool pg = std::string(s.dbType) == "postgre";
    const std::optional<std::string>& dsn = pg ? pgDsn : myDsn;
    KELDRUN_REQUIRE(dsn, std::string("ODBC data source of the ") + s.name + " test server");
    const std::string t = uniqueName("kd_rule");
    const std::string counter = t + "_runs";  // PostgreSQL: a sequence; MariaDB: a MyISAM table
    const std::string proc = t + "_w";
    {
      OwnedConnection& c = record(s);
      TXDS& ds = dataset(c);
      if (pg) {
        exec(ds, "create sequence " + counter);
        exec(ds, "create table " + t + " (n integer)");
        exec(ds, "create function " + t + "_slow() returns trigger language plpgsql as $$ begin if new.n = 9 then "
                 "perform nextval('" + counter + "'); perform pg_sleep(1.5); end if; return new; end $$");
        exec(ds, "create trigger " + t + "_slow after insert or update on " + t + " for each row execute function " +
                 t + "_slow()");
        exec(ds, "create procedure " + proc + "(inout v integer) language plpgsql as $$ begin perform nextval('" +
                 counter + "'); commit; perform pg_sleep(1.5); v := 7; end $$");
      } else {
        exec(ds, "create table " + counter + " (n integer) engine = MyISAM");
        exec(ds, "create table " + t + " (n integer) engine = MyISAM");
        for (const char* event : {"insert", "update"})
          exec(ds, "create trigger " + t + "_" + event + " after " + event + " on " + t +
                   " for each row begin if new.n = 9 then insert into " + counter + " values (1); do sleep(1.5); "
                   "end if; end");
        exec(ds, "create procedure " + proc + "() begin insert into " + counter +
                 " values (1); do sleep(1.5); select 7 as v; end");
      }
    }
    const std::string runsSql = pg ? "select case when is_called then last_value else 0 end as v from " + counter
                                   : "select count(*) as v from " + counter;
    // A write in its sleep, after it counted itself. MariaDB: by the
    // session's statement, as a MyISAM counter stays locked while the
    // statement that writes it runs.
    auto runningWriteSql = [&](const std::string& id) -> std::string {
      if (pg) return "select case when is_called then 1 else 0 end as v from " + counter;
      return "select count(*) as v from information_schema.processlist where id = " + id +
             " and info like 'do sleep%'";
    };
    const std::string resetSql = pg ? "select setval('" + counter + "', 1, false)" : "delete from " + counter;
    const std::string readSql = "select " + std::string(s.sleepSql) + " as s, 7 as v";
    const std::string writeSql = pg ? "call " + proc + "(null)" : "call " + proc + "()";

    for (const bool odbc : {false, true}) {
      OwnedConnection& c = odbc ? adoRecord(s, *dsn) : record(s);
      for (const auto& call : calls) {
        for (const When when : {When::Idle, When::AfterARead, When::AfterAWrite}) {
          for (const bool read : {false, true}) {
            if (read && !call.reads) continue;
            if (read != (when == When::AfterARead)) continue;
            SCOPED_TRACE(std::string(s.name) + (odbc ? " ODBC" : " native") + ", " + call.name + ", " +
                         (when == When::Idle ? "lost while idle" : read ? "lost after a read was sent"
                                                                          : "lost after a write was sent"));
            TXDS& ds = dataset(c);
            exec(ds, resetSql);
            exec(ds, "delete from " + t);
            exec(ds, "insert into " + t + " values (1)");
            const std::string id = value(ds, s.idSql);
            int hooks = 0;
            std::string got;
            auto run = [&] {
              TXDS& d = dataset(c);
              const std::string sql = read ? readSql : writeSql;
              switch (call.call) {
                case Call::Exec: exec(d, sql); break;
                case Call::BufferedExec:
                  d.SetBuffered(true);
                  d.CDS->SetCommandText(sql);
                  d.execsql();
                  break;
                case Call::Open: got = value(d, sql); break;
                case Call::BufferedOpen:
                  d.SetBuffered(true);
                  d.CDS->SetCommandText(sql);
                  d.open();
                  got = d.fieldbyname("v")->AsString();
                  d.close();
                  break;
                case Call::BufferedInsert:
                  d.SetBuffered(true);
                  d.Submit("n", "9", "n");
                  d.insert(t);
                  break;
                case Call::BufferedUpdate:
                  d.SetBuffered(true);
                  d.Submit("n", "9", "n");
                  d.update(t, "n = 1");
                  break;
                case Call::PostInsert:
                case Call::PostUpdate:
                  d.BeforePost = [&hooks](TComponent*) { ++hooks; };
                  if (call.call == Call::PostInsert) d.Append(t);
                  else d.Edit(t, "n = 1");
                  d.Submit("n", "9", "n");
                  d.Post();
                  break;
              }
            };
            reconnects = 0;
            Raised r;
            if (when == When::Idle) {
              ASSERT_TRUE(Killer(s).End(id));
              r = raisedBy(run);
            } else {
              // Ended while the statement sleeps.
              const std::string busy = read ? s.runningSql(id) : runningWriteSql(id);
              KillWhen kill(s, id, busy);
              r = raisedBy(run);
              EXPECT_TRUE(kill.Done()) << kill.error_;
            }
            EXPECT_EQ(reconnects, 1);
            // Over ODBC too: a session the server ended while it was idle is
            // seen on its socket before the statement goes.
            const bool inDoubt = !read && when == When::AfterAWrite;
            EXPECT_EQ(r.inDoubt, inDoubt) << r.message;
            if (inDoubt) {
              EXPECT_TRUE(r.lost);
              // The failure's facts: MariaDB's code of a loss during a query.
              if (!pg && when == When::AfterAWrite) {
                EXPECT_EQ(r.nativeCode, 2013) << r.message;
              }
              EXPECT_NE(r.message.find("it is not known whether the statement took effect"), std::string::npos)
                  << r.message;
            } else {
              EXPECT_FALSE(r.any) << r.message;
            }
            if (!read) {
              EXPECT_EQ(value(ds, runsSql), "1");
            }
            if ((call.call == Call::Open || call.call == Call::BufferedOpen) && !r.any) {
              EXPECT_EQ(got, "7");
            }
            // The hook's retries stop at the lost connection.
            if (call.call == Call::PostInsert || call.call == Call::PostUpdate) {
              EXPECT_LE(hooks, 2);
            }
          }
        }
      }
    }
    OwnedConnection& c = record(s);
    TXDS& ds = dataset(c);
    exec(ds, "drop table " + t);
    exec(ds, pg ? "drop sequence " + counter : "drop table " + counter);
    exec(ds, "drop procedure " + proc);
    if (pg) exec(ds, "drop function " + t + "_slow()");
  }
}
