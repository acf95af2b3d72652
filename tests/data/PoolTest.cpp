// The connection-number pool and record ids: the id layouts as texts, and the
// pool on PostgreSQL and MariaDB with the shipped DDL (scripts/sql): numbers
// drawn, rows inserted, running numbers continued when a number comes round,
// used-up numbers passed over, two holders of one number, eight processes
// drawing at once and a process killed while it draws.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "DBManagerTestUtil.h"
#include "DataSet.h"
#include "DbConnection.h"
#include "Dialogs.h"
#include "TextFile.h"
#include "uDBManager.h"
#include "uXDS.h"

using testsupport::ServerSettings;

namespace {

// ---- the id layouts ----

struct IdCase {
  bool NewGen;
  int MaxSiteNo;
  double MaxLastNo;
  int site, conn;
  double last;
  const char* id;  // nullptr: refused
};

TEST(RecordIds, LayoutsAndTheirWidths) {
  const IdCase cases[] = {
      {true, 999, 99999999, 12, 37, 5, "1200375"},
      {false, 999, 99999999, 12, 37, 5, "120037" "7" "0000005"},
      {false, 99, 99999999, 12, 37, 5, "120037" "00000005"},
      {false, 999, 99999999, 12, 40, 5, "120040" "1" "0000005"},
      {false, 999, 99999999, 0, 9999, 9999999, "0" "9999" "9" "9999999"},
      {false, 99, 99999999, 99, 1, 99999999, "990001" "99999999"},
      // Parts that do not fit their widths would give another part's ids.
      {false, 999, 99999999, 12, 37, 10000000, nullptr},  // eight digits where seven go
      {false, 99, 99999999, 12, 37, 100000000, nullptr},  // past MaxLastNo
      {true, 999, 99999999, 12, 37, 100000000, nullptr},
      {false, 99, 99999999, 12, 10000, 5, nullptr},        // five digits where four go
      {false, 99, 99999999, 12, 0, 5, nullptr},            // no number drawn
      {false, 99, 99999999, 100, 37, 5, nullptr},          // wider than MaxSiteNo
      {false, 99, 99999999, -1, 37, 5, nullptr},
      {false, 99, 99999999, 12, 37, -1, nullptr},
      {false, 99, 99999999, 12, 37, 2.5, nullptr},
      // The widths before SetConnectVariables: 16 digits, beyond an exact float.
      {false, 999, 999999999, 999, 9999, 99999999, nullptr},
      {false, 999, 999999999, 12, 37, 99999999, "120037" "7" "99999999"},
  };
  for (const IdCase& c : cases) {
    TGeneralFunctions gf;
    gf.NewGen = c.NewGen;
    gf.MaxSiteNo = c.MaxSiteNo;
    gf.MaxLastNo = c.MaxLastNo;
    const std::string what = std::to_string(c.site) + "/" + std::to_string(c.conn) + "/" + std::to_string(c.last);
    if (c.id) {
      EXPECT_EQ(RecordIdText(gf, c.site, c.conn, c.last), c.id) << what;
    } else {
      EXPECT_THROW(RecordIdText(gf, c.site, c.conn, c.last), Exception) << what;
    }
  }
  TGeneralFunctions gf;
  gf.MaxSiteNo = 999;
  gf.SetConnectVariables();
  EXPECT_EQ(MaxRecordLastNo(gf), 9999999);
  gf.MaxSiteNo = 99;
  gf.SetConnectVariables();
  EXPECT_EQ(MaxRecordLastNo(gf), 999999999);
}

// ---- the pool on the servers ----

// The statements of a DDL file: ";" ends one at a line end; "DELIMITER x"
// lines change that; "--" lines are comments.
std::vector<std::string> Statements(const std::filesystem::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::vector<std::string> out;
  std::string delimiter = ";", current, line;
  while (std::getline(in, line)) {
    if (line.rfind("--", 0) == 0) continue;
    if (line.rfind("DELIMITER ", 0) == 0) {
      delimiter = line.substr(10);
      continue;
    }
    current += line + "\n";
    const size_t end = line.find_last_not_of(" \t");
    if (end != std::string::npos && end + 1 >= delimiter.size() &&
        line.compare(end + 1 - delimiter.size(), delimiter.size(), delimiter) == 0) {
      current.erase(current.rfind(delimiter));
      out.push_back(current);
      current.clear();
    }
  }
  return out;
}

std::filesystem::path SqlFile(const std::string& name) {
  return std::filesystem::path(KELDRUN_SOURCE_DIR) / "scripts" / "sql" / name;
}

struct Kind {
  const char* name;  // the record's kind
  const char* ddl;
  bool pg;
};

std::ostream& operator<<(std::ostream& o, const Kind& k) { return o << k.name; }

// Ids of the default layout (MaxSiteNo 999, site 0): the connection number,
// a check digit and eight digits of the running number.
int ConnOf(double id) { return static_cast<int>(id / 1e9); }
double LastOf(double id) { return std::fmod(id, 1e8); }

class Pool : public dbmtest::ManagerFolder, public ::testing::WithParamInterface<Kind> {
protected:
  void SetUp() override {
    dbmtest::ManagerFolder::SetUp();
    const Kind& k = GetParam();
    auto s = k.pg ? testsupport::pgServer() : testsupport::myServer();
    KELDRUN_REQUIRE(s, k.pg ? "The test PostgreSQL server" : "The test MariaDB server");
    server_ = *s;
    static int counter = 0;
    db_ = "kdpool_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    Admin(server_.database)->ExecuteDirect("create database " + db_);
    created_ = true;
    auto c = Admin(db_);
    for (const std::string& st : Statements(SqlFile(k.ddl))) c->ExecuteDirect(st);
    writeApps("<pool><dbuser>" + server_.user + "\\" + db_ + "</dbuser><db>" + k.name + "</db><dbcon>" +
              server_.host + ":" + std::to_string(server_.port) + "</dbcon><driver>dbx</driver></pool>");
    testsupport::writeFile(dir() + server_.user + ".pwd", dbmtest::Scramble(server_.password) + "\r\n");
  }

  void TearDown() override {
    if (created_) {
      try {
        Admin(server_.database)->ExecuteDirect("drop database " + db_ + (GetParam().pg ? " with (force)" : ""));
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message;
      }
    }
    dbmtest::ManagerFolder::TearDown();
  }

  std::unique_ptr<TSQLConnection> Admin(const std::string& database) const {
    return dbmtest::OpenDbx(server_, GetParam().pg, database);
  }

  // A manager that draws a number at its connect.
  std::unique_ptr<TDBManager> Connected() {
    auto m = std::make_unique<TDBManager>();
    m->SetDefaultValues = false;
    m->gf->exepath = dir();
    m->gf->DoDebug->Zlm_logfname = dir() + "log.txt";
    m->gf->Zlm_logstr = "kdr";
    EXPECT_TRUE(m->ConnectToDatabase("pool"));
    EXPECT_EQ(m->ErrorStr, "");
    return m;
  }

  void Exec(const std::string& sql) const { Admin(db_)->ExecuteDirect(sql); }

  // The next draw of the sequence gives n.
  void NextDrawIs(int n) const {
    const std::string before = std::to_string(n == 1 ? 9999 : n - 1);
    Exec(GetParam().pg ? "select setval('connectnoseq', " + before + ")" : "select setval(connectno, " + before + ")");
  }

  // connectno -> (lastnumber, active) of every row.
  std::map<int, std::pair<double, std::string>> Rows() const {
    TSQLQuery q;
    auto c = Admin(db_);
    q.SetSQLConnection(c.get());
    q.SQL().SetText("select connectno, lastnumber, active from connectinfo order by connectno");
    q.Open();
    std::map<int, std::pair<double, std::string>> out;
    for (; !q.Eof(); q.Next())
      out[q.FieldByName("connectno").AsInteger()] = {q.FieldByName("lastnumber").AsFloat(),
                                                     q.FieldByName("active").AsString()};
    q.Close();
    return out;
  }

  ServerSettings server_;
  std::string db_;
  bool created_ = false;
};

TEST_P(Pool, NumbersDrawnRowsMadeAndRunningNumbersContinued) {
  {
    // The service's form: no number, no row.
    auto m = std::make_unique<TDBManager>();
    m->remoteOpen = false;
    m->SetDefaultValues = false;
    m->gf->exepath = dir();
    EXPECT_FALSE(m->ConnectToDatabase("pool"));
    EXPECT_EQ(m->gf->SesCount, 0);
    EXPECT_THROW(m->Gen_id(m->Connection), Exception);
  }
  EXPECT_TRUE(Rows().empty());

  auto a = Connected();
  EXPECT_EQ(a->Connection->ConnectNo, 1);
  EXPECT_EQ(a->Connection->LastNo, 0);
  EXPECT_EQ(a->gf->SesCount, 1);
  EXPECT_EQ(a->Gen_id(a->Connection), 1100000000);
  EXPECT_EQ(a->Gen_id(a->Connection), 1100000001);
  EXPECT_EQ(a->Gen_id(a->Connection), 1100000002);
  EXPECT_EQ(Rows()[1].first, 3);

  auto b = Connected();
  EXPECT_EQ(b->Connection->ConnectNo, 2);
  EXPECT_EQ(b->Gen_id(b->Connection), 2200000000);

  // "zlmman" draws nothing and reports nothing.
  b->gf->dbmflag = "zlmman";
  EXPECT_FALSE(b->OpenConnection());
  EXPECT_EQ(b->ErrorStr, "");
  EXPECT_EQ(b->Connection->ConnectNo, 2);
  b->gf->dbmflag.clear();

  // The sequence comes round: number 1 goes on from its stored running
  // number, while the first holder still has it.
  NextDrawIs(1);
  auto c = Connected();
  EXPECT_EQ(c->Connection->ConnectNo, 1);
  EXPECT_EQ(c->Connection->LastNo, 3);
  // Both holders claim in the row: the one that comes second goes on after
  // the first one's id instead of repeating it.
  EXPECT_EQ(a->Gen_id(a->Connection), 1100000003);
  EXPECT_EQ(c->Gen_id(c->Connection), 1100000004);
  EXPECT_EQ(a->Gen_id(a->Connection), 1100000005);
  EXPECT_EQ(Rows()[1].first, 6);

  // A number whose running number is used up for the ids is passed over.
  Exec("update connectinfo set lastnumber = 100000000 where connectno = 2");
  NextDrawIs(2);
  auto d = Connected();
  EXPECT_EQ(d->Connection->ConnectNo, 3);
  // A holder of a used-up number gets a clear error, never a repeated id.
  EXPECT_THROW(b->Gen_id(b->Connection), Exception);

  // SaveToConnectInfo stores only forward: a smaller number is refused.
  d->Connection->LastNo = 50;
  d->SaveToConnectInfo(d->Connection);
  EXPECT_EQ(Rows()[3].first, 50);
  d->Connection->LastNo = 10;
  EXPECT_THROW(d->SaveToConnectInfo(d->Connection), Exception);
  EXPECT_EQ(Rows()[3].first, 50);

  // A row that went away is an error, never a new start.
  Exec("delete from connectinfo where connectno = 3");
  EXPECT_THROW(d->Gen_id(d->Connection), Exception);

  a.reset();
  c.reset();
  // Sequence numbers are never marked free.
  EXPECT_EQ(Rows()[1].second, "T");
}

// A pool whose table or sequence is missing: the connect keeps its text,
// and the log tells the server's reason and the script that makes the pool.
TEST_P(Pool, MissingPoolIsAClearConnectError) {
  const bool pg = GetParam().pg;
  const struct {
    const char* what;
    std::string drop;
    const char* missing;  // the object the server's reason names
    bool exactText;       // the text alone, else the text and the reason
  } cases[] = {
      {"no table", "drop table connectinfo", "connectinfo", false},
      {"no sequence", pg ? "drop sequence connectnoseq" : "drop sequence connectno", "connectno", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exec(c.drop);
    DeleteFile(dir() + "log.txt");
    TDBManager m;
    m.SetDefaultValues = false;
    m.gf->exepath = dir();
    m.gf->DoDebug->Zlm_logfname = dir() + "log.txt";
    try {
      m.ConnectToDatabase("pool");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      if (c.exactText) EXPECT_EQ(e.Message, "Error in getting connection.");
      else EXPECT_EQ(e.Message.rfind("Error in getting connection. ", 0), 0u) << e.Message;
    }
    EXPECT_LT(m.Connection->ConnectNo, 1);
    EXPECT_EQ(m.gf->SesCount, 0);
    const std::string log = ReadTextFile(dir() + "log.txt");
    const std::string hint =
        std::string("The pool's tables and sequence are made by scripts/sql/") + GetParam().ddl + ".";
    const size_t at = log.find(hint);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at) - 1);
    EXPECT_NE(line.find("Error in getting connection: "), std::string::npos) << line;
    EXPECT_NE(line.find(c.missing), std::string::npos) << line;
    // Made again for the next case.
    for (const std::string& st : Statements(SqlFile(GetParam().ddl))) Admin(db_)->ExecuteDirect(st);
  }
}

// A child process: connect, tell the parent, wait for its go, then write
// count ids (endless with 0) to the file, one write per id.
[[noreturn]] void DrawInChild(const std::string& dir, int ready, int go, const std::string& file, int count) {
  int status = 0;
  try {
    TDBManager m;
    m.SetDefaultValues = false;
    m.gf->exepath = dir;
    m.ConnectToDatabase("pool");
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char byte = 'r';
    if (fd < 0 || write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) _exit(3);
    for (int i = 0; count == 0 || i < count; ++i) {
      const double id = m.Gen_id(m.Connection);
      if (write(fd, &id, sizeof id) != sizeof id) _exit(4);
    }
    close(fd);
  } catch (const Exception& e) {
    std::fprintf(stderr, "child: %s\n", e.Message.c_str());
    status = 2;
  }
  _exit(status);
}

std::vector<double> IdsIn(const std::string& file) {
  const std::string bytes = testsupport::readFile(file);
  std::vector<double> ids(bytes.size() / sizeof(double));
  if (!ids.empty()) std::memcpy(ids.data(), bytes.data(), ids.size() * sizeof(double));
  return ids;
}

struct Children {
  std::vector<pid_t> pids;
  int ready[2] = {-1, -1};
  int go[2] = {-1, -1};

  Children() {
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
  }
  ~Children() {
    for (int fd : {ready[0], ready[1], go[0], go[1]})
      if (fd >= 0) close(fd);
    for (pid_t p : pids) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  void Start(const std::string& dir, const std::string& file, int count) {
    std::fflush(nullptr);
    const pid_t p = fork();
    if (p == 0) DrawInChild(dir, ready[1], go[0], file, count);
    ASSERT_GT(p, 0);
    pids.push_back(p);
  }
  // Waits until every child is connected, then lets them all draw.
  void Go() {
    for (size_t i = 0; i < pids.size(); ++i) {
      char byte = 0;
      ASSERT_EQ(read(ready[0], &byte, 1), 1) << "a child did not connect";
    }
    const std::string bytes(pids.size(), 'g');
    ASSERT_EQ(write(go[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Exit statuses, in start order.
  std::vector<int> Wait() {
    std::vector<int> out;
    for (pid_t p : pids) {
      int status = 0;
      waitpid(p, &status, 0);
      out.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    pids.clear();
    return out;
  }
};

TEST_P(Pool, EightProcessesAtOnceNoDuplicateNoLostNumber) {
  // The sequence has come round to numbers in use: two processes hold each,
  // and they claim in the same rows at once.
  Exec(GetParam().pg ? "alter sequence connectnoseq maxvalue 4 restart with 1"
                     : "alter sequence connectno maxvalue 4 restart 1 nocache");
  Exec("insert into connectinfo (connectno, lastnumber) values (1, 0), (2, 0), (3, 0), (4, 0)");
  constexpr int kProcesses = 8, kIds = 1000;
  Children kids;
  for (int i = 0; i < kProcesses; ++i) kids.Start(dir(), dir() + "ids" + std::to_string(i), kIds);
  kids.Go();
  EXPECT_EQ(kids.Wait(), std::vector<int>(kProcesses, 0));

  std::set<double> all;
  std::map<int, std::set<double>> lastByConn;
  for (int i = 0; i < kProcesses; ++i) {
    const std::vector<double> ids = IdsIn(dir() + "ids" + std::to_string(i));
    EXPECT_EQ(ids.size(), static_cast<size_t>(kIds)) << i;
    for (double id : ids) {
      EXPECT_TRUE(all.insert(id).second) << "duplicate id " << id;
      lastByConn[ConnOf(id)].insert(LastOf(id));
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kProcesses * kIds));
  // No number lost: each row's running numbers 0 .. stored-1 all went out.
  const auto rows = Rows();
  ASSERT_EQ(lastByConn.size(), 4u);
  for (const auto& [conn, lasts] : lastByConn) {
    EXPECT_EQ(lasts.size(), static_cast<size_t>(2 * kIds)) << conn;
    EXPECT_EQ(*lasts.begin(), 0) << conn;
    EXPECT_EQ(*lasts.rbegin(), static_cast<double>(lasts.size() - 1)) << conn;
    EXPECT_EQ(rows.at(conn).first, static_cast<double>(lasts.size())) << conn;
  }
}

TEST_P(Pool, ProcessKilledWhileDrawing) {
  Children kids;
  kids.Start(dir(), dir() + "killed", 0);
  kids.Go();
  // Killed in the middle of its claims.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::file_size(dir() + "killed") < 200 * sizeof(double) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(kids.pids[0], SIGKILL);
  EXPECT_EQ(kids.Wait(), std::vector<int>{-1});
  const std::vector<double> killed = IdsIn(dir() + "killed");
  ASSERT_GE(killed.size(), 200u);
  const int number = ConnOf(killed.front());
  // What it claimed stays claimed, and its number stays in use.
  EXPECT_GE(Rows()[number].first, static_cast<double>(killed.size()));
  EXPECT_EQ(Rows()[number].second, "T");
  auto next = Connected();
  EXPECT_NE(next->Connection->ConnectNo, number);

  // When the sequence comes round to it, its ids are not made again.
  NextDrawIs(number);
  auto again = Connected();
  ASSERT_EQ(again->Connection->ConnectNo, number);
  const std::set<double> before(killed.begin(), killed.end());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(before.count(again->Gen_id(again->Connection)), 0u);
}

// The shared-table pool (Access) in its Access form on PostgreSQL: the
// record switched to the kind "access" after its connect, Access's date
// arithmetic ("now()-LASTUPDATED > 1" in days) given by an operator.
class SharedPool : public Pool {
protected:
  void SetUp() override {
    Pool::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("create function kd_days_over(i interval, n integer) returns boolean language sql immutable "
         "as 'select $1 > make_interval(days => $2)'");
    Exec("create operator > (leftarg = interval, rightarg = integer, function = kd_days_over)");
  }

  std::unique_ptr<TDBManager> AccessForm(const std::string& name = "pool") {
    auto m = std::make_unique<TDBManager>();
    m->remoteOpen = false;
    m->SetDefaultValues = false;
    m->gf->exepath = dir();
    m->gf->DoDebug->Zlm_logfname = dir() + "log.txt";
    m->gf->Zlm_logstr = "kdr";
    m->ConnectToDatabase(name);
    m->Connection->DbType = "access";
    m->gf->DbDateString = "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')";
    return m;
  }

  std::unique_ptr<TDBManager> Drawn() {
    auto m = AccessForm();
    EXPECT_TRUE(m->OpenConnection()) << m->ErrorStr;
    EXPECT_EQ(m->gf->SesCount, m->Connection->ConnectNo);
    return m;
  }
};

TEST_P(SharedPool, NumbersTakenFreedAndTakenAgain) {
  auto a = Drawn();
  EXPECT_EQ(a->Connection->ConnectNo, 1);
  EXPECT_EQ(a->Connection->LastNo, 0);
  EXPECT_EQ(Rows()[1].second, "T");
  Exec("insert into connectinfo (connectno, lastnumber, lastupdated, active) values (2, 7, now(), 'T'), "
       "(3, 0, now(), 'T')");
  auto b = Drawn();
  EXPECT_EQ(b->Connection->ConnectNo, 4);

  // A number given back is taken again with its running number.
  Exec("update connectinfo set active = 'F' where connectno = 2");
  auto c = Drawn();
  EXPECT_EQ(c->Connection->ConnectNo, 2);
  EXPECT_EQ(c->Connection->LastNo, 7);
  EXPECT_EQ(c->Gen_id(c->Connection), 2200000007);
  EXPECT_EQ(Rows()[2], std::make_pair(8.0, std::string("T")));

  // One whose running number is used up is passed over, not restarted at 0.
  Exec("update connectinfo set active = 'F', lastnumber = 100000000 where connectno = 3");
  auto d = Drawn();
  EXPECT_EQ(d->Connection->ConnectNo, 5);

  // Freed with its manager, and taken again.
  b.reset();
  EXPECT_EQ(Rows()[4].second, "F");
  auto f = Drawn();
  EXPECT_EQ(f->Connection->ConnectNo, 4);
  EXPECT_EQ(Rows()[4].second, "T");

  // No free number and the highest at MaxConnectNo: exhausted, and the gate
  // is open again.
  auto e = AccessForm();
  e->gf->MaxConnectNo = 5;
  EXPECT_FALSE(e->OpenConnection());
  EXPECT_EQ(e->ErrorStr, "Connections exhausted");
  EXPECT_EQ(Rows().size(), 5u);
  Exec("create table connecttemp (connecttempid integer)");
  Exec("drop table connecttemp");
}

TEST_P(SharedPool, AStaleNumberStillHeldGivesNoRepeatedId) {
  auto a = Drawn();
  EXPECT_EQ(a->Gen_id(a->Connection), 1100000000);
  // Untouched for two days: another client takes the number while a holds it.
  Exec("update connectinfo set lastupdated = now() - interval '2 days' where connectno = 1");
  auto b = Drawn();
  ASSERT_EQ(b->Connection->ConnectNo, 1);
  EXPECT_EQ(b->Connection->LastNo, 1);
  std::set<double> ids;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(ids.insert(a->Gen_id(a->Connection)).second);
    EXPECT_TRUE(ids.insert(b->Gen_id(b->Connection)).second);
  }
  EXPECT_EQ(Rows()[1].first, 11);
}

TEST_P(SharedPool, HeldGateAndTheDatasetsOfEachRecord) {
  // Another client allocating: the gate cannot be taken.
  Exec("create table connecttemp (connecttempid integer)");
  auto a = AccessForm();
  ClearDialogLog();
  EXPECT_FALSE(a->OpenConnection());
  EXPECT_EQ(a->ErrorStr, "Failed in Gateclose");
  const auto log = DialogLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "Unable to connect in GateClose.");
  EXPECT_TRUE(Rows().empty());
  Exec("drop table connecttemp");

  // A second record on another database: the first record's ids and its
  // release still go to the first record's database.
  a->ErrorStr.clear();
  ASSERT_TRUE(a->OpenConnection()) << a->ErrorStr;
  pConnection first = a->Connection;
  writeApps("<pool><dbuser>" + server_.user + "\\" + db_ + "</dbuser><db>postgre</db><dbcon>" + server_.host + ":" +
            std::to_string(server_.port) + "</dbcon><driver>dbx</driver></pool><other><dbuser>" + server_.user +
            "\\" + server_.database + "</dbuser><db>postgre</db><dbcon>" + server_.host + ":" +
            std::to_string(server_.port) + "</dbcon><driver>dbx</driver></other>");
  a->ConnectToDatabase("other");
  ASSERT_NE(a->Connection, first);
  EXPECT_EQ(a->Gen_id(first), 1100000000);
  EXPECT_EQ(Rows()[1].first, 1);
  a->CloseConnection(first);
  EXPECT_EQ(Rows()[1].second, "F");
}

INSTANTIATE_TEST_SUITE_P(AccessForm, SharedPool, ::testing::Values(Kind{"postgre", "pool-postgresql.sql", true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Servers, Pool,
                         ::testing::Values(Kind{"postgre", "pool-postgresql.sql", true},
                                           Kind{"mariadb", "pool-mariadb.sql", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
