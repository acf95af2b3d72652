// The database manager against the test servers: connect by name through the
// connections file and stored password files, dialect strings, server time,
// statements, transactions, error-log rows, refused logins and a session the
// server ends in the middle of a visit.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "DBManagerTestUtil.h"
#include "DateUtils.h"
#include "DbConnection.h"
#include "TcpProxy.h"
#include "TextFile.h"
#include "uDBManager.h"
#include "uXDS.h"

using dbmtest::Scramble;
using testsupport::ServerSettings;

namespace {

std::string Unique(const std::string& what) { return "kdbm_" + std::to_string(getpid()) + "_" + what; }

class ServerManager : public dbmtest::ManagerFolder {
protected:
  // Writes the connections file with a record "<name>" for the server (the
  // user text "user\database", dbcon "host:port") and the user's stored
  // password file.
  void Describe(const ServerSettings& s, const std::string& kind, const std::string& password,
                const std::string& dbcon = "", std::string tag = "") {
    if (tag.empty()) tag = kind;
    apps_ += "<" + tag + "><dbuser>" + s.user + "\\" + s.database + "</dbuser><db>" + kind + "</db><dbcon>" +
             (dbcon.empty() ? s.host + ":" + std::to_string(s.port) : dbcon) + "</dbcon><driver>dbx</driver></" +
             tag + ">";
    writeApps(apps_);
    testsupport::writeFile(dir() + s.user + ".pwd", Scramble(password) + "\r\n");
  }

  std::unique_ptr<TDBManager> Manager() {
    return dbmtest::ServerTestManager(dir(), [this](const std::string& s) { trace_.push_back(s); });
  }

  // A dataset on record rec, or on the current record when rec is null.
  static std::unique_ptr<TXDS> DataSet(TDBManager& m, pConnection rec) {
    return std::unique_ptr<TXDS>(rec ? new TXDS("on" + rec->ConnectionName, nullptr, rec, m.gf) : m.GetXDS(nullptr));
  }

  static std::string Value(TDBManager& m, const std::string& sql, pConnection rec = nullptr) {
    std::unique_ptr<TXDS> ds = DataSet(m, rec);
    ds->SetSqlText(sql);
    ds->open();
    std::string v = ds->fieldbyname("v")->AsString();
    ds->close();
    return v;
  }

  static void Exec(TDBManager& m, const std::string& sql, pConnection rec = nullptr) {
    std::unique_ptr<TXDS> ds = DataSet(m, rec);
    ds->SetSqlText(sql);
    ds->execsql();
  }

  // A manager connected to the record <kind> of server s (through dbcon when
  // given), which reconnects after a loss.
  std::unique_ptr<TDBManager> ConnectOne(const ServerSettings& s, const std::string& kind,
                                         const std::string& dbcon = "") {
    Describe(s, kind, s.password, dbcon);
    auto m = Manager();
    m->gf->ReConnectDB = true;
    m->ConnectToDatabase(kind);
    return m;
  }

  // A manager with the records "<kind>a" and "<kind>b" of one server, both
  // connected (b last).
  struct TwoRecords {
    std::string nameA, nameB;
    std::unique_ptr<TDBManager> m;
    pConnection a = nullptr, b = nullptr;
  };
  TwoRecords ConnectTwo(const ServerSettings& s, const std::string& kind) {
    TwoRecords r{kind + "a", kind + "b", Manager()};
    Describe(s, kind, s.password, "", r.nameA);
    Describe(s, kind, s.password, "", r.nameB);
    r.m->gf->ReConnectDB = true;
    r.m->ConnectToDatabase(r.nameA);
    r.a = r.m->Connection;
    r.m->ConnectToDatabase(r.nameB);
    r.b = r.m->Connection;
    return r;
  }

  bool Traced(const std::string& line) const {
    return std::find(trace_.begin(), trace_.end(), line) != trace_.end();
  }

  std::vector<std::string> trace_;

private:
  std::string apps_;
};

// A second session that ends the manager's one.
void EndSession(const ServerSettings& s, bool pg, const std::string& id) {
  TSQLConnection k;
  k.DriverName = pg ? "postgre" : "mysql";
  k.Params.SetValue("HostName", s.host);
  k.Params.SetValue("Port", std::to_string(s.port));
  k.Params.SetValue("Database", s.database);
  k.Params.SetValue("User_Name", s.user);
  k.Params.SetValue("Password", s.password);
  k.Open();
  k.ExecuteDirect(pg ? "select pg_terminate_backend(" + id + ")" : "KILL " + id);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// A server of the session tests, with the query of the session's id.
struct SessionServer {
  const ServerSettings* server;
  const char* kind;
  bool pg;
  const char* idSql;
};
std::vector<SessionServer> SessionServers(const ServerSettings& pg, const ServerSettings& my) {
  return {{&pg, "postgresql", true, "select pg_backend_pid() as v"},
          {&my, "mariadb", false, "select connection_id() as v"}};
}

// The error-log table of the test: temporary, so it is the session's own.
const char* const kPgErrorLog =
    "create temporary table zlerrorlog (u varchar(20), d timestamp, s text, a text, m varchar(300))";
const char* const kMyErrorLog =
    "create temporary table zlerrorlog (u varchar(20), d datetime, s text, a text, m varchar(300)) "
    "character set utf8mb4";

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Messages and what the table keeps of them.
struct LogCase {
  std::string message, stored;
};
std::vector<LogCase> LogCases() {
  std::string euro;
  for (int i = 0; i < 300; ++i) euro += "\xE2\x82\xAC";
  std::string euro249;
  for (int i = 0; i < 249; ++i) euro249 += "\xE2\x82\xAC";
  const std::string nul(1, '\0');
  return {
      {"it's 'quoted'", "it's 'quoted'"},
      {"back\\slash \\' and \\\\", "back\\slash \\' and \\\\"},
      {std::string(300, 'x'), std::string(249, 'x')},
      {std::string(249, 'y'), std::string(249, 'y')},
      {euro, euro249},
      {std::string(248, 'z') + "\xC3\xA9\xC3\xA9", std::string(248, 'z') + "\xC3\xA9"},
      {std::string(248, 'w') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", std::string(248, 'w') + "\xF0\x9F\x98\x80"},
      // Bytes that are no UTF-8 become U+FFFD, each sequence one character, before the cut.
      {"Datei M\xFCller.txt nicht gefunden", "Datei M" + kReplacement + "ller.txt nicht gefunden"},
      {"a lone \x80 continuation byte", "a lone " + kReplacement + " continuation byte"},
      {"cut \xE2\x82 short and at the end \xF0\x9F\x98",
       "cut " + kReplacement + " short and at the end " + kReplacement},
      {std::string(248, 'v') + "\xFC\xFC", std::string(248, 'v') + kReplacement},
      {std::string(247, 'q') + "\xE2\x82\xC3\xA9\xC3\xA9", std::string(247, 'q') + kReplacement + "\xC3\xA9"},
      // NUL, which no server takes in a text, becomes U+FFFD too, one character.
      {nul + " at the start", kReplacement + " at the start"},
      {"in the " + nul + " middle", "in the " + kReplacement + " middle"},
      {"at the end " + nul, "at the end " + kReplacement},
      {std::string(248, 'n') + nul + nul, std::string(248, 'n') + kReplacement},
  };
}

void CheckErrorLog(TDBManager& m, const char* createSql, const std::string& nowSql) {
  {
    std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
    ds->SetSqlText(createSql);
    ds->execsql();
  }
  m.gf->username = "abcdefghijklmnopqrst";
  m.gf->execActName = "action's name";
  const std::vector<LogCase> cases = LogCases();
  const std::string longName(300, 's');
  // Numbered so that the names sort in the order of the cases.
  const auto name = [&](size_t i) { return std::string(i < 10 ? "0" : "") + std::to_string(i) + longName; };
  for (size_t i = 0; i < cases.size(); ++i) m.update_errorlog(name(i), cases[i].message);
  m.gf->username.clear();
  m.update_errorlog("windows", "user");
  // User, name and action with bytes that are no UTF-8, and NUL.
  const std::string nul(1, '\0');
  m.gf->username = "M\xFCller \xE2\x82 abcdefghijk";
  m.gf->execActName = "Akt\xE4on \x80" + nul + "!";
  m.update_errorlog("zz Proj\xE9kt \xE2\x82" + nul, "latin-1");

  std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
  ds->SetSqlText("select u, s, a, m, " + nowSql + " as recent from zlerrorlog order by s");
  ds->open();
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_FALSE(ds->eof()) << i;
    EXPECT_EQ(ds->fieldbyname("u")->AsString(), "abcdefghijklmn");
    EXPECT_EQ(ds->fieldbyname("s")->AsString(), name(i));
    EXPECT_EQ(ds->fieldbyname("a")->AsString(), "action's name");
    EXPECT_EQ(ds->fieldbyname("m")->AsString(), cases[i].stored) << i;
    EXPECT_EQ(ds->fieldbyname("recent")->AsString(), "1") << "the server's time of the call";
    ds->next();
  }
  ASSERT_FALSE(ds->eof());
  EXPECT_EQ(ds->fieldbyname("u")->AsString(), Utf8Truncate(m.gf->GetUserFromWindows(), 14));
  ds->next();
  ASSERT_FALSE(ds->eof());
  const std::string& r = kReplacement;
  EXPECT_EQ(ds->fieldbyname("u")->AsString(), "M" + r + "ller " + r + " abcde");
  EXPECT_EQ(ds->fieldbyname("s")->AsString(), "zz Proj" + r + "kt " + r + r);
  EXPECT_EQ(ds->fieldbyname("a")->AsString(), "Akt" + r + "on " + r + r + "!");
  EXPECT_EQ(ds->fieldbyname("m")->AsString(), "latin-1");
  ds->next();
  EXPECT_TRUE(ds->eof());
  ds->close();
}

}  // namespace

TEST_F(ServerManager, PostgresConnectByNameDialectAndServerTime) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  Describe(*pg, "postgresql", pg->password);
  auto m = Manager();
  EXPECT_FALSE(m->ConnectToDatabase("  postgresql \r\n"));
  EXPECT_EQ(m->ErrorStr, "");
  pConnection c = m->Connection;
  EXPECT_EQ(c->DbType, "postgre");
  EXPECT_EQ(m->gf->dbase, "postgre");
  EXPECT_EQ(m->gf->schemaname, pg->user + "\\" + pg->database);
  ASSERT_NE(c->dbx, nullptr);
  EXPECT_TRUE(c->dbx->Connected());
  EXPECT_EQ(c->dbx->Name(), "postgresql");
  EXPECT_EQ(c->dbx->DriverName, "DevartPostgreSQL");
  EXPECT_EQ(c->dbx->VendorLib, "not Used");
  EXPECT_EQ(c->dbx->Params.Values("Database"), pg->database);
  EXPECT_EQ(c->dbx->Params.Values("SchemaName"), pg->user);
  EXPECT_EQ(Value(*m, "select current_user as v"), pg->user);
  EXPECT_LT(std::abs(m->ServerDateTime - Now()), 1.0);
  EXPECT_LT(std::abs(m->GetServerDateTime() - m->ServerDateTime), 1.0 / 24);
  EXPECT_EQ(Value(*m, "select current_setting('standard_conforming_strings') as v"), "on");
  {
    std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
    ds->SetSqlText("select 1 as v");
    ds->open();
    m->CloseAllDS();
    EXPECT_FALSE(ds->Active());
  }
  // The password never reaches the trace.
  for (const std::string& line : trace_) EXPECT_EQ(line.find(pg->password), std::string::npos) << line;
  // A second connect of the name reuses the record.
  m->ConnectToDatabase("postgresql");
  EXPECT_EQ(m->Connection, c);
  EXPECT_EQ(m->Connect->Connections.size(), 1u);
}

TEST_F(ServerManager, PostgresStatementsTransactionsAndSavepoints) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  Describe(*pg, "postgresql", pg->password);
  auto m = Manager();
  m->ConnectToDatabase("postgresql");
  const std::string t = Unique("tx");
  Exec(*m, "create table " + t + " (n integer)");
  auto count = [&] { return Value(*m, "select count(*) as v from " + t); };
  try {
    Exec(*m, "insert into " + t + " values ('not a number')");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    const auto* d = dynamic_cast<const db::EDriverError*>(&e);  // the driver's facts reach the caller
    EXPECT_EQ(d ? d->SqlState : std::string(), "22P02");
    EXPECT_NE(e.Message.find("invalid input syntax"), std::string::npos) << e.Message;
  }
  Exec(*m, "insert into " + t + " values (1)");

  m->StartTransaction("postgresql");
  EXPECT_TRUE(m->InTransaction());
  EXPECT_EQ(trace_[trace_.size() - 1], "Start Transaction Status : -1");
  Exec(*m, "insert into " + t + " values (2)");
  EXPECT_THROW(Exec(*m, "insert into " + t + " values ('x')"), Exception);
  Exec(*m, "insert into " + t + " values (3)");  // the failed one was rolled back to its savepoint
  EXPECT_EQ(count(), "3");
  m->RollBack("postgresql");
  EXPECT_FALSE(m->InTransaction());
  EXPECT_EQ(count(), "1");

  m->StartTransaction("postgresql");
  Exec(*m, "insert into " + t + " values (4)");
  m->Commit("postgresql");
  EXPECT_FALSE(m->InTransaction());
  EXPECT_TRUE(Traced("Committing Transaction Status : 0"));
  EXPECT_EQ(count(), "2");
  Exec(*m, "drop table " + t);
}

TEST_F(ServerManager, PostgresErrorLogRows) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  Describe(*pg, "postgresql", pg->password);
  auto m = Manager();
  m->ConnectToDatabase("postgresql");
  CheckErrorLog(*m, kPgErrorLog,
                "case when d between localtimestamp - interval '5 minutes' and localtimestamp + interval '5 minutes' "
                "then 1 else 0 end");
}

TEST_F(ServerManager, MissingErrorLogTableIsTracedAndSwallowed) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  Describe(*pg, "postgresql", pg->password);
  auto m = Manager();
  m->ConnectToDatabase("postgresql");
  m->update_errorlog("proj", "lost");
  const std::string log = ReadTextFile(dir() + "log.txt");
  EXPECT_NE(log.find("kdr\\uDBManager\\update_errorlog - "), std::string::npos) << log;
  EXPECT_NE(log.find("zlerrorlog"), std::string::npos) << log;
  EXPECT_NE(trace_.back().find("zlerrorlog"), std::string::npos) << trace_.back();
}

TEST_F(ServerManager, RefusedLoginsFailFast) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  struct Case {
    const ServerSettings* server;
    const char* kind;
    const char* password;
    const char* dbcon;
    const char* message;
  } cases[] = {
      {&*pg, "postgresql", "wrong", "", "password authentication failed"},
      {&*pg, "postgresql", nullptr, "127.0.0.1:1", "127.0.0.1"},
      {&*pg, "postgresql", nullptr, "keldrun-no-such-host.invalid:5432", "keldrun-no-such-host.invalid"},
      {&*my, "mysql", "wrong", "", "Access denied"},
      {&*my, "mysql", nullptr, "keldrun-no-such-host.invalid:3306", "keldrun-no-such-host.invalid"},
      {&*my, "mariadb", "wrong", "",
       "Not able to connect specified MariaDB. Please check the connection properties and try again..."},
      {&*my, "mariadb", nullptr, "127.0.0.1:1",
       "Not able to connect specified MariaDB. Please check the connection properties and try again..."},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = "c" + std::to_string(n++);
    Describe(*c.server, c.kind, c.password ? c.password : c.server->password, c.dbcon, tag);
    auto m = Manager();
    const auto start = std::chrono::steady_clock::now();
    try {
      m->ConnectToDatabase(tag);
      ADD_FAILURE() << c.kind << ": no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find(c.message), std::string::npos) << e.Message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.kind;
  }
}

// A refused MariaDB connect keeps the system's text; the driver's reason goes
// to the log and to the log's listener (the service's journal), whole: the
// data layer itself writes nothing to standard error, and no password is in
// what it builds.
TEST_F(ServerManager, MariaDbRefusalLogsTheDriversReason) {
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  struct Case {
    const char* what;
    std::string password;
    const char* dbcon;
    std::string reason;
  } cases[] = {
      {"wrong password", "Wr0ng-secret", "", "Access denied for user '" + my->user + "'@'"},
      // The server's text quotes the user, which is no secret, and never the password.
      {"the user name as the password", my->user, "", "Access denied for user '" + my->user + "'@'"},
      // A short password must not garble the reason.
      {"a one-letter password", "a", "", "(using password: YES)"},
      {"server down", my->password, "127.0.0.1:1", "Can't connect to "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = "m" + std::to_string(n++);
    Describe(*my, "mariadb", c.password, c.dbcon, tag);
    DeleteFile(dir() + "log.txt");
    auto m = Manager();
    std::vector<std::string> heard;
    m->OnLog = [&heard](const std::string& line) { heard.push_back(line); };
    ::testing::internal::CaptureStderr();
    std::string message;
    try {
      m->ConnectToDatabase(tag);
    } catch (const Exception& e) {
      message = e.Message;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "Not able to connect specified MariaDB. Please check the connection properties and try again...");
    EXPECT_EQ(err, "");
    const std::string log = ReadTextFile(dir() + "log.txt");
    const std::string line = "kdr\\uDBManager\\MariaDBConnect - ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind(line, 0), 0u) << heard[0];
    EXPECT_NE(heard[0].find(c.reason), std::string::npos) << heard[0];
    EXPECT_EQ(log.find("***"), std::string::npos) << log;
    if (c.password != my->user && c.password.size() > 1) {
      EXPECT_EQ(log.find(c.password), std::string::npos) << log;
    }
  }
}

TEST_F(ServerManager, PostgresSessionEndedByServerReconnectsThenGivesUp) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  auto m = ConnectOne(*pg, "postgresql");
  const std::string first = Value(*m, "select pg_backend_pid() as v");
  EndSession(*pg, true, first);
  const std::string second = Value(*m, "select pg_backend_pid() as v");
  EXPECT_NE(second, first);
  EXPECT_TRUE(DialogLog().empty());
  EXPECT_FALSE(Application.Terminated());

  // Now the server cannot be reached again: a bounded number of prompts,
  // then the statement's error, and the application asked to end.
  m->Connection->DbName = "127.0.0.1:1";
  EndSession(*pg, true, second);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Exec(*m, "select 1"), Exception);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const auto dialogs = DialogLog();
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_EQ(dialogs.front().Text, "DataBase Connection lost due to Network problem.");
  EXPECT_EQ(dialogs.back().Text, "Please contact Network Administrator.");
  EXPECT_LE(dialogs.size(), 5u);
  EXPECT_TRUE(Application.Terminated());
  // The server-time read gives up after its attempts, too.
  EXPECT_THROW(m->GetServerDateTime(), Exception);
}

// A session ended inside a transaction: the statement after it raises the
// server's error and is not run again in a new session, the transaction is
// gone, and Commit says so instead of reporting success.
TEST_F(ServerManager, SessionLostInsideATransactionRaisesAndIsNotReplayed) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  for (const SessionServer& c : SessionServers(*pg, *my)) {
    SCOPED_TRACE(c.kind);
    auto m = ConnectOne(*c.server, c.kind);
    const std::string t = Unique(std::string("lost") + c.kind);
    Exec(*m, "create table " + t + " (n integer)");
    auto count = [&] { return Value(*m, "select count(*) as v from " + t); };

    m->StartTransaction(c.kind);
    ASSERT_TRUE(m->InTransaction());
    Exec(*m, "insert into " + t + " values (1)");
    EndSession(*c.server, c.pg, Value(*m, c.idSql));
    try {
      Exec(*m, "insert into " + t + " values (2)");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      const auto* d = dynamic_cast<const db::EDriverError*>(&e);
      EXPECT_TRUE(d && d->ConnectionLost);
      EXPECT_NE(LowerCase(e.Message).find("connection"), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(m->InTransaction());
    EXPECT_TRUE(DialogLog().empty());
    try {
      m->Commit(c.kind);
      ADD_FAILURE() << "Commit reported success";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message.rfind("The transaction was lost with the connection to the database: ", 0), 0u)
          << e.Message;
    }
    // The next statement outside a transaction reconnects; nothing of the
    // transaction reached the table, and a second Commit has nothing to do.
    EXPECT_EQ(count(), "0");
    EXPECT_FALSE(m->InTransaction());
    m->Commit(c.kind);

    // After RollBack the loss is forgotten; a new transaction works.
    m->StartTransaction(c.kind);
    Exec(*m, "insert into " + t + " values (3)");
    EndSession(*c.server, c.pg, Value(*m, c.idSql));
    EXPECT_THROW(Exec(*m, "insert into " + t + " values (4)"), Exception);
    m->RollBack(c.kind);
    m->Commit(c.kind);
    m->StartTransaction(c.kind);
    Exec(*m, "insert into " + t + " values (5)");
    m->Commit(c.kind);
    EXPECT_EQ(count(), "1");
    Exec(*m, "drop table " + t);
  }
}

// RollBack of a transaction whose session the server ended while idle: the
// work is gone with the session, so RollBack raises nothing (the caller's
// own error stays the one it handles) and logs the loss; the record then
// holds no transaction, and the next statement reconnects.
TEST_F(ServerManager, RollBackOfALostTransactionFreesTheRecord) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  for (const SessionServer& c : SessionServers(*pg, *my)) {
    SCOPED_TRACE(c.kind);
    auto m = ConnectOne(*c.server, c.kind);
    const std::string t = Unique(std::string("rb") + c.kind);
    Exec(*m, "create table " + t + " (n integer)");
    m->StartTransaction(c.kind);
    Exec(*m, "insert into " + t + " values (1)");
    const std::string id = Value(*m, c.idSql);
    EndSession(*c.server, c.pg, id);
    EXPECT_NO_THROW(m->RollBack(c.kind));
    EXPECT_FALSE(m->InTransaction());
    // The next statements reconnect; nothing of the transaction was stored.
    EXPECT_EQ(Value(*m, "select count(*) as v from " + t), "0");
    EXPECT_NE(Value(*m, c.idSql), id);
    Exec(*m, "drop table " + t);
  }
}

// One manager with two records of one server, b inside a transaction. The
// server ends a's session: a statement on a reconnects a alone, and b keeps
// its session and its transaction. Then b's own session ends: every statement
// on b raises until its owner hears of it, a keeps its session, and nothing
// of the lost transaction is stored.
TEST_F(ServerManager, AReconnectRestoresTheRecordThatLostItsSession) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  for (const SessionServer& c : SessionServers(*pg, *my)) {
    SCOPED_TRACE(c.kind);
    auto [nameA, nameB, m, a, b] = ConnectTwo(*c.server, c.kind);
    const std::string t = Unique(std::string("rec") + c.kind);
    Exec(*m, "create table " + t + " (n integer)", a);
    auto count = [&] { return Value(*m, "select count(*) as v from " + t, a); };

    const std::string idB = Value(*m, c.idSql, b);
    m->StartTransaction(nameB);
    Exec(*m, "insert into " + t + " values (1)", b);
    const std::string idA = Value(*m, c.idSql, a);
    EndSession(*c.server, c.pg, idA);
    EXPECT_NE(Value(*m, c.idSql, a), idA);
    EXPECT_EQ(m->Connection, b) << "a reconnect leaves the current record as it was";
    EXPECT_EQ(Value(*m, c.idSql, b), idB);
    EXPECT_TRUE(m->InTransaction());
    m->Commit(nameB);
    EXPECT_EQ(count(), "1");

    m->StartTransaction(nameB);
    Exec(*m, "insert into " + t + " values (2)", b);
    const std::string idA2 = Value(*m, c.idSql, a);
    EndSession(*c.server, c.pg, idB);
    EXPECT_THROW(Exec(*m, "insert into " + t + " values (3)", b), Exception);
    EXPECT_THROW(Exec(*m, "insert into " + t + " values (4)", b), Exception);
    EXPECT_EQ(Value(*m, c.idSql, a), idA2);
    EXPECT_THROW(m->Commit(nameB), Exception);
    EXPECT_EQ(count(), "1");
    EXPECT_TRUE(DialogLog().empty());
    EXPECT_FALSE(Application.Terminated());
    // Once the owner was told, b reconnects as any record does.
    const std::string idB2 = Value(*m, c.idSql, b);
    EXPECT_NE(idB2, idB);

    // A new transaction after a lost one reconnects b for it; only its own
    // work is stored.
    m->StartTransaction(nameB);
    Exec(*m, "insert into " + t + " values (5)", b);
    EndSession(*c.server, c.pg, idB2);
    EXPECT_THROW(Exec(*m, "insert into " + t + " values (6)", b), Exception);
    m->StartTransaction(nameB);
    EXPECT_TRUE(m->InTransaction());
    Exec(*m, "insert into " + t + " values (7)", b);
    m->Commit(nameB);
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(Value(*m, "select count(*) as v from " + t + " where n = 7", a), "1");
    Exec(*m, "drop table " + t, a);
  }
}

// Records of two kinds in one manager: each is reconnected by its own kind's
// routine, whichever record the registry or the manager made last.
TEST_F(ServerManager, RecordsOfTwoKindsReconnectByTheirOwnKind) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  const std::vector<SessionServer> servers = SessionServers(*pg, *my);
  for (const SessionServer& c : servers) Describe(*c.server, c.kind, c.server->password);
  auto m = Manager();
  m->gf->ReConnectDB = true;
  for (const SessionServer& c : servers) m->ConnectToDatabase(c.kind);
  for (const SessionServer& c : servers) {
    SCOPED_TRACE(c.kind);
    m->RollBack(c.kind);  // makes the record current, as the registry's last one stays the other
    const std::string id = Value(*m, c.idSql);
    EndSession(*c.server, c.pg, id);
    EXPECT_NE(Value(*m, c.idSql), id);
  }
  EXPECT_TRUE(DialogLog().empty());
  EXPECT_FALSE(Application.Terminated());
}

// Commit and RollBack by name act on that record's transaction, whichever
// record is current, and a record keeps its transaction while another
// record's one begins or ends.
TEST_F(ServerManager, CommitAndRollBackActOnTheNamedRecord) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  for (const SessionServer& c : SessionServers(*pg, *my)) {
    SCOPED_TRACE(c.kind);
    const std::string t = Unique(std::string("named") + c.kind);
    {
      auto [nameA, nameB, m, a, b] = ConnectTwo(*c.server, c.kind);
      Exec(*m, "create table " + t + " (n integer)", a);

      // A commit of a record that is no longer the current one.
      m->StartTransaction(nameA);
      Exec(*m, "insert into " + t + " values (1)", a);
      m->ConnectToDatabase(nameB);
      m->Commit(nameA);
      EXPECT_EQ(Value(*m, "select count(*) as v from " + t, b), "1");

      // Two open transactions, committed one after the other.
      m->StartTransaction(nameA);
      Exec(*m, "insert into " + t + " values (2)", a);
      m->StartTransaction(nameB);
      Exec(*m, "insert into " + t + " values (3)", b);
      m->Commit(nameA);
      m->Commit(nameB);

      // A rollback of one leaves the other open; a commit of a record that
      // is in no transaction is quiet and leaves the other one open too.
      m->StartTransaction(nameA);
      Exec(*m, "insert into " + t + " values (4)", a);
      m->StartTransaction(nameB);
      Exec(*m, "insert into " + t + " values (5)", b);
      m->RollBack(nameA);
      EXPECT_FALSE(m->InTransaction());
      m->Commit(nameA);
      EXPECT_EQ(m->Connection, a);
      EXPECT_TRUE(b->dbx->InTransaction());
      m->Commit(nameB);
      EXPECT_FALSE(m->InTransaction());
    }
    // What is stored outlives the manager.
    auto m = Manager();
    m->ConnectToDatabase(std::string(c.kind) + "a");
    EXPECT_EQ(Value(*m, "select count(*) as v from " + t), "4");
    EXPECT_EQ(Value(*m, "select count(*) as v from " + t + " where n in (1, 2, 3, 5)"), "4");
    Exec(*m, "drop table " + t);
  }
}

// The server goes away after the connect: the error-log write reads the
// server's time, its reconnect is refused after one round of prompts, and
// that ends the read at once instead of repeating the round per attempt.
TEST_F(ServerManager, ServerGoneEndsTheServerTimeReadAfterOneRoundOfPrompts) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  // Ten rounds (one per attempt of the read) would take at least nine seconds.
  DialogPolicySettings().RetryPause = std::chrono::milliseconds(300);
  const int prompts = DialogPolicySettings().MaxRetries + 1;
  for (const auto& [server, kind] : {std::pair{&*pg, "postgresql"}, std::pair{&*my, "mariadb"}}) {
    SCOPED_TRACE(kind);
    testsupport::TcpProxy proxy(server->host, server->port);
    auto m = ConnectOne(*server, kind, "127.0.0.1:" + std::to_string(proxy.port()));
    ClearDialogLog();
    proxy.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(m->update_errorlog("proj", "lost"), Exception);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    const auto dialogs = DialogLog();
    ASSERT_EQ(dialogs.size(), static_cast<size_t>(prompts + 1));
    for (int i = 0; i < prompts; ++i) EXPECT_EQ(dialogs[i].Text, "DataBase Connection lost due to Network problem.");
    EXPECT_EQ(dialogs.back().Text, "Please contact Network Administrator.");
    Application.Reset();
  }
}

TEST_F(ServerManager, MariadbAndMysqlConnectFactsAndDialect) {
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  Describe(*my, "mysql", my->password);
  Describe(*my, "mariadb", my->password);
  auto m = Manager();
  m->ConnectToDatabase("mysql");
  EXPECT_EQ(m->Connection->DbType, "mysql");
  EXPECT_EQ(m->Connection->dbx->Params.Values("User_Name"), my->user);
  EXPECT_EQ(m->Connection->dbx->Params.Values("Database"), my->database);
  m->ConnectToDatabase("mariadb");
  EXPECT_EQ(m->Connection->DbType, "mysql");
  EXPECT_EQ(m->gf->dbase, "mariadb");
  EXPECT_EQ(m->gf->DbDateString, "date_format(':value', '%Y-%m-%d %T')");
  EXPECT_LT(std::abs(m->ServerDateTime - Now()), 1.0);
  EXPECT_NE(Value(*m, "select @@session.sql_mode as v").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  const std::string lctn = Value(*m, "select @@global.lower_case_table_names as v");
  EXPECT_EQ(m->gf->lowercase_tablenames, lctn == "0");

  const std::string version = Value(*m, "select version() as v");
  int major = 0, minor = 0;
  ParseMariadbVersion(version, major, minor);
  const double v = m->GetMariadbVersion();
  EXPECT_EQ(static_cast<int>(v), major);
  EXPECT_TRUE(m->MariadbVersionAtLeast(major, minor));
  EXPECT_FALSE(m->MariadbVersionAtLeast(major, minor + 1));
  EXPECT_TRUE(m->MariadbVersionAtLeast(major - 1, minor + 50));

  // Freeing the manager disconnects both records and frees its datasets cleanly.
  trace_.clear();
  m.reset();
  EXPECT_TRUE(Traced("Successfully disconnected from db mysql"));
  EXPECT_TRUE(Traced("Successfully disconnected from db mariadb"));
  for (const std::string& line : trace_) EXPECT_EQ(line.find("error"), std::string::npos) << line;
}

TEST_F(ServerManager, MariadbStatementsErrorLogAndEndedSession) {
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  auto m = ConnectOne(*my, "mariadb");
  const std::string t = Unique("my");
  Exec(*m, "create table " + t + " (n integer)");
  EXPECT_THROW(Exec(*m, "insert into " + t + "_missing values (1)"), Exception);
  m->StartTransaction("mariadb");
  EXPECT_TRUE(m->InTransaction());
  Exec(*m, "insert into " + t + " values (1)");
  m->RollBack("mariadb");
  EXPECT_EQ(Value(*m, "select count(*) as v from " + t), "0");
  CheckErrorLog(*m, kMyErrorLog,
                "case when d between now() - interval 5 minute and now() + interval 5 minute then 1 else 0 end");

  const std::string first = Value(*m, "select connection_id() as v");
  EndSession(*my, false, first);
  EXPECT_NE(Value(*m, "select connection_id() as v"), first);
  EXPECT_TRUE(DialogLog().empty());
  // The new session quotes as the first one did.
  EXPECT_NE(Value(*m, "select @@session.sql_mode as v").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  EXPECT_EQ(Value(*m, "select 'a\\b' as v"), "a\\b");
  Exec(*m, "drop table " + t);
}

// The ODBC path: a record with driver "ado" on a test server's data source,
// beside the connected native record of the same server that reads the
// server time.
TEST_F(ServerManager, AdoRecordStatementsTransactionsAndErrorLog) {
  const auto pg = testsupport::pgServer();
  const auto my = testsupport::myServer();
  const auto pgDsn = testsupport::odbcPgDsn();
  const auto myDsn = testsupport::odbcMyDsn();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  KELDRUN_REQUIRE(my, "MariaDB test server");
  KELDRUN_REQUIRE(pgDsn, "PostgreSQL ODBC data source");
  KELDRUN_REQUIRE(myDsn, "MariaDB ODBC data source");
  const struct {
    const ServerSettings* server;
    std::string dsn, kind, dbType;
    const char* createSql;
    std::string nowSql;
  } cases[] = {
      {&*pg, *pgDsn, "postgresql", "postgre", kPgErrorLog,
       "case when d between localtimestamp - interval '5 minutes' and localtimestamp + interval '5 minutes' "
       "then 1 else 0 end"},
      {&*my, *myDsn, "mariadb", "mysql", kMyErrorLog,
       "case when d between now() - interval 5 minute and now() + interval 5 minute then 1 else 0 end"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    trace_.clear();
    Describe(*k.server, k.kind, k.server->password);
    auto m = Manager();
    m->ConnectToDatabase(k.kind);
    auto owned = std::make_unique<TConnection>();
    TConnection* rec = owned.get();
    rec->ConnectionName = "viaado";
    rec->DbType = k.dbType;
    rec->Driver = "ado";
    rec->ado = std::make_unique<TADOConnection>();
    rec->ado->ConnectionString = "DSN=" + k.dsn;
    rec->ReConnectToDatabase = [&m] { return m->ReConnectToDatabase(); };
    m->Connect->Connections.push_back(std::move(owned));  // the manager disconnects and frees it
    rec->ado->Open();
    m->Connection = rec;

    EXPECT_THROW(Exec(*m, "select * from " + Unique("missing")), Exception);
    EXPECT_EQ(Value(*m, "select 7 as v"), "7");
    m->StartTransaction("viaado");
    EXPECT_TRUE(m->InTransaction());
    m->RollBack("viaado");
    EXPECT_FALSE(m->InTransaction());
    m->Connection = rec;
    CheckErrorLog(*m, k.createSql, k.nowSql);
    trace_.clear();
    m->Disconnect("viaado");
    EXPECT_EQ(rec->ado, nullptr);
    EXPECT_EQ(trace_, (std::vector<std::string>{"Disconnecting from db viaado", "Disconnecting...",
                                                "Disconnected...", "Successfully disconnected from db viaado"}));
  }
}
