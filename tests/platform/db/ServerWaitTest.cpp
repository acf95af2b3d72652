// Bounded waits of the native drivers on their servers: a relay in front of
// the server that stops answering, a statement that runs long, a stop request
// from another thread, and the sessions' TCP keepalives.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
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
};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

std::vector<Backend> Backends() {
  return {{"Postgres", db::createPostgresDriver, testsupport::pgServer, "SELECT pg_sleep(2)"},
          {"Mysql", db::createMysqlDriver, testsupport::myServer, "SELECT SLEEP(2)"}};
}

// Settings for a session through the relay on loopback.
db::ConnectionSettings Through(const testsupport::ServerSettings& s, const testsupport::TcpProxy& relay) {
  db::ConnectionSettings c = toSettings(s);
  c.host = "127.0.0.1";
  c.port = relay.port();
  return c;
}

// Runs f on another thread; when it has not returned after 30 s the relay is
// taken down, which ends any wait on it, and the test fails.
template <class F>
void Bounded(testsupport::TcpProxy* relay, F f) {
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
  }
  std::unique_ptr<db::Driver> open(const db::ConnectionSettings& s) {
    auto d = GetParam().make();
    d->open(s);
    return d;
  }
  std::optional<testsupport::ServerSettings> server;
};

INSTANTIATE_TEST_SUITE_P(Native, ServerWait, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<Backend>& i) { return i.param.name; });

TEST_P(ServerWait, AServerThatStopsAnsweringIsCutByTheStatementBoundAndTheScopeIsSpent) {
  testsupport::TcpProxy relay(server->host, server->port);
  auto d = open(Through(*server, relay));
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
  testsupport::TcpProxy relay(server->host, server->port);
  relay.StallOn(GetParam().name == "Mysql" ? "sql_mode" : "sdt");
  Bounded(&relay, [&] {
    const db::WaitScope whole(2, 0, nullptr, "The connect");
    const Outcome o = Try([&] {
      auto d = open(Through(*server, relay));
      d->execute("Select now() as sdt", {});
    });
    EXPECT_TRUE(o.cut) << o.message;
    EXPECT_EQ(o.message, "The connect did not end within 2 seconds; the server gave no answer");
    // A second connect inside the spent scope does not even log in.
    const Outcome again = Try([&] { open(toSettings(*server)); });
    EXPECT_TRUE(again.cut);
  });
  EXPECT_TRUE(relay.Stalled());
}

TEST_P(ServerWait, ALongStatementRunsToItsEndUnlessAScopeBoundsIt) {
  auto d = open(toSettings(*server));
  struct Case {
    int statementBound;  // 0: no scope at all
    bool cut;
  } cases[] = {{0, false}, {5, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statementBound);
    if (!d->connected()) d = open(toSettings(*server));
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
  testsupport::TcpProxy relay(server->host, server->port);
  auto d = open(Through(*server, relay));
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
    EXPECT_EQ(Try([&] { open(toSettings(*server)); }).message, "stopping");
  });
  stopper.join();
  // Scopes without the stop go on.
  auto fresh = open(toSettings(*server));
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

TEST_P(ServerWait, EverySessionHasTcpKeepalives) {
  testsupport::TcpProxy relay(server->host, server->port);
  auto d = open(Through(*server, relay));
  const std::vector<Keepalive> found = KeepalivesTo(relay.port());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].on, 0);
  EXPECT_EQ(found[0].idle, 60);
  EXPECT_EQ(found[0].interval, 10);
  EXPECT_EQ(found[0].count, 6);
}

}  // namespace
