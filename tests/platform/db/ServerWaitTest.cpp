// Bounded waits of the drivers on their servers, natively and through the
// ODBC drivers: a relay in front of the server that stops answering, a
// statement that runs long, a stop request from another thread, and the
// sessions' TCP keepalives.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "DriverCases.h"
#include "ServerWait.h"
#include "TcpProxy.h"

namespace {

struct Backend {
  std::string name;
  std::function<std::unique_ptr<db::Driver>()> make;
  std::function<std::optional<testsupport::ServerSettings>()> server;
  std::string sleepTwo;  // a statement that runs two seconds
  std::function<std::optional<std::string>()> dsn;  // ODBC: the data source of the server
  bool mysql;
  int keepaliveCount;  // the probes the sessions get; -1: the system's; 0: no keepalive settings
};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

std::vector<Backend> Backends() {
  // psqlodbc takes the idle time and interval but no count; Connector/ODBC
  // 3.1 takes no keepalive settings.
  return {{"Postgres", db::createPostgresDriver, testsupport::pgServer, "SELECT pg_sleep(2)", nullptr, false, 6},
          {"Mysql", db::createMysqlDriver, testsupport::myServer, "SELECT SLEEP(2)", nullptr, true, 6},
          {"OdbcPostgres", db::createOdbcDriver, testsupport::pgServer, "SELECT pg_sleep(2)", testsupport::odbcPgDsn,
           false, -1},
          {"OdbcMariadb", db::createOdbcDriver, testsupport::myServer, "SELECT SLEEP(2)", testsupport::odbcMyDsn,
           true, 0}};
}

// The stalling relay in a child process, so that the only sockets of this
// process to the relay's port are the sessions' own (the ODBC backend finds
// its session's socket as the one its connect opened).
class Relay {
public:
  Relay(const std::string& host, int port) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair failed");
    pid_ = fork();
    if (pid_ == 0) {
      ::close(sv[0]);
      Child(sv[1], host, port);
    }
    ::close(sv[1]);
    ctl_ = sv[0];
    if (::read(ctl_, &port_, sizeof port_) != sizeof port_) port_ = 0;
  }
  ~Relay() { Stop(); }
  int port() const { return port_; }
  void StallOn(const std::string& text) { Ask("S" + text + "\n"); }
  bool Stalled() { return Ask("?") == '1'; }
  // Ends the child, and with it every relayed connection.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ::close(ctl_);
    pid_ = -1;
  }

private:
  [[noreturn]] static void Child(int ctl, const std::string& host, int port) {
    testsupport::TcpProxy relay(host, port);
    const int p = relay.port();
    if (::write(ctl, &p, sizeof p) != sizeof p) _exit(1);
    char c;
    std::string text;
    bool inText = false;
    while (::read(ctl, &c, 1) == 1) {
      if (inText) {
        if (c != '\n') {
          text += c;
          continue;
        }
        relay.StallOn(text);
        inText = false;
        c = '1';
      } else if (c == 'S') {
        inText = true;
        text.clear();
        continue;
      } else {
        c = relay.Stalled() ? '1' : '0';
      }
      if (::write(ctl, &c, 1) != 1) break;
    }
    _exit(0);
  }
  char Ask(const std::string& what) {
    char c = 0;
    if (pid_ <= 0 || ::write(ctl_, what.data(), what.size()) != static_cast<ssize_t>(what.size()) ||
        ::read(ctl_, &c, 1) != 1)
      return 0;
    return c;
  }
  pid_t pid_ = -1;
  int ctl_ = -1;
  int port_ = 0;
};

// Runs f on another thread; when it has not returned after 30 s the relay is
// taken down, which ends any wait on it, and the test fails.
template <class F>
void Bounded(Relay* relay, F f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the call still waited after 30 s";
    if (relay) relay->Stop();
  }
  done.get();
}

// The error a call raised: its message and whether it was a cut wait.
struct Outcome {
  bool raised = false;
  bool cut = false;
  bool lost = false;
  std::string message;
  std::string state;
};

template <class F>
Outcome Try(F f) {
  Outcome o;
  try {
    f();
  } catch (const db::EDriverError& e) {
    o.raised = true;
    o.cut = dynamic_cast<const db::EWaitCut*>(&e) != nullptr;
    o.lost = e.ConnectionLost;
    o.message = e.Message;
    o.state = e.SqlState;
  }
  return o;
}

class ServerWait : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    server = GetParam().server();
    KELDRUN_REQUIRE(server, GetParam().name + " test server");
    if (GetParam().dsn) {
      dsn = GetParam().dsn();
      KELDRUN_REQUIRE(dsn, GetParam().name + " data source");
    }
  }
  // Settings for a session straight to the server, or through a relay on
  // loopback (the data sources name 127.0.0.1: the port alone moves).
  db::ConnectionSettings direct(int port = 0) const {
    db::ConnectionSettings c;
    if (dsn) {
      c.database = *dsn;
      if (port) c.options["Port"] = std::to_string(port);
      c.connectTimeout = 10;
      return c;
    }
    c = toSettings(*server);
    if (port) {
      c.host = "127.0.0.1";
      c.port = port;
    }
    return c;
  }
  db::ConnectionSettings Through(const Relay& relay) const { return direct(relay.port()); }
  std::unique_ptr<db::Driver> open(const db::ConnectionSettings& s) {
    auto d = GetParam().make();
    d->open(s);
    return d;
  }
  std::optional<testsupport::ServerSettings> server;
  std::optional<std::string> dsn;
};

INSTANTIATE_TEST_SUITE_P(Drivers, ServerWait, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<Backend>& i) { return i.param.name; });

TEST_P(ServerWait, AServerThatStopsAnsweringIsCutByTheStatementBoundAndTheScopeIsSpent) {
  Relay relay(server->host, server->port);
  auto d = open(Through(relay));
  relay.StallOn("kdr_stall_mark");
  Bounded(&relay, [&] {
    const db::WaitScope scope(0, 1);
    const Outcome first = Try([&] { d->execute("SELECT 'kdr_stall_mark'", {}); });
    EXPECT_TRUE(first.cut) << first.message;
    EXPECT_EQ(first.message, "The server gave no answer within 1 second; the statement was cancelled");
    EXPECT_EQ(first.state, "57014");
    EXPECT_FALSE(first.lost);
    // The rest of the scope sends nothing and fails at once, the same way.
    const Outcome again = Try([&] { d->execute("SELECT 1", {}); });
    EXPECT_TRUE(again.cut);
    EXPECT_EQ(again.message, first.message);
    EXPECT_TRUE(scope.spent());
  });
  EXPECT_TRUE(relay.Stalled());
  // Outside the scope the session is known gone.
  const Outcome after = Try([&] { d->execute("SELECT 1", {}); });
  EXPECT_TRUE(after.raised);
  EXPECT_FALSE(after.cut);
  EXPECT_TRUE(after.lost) << after.message;
}

TEST_P(ServerWait, AConnectIsBoundAsAWholeWithItsSetUpStatements) {
  // The first statement after the login: MariaDB's session set-up inside
  // open, PostgreSQL's server-time read after it.
  Relay relay(server->host, server->port);
  relay.StallOn(GetParam().mysql ? "sql_mode" : "sdt");
  Bounded(&relay, [&] {
    const db::WaitScope whole(2, 0, nullptr, "The connect");
    const Outcome o = Try([&] {
      auto d = open(Through(relay));
      d->execute("Select now() as sdt", {});
    });
    EXPECT_TRUE(o.cut) << o.message;
    EXPECT_EQ(o.message, "The connect did not end within 2 seconds; the server gave no answer");
    // A second connect inside the spent scope does not even log in.
    const Outcome again = Try([&] { open(direct()); });
    EXPECT_TRUE(again.cut);
  });
  EXPECT_TRUE(relay.Stalled());
}

TEST_P(ServerWait, ALongStatementRunsToItsEndUnlessAScopeBoundsIt) {
  auto d = open(direct());
  struct Case {
    int statementBound;  // 0: no scope at all
    bool cut;
  } cases[] = {{0, false}, {5, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statementBound);
    if (!d->connected()) d = open(direct());
    Outcome o;
    Bounded(nullptr, [&] {
      std::optional<db::WaitScope> scope;
      if (c.statementBound) scope.emplace(0, c.statementBound);
      o = Try([&] { d->execute(GetParam().sleepTwo, {}); });
    });
    EXPECT_EQ(o.cut, c.cut) << o.message;
    EXPECT_EQ(o.raised, c.cut) << o.message;
    if (!c.cut) continue;
    // The server that answers cancels the statement and keeps the session.
    const Outcome next = Try([&] { d->execute("SELECT 1", {}); });
    EXPECT_FALSE(next.raised) << next.message;
  }
}

TEST_P(ServerWait, AStopEndsAWaitAtOnceAndEveryLaterCallOfItsScope) {
  Relay relay(server->host, server->port);
  auto d = open(Through(relay));
  relay.StallOn("kdr_stall_mark");
  db::WaitStop stop("stopping");
  std::thread stopper([&] {
    for (int i = 0; i < 3000 && !relay.Stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request();
  });
  Bounded(&relay, [&] {
    const db::WaitScope scope(0, 0, &stop);
    const Outcome o = Try([&] { d->execute("SELECT 'kdr_stall_mark'", {}); });
    EXPECT_TRUE(o.cut) << o.message;
    EXPECT_EQ(o.message, "stopping");
    EXPECT_EQ(Try([&] { open(direct()); }).message, "stopping");
  });
  stopper.join();
  // Scopes without the stop go on.
  auto fresh = open(direct());
  const db::WaitScope other(0, 5);
  EXPECT_NO_THROW(fresh->execute("SELECT 1", {}));
}

// The keepalive settings of this process's TCP sockets connected to port.
struct Keepalive {
  int on = 0, idle = 0, interval = 0, count = 0;
};
std::vector<Keepalive> KeepalivesTo(int port) {
  std::vector<Keepalive> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (fd <= 2 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port)
      continue;
    Keepalive k;
    socklen_t n = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &k.on, &n);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &n);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval, &n);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.count, &n);
    out.push_back(k);
  }
  closedir(dir);
  return out;
}

// The system's keepalive probe count.
int SystemKeepaliveCount() {
  std::ifstream f("/proc/sys/net/ipv4/tcp_keepalive_probes");
  int n = 0;
  f >> n;
  return n;
}

TEST_P(ServerWait, EverySessionHasTcpKeepalives) {
  if (GetParam().keepaliveCount == 0) GTEST_SKIP() << GetParam().name << ": the driver takes no keepalive settings";
  Relay relay(server->host, server->port);
  auto d = open(Through(relay));
  const std::vector<Keepalive> found = KeepalivesTo(relay.port());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].on, 0);
  EXPECT_EQ(found[0].idle, 60);
  EXPECT_EQ(found[0].interval, 10);
  EXPECT_EQ(found[0].count, GetParam().keepaliveCount < 0 ? SystemKeepaliveCount() : GetParam().keepaliveCount);
}

// psqlodbc's keepalive settings are added to what the connection string
// names, whether by data source or by driver, and never over the string's own.
TEST(OdbcKeepalives, PsqlodbcSessionsGetThemUnlessTheConnectionStringSetsThem) {
  const auto pg = testsupport::pgServer();
  const auto dsn = testsupport::odbcPgDsn();
  KELDRUN_REQUIRE(pg && dsn, "the PostgreSQL server and its data source");
  Relay relay(pg->host, pg->port);
  const std::string port = std::to_string(relay.port());
  const std::string byDriver = "Driver={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port +
                               ";Database=" + pg->database + ";Username=" + pg->user + ";Password=" + pg->password;
  struct Case {
    std::string connectionString;  // empty: the data source with the relay's port
    std::map<std::string, std::string> options;
    int idle;
  } cases[] = {{"", {}, 60},
               {byDriver, {}, 60},
               {byDriver + ";KeepaliveTime=30", {}, 30},
               {"", {{"KeepaliveTime", "45"}}, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectionString + (c.options.empty() ? "" : " with options"));
    db::ConnectionSettings s;
    s.database = *dsn;
    s.options = c.options;
    s.options["Port"] = port;
    s.connectionString = c.connectionString;
    s.connectTimeout = 10;
    auto d = db::createOdbcDriver();
    d->open(s);
    const std::vector<Keepalive> found = KeepalivesTo(relay.port());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].on, 0);
    EXPECT_EQ(found[0].idle, c.idle);
  }
}

}  // namespace
