#pragma once
// The database client layer: one small driver interface with a backend per
// client library (libpq, MariaDB Connector/C, unixODBC). Everything above it
// (connections, queries, datasets) talks to a database only through this.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Exceptions.h"
#include "DateTimeTypes.h"

namespace db {

// Column types a result reports, named after the dataset field types above.
enum class FieldType {
  ftUnknown,
  ftString,     // text of bounded size (varchar, char)
  ftMemo,       // unbounded text (text, clob, longtext)
  ftSmallint,
  ftInteger,
  ftLargeint,
  ftBoolean,
  ftFloat,      // float4, float8, double
  ftFMTBcd,     // numeric, decimal
  ftDate,
  ftTime,
  ftDateTime,   // timestamp, datetime
  ftBlob,       // bytea, blob, varbinary
  ftAutoInc,    // an integer the server numbers itself, where the client library says so
};

struct Column {
  std::string name;
  FieldType type = FieldType::ftUnknown;
  int size = 0;       // characters for text, bytes for binary, 0 when unknown
  int precision = 0;  // numeric precision, 0 when unknown
  int scale = 0;      // numeric scale
};

// A parameter value. Dates travel as TDateTime, bytes as raw bytes in `text`.
// A text or bytes value may instead refer to a whole string that outlives the
// call it is given to (`ref`), so a large value reaches the driver uncopied;
// drivers read either form through data().
struct Value {
  enum class Kind { Null, Text, Integer, Float, DateTime, Bytes, Boolean };
  Kind kind = Kind::Null;
  std::string text;
  const std::string* ref = nullptr;
  int64_t integer = 0;
  double number = 0;
  TDateTime dateTime = 0;

  const std::string& data() const { return ref ? *ref : text; }

  static Value Null() { return {}; }
  static Value Text(std::string s) { Value v; v.kind = Kind::Text; v.text = std::move(s); return v; }
  static Value Integer(int64_t i) { Value v; v.kind = Kind::Integer; v.integer = i; return v; }
  static Value Float(double d) { Value v; v.kind = Kind::Float; v.number = d; return v; }
  static Value DateTime(TDateTime d) { Value v; v.kind = Kind::DateTime; v.dateTime = d; return v; }
  static Value Bytes(std::string b) { Value v; v.kind = Kind::Bytes; v.text = std::move(b); return v; }
  static Value Boolean(bool b) { Value v; v.kind = Kind::Boolean; v.integer = b ? 1 : 0; return v; }
  // Text or bytes referring to s (kind Text or Bytes), which must outlive the call.
  static Value Refer(Kind k, const std::string& s) { Value v; v.kind = k; v.ref = &s; return v; }
};

// A fetched result held by the backend in its own compact form; cells are read
// in place. Cell text is normalised across backends:
//   integers and numerics: decimal with "." ("-12", "12.50")
//   floats: decimal with "." (as the server prints them)
//   booleans: "t" or "f"
//   dates "YYYY-MM-DD", times "HH:MM:SS[.ffffff]", timestamps "YYYY-MM-DD HH:MM:SS[.ffffff]"
//   blobs: the raw bytes
class Result {
public:
  virtual ~Result() = default;
  virtual int rowCount() const = 0;
  virtual int columnCount() const = 0;
  virtual const Column& column(int col) const = 0;
  virtual bool isNull(int row, int col) const = 0;
  // Valid while the result lives; empty for NULL.
  virtual std::string_view value(int row, int col) const = 0;
  // Both at once: false for NULL, else the value in v.
  virtual bool cell(int row, int col, std::string_view& v) const {
    if (isNull(row, col)) return false;
    v = value(row, col);
    return true;
  }
  // Bytes held by the result (for memory accounting).
  virtual size_t memoryUsage() const = 0;
};

struct ExecResult {
  std::unique_ptr<Result> result;  // set when the statement returned rows
  int64_t rowsAffected = -1;       // set for statements without rows (-1 when unknown)
};

struct ConnectionSettings {
  std::string host;
  int port = 0;              // 0: the client library's default
  std::string database;
  std::string user;
  std::string password;
  std::string connectionString;  // ODBC: the whole connection string (DSN=...;UID=...)
  int connectTimeout = 0;        // seconds; 0: the library's default
  std::map<std::string, std::string> options;  // backend keys, e.g. "unix_socket", "sslmode"
};

// Raises EWaitCut when a wait scope of this thread is spent or stopped
// (ServerWait.h).
void CheckWaitScope();

// The one error type of the layer. The plain form is a failure on a live
// connection; the makers below mark a lost one.
class EDriverError : public Exception {
public:
  explicit EDriverError(std::string msg, std::string sqlState = {}, int nativeCode = 0)
      : Exception(std::move(msg)), SqlState(std::move(sqlState)), NativeCode(nativeCode) {}
  // The connection went while the statement was on its way or running: it
  // may have taken effect.
  static EDriverError Lost(std::string msg, std::string sqlState = {}, int nativeCode = 0) {
    EDriverError e(std::move(msg), std::move(sqlState), nativeCode);
    e.ConnectionLost = true;
    return e;
  }
  // The connection was found gone before the statement was sent.
  static EDriverError LostBeforeSending(std::string msg, std::string sqlState = {}, int nativeCode = 0) {
    EDriverError e = Lost(std::move(msg), std::move(sqlState), nativeCode);
    e.NotSent = true;
    return e;
  }
  // Nothing was sent: the connection is not open (closed by its owner).
  static EDriverError NotOpen(std::string msg, std::string sqlState = {}, int nativeCode = 0) {
    EDriverError e(std::move(msg), std::move(sqlState), nativeCode);
    e.NotSent = true;
    return e;
  }
  std::string SqlState;         // five characters when the server gave one
  int NativeCode;               // the client library's or server's own error number
  bool ConnectionLost = false;  // the driver saw the connection go
  // The statement never left: the connection was found gone before it was
  // sent, so it cannot have taken effect.
  bool NotSent = false;
};

class Driver {
public:
  virtual ~Driver() = default;
  virtual std::string kind() const = 0;  // "postgresql", "mysql", "odbc"

  virtual void open(const ConnectionSettings& settings) = 0;  // raises EDriverError
  virtual void close() = 0;                                    // never raises
  virtual bool connected() const = 0;

  // The placeholder of the index-th (1-based) positional parameter in SQL text.
  virtual std::string placeholder(int index) const = 0;

  // Every call that talks to the server first looks, without a round trip,
  // whether the server ended the session while the connection was idle (what
  // arrived meanwhile: an end of file, the server's last error); such a
  // connection, or one lost before, raises a lost-connection error marked
  // NotSent and sends nothing. The look runs here, before the backend's own
  // routine, so that no backend can leave it out.

  // Runs one statement with positional parameters.
  ExecResult execute(const std::string& sql, const std::vector<Value>& params) {
    beforeSending();
    return run(sql, params);
  }
  // Runs a statement as it is, without parameters or result (SET, SAVEPOINT).
  void executeDirect(const std::string& sql) {
    beforeSending();
    runDirect(sql);
  }
  void begin() {
    beforeSending();
    runBegin();
  }
  void commit() {
    beforeSending();
    runCommit();
  }
  void rollback() {
    beforeSending();
    runRollback();
  }
  virtual bool inTransaction() const = 0;

  // Query time-out in seconds (0: none); returns the value the driver took.
  virtual int setQueryTimeout(int seconds) = 0;
  virtual int queryTimeout() const = 0;

  virtual std::string serverVersion() = 0;
  // The server product's own name (ODBC: SQL_DBMS_NAME, e.g. "Microsoft SQL
  // Server", "PostgreSQL", "MariaDB"); empty where the backend does not say.
  virtual std::string dbmsName() { return {}; }

private:
  // A wait scope of the thread that a cut spent fails first, sending
  // nothing: its connection was cut on purpose and only looks lost.
  void beforeSending() {
    CheckWaitScope();
    lookBeforeSending();
  }

protected:
  // The look before sending: raises EDriverError::LostBeforeSending (or
  // NotOpen for a connection that is not open) and sends nothing.
  virtual void lookBeforeSending() = 0;
  // The backend's routines behind the calls above, run after the look.
  virtual ExecResult run(const std::string& sql, const std::vector<Value>& params) = 0;
  virtual void runDirect(const std::string& sql) = 0;
  virtual void runBegin() = 0;
  virtual void runCommit() = 0;
  virtual void runRollback() = 0;
};

// "postgresql", "mysql" (also MariaDB) or "odbc"; raises EDriverError for another kind.
std::unique_ptr<Driver> createDriver(const std::string& kind);

// The backends, one per source file.
std::unique_ptr<Driver> createPostgresDriver();
std::unique_ptr<Driver> createMysqlDriver();
std::unique_ptr<Driver> createOdbcDriver();

}  // namespace db
