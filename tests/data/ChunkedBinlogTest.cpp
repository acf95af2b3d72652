// Chunked writes on a MariaDB server that logs statements (--log-bin
// --binlog-format=STATEMENT), where InnoDB refuses writes at READ COMMITTED:
// a MariaDB server of the test's own, in a temporary folder on a free port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBManagerTestUtil.h"
#include "uDBManager.h"
#include "uXDS.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A port no one listens on now.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Starts argv with its standard output and error appended to log; 0 when it
// could not start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return rc == 0 ? pid : 0;
}

// Ends pid: SIGTERM, and SIGKILL when it is still there after wait.
void Stop(pid_t pid, std::chrono::milliseconds wait) {
  kill(pid, SIGTERM);
  for (auto left = wait; left.count() > 0; left -= std::chrono::milliseconds(100)) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Runs argv to its end (at most two minutes); whether it exited with 0.
bool Run(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = Spawn(args, log);
  if (pid <= 0) return false;
  for (int i = 0; i < 1200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Stop(pid, std::chrono::milliseconds(0));
  return false;
}

// A MariaDB server that logs statements, with the test login and database;
// stopped and its folder removed with the object. Why it could not start is
// in `failure`.
class StatementLoggingMariaDb {
public:
  StatementLoggingMariaDb() {
    const std::string data = dir_.str() + "data";
    log_ = dir_.str() + "programs.log";
    if (!Run({"mariadb-install-db", "--no-defaults", "--user=root", "--datadir=" + data,
              "--auth-root-authentication-method=normal", "--skip-test-db"},
             log_)) {
      failure = "mariadb-install-db failed: " + testsupport::readFile(log_);
      return;
    }
    settings.host = "127.0.0.1";
    settings.port = FreePort();
    settings.user = "keldrun";
    settings.password = "binlog_pw";
    settings.database = "keldrun_binlog";
    socket_ = dir_.str() + "s.sock";
    pid_ = Spawn({"mariadbd", "--no-defaults", "--user=root", "--datadir=" + data,
                  "--port=" + std::to_string(settings.port), "--bind-address=127.0.0.1", "--socket=" + socket_,
                  "--pid-file=" + dir_.str() + "s.pid", "--log-error=" + dir_.str() + "server.log",
                  "--skip-name-resolve", "--innodb-buffer-pool-size=16M", "--log-bin=" + dir_.str() + "binlog",
                  "--binlog-format=STATEMENT", "--server-id=1"},
                 log_);
    if (pid_ <= 0) {
      failure = "mariadbd could not be started";
      return;
    }
    // Ready once the client gets in (at most 60 seconds).
    for (int i = 0; i < 240 && !Client("do 1"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const std::string user = "'" + settings.user + "'@'127.0.0.1'";
    if (!Client("create database " + settings.database + " character set utf8mb4; create user " + user +
                " identified by '" + settings.password + "'; grant all on *.* to " + user + ";")) {
      failure = "the server in " + dir_.str() + " did not answer: " + testsupport::readFile(log_);
    }
  }
  ~StatementLoggingMariaDb() {
    if (pid_ > 0) Stop(pid_, std::chrono::seconds(60));
  }
  StatementLoggingMariaDb(const StatementLoggingMariaDb&) = delete;
  StatementLoggingMariaDb& operator=(const StatementLoggingMariaDb&) = delete;

  testsupport::ServerSettings settings;
  std::string failure;

private:
  bool Client(const std::string& sql) {
    return Run({"mariadb", "--no-defaults", "-uroot", "--socket=" + socket_, "-e", sql}, log_);
  }
  testsupport::TempDir dir_;
  std::string log_;
  std::string socket_;
  pid_t pid_ = 0;
};

class ChunkedOnStatementLogging : public dbmtest::ManagerFolder {
protected:
  static void SetUpTestSuite() { server_ = std::make_unique<StatementLoggingMariaDb>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ManagerFolder::SetUp();
    if (!server_->failure.empty()) {
      if (testsupport::inCI()) FAIL() << "A MariaDB server that logs statements: " << server_->failure;
      GTEST_SKIP() << "A MariaDB server that logs statements could not start here: " << server_->failure;
    }
    m_ = ConnectTo(server_->settings, "mariadb");
    std::string ddl = testsupport::readFile(fs::path(KELDRUN_SOURCE_DIR) / "scripts/sql/chunked-mariadb.sql");
    Exec("drop table if exists zlmchunks");
    Exec(ddl);
    Exec("drop table if exists kd_after");
    Exec("create table kd_after (n integer) engine = InnoDB");
  }
  void TearDown() override {
    m_.reset();
    ManagerFolder::TearDown();
  }

  void Exec(const std::string& sql) {
    std::unique_ptr<TXDS> ds(m_->GetXDS(nullptr));
    ds->SetSqlText(sql);
    ds->execsql();
  }
  std::string Value(const std::string& sql) {
    std::unique_ptr<TXDS> ds(m_->GetXDS(nullptr));
    ds->SetSqlText(sql);
    ds->open();
    const std::string v = ds->fieldbyname("v")->AsString();
    ds->close();
    return v;
  }

  static std::unique_ptr<StatementLoggingMariaDb> server_;
  std::unique_ptr<TDBManager> m_;
};

std::unique_ptr<StatementLoggingMariaDb> ChunkedOnStatementLogging::server_;

}  // namespace

// Memo and blob values of several parts are written and read back whole, in
// a transaction of their own and inside the caller's; the session's next
// transaction then writes at the server's own level (at READ COMMITTED the
// server would refuse its insert).
TEST_F(ChunkedOnStatementLogging, WritesSucceedAndTheLevelStaysTheSessions) {
  std::string text(70000, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const std::string source = dir() + "value.txt";
  testsupport::writeFile(source, text);
  const std::string level = Value("select @@session.tx_isolation as v");
  const struct {
    const char* what;
    bool blob;
    bool inCallersTransaction;
  } cases[] = {
      {"a memo in its own transaction", false, false},
      {"a blob in its own transaction", true, false},
      {"a memo inside the caller's transaction", false, true},
  };
  int id = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ++id;
    Exec("insert into zlmchunks (id, name, blobno) values (" + std::to_string(id) + ", 'n', 1)");
    const std::string where = "id = " + std::to_string(id);
    if (k.inCallersTransaction) m_->StartTransaction("mariadb");
    if (k.blob) m_->WriteBlob("data", "zlmchunks", where, source);
    else m_->WriteMemo("memo", "zlmchunks", where, source);
    if (k.inCallersTransaction) m_->Commit("mariadb");
    EXPECT_EQ(Value("select count(*) as v from zlmchunks where " + where), "3");
    const std::string out = dir() + "out.txt";
    if (k.blob) m_->ReadBlob("data", "zlmchunks", where, out);
    else m_->ReadMemo("memo", "zlmchunks", where, out);
    EXPECT_EQ(testsupport::readFile(out), text);

    m_->StartTransaction("mariadb");
    Exec("insert into kd_after values (" + std::to_string(id) + ")");
    m_->Commit("mariadb");
    EXPECT_EQ(Value("select count(*) as v from kd_after where n = " + std::to_string(id)), "1");
    EXPECT_EQ(Value("select @@session.tx_isolation as v"), level);
  }
}
