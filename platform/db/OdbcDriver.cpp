// The unixODBC backend: SQL Server through FreeTDS, Access, Oracle or any
// other data source the machine has. Uses the narrow API; text is UTF-8.
#include "OdbcDriver.h"

#include "DateUtils.h"
#include "DriverUtil.h"
#include "ServerWait.h"

#include <dirent.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <type_traits>

namespace db {

// ---------------------------------------------------------------------------
// Pure helpers

std::string odbcQuoteValue(std::string_view value) {
  bool needs = value.find_first_of(";{}") != std::string_view::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needs) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string odbcConnectionString(const ConnectionSettings& s) {
  if (!s.connectionString.empty()) return s.connectionString;
  std::string cs = "DSN=" + odbcQuoteValue(s.database);
  if (!s.user.empty()) cs += ";UID=" + odbcQuoteValue(s.user);
  if (!s.password.empty()) cs += ";PWD=" + odbcQuoteValue(s.password);
  for (const auto& [key, value] : s.options) cs += ";" + key + "=" + odbcQuoteValue(value);
  return cs;
}

namespace {

std::string_view trimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string odbcMessageText(std::string_view text) {
  std::string_view s = trimView(text);
  while (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) break;
    s = trimView(s.substr(close + 1));
  }
  // psqlodbc adds a line of its own: "<message>;\nError while executing the query".
  for (std::string_view tail : {"Error while executing the query", "The connection has been lost"}) {
    if (s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail) {
      std::string_view head = trimView(s.substr(0, s.size() - tail.size()));
      if (!head.empty() && head.back() == ';') head.remove_suffix(1);
      head = trimView(head);
      if (!head.empty()) s = head;
      break;
    }
  }
  for (std::string_view severity : {"ERROR:", "FATAL:", "PANIC:"}) {
    if (startsWith(s, severity) && s.size() > severity.size()) {
      s = trimView(s.substr(severity.size()));
      break;
    }
  }
  return std::string(s);
}

bool odbcConnectionLost(std::string_view state, int nativeCode, std::string_view message, bool reportedDead) {
  if (lostSqlState(state)) return true;
  if (nativeCode > 0 && lostMysqlCode(static_cast<unsigned>(nativeCode))) return true;
  // A message may quote user data: its words count only for a connection the
  // driver reports dead.
  if (!reportedDead) return false;
  std::string m = lower(message);
  for (const char* words : {"server closed the connection", "no connection to the server",
                            "terminating connection", "connection dead", "could not send data to server",
                            "server has gone away", "lost connection to", "broken pipe",
                            "connection reset by peer"}) {
    if (m.find(words) != std::string::npos) return true;
  }
  return false;
}

bool odbcLostBeforeSending(std::string_view state, int nativeCode) {
  // MariaDB Connector/C: 2006 "server has gone away" and 5014 "write error"
  // come from a send that failed; 2013 "lost during query" is a loss after it.
  if (nativeCode == 2006 || nativeCode == 5014) return true;
  // PostgreSQL ends a session for idleness only between statements.
  return state == "57P05";
}

namespace {

// ---------------------------------------------------------------------------
// Diagnostics

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

struct Diag {
  std::string state;
  int native = 0;
  std::string text;
};

// The first record that has a text; the state of the first record.
Diag readDiag(SQLSMALLINT handleType, SQLHANDLE handle) {
  Diag d;
  if (!handle) return d;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    std::string msg(1024, '\0');
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, rec, state, &native,
                                 reinterpret_cast<SQLCHAR*>(msg.data()), static_cast<SQLSMALLINT>(msg.size()), &len);
    if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(msg.size())) {
      msg.assign(static_cast<size_t>(len) + 1, '\0');
      rc = SQLGetDiagRec(handleType, handle, rec, state, &native, reinterpret_cast<SQLCHAR*>(msg.data()),
                         static_cast<SQLSMALLINT>(msg.size()), &len);
    }
    if (!ok(rc)) break;
    msg.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), msg.size()));
    if (rec == 1) {
      d.state = reinterpret_cast<const char*>(state);
      d.native = static_cast<int>(native);
    }
    std::string text = odbcMessageText(msg);
    if (!text.empty()) {
      d.text = std::move(text);
      break;
    }
  }
  return d;
}

FieldType fieldTypeOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER: return FieldType::ftInteger;
    case SQL_BIGINT: return FieldType::ftLargeint;
    case SQL_SMALLINT:
    case SQL_TINYINT: return FieldType::ftSmallint;
    case SQL_BIT: return FieldType::ftBoolean;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return FieldType::ftFMTBcd;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return FieldType::ftFloat;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_GUID: return FieldType::ftString;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return FieldType::ftMemo;
    case SQL_TYPE_DATE:
    case SQL_DATE: return FieldType::ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME: return FieldType::ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return FieldType::ftDateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return FieldType::ftBlob;
    default: return FieldType::ftString;  // intervals and driver types read as their text
  }
}

SQL_TIMESTAMP_STRUCT timestampOf(TDateTime dt) {
  int y, mo, d, h, mi, sec, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, sec, ms);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(y);
  ts.month = static_cast<SQLUSMALLINT>(mo);
  ts.day = static_cast<SQLUSMALLINT>(d);
  ts.hour = static_cast<SQLUSMALLINT>(h);
  ts.minute = static_cast<SQLUSMALLINT>(mi);
  ts.second = static_cast<SQLUSMALLINT>(sec);
  ts.fraction = static_cast<SQLUINTEGER>(ms) * 1000000u;  // nanoseconds
  return ts;
}

// Largest text parameter bound as VARCHAR; longer ones go as long data types.
constexpr SQLULEN kShortLimit = 8000;

// A connection idle this long is asked whether it is dead before the next
// statement: some drivers answer that with a round trip of their own, which
// a busy connection should not pay for every statement.
constexpr std::chrono::seconds kIdleBeforeDeadCheck{1};

// The value of key in a connection string (keys ignore case; a braced value
// has its "}}" undone); none when the key is absent.
std::optional<std::string> connectionValue(std::string_view cs, std::string_view key) {
  size_t i = 0;
  while (i < cs.size()) {
    const size_t eq = cs.find('=', i);
    if (eq == std::string_view::npos) break;
    const std::string k = lower(trimView(cs.substr(i, eq - i)));
    std::string value;
    size_t j = eq + 1;
    if (j < cs.size() && cs[j] == '{') {
      for (++j; j < cs.size(); ++j) {
        if (cs[j] == '}') {
          if (j + 1 < cs.size() && cs[j + 1] == '}') {
            value += '}';
            ++j;
            continue;
          }
          ++j;
          break;
        }
        value += cs[j];
      }
      j = cs.find(';', j);
    } else {
      const size_t end = cs.find(';', j);
      value = std::string(cs.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
      j = end;
    }
    if (k == lower(key)) return value;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return std::nullopt;
}

// The file name of the driver a connection string opens, as the driver
// manager knows it (a DRIVER key, or the DSN's driver); empty when unknown.
std::string driverFile(SQLHENV env, std::string_view cs) {
  std::string description;
  if (auto d = connectionValue(cs, "DRIVER")) {
    description = *d;
  } else if (auto dsn = connectionValue(cs, "DSN")) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1], desc[256];
    SQLSMALLINT nameLen = 0, descLen = 0;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;
         ok(SQLDataSources(env, dir, name, sizeof name, &nameLen, desc, sizeof desc, &descLen)); dir = SQL_FETCH_NEXT) {
      if (lower(reinterpret_cast<const char*>(name)) == lower(*dsn)) {
        description = reinterpret_cast<const char*>(desc);
        break;
      }
    }
  }
  std::string file = description;
  if (description.find('/') == std::string::npos && !description.empty()) {
    file.clear();
    SQLCHAR desc[256], attrs[2048];
    SQLSMALLINT descLen = 0, attrsLen = 0;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;
         ok(SQLDrivers(env, dir, desc, sizeof desc, &descLen, attrs, sizeof attrs, &attrsLen)); dir = SQL_FETCH_NEXT) {
      if (lower(reinterpret_cast<const char*>(desc)) != lower(description)) continue;
      // Attributes: "Key=value\0...\0\0".
      for (const char* a = reinterpret_cast<const char*>(attrs); *a; a += std::strlen(a) + 1)
        if (lower(std::string_view(a).substr(0, 7)) == "driver=") file = a + 7;
      break;
    }
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// TCP keepalives for drivers that take them as connection options: psqlodbc
// (idle time and interval; the probe count stays the system's). Keys the
// connection string sets itself are left as they are. Returns what to add.
std::string keepaliveOptions(SQLHENV env, std::string_view cs) {
  if (lower(driverFile(env, cs)).rfind("psqlodbc", 0) != 0) return {};
  if (connectionValue(cs, "KeepaliveTime") || connectionValue(cs, "KeepaliveInterval")) return {};
  return std::string(!cs.empty() && cs.back() != ';' ? ";" : "") + "KeepaliveTime=" +
         std::to_string(kKeepaliveIdleSeconds) + ";KeepaliveInterval=" + std::to_string(kKeepaliveIntervalSeconds);
}

// A stream socket of this process: its descriptor and what it is.
struct StreamSocket {
  int fd = -1;
  ino_t inode = 0;
  bool operator==(const StreamSocket& o) const { return fd == o.fd && inode == o.inode; }
};

std::vector<StreamSocket> streamSockets() {
  std::vector<StreamSocket> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || fd == own) continue;
    struct stat st {};
    int type = 0;
    socklen_t len = sizeof type;
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
      continue;
    out.push_back({static_cast<int>(fd), st.st_ino});
  }
  closedir(dir);
  return out;
}

// The one stream socket in after that is not in before; none when there are
// more (another thread opened one meanwhile) or none.
StreamSocket newSocket(const std::vector<StreamSocket>& before, const std::vector<StreamSocket>& after) {
  StreamSocket found;
  for (const StreamSocket& s : after) {
    if (std::find(before.begin(), before.end(), s) != before.end()) continue;
    if (found.fd >= 0) return {};
    found = s;
  }
  return found;
}

// Whether the server closed its end of the socket (its FIN or reset has
// arrived), seen without reading anything or a round trip.
bool peerClosed(const StreamSocket& s) {
  if (s.fd < 0) return false;
  pollfd p{s.fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
  // Only a hang-up of the session's own socket counts, not of a descriptor
  // that took its number.
  struct stat st {};
  return fstat(s.fd, &st) == 0 && st.st_ino == s.inode;
}

// Shuts the socket down, when the descriptor still is that socket.
void shutDown(const StreamSocket& s) {
  struct stat st {};
  if (s.fd >= 0 && fstat(s.fd, &st) == 0 && st.st_ino == s.inode) ::shutdown(s.fd, SHUT_RDWR);
}

// The handles a cancel from another thread works on. SQLCancel may block
// (its request goes to the server that stopped answering); the handles are
// freed only when no cancel runs, by whichever side comes last.
struct CancelGate {
  std::mutex m;
  bool running = false;
  bool orphaned = false;  // the driver let go of the handles while a cancel ran
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;

  void cancel() {
    SQLHSTMT s;
    {
      std::lock_guard<std::mutex> g(m);
      if (!stmt || orphaned) return;
      running = true;
      s = stmt;
    }
    SQLCancel(s);
    std::lock_guard<std::mutex> g(m);
    running = false;
    if (orphaned) freeAll();
  }
  // Whether the caller may free the handles now; when a cancel runs, it
  // takes them, with the environment, and frees them when it returns.
  bool release(SQLHENV& driverEnv) {
    std::lock_guard<std::mutex> g(m);
    if (running) {
      orphaned = true;
      env = driverEnv;
      driverEnv = nullptr;
      return false;
    }
    stmt = nullptr;
    return true;
  }

private:
  void freeAll() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    stmt = nullptr;
  }
};

class OdbcDriver : public Driver {
public:
  ~OdbcDriver() override {
    close();
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  std::string kind() const override { return "odbc"; }

  void open(const ConnectionSettings& settings) override {
    close();
    CheckWaitScope();
    if (!env_) {
      if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
        env_ = nullptr;
        throw EDriverError("Could not allocate the ODBC environment");
      }
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
      Diag d = readDiag(SQL_HANDLE_ENV, env_);
      dbc_ = nullptr;
      throw EDriverError(d.text.empty() ? "Could not allocate an ODBC connection" : d.text, d.state, d.native);
    }
    if (settings.connectTimeout > 0) {
      auto t = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(settings.connectTimeout));
      SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, t, 0);
      SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, t, 0);
    }
    std::string cs = odbcConnectionString(settings);
    if (const std::string extra = keepaliveOptions(env_, cs); !extra.empty()) {
      // Joined in a buffer of its own, so that no copy of the password is left unwiped.
      std::string joined;
      joined.reserve(cs.size() + extra.size());
      joined.append(cs).append(extra);
      std::fill(cs.begin(), cs.end(), '\0');
      cs.swap(joined);
    }
    SQLSMALLINT outLen = 0;
    const std::vector<StreamSocket> before = streamSockets();
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                    static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, &outLen, SQL_DRIVER_NOPROMPT);
    // The string holds the password: wipe our copy.
    std::fill(cs.begin(), cs.end(), '\0');
    if (!ok(rc)) {
      Diag d = readDiag(SQL_HANDLE_DBC, dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = nullptr;
      // Never connected, so nothing was lost (class 08 here means "could not connect").
      throw EDriverError(d.text.empty() ? "Could not connect to the ODBC data source" : d.text, d.state, d.native);
    }
    connected_ = true;
    lost_ = false;
    lastUse_ = std::chrono::steady_clock::now();
    // The session's socket, for cutting a wait on a server that stopped
    // answering: the one stream socket the connect opened, when it is sure.
    socket_ = newSocket(before, streamSockets());
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_))) {
      Diag d = readDiag(SQL_HANDLE_DBC, dbc_);
      stmt_ = nullptr;
      close();
      throw EDriverError(d.text.empty() ? "Could not allocate an ODBC statement" : d.text, d.state, d.native);
    }
    gate_ = std::make_shared<CancelGate>();
    gate_->dbc = dbc_;
    gate_->stmt = stmt_;
    if (timeoutAsked_ > 0) applyTimeout(timeoutAsked_);
    // Text literals double their quotes; on MySQL and MariaDB a backslash must
    // not escape anything either, so the session gets NO_BACKSLASH_ESCAPES.
    mysqlFamily_ = isMysqlFamily();
    if (mysqlFamily_) {
      try {
        executeDirect("SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'NO_BACKSLASH_ESCAPES')");
        // The server ends the session on a packet above this (fixed for the session).
        ExecResult r = execute("SELECT @@SESSION.max_allowed_packet", {});
        if (r.result && r.result->rowCount() == 1 && !r.result->isNull(0, 0))
          maxPacket_ = std::strtoull(std::string(r.result->value(0, 0)).c_str(), nullptr, 10);
      } catch (...) {
        close();
        throw;
      }
    }
  }

  void close() override {
    const bool mine = !gate_ || gate_->release(env_);
    gate_.reset();
    socket_ = {};
    if (!mine) {
      // A cancel still runs on the handles: it frees them when it returns.
      stmt_ = nullptr;
      dbc_ = nullptr;
    }
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = nullptr;
    if (dbc_) {
      if (connected_) {
        if (inTx_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLDisconnect(dbc_);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    dbc_ = nullptr;
    connected_ = false;
    lost_ = false;
    inTx_ = false;
    mysqlFamily_ = false;
    maxPacket_ = 0;
  }

  bool connected() const override { return connected_; }

  std::string placeholder(int) const override { return "?"; }

  ExecResult run(const std::string& sql, const std::vector<Value>& params) override {
    checkMysqlPacket(maxPacket_, sql, params);
    return waited([&] {
      StatementGuard guard(stmt_);
      Bindings b(params.size());
      for (size_t i = 0; i < params.size(); ++i) bind(static_cast<SQLUSMALLINT>(i + 1), params[i], b, i);
      SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                                   static_cast<SQLINTEGER>(sql.size()));
      executed(rc);
      return collect(rc);
    });
  }

  void runDirect(const std::string& sql) override {
    checkMysqlPacket(maxPacket_, sql, {});
    waited([&] {
      StatementGuard guard(stmt_);
      SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                                   static_cast<SQLINTEGER>(sql.size()));
      executed(rc);
    });
  }

  void runBegin() override {
    if (inTx_) throw EDriverError("A transaction is already active");
    waited([&] {
      check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    });
    inTx_ = true;
  }

  void runCommit() override { endTransaction(SQL_COMMIT); }
  void runRollback() override { endTransaction(SQL_ROLLBACK); }
  bool inTransaction() const override { return inTx_; }

  int setQueryTimeout(int seconds) override {
    if (seconds < 0) throw EDriverError("A query time-out cannot be negative");
    timeoutAsked_ = seconds;
    timeout_ = seconds;
    if (stmt_) applyTimeout(seconds);
    return timeout_;
  }

  int queryTimeout() const override { return timeout_; }

  std::string serverVersion() override { return infoText(SQL_DBMS_VER); }
  std::string dbmsName() override { return infoText(SQL_DBMS_NAME); }

private:
  std::string infoText(SQLUSMALLINT what) {
    requireOpen();
    char buf[256] = {};
    SQLSMALLINT len = 0;
    check(SQLGetInfo(dbc_, what, buf, sizeof buf, &len));
    return std::string(buf, static_cast<size_t>(std::clamp<SQLSMALLINT>(len, 0, sizeof buf - 1)));
  }

  bool isMysqlFamily() {
    char buf[128] = {};
    SQLSMALLINT len = 0;
    if (!ok(SQLGetInfo(dbc_, SQL_DBMS_NAME, buf, sizeof buf, &len))) return false;
    std::string name(buf, static_cast<size_t>(std::clamp<SQLSMALLINT>(len, 0, sizeof buf - 1)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("mysql") != std::string::npos || name.find("mariadb") != std::string::npos;
  }

  // Raises the error of a statement that failed. Connector/ODBC takes its
  // return code from the SQLSTATE's class alone, so a statement the server
  // refused with a class-01 state (1265 "Data truncated" in strict mode) comes
  // back as success with info. That driver reads no warnings of the server and
  // gives its own notes native code 0: a server's error number there means
  // the statement failed.
  void executed(SQLRETURN rc) {
    if (rc == SQL_SUCCESS_WITH_INFO && mysqlFamily_) {
      Diag d = readDiag(SQL_HANDLE_STMT, stmt_);
      if (d.native != 0) raise(d);
    }
    if (!ok(rc) && rc != SQL_NO_DATA) fail(SQL_HANDLE_STMT, stmt_);
  }

  // Closes the cursor and drops the parameter bindings when a call ends.
  struct StatementGuard {
    explicit StatementGuard(SQLHSTMT s) : stmt(s) {}
    ~StatementGuard() {
      SQLFreeStmt(stmt, SQL_CLOSE);
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    SQLHSTMT stmt;
  };

  // Storage the driver reads the parameters from during the execute.
  struct Bindings {
    explicit Bindings(size_t n) : ind(n), ints(n), dbls(n), stamps(n), bits(n) {}
    std::vector<SQLLEN> ind;
    std::vector<SQLBIGINT> ints;
    std::vector<double> dbls;
    std::vector<SQL_TIMESTAMP_STRUCT> stamps;
    std::vector<unsigned char> bits;
  };

  void bind(SQLUSMALLINT no, const Value& v, Bindings& b, size_t i) {
    SQLSMALLINT ctype = SQL_C_CHAR, sqltype = SQL_VARCHAR, digits = 0;
    SQLULEN size = 1;
    SQLPOINTER data = nullptr;
    SQLLEN room = 0;
    b.ind[i] = 0;
    switch (v.kind) {
      case Value::Kind::Null:
        b.ind[i] = SQL_NULL_DATA;
        break;
      case Value::Kind::Text:
      case Value::Kind::Bytes: {
        bool bytes = v.kind == Value::Kind::Bytes;
        ctype = bytes ? SQL_C_BINARY : SQL_C_CHAR;
        const std::string& text = v.data();
        // psqlodbc stores a text up to its first NUL and reports success, and
        // a driver need not say what it does: no data source gets one.
        if (!bytes && text.find('\0') != std::string::npos)
          throw EDriverError("A text parameter holds a NUL character, at which an ODBC driver may cut the text short");
        size = std::max<SQLULEN>(text.size(), 1);
        if (bytes)
          sqltype = size > kShortLimit ? SQL_LONGVARBINARY : SQL_VARBINARY;
        else
          sqltype = size > kShortLimit ? SQL_LONGVARCHAR : SQL_VARCHAR;
        data = const_cast<char*>(text.data());
        room = static_cast<SQLLEN>(text.size());
        b.ind[i] = static_cast<SQLLEN>(text.size());
        break;
      }
      case Value::Kind::Integer:
        ctype = SQL_C_SBIGINT, sqltype = SQL_BIGINT, size = 19;
        b.ints[i] = v.integer;
        data = &b.ints[i];
        break;
      case Value::Kind::Float:
        ctype = SQL_C_DOUBLE, sqltype = SQL_DOUBLE, size = 15;
        b.dbls[i] = v.number;
        data = &b.dbls[i];
        break;
      case Value::Kind::DateTime:
        ctype = SQL_C_TYPE_TIMESTAMP, sqltype = SQL_TYPE_TIMESTAMP, size = 26, digits = 6;
        b.stamps[i] = timestampOf(v.dateTime);
        data = &b.stamps[i];
        break;
      case Value::Kind::Boolean:
        ctype = SQL_C_BIT, sqltype = SQL_BIT, size = 1;
        b.bits[i] = v.integer ? 1 : 0;
        data = &b.bits[i];
        break;
    }
    check(SQLBindParameter(stmt_, no, SQL_PARAM_INPUT, ctype, sqltype, size, digits, data, room, &b.ind[i]),
          SQL_HANDLE_STMT, stmt_);
  }

  ExecResult collect(SQLRETURN execRc) {
    ExecResult out;
    SQLSMALLINT ncols = 0;
    if (execRc != SQL_NO_DATA) check(SQLNumResultCols(stmt_, &ncols), SQL_HANDLE_STMT, stmt_);
    if (ncols <= 0) {
      SQLLEN n = -1;
      if (execRc == SQL_NO_DATA)
        n = 0;
      else if (!ok(SQLRowCount(stmt_, &n)))
        n = -1;
      out.rowsAffected = n;
      return out;
    }
    std::vector<Column> cols(static_cast<size_t>(ncols));
    std::vector<SQLSMALLINT> types(cols.size());
    for (SQLSMALLINT c = 0; c < ncols; ++c) describe(static_cast<SQLUSMALLINT>(c + 1), cols[c], types[c]);
    CellArena cells(ncols);
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) fail(SQL_HANDLE_STMT, stmt_);
      for (SQLSMALLINT c = 0; c < ncols; ++c) readCell(cells, static_cast<SQLUSMALLINT>(c + 1), cols[c], types[c]);
    }
    cells.shrink();
    if (scratch_.capacity() > (size_t(1) << 20)) std::string().swap(scratch_);  // keep no large value around
    out.result = std::make_unique<ArenaResult>(std::move(cols), std::move(cells));
    return out;
  }

  void describe(SQLUSMALLINT no, Column& col, SQLSMALLINT& sqlType) {
    std::string name(256, '\0');
    SQLSMALLINT nameLen = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    for (;;) {
      check(SQLDescribeCol(stmt_, no, reinterpret_cast<SQLCHAR*>(name.data()), static_cast<SQLSMALLINT>(name.size()),
                           &nameLen, &sqlType, &size, &digits, &nullable),
            SQL_HANDLE_STMT, stmt_);
      if (nameLen < static_cast<SQLSMALLINT>(name.size())) break;
      name.assign(static_cast<size_t>(nameLen) + 1, '\0');
    }
    name.resize(static_cast<size_t>(std::max<SQLSMALLINT>(nameLen, 0)));
    col.name = std::move(name);
    col.type = fieldTypeOf(sqlType);
    if (col.type == FieldType::ftInteger || col.type == FieldType::ftLargeint || col.type == FieldType::ftSmallint) {
      SQLLEN autoUnique = SQL_FALSE;
      if (ok(SQLColAttribute(stmt_, no, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoUnique)) &&
          autoUnique == SQL_TRUE)
        col.type = FieldType::ftAutoInc;
    }
    int isize = size > 0x7fffffff ? 0 : static_cast<int>(size);
    switch (col.type) {
      case FieldType::ftString:
      case FieldType::ftMemo:
      case FieldType::ftBlob: col.size = isize; break;
      case FieldType::ftFMTBcd:
        col.precision = isize;
        col.scale = digits;
        break;
      default: break;
    }
  }

  // Reads a fixed-size value; false for NULL.
  template <typename T>
  bool getFixed(SQLUSMALLINT no, SQLSMALLINT ctype, T& v) {
    SQLLEN ind = 0;
    check(SQLGetData(stmt_, no, ctype, &v, sizeof v, &ind), SQL_HANDLE_STMT, stmt_);
    return ind != SQL_NULL_DATA;
  }

  void readCell(CellArena& cells, SQLUSMALLINT no, const Column& col, SQLSMALLINT sqlType) {
    switch (col.type) {
      case FieldType::ftDateTime: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!getFixed(no, SQL_C_TYPE_TIMESTAMP, ts)) return cells.addNull();
        char buf[80];
        size_t n = writeDate(buf, ts.year, ts.month, ts.day);
        buf[n++] = ' ';
        n += writeTime(buf + n, false, ts.hour, ts.minute, ts.second, ts.fraction / 1000, -1);
        return cells.add(buf, n);
      }
      case FieldType::ftFloat:
        if (sqlType == SQL_REAL) {
          float f = 0;
          if (!getFixed(no, SQL_C_FLOAT, f)) return cells.addNull();
          return cells.add(formatFloat(f));
        } else {
          double d = 0;
          if (!getFixed(no, SQL_C_DOUBLE, d)) return cells.addNull();
          return cells.add(formatDouble(d));
        }
      default: break;
    }
    bool binary = col.type == FieldType::ftBlob;
    SQLSMALLINT ctype = binary ? SQL_C_BINARY : SQL_C_CHAR;
    SQLLEN term = binary ? 0 : 1;
    size_t used = 0;
    // A first read sized for the column when small; long values read on in pieces.
    SQLLEN chunk = (col.size > 0 && col.size < 1024) ? col.size * 4 + 1 : 8192;
    for (;;) {
      if (scratch_.size() < used + static_cast<size_t>(chunk)) scratch_.resize(used + static_cast<size_t>(chunk));
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(stmt_, no, ctype, scratch_.data() + used, chunk, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) fail(SQL_HANDLE_STMT, stmt_);
      if (ind == SQL_NULL_DATA) return cells.addNull();
      SQLLEN avail = chunk - term;
      if (ind == SQL_NO_TOTAL || ind > avail) {
        used += static_cast<size_t>(avail);
        chunk = ind == SQL_NO_TOTAL ? chunk * 2 : ind - avail + term;
        continue;
      }
      used += static_cast<size_t>(ind);
      break;
    }
    // Drivers give bits as "1"/"0"; the layer's booleans are "t"/"f".
    if (sqlType == SQL_BIT && used == 1) return cells.add(scratch_[0] == '0' ? "f" : "t");
    cells.add(scratch_.data(), used);
  }

  void applyTimeout(int seconds) {
    SQLRETURN rc =
        SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
    if (!ok(rc)) fail(SQL_HANDLE_STMT, stmt_);
    // The driver may take another value (01S02): report what it holds.
    SQLULEN took = static_cast<SQLULEN>(seconds);
    if (ok(SQLGetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, &took, 0, nullptr))) timeout_ = static_cast<int>(took);
  }

  void endTransaction(SQLSMALLINT how) {
    if (!inTx_) return;
    waited([&] {
      SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
      Diag d;
      if (!ok(rc)) d = readDiag(SQL_HANDLE_DBC, dbc_);
      // Whatever the end gave, the next statement runs on its own again.
      inTx_ = false;
      SQLRETURN rc2 = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      if (!ok(rc)) raise(d);
      check(rc2);
    });
  }

  // Runs a call that waits on the server under the thread's wait bounds: a
  // cut asks the driver to cancel the statement (SQLCancel from another
  // thread), then shuts the session's socket down when it is known. After a
  // cut the session is kept only when the cancel came back and the socket is
  // whole; otherwise it is dropped, and the next statement finds it lost.
  // (A cut may also come as the answer does: the call then returns its
  // result, and the same rule holds for the session.)
  template <class F>
  auto waited(F&& f) -> decltype(f()) {
    if (!ServerWait::Bounded()) return f();
    auto cut = std::make_shared<CutState>();
    ServerWait w(
        [sock = socket_, cut] {
          cut->shut = true;
          shutDown(sock);
        },
        [gate = gate_, cut] {
          if (gate) gate->cancel();
          cut->cancelReturned();
        });
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        if (w.end()) afterCut(*cut);
      } else {
        auto r = f();
        if (w.end()) afterCut(*cut);
        return r;
      }
    } catch (const EDriverError&) {
      if (w.end()) {
        afterCut(*cut);
        w.raise();
      }
      throw;
    }
  }

  // What a cut of one wait did, as its cuts tell it from other threads.
  struct CutState {
    std::atomic<bool> shut{false};
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    void cancelReturned() {
      std::lock_guard<std::mutex> g(m);
      returned = true;
      cv.notify_all();
    }
    bool waitReturned(std::chrono::seconds most) {
      std::unique_lock<std::mutex> l(m);
      return cv.wait_for(l, most, [this] { return returned; });
    }
  };

  // The session is kept only when the cancel came back and the socket is
  // whole: no call of the driver may run beside a cancel that still waits.
  void afterCut(CutState& cut) {
    if (cut.waitReturned(std::chrono::seconds(kCancelGraceSeconds)) && !cut.shut) return;
    close();
    lost_ = true;
  }

  void requireOpen() const {
    if (connected_ && stmt_) return;
    if (lost_) throw EDriverError::LostBeforeSending("Not connected to the ODBC data source");
    throw EDriverError::NotOpen("Not connected to the ODBC data source");
  }

  // Before a statement: a session whose server already closed the socket,
  // or a connection that sat idle and that the driver knows dead (as far as
  // the driver can tell; some only know after a failure), is lost and
  // nothing is sent. The socket tells what the drivers' errors cannot: that
  // the server ended the session before the statement went.
  void lookBeforeSending() override {
    requireOpen();
    const auto now = std::chrono::steady_clock::now();
    const bool idle = now - lastUse_ >= kIdleBeforeDeadCheck;
    lastUse_ = now;
    if (!peerClosed(socket_) && (!idle || !reportedDead())) return;
    lost_ = true;
    connected_ = false;
    inTx_ = false;
    throw EDriverError::LostBeforeSending("The connection to the data source was closed while it was idle", "08S01");
  }

  // What the driver holds of the connection's state (SQL_ATTR_CONNECTION_DEAD).
  bool reportedDead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return ok(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
  }

  void check(SQLRETURN rc, SQLSMALLINT type = SQL_HANDLE_DBC, SQLHANDLE h = nullptr) {
    if (!ok(rc)) fail(type, h ? h : dbc_);
  }

  [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h) {
    Diag d = readDiag(type, h);
    if (d.text.empty() && d.state.empty() && type == SQL_HANDLE_STMT) d = readDiag(SQL_HANDLE_DBC, dbc_);
    raise(d);
  }

  [[noreturn]] void raise(const Diag& d) {
    // The driver is asked for the connection's state only when the texts
    // would count.
    const bool lost = odbcConnectionLost(d.state, d.native, d.text, false) ||
                      (odbcConnectionLost(d.state, d.native, d.text, true) && dbc_ && connected_ && reportedDead());
    std::string text = d.text.empty() ? "ODBC call failed" : d.text;
    if (!lost) throw EDriverError(std::move(text), d.state, d.native);
    lost_ = true;
    connected_ = false;
    inTx_ = false;
    if (odbcLostBeforeSending(d.state, d.native)) throw EDriverError::LostBeforeSending(std::move(text), d.state, d.native);
    throw EDriverError::Lost(std::move(text), d.state, d.native);
  }

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
  std::shared_ptr<CancelGate> gate_;  // the handles as a cancel from another thread sees them
  StreamSocket socket_;  // the session's socket, when known
  bool connected_ = false;
  bool inTx_ = false;
  bool lost_ = false;  // the last connection ended under us
  std::string scratch_;  // where cells are read before they go to the arena
  int timeoutAsked_ = 0;
  int timeout_ = 0;
  bool mysqlFamily_ = false;  // the data source is a MySQL or MariaDB server
  std::chrono::steady_clock::time_point lastUse_;  // the start of the last call that talked to the server
  uint64_t maxPacket_ = 0;  // MySQL family: the session's max_allowed_packet; 0 elsewhere
};

}  // namespace

std::unique_ptr<Driver> createOdbcDriver() { return std::make_unique<OdbcDriver>(); }

}  // namespace db
