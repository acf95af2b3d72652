// MySQL and MariaDB backend over MariaDB Connector/C. Values travel as bound
// parameters of prepared statements; rows are streamed from the server and
// copied into one CellArena per result.
#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "DateUtils.h"
#include "Driver.h"
#include "DriverUtil.h"
#include "ServerWait.h"

namespace db {

namespace {

// Columns whose charsetnr equals this are treated as bytes: describe maps them to ftBlob rather
// than ftString or ftMemo, and gives them a size in bytes rather than in characters.
constexpr unsigned kBinaryCharset = 63;

// Owners of the client library's results and statements, from the call that
// returns them.
struct MyResFree {
  // Deleters for std::unique_ptr, so that a result or statement is freed on every path out,
  // including the throws of fail().
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
struct MyStmtClose {
  void operator()(MYSQL_STMT* st) const { mysql_stmt_close(st); }
};
using MyResPtr = std::unique_ptr<MYSQL_RES, MyResFree>;
using MyStmtPtr = std::unique_ptr<MYSQL_STMT, MyStmtClose>;

bool isBinary(const MYSQL_FIELD& f) { return f.charsetnr == kBinaryCharset; }

// Maps a result column's metadata to the layer's Column. The name is copied with its explicit
// length. The type comes from the server type and UNSIGNED_FLAG, and size, precision and scale are
// set only where the type has them. An AUTO_INCREMENT column becomes ftAutoInc whatever type the
// switch chose, because that check runs last.
Column describe(const MYSQL_FIELD& f) {
  Column c;
  c.name.assign(f.name, f.name_length);
  const bool isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
  switch (f.type) {
    case MYSQL_TYPE_TINY: c.type = FieldType::ftSmallint; break;  // also tinyint(1): a number, not a flag
    case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR:
      // The unsigned form gets the next wider type, as LONG does below: SHORT and YEAR go to
      // ftInteger, LONG to ftLargeint.
      c.type = isUnsigned ? FieldType::ftInteger : FieldType::ftSmallint;
      break;
    case MYSQL_TYPE_INT24: c.type = FieldType::ftInteger; break;
    case MYSQL_TYPE_LONG: c.type = isUnsigned ? FieldType::ftLargeint : FieldType::ftInteger; break;
    case MYSQL_TYPE_LONGLONG: c.type = FieldType::ftLargeint; break;
    case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: c.type = FieldType::ftFloat; break;
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
      c.type = FieldType::ftFMTBcd;
      c.scale = static_cast<int>(f.decimals);
      // f.length counts the display width, which includes one character for the decimal point when
      // there are decimals and one for the sign when the column is signed; both are taken off.
      // Example: signed, length 12 and 2 decimals gives precision 12 - 1 - 1 = 10.
      c.precision = static_cast<int>(f.length) - (f.decimals > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
      break;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: c.type = FieldType::ftDate; break;
    case MYSQL_TYPE_TIME: c.type = FieldType::ftTime; break;
    case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: c.type = FieldType::ftDateTime; break;
    case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_BLOB:
      c.type = isBinary(f) ? FieldType::ftBlob : FieldType::ftMemo;
      break;
    case MYSQL_TYPE_JSON: c.type = FieldType::ftMemo; break;
    case MYSQL_TYPE_BIT: case MYSQL_TYPE_GEOMETRY: c.type = FieldType::ftBlob; break;
    case MYSQL_TYPE_STRING: case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET:
      if (isBinary(f)) {
        c.type = FieldType::ftBlob;
        c.size = static_cast<int>(f.length);
      } else {
        // f.length is in bytes, so dividing by the charset's widest character gives characters.
        // Example: char_maxlen 4 and length 40 give size 10. An unknown charset, or a char_maxlen
        // of 0, divides by 1 instead.
        const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr);
        unsigned maxLen = cs && cs->char_maxlen ? cs->char_maxlen : 1;
        c.type = FieldType::ftString;
        c.size = static_cast<int>(f.length / maxLen);
      }
      break;
    case MYSQL_TYPE_NULL: c.type = FieldType::ftString; break;
    default: c.type = FieldType::ftMemo; break;
  }
  if ((f.flags & AUTO_INCREMENT_FLAG) != 0) c.type = FieldType::ftAutoInc;
  return c;
}

// Builds the column list from a result's metadata in column order. It is used for both text and
// prepared results.
std::vector<Column> describeAll(MYSQL_RES* meta) {
  const unsigned n = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<Column> cols;
  cols.reserve(n);
  for (unsigned i = 0; i < n; ++i) cols.push_back(describe(fields[i]));
  return cols;
}

// How a result column is fetched through a prepared statement.
enum class Fetch { Signed, Unsigned, Float, Double, Temporal, Bytes };

// Chooses each column's bind buffer. Every integer width is fetched as 64 bits with its
// signedness, FLOAT and DOUBLE natively, and dates and times into MYSQL_TIME. Everything else,
// including DECIMAL, text, BIT and blobs, is fetched as raw bytes, so decimals keep the server's
// exact text.
Fetch fetchOf(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
      return (f.flags & UNSIGNED_FLAG) ? Fetch::Unsigned : Fetch::Signed;
    case MYSQL_TYPE_FLOAT: return Fetch::Float;
    case MYSQL_TYPE_DOUBLE: return Fetch::Double;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return Fetch::Temporal;
    default: return Fetch::Bytes;
  }
}

// One output column of a prepared statement with its receiving storage.
struct OutColumn {
  // Set once per column in fetchPrepared; it picks which of num, time or bytes the library writes
  // into and which one is read back.
  Fetch fetch = Fetch::Bytes;
  enum_field_types type = MYSQL_TYPE_NULL;
  // Passed to writeTime; it stays -1 when the field reports more than 6 decimals.
  int digits = -1;  // fraction digits of temporal values
  union {
    long long i;
    float f;
    double d;
  } num{};
  MYSQL_TIME time{};
  // Starts at 256 bytes and grows to a cell's full length when a value does not fit.
  std::vector<char> bytes;
  // The value's whole length as the library reports it; it may exceed bytes.size(), which marks a
  // truncated read.
  unsigned long length = 0;
  my_bool null = 0;
  my_bool error = 0;
};

// Writes a MYSQL_TIME as text into the arena. DATE and NEWDATE give only the date, and TIME gives
// only the time. DATETIME and TIMESTAMP give the date, a space, then the time. Only a TIME carries
// a sign.
void addTemporal(CellArena& cells, const OutColumn& c) {
  const MYSQL_TIME& t = c.time;
  char buf[80];
  size_t n = 0;
  if (c.type != MYSQL_TYPE_TIME) n = writeDate(buf, static_cast<int>(t.year), static_cast<int>(t.month),
                                               static_cast<int>(t.day));
  if (c.type == MYSQL_TYPE_DATE || c.type == MYSQL_TYPE_NEWDATE) {
    cells.add(buf, n);
    return;
  }
  // For TIME nothing was written yet (n is 0), so no leading space is added.
  if (n) buf[n++] = ' ';
  // A TIME's days are folded into its hours: day 1 with hour 3 is written as hour 27.
  unsigned hour = t.hour + (c.type == MYSQL_TYPE_TIME ? t.day * 24 : 0);
  n += writeTime(buf + n, c.type == MYSQL_TYPE_TIME && t.neg, hour, t.minute, t.second, t.second_part, c.digits);
  cells.add(buf, n);
}

class MyDriver : public Driver {
public:
  ~MyDriver() override { close(); }

  std::string kind() const override { return "mysql"; }

  // Closes any earlier session first, so the same driver object can be opened again. Options other
  // than charset and unix_socket are rejected before anything is allocated.
  void open(const ConnectionSettings& s) override {
    close();
    CheckWaitScope();
    std::string charset = "utf8mb4", socket;
    for (const auto& [k, v] : s.options) {
      if (k == "charset") charset = v;
      else if (k == "unix_socket") socket = v;
      else throw EDriverError("Unknown MySQL connection option \"" + k + "\"");
    }
    // A function-local static runs the library's init only once, on the first open. When it
    // failed, my_ stays null and the next line throws.
    static const bool libraryReady = mysql_library_init(0, nullptr, nullptr) == 0;  // once, before any thread
    my_ = libraryReady ? mysql_init(nullptr) : nullptr;
    if (!my_) throw EDriverError("Out of memory while connecting");
    if (s.connectTimeout > 0) {
      unsigned t = static_cast<unsigned>(s.connectTimeout);
      mysql_options(my_, MYSQL_OPT_CONNECT_TIMEOUT, &t);
    }
    mysql_options(my_, MYSQL_SET_CHARSET_NAME, charset.c_str());
    // Empty host, database and socket settings are passed to the library as null pointers rather
    // than as empty strings.
    auto orNull = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
    // Found rows: an UPDATE counts the rows it matched, as the other backends do.
    if (!mysql_real_connect(my_, orNull(s.host), s.user.c_str(), s.password.c_str(), orNull(s.database),
                            static_cast<unsigned>(s.port > 0 ? s.port : 0), orNull(socket), CLIENT_FOUND_ROWS)) {
      // The error is built before close(), because close frees my_, and the message and state are
      // read from it.
      EDriverError e(mysql_error(my_), mysql_sqlstate(my_), static_cast<int>(mysql_errno(my_)));
      close();
      throw e;
    }
    lost_ = false;
    keepAlive();
    // The Killer copies the credentials and this session's thread id, so a cancel can open a
    // second session on its own.
    killer_ = std::make_shared<Killer>(Killer{s.host, s.user, s.password, socket, s.port, mysql_thread_id(my_)});
    const char* info = mysql_get_server_info(my_);
    // Decides which server variable setQueryTimeout uses.
    mariadb_ = info && std::strstr(info, "MariaDB");
    // Text literals quote by doubling single quotes only; backslashes must
    // then be ordinary characters.
    executeDirect("SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'NO_BACKSLASH_ESCAPES')");
    // The server ends the session on a packet above this; it is fixed for the
    // session, so one read serves every statement.
    maxPacket_ = static_cast<uint64_t>(readNumber("SELECT @@SESSION.max_allowed_packet"));
  }

  // Also runs from the destructor and at the start of open, so it has to cope with my_ already
  // being null. Every per-session field goes back to its initial value.
  void close() override {
    if (my_) mysql_close(my_);
    my_ = nullptr;
    maxPacket_ = 0;
    killer_.reset();
    lost_ = false;
    inTrans_ = false;
    timeout_ = 0;
  }

  bool connected() const override { return my_ && !lost_; }

  // Every parameter is a plain "?", whatever its position.
  std::string placeholder(int) const override { return "?"; }

  // The packet size is checked before anything is sent. A statement without values goes over the
  // text protocol; one with values is prepared and bound. Both run inside waited, so a cut can end
  // them.
  ExecResult run(const std::string& sql, const std::vector<Value>& params) override {
    return waited([&] {
      checkMysqlPacket(maxPacket_, sql, params);
      return params.empty() ? runText(sql) : runPrepared(sql, params);
    });
  }

  // drainResults reads every result the statement produced, so the connection is in step for the
  // next query.
  void runDirect(const std::string& sql) override {
    waited([&] {
      checkMysqlPacket(maxPacket_, sql, {});
      if (mysql_real_query(my_, sql.data(), sql.size())) fail();
      drainResults();
    });
  }

  void runBegin() override {
    // runDirect throws on failure, so inTrans_ changes only after the server accepted the
    // statement.
    runDirect("START TRANSACTION");
    inTrans_ = true;
  }
  void runCommit() override {
    runDirect("COMMIT");
    inTrans_ = false;
  }
  void runRollback() override {
    runDirect("ROLLBACK");
    inTrans_ = false;
  }

  // The local flag is combined with the server's status bit, so a transaction begun through SQL
  // text, not through runBegin, also counts.
  bool inTransaction() const override {
    if (!connected()) return false;
    unsigned status = 0;
    mariadb_get_infov(my_, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return inTrans_ || (status & SERVER_STATUS_IN_TRANS) != 0;
  }

  // Negative values become 0. The value is read back after it is set, and the read value is what
  // gets reported.
  int setQueryTimeout(int seconds) override {
    requireOpen();
    if (seconds < 0) seconds = 0;
    if (mariadb_) {
      executeDirect("SET SESSION max_statement_time = " + std::to_string(seconds));
      timeout_ = static_cast<int>(std::llround(readNumber("SELECT @@SESSION.max_statement_time")));
    } else {
      // Caps seconds so that seconds * 1000 cannot overflow int: with a 32-bit int the cap is
      // 2147483.
      constexpr int maxSeconds = std::numeric_limits<int>::max() / 1000;
      if (seconds > maxSeconds) seconds = maxSeconds;
      executeDirect("SET SESSION max_execution_time = " + std::to_string(seconds * 1000));
      double ms = readNumber("SELECT @@SESSION.max_execution_time");
      // MySQL's limit is in milliseconds. Any positive value below one second reports 1; otherwise
      // it is rounded, so 2500 ms reports llround(2.5) = 3.
      timeout_ = ms <= 0 ? 0 : ms < 1000 ? 1 : static_cast<int>(std::llround(ms / 1000));
    }
    return timeout_;
  }

  int queryTimeout() const override { return timeout_; }

  // Reads the version text the library kept at connect time; a null pointer gives an empty string.
  std::string serverVersion() override {
    requireOpen();
    const char* v = mysql_get_server_info(my_);
    return v ? v : "";
  }

private:
  // What a second session needs to end this session's statement.
  struct Killer {
    // Copies of the connection data, so a cancel does not depend on the driver object, which may
    // be closed while the cancel runs.
    std::string host, user, password, socket;
    int port;
    unsigned long threadId;
    // KILL QUERY from a session of its own, each step bounded.
    void kill() const {
      // Connects, reads and writes with a bound of kCancelGraceSeconds each, and sends KILL QUERY
      // for the saved thread id. Failures are ignored, and m is closed whether or not the connect
      // worked.
      MYSQL* m = mysql_init(nullptr);
      if (!m) return;
      const unsigned t = kCancelGraceSeconds;
      mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &t);
      mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &t);
      mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &t);
      auto orNull = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
      if (mysql_real_connect(m, orNull(host), user.c_str(), password.c_str(), nullptr,
                             static_cast<unsigned>(port > 0 ? port : 0), orNull(socket), 0)) {
        const std::string sql = "KILL QUERY " + std::to_string(threadId);
        mysql_real_query(m, sql.data(), sql.size());
      }
      mysql_close(m);
    }
  };

  // Runs a call that waits on the server under the thread's wait bounds: a
  // cut ends the statement from a second session, then shuts the socket
  // down, so the client library's read returns.
  template <class F>
  auto waited(F&& f) -> decltype(f()) {
    // The socket is read now, and the lambdas capture it and a copy of killer_ by value, so the
    // callbacks never touch this object from another thread. The shared_ptr copy keeps the Killer
    // alive while they run.
    const my_socket fd = my_ ? mysql_get_socket(my_) : MARIADB_INVALID_SOCKET;
    return ServerWait::Run(
        [fd] {
          if (fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
        },
        [k = killer_] {
          if (k) k->kill();
        },
        std::forward<F>(f));
  }

  // TCP keepalives (a local socket takes none and needs none).
  void keepAlive() {
    // Only sockets whose local address is IPv4 or IPv6 get the options. A Unix socket fails the
    // family check and is left alone. setsockopt results are not checked.
    const my_socket fd = mysql_get_socket(my_);
    if (fd == MARIADB_INVALID_SOCKET) return;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (a.ss_family != AF_INET && a.ss_family != AF_INET6))
      return;
    const int on = 1, idle = kKeepaliveIdleSeconds, interval = kKeepaliveIntervalSeconds, count = kKeepaliveCount;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }

  // Separates a driver that was never opened (08003) from a session already known to be lost.
  void requireOpen() const {
    if (!my_) throw EDriverError::LostBeforeSending("Not connected to the database", "08003");
    if (lost_) throw EDriverError::LostBeforeSending("Lost connection to the server", "HY000", CR_SERVER_LOST);
  }

  // Before a statement: whether the server ended the session while the
  // connection was idle, from the socket alone (no round trip).
  void lookBeforeSending() override {
    // Marking the session lost and clearing inTrans_ makes connected() and inTransaction() false
    // until the next open.
    requireOpen();
    if (!endedWhileIdle()) return;
    lost_ = true;
    inTrans_ = false;
    throw EDriverError::LostBeforeSending("The server closed the connection while it was idle", "HY000",
                                          CR_SERVER_GONE_ERROR);
  }

  // An idle session gets nothing from the server unless the server ends it:
  // then the socket is at its end, or holds the error packet the server sent
  // before closing it (seen in the clear only without TLS).
  bool endedWhileIdle() const {
    // A poll with zero timeout: nothing readable means the session is taken as alive. An error or
    // hang-up, a zero-byte peek (an orderly close) or a hard recv error means it ended. Otherwise
    // the peek reads the 4-byte packet header plus the first payload byte without consuming them,
    // and 0xFF there marks an error packet. Under TLS that byte is encrypted, so it is not trusted
    // there.
    const my_socket fd = mysql_get_socket(my_);
    if (fd == MARIADB_INVALID_SOCKET) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    unsigned char head[5];
    const ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return n == static_cast<ssize_t>(sizeof head) && head[4] == 0xFF && !mysql_get_ssl_cipher(my_);
  }

  // Codes that mean the connection dropped mark the session lost and end the local transaction
  // before throwing Lost. A null or empty message gets a default text, and a null state becomes
  // "".
  [[noreturn]] void raise(const char* msg, const char* state, unsigned code) {
    bool lost = lostMysqlCode(code);
    if (lost) {
      lost_ = true;
      inTrans_ = false;
    }
    std::string text = msg && *msg ? msg : "Unknown database error";
    if (lost) throw EDriverError::Lost(std::move(text), state ? state : "", static_cast<int>(code));
    throw EDriverError(std::move(text), state ? state : "", static_cast<int>(code));
  }
  [[noreturn]] void fail() { raise(mysql_error(my_), mysql_sqlstate(my_), mysql_errno(my_)); }
  // Errors of a prepared statement are kept on the statement handle, not on the connection, so
  // they are read from there.
  [[noreturn]] void fail(MYSQL_STMT* st) { raise(mysql_stmt_error(st), mysql_stmt_sqlstate(st), mysql_stmt_errno(st)); }

  // Reads and drops further results (of CALL), keeping the connection in step.
  void drainResults() {
    // A null stored result with mysql_errno set is a failure; with no error it was a statement
    // without rows. mysql_next_result returns a positive value on error, so that is the only case
    // that fails.
    for (;;) {
      if (MyResPtr r{mysql_store_result(my_)}) r.reset();
      else if (mysql_errno(my_)) fail();
      if (!mysql_more_results(my_)) return;
      if (mysql_next_result(my_) > 0) fail();
    }
  }

  // Reads the first cell of a one-value query as a number. No result, no rows or a null cell all
  // give 0.
  double readNumber(const std::string& sql) {
    ExecResult r = waited([&] { return runText(sql); });
    if (!r.result || r.result->rowCount() < 1 || r.result->isNull(0, 0)) return 0;
    return std::strtod(std::string(r.result->value(0, 0)).c_str(), nullptr);
  }

  // mysql_use_result streams the rows from the server. Each row's pointers stay valid only until
  // the next fetch, so every cell is copied into the arena at once.
  ExecResult runText(const std::string& sql) {
    if (mysql_real_query(my_, sql.data(), sql.size())) fail();
    ExecResult out;
    MyResPtr res{mysql_use_result(my_)};
    // No result with a nonzero field count means the result failed to come; a zero field count
    // means the statement returns no rows.
    if (!res) {
      if (mysql_field_count(my_) != 0) fail();
      out.rowsAffected = affected(mysql_affected_rows(my_));
      drainResults();
      return out;
    }
    const unsigned n = mysql_num_fields(res.get());
    CellArena cells(static_cast<int>(n));
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      const unsigned long* len = mysql_fetch_lengths(res.get());
      for (unsigned i = 0; i < n; ++i) {
        if (row[i]) cells.add(row[i], len[i]);
        else cells.addNull();
      }
    }
    // The columns are described before res is freed, because the metadata belongs to it.
    std::vector<Column> cols = describeAll(res.get());
    res.reset();
    // mysql_fetch_row returns null both at the end and on an error, so the error number is checked
    // after the loop.
    if (mysql_errno(my_)) fail();
    drainResults();
    cells.shrink();
    out.result = std::make_unique<ArenaResult>(std::move(cols), std::move(cells));
    return out;
  }

  // The library's all-ones value stands for an unknown count and maps to -1.
  static int64_t affected(my_ulonglong n) { return n == static_cast<my_ulonglong>(-1) ? -1 : static_cast<int64_t>(n); }

  // Binds each Value by its kind and executes. Text, bytes, integers and floats point straight
  // into params, which must therefore outlive the execute; this holds because they are borrowed
  // for the whole call.
  ExecResult runPrepared(const std::string& sql, const std::vector<Value>& params) {
    MyStmtPtr st{mysql_stmt_init(my_)};
    if (!st) fail();
    if (mysql_stmt_prepare(st.get(), sql.data(), sql.size())) fail(st.get());
    const size_t n = params.size();
    if (mysql_stmt_param_count(st.get()) != n)
      throw EDriverError("The statement has " + std::to_string(mysql_stmt_param_count(st.get())) +
                         " parameters but " + std::to_string(n) + " values were given");
    // Every side vector is sized once before binding, because binds keep pointers into them and a
    // resize would move their elements.
    std::vector<MYSQL_BIND> binds(n);
    std::vector<MYSQL_TIME> times(n);
    std::vector<unsigned long> lengths(n);
    std::vector<signed char> flags(n);
    std::memset(binds.data(), 0, n * sizeof(MYSQL_BIND));
    std::memset(times.data(), 0, n * sizeof(MYSQL_TIME));
    for (size_t i = 0; i < n; ++i) {
      const Value& v = params[i];
      MYSQL_BIND& b = binds[i];
      switch (v.kind) {
        case Value::Kind::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
        case Value::Kind::Text:
        case Value::Kind::Bytes:
          b.buffer_type = v.kind == Value::Kind::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
          b.buffer = const_cast<char*>(v.data().data());
          b.buffer_length = lengths[i] = static_cast<unsigned long>(v.data().size());
          b.length = &lengths[i];
          break;
        case Value::Kind::Integer:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = const_cast<int64_t*>(&v.integer);
          break;
        case Value::Kind::Float:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = const_cast<double*>(&v.number);
          break;
        case Value::Kind::Boolean:
          // A boolean goes to the server as a TINY 1 or 0.
          flags[i] = v.integer ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_TINY;
          b.buffer = &flags[i];
          break;
        case Value::Kind::DateTime: {
          int y, mo, d, h, mi, sec, ms;
          DecodeDateTime(v.dateTime, y, mo, d, h, mi, sec, ms);
          MYSQL_TIME& t = times[i];
          t.year = static_cast<unsigned>(y);
          t.month = static_cast<unsigned>(mo);
          t.day = static_cast<unsigned>(d);
          t.hour = static_cast<unsigned>(h);
          t.minute = static_cast<unsigned>(mi);
          t.second = static_cast<unsigned>(sec);
          // Milliseconds become the microseconds MYSQL_TIME holds: 250 ms gives 250000.
          t.second_part = static_cast<unsigned long>(ms) * 1000;
          t.time_type = MYSQL_TIMESTAMP_DATETIME;
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &t;
          break;
        }
      }
    }
    if (mysql_stmt_bind_param(st.get(), binds.data())) fail(st.get());
    if (mysql_stmt_execute(st.get())) fail(st.get());

    ExecResult out;
    MyResPtr meta{mysql_stmt_result_metadata(st.get())};
    // No metadata with an error number set is a failure; without one, the statement has no result
    // set, and its affected-row count is returned.
    if (!meta) {
      if (mysql_stmt_errno(st.get())) fail(st.get());
      out.rowsAffected = affected(mysql_stmt_affected_rows(st.get()));
      return out;
    }
    out.result = fetchPrepared(st.get(), meta.get());
    return out;
  }

  // Binds each column to its OutColumn storage, then converts every fetched row into text cells.
  // out is sized once, so the addresses given to the binds stay valid.
  std::unique_ptr<Result> fetchPrepared(MYSQL_STMT* st, MYSQL_RES* meta) {
    const unsigned n = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<OutColumn> out(n);
    std::vector<MYSQL_BIND> binds(n);
    std::memset(binds.data(), 0, n * sizeof(MYSQL_BIND));
    for (unsigned i = 0; i < n; ++i) {
      OutColumn& c = out[i];
      MYSQL_BIND& b = binds[i];
      c.fetch = fetchOf(fields[i]);
      c.type = fields[i].type;
      // Values above 6 become -1, which is handed to writeTime.
      c.digits = fields[i].decimals <= 6 ? static_cast<int>(fields[i].decimals) : -1;
      b.length = &c.length;
      b.is_null = &c.null;
      b.error = &c.error;
      switch (c.fetch) {
        case Fetch::Signed: case Fetch::Unsigned:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.is_unsigned = c.fetch == Fetch::Unsigned;
          b.buffer = &c.num.i;
          break;
        case Fetch::Float: b.buffer_type = MYSQL_TYPE_FLOAT; b.buffer = &c.num.f; break;
        case Fetch::Double: b.buffer_type = MYSQL_TYPE_DOUBLE; b.buffer = &c.num.d; break;
        // A temporal column is bound with its own server type, so the library fills c.time for it.
        case Fetch::Temporal: b.buffer_type = c.type; b.buffer = &c.time; b.buffer_length = sizeof c.time; break;
        case Fetch::Bytes:
          c.bytes.resize(256);
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = c.bytes.data();
          b.buffer_length = static_cast<unsigned long>(c.bytes.size());
          break;
      }
    }
    if (mysql_stmt_bind_result(st, binds.data())) fail(st);

    CellArena cells(static_cast<int>(n));
    for (;;) {
      // Only 1 is an error. A truncated column comes back with another code, so the loop continues
      // and the column's length shows the truncation.
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) fail(st);
      bool rebind = false;
      for (unsigned i = 0; i < n; ++i) {
        OutColumn& c = out[i];
        if (c.null) {
          cells.addNull();
          continue;
        }
        // 64 bytes hold any 64-bit integer and the shortest round-trip form of a float or double
        // from to_chars. The float overload keeps a float's short form: 0.1f is written as 0.1.
        char num[64];
        switch (c.fetch) {
          case Fetch::Signed: cells.add(num, std::to_chars(num, num + sizeof num, c.num.i).ptr - num); break;
          case Fetch::Unsigned:
            cells.add(num, std::to_chars(num, num + sizeof num, static_cast<unsigned long long>(c.num.i)).ptr - num);
            break;
          case Fetch::Float: cells.add(num, std::to_chars(num, num + sizeof num, c.num.f).ptr - num); break;
          case Fetch::Double: cells.add(num, std::to_chars(num, num + sizeof num, c.num.d).ptr - num); break;
          case Fetch::Temporal: addTemporal(cells, c); break;
          case Fetch::Bytes:
            // Example: a 1000-byte value arriving in a 256-byte buffer reports length 1000. The
            // buffer grows to 1000 and the column is fetched again from offset 0.
            if (c.length > c.bytes.size()) {
              // Longer than the buffer: grow it and read the whole value again.
              c.bytes.resize(c.length);
              binds[i].buffer = c.bytes.data();
              binds[i].buffer_length = c.length;
              if (mysql_stmt_fetch_column(st, &binds[i], i, 0)) fail(st);
              rebind = true;
            }
            cells.add(c.bytes.data(), c.length);
            break;
        }
      }
      // The grown buffers take effect only after mysql_stmt_bind_result is called again. That is
      // done once, after all the row's columns are read, so the cells already copied are not
      // disturbed.
      if (rebind && mysql_stmt_bind_result(st, binds.data())) fail(st);
    }
    cells.shrink();
    return std::make_unique<ArenaResult>(describeAll(meta), std::move(cells));
  }

  // Null while closed; requireOpen tests it first.
  MYSQL* my_ = nullptr;
  // Null before open and after close, so a wait then cancels nothing.
  std::shared_ptr<const Killer> killer_;  // shared with a cancel that runs on a thread of its own
  uint64_t maxPacket_ = 0;  // the session's max_allowed_packet; 0 before it is read
  // Set when an error or the idle check shows the server ended the session; requireOpen then
  // refuses to send.
  bool lost_ = false;
  // Set only by runBegin; cleared on commit, rollback, close or a lost session.
  bool inTrans_ = false;
  // Set from the server's version text at open; it picks between max_statement_time and
  // max_execution_time.
  bool mariadb_ = false;
  // The time-out in seconds as read back from the server; 0 means none.
  int timeout_ = 0;
};

}  // namespace

// Each call returns a new driver object that is not yet connected; open must run before any
// statement.
std::unique_ptr<Driver> createMysqlDriver() { return std::make_unique<MyDriver>(); }

}  // namespace db
