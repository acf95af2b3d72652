// PostgreSQL backend over libpq. Results stay in the PGresult and cells are
// read from it in place. A query whose columns hold bytea is described first
// and, when every column has a binary form read here, fetched in binary, so
// large values arrive once and as they are; otherwise results are text and
// bytea cells are decoded (once, on first read).
#include <libpq-fe.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "DateUtils.h"
#include "Driver.h"
#include "DriverUtil.h"
#include "ServerWait.h"
#include "SqlParse.h"

namespace db {

namespace {

// Type OIDs of the catalogue's built-in types.
enum : Oid {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
  kTimestamptz = 1184, kTimetz = 1266, kNumeric = 1700,
};

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.pop_back();
  size_t b = 0;
  while (b < t.size() && static_cast<unsigned char>(t[b]) <= ' ') ++b;
  return t.substr(b);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea text output, hex ("\x0a0b") or the older escape form.
std::string decodeBytea(const char* s, size_t n) {
  std::string out;
  if (n >= 2 && s[0] == '\\' && s[1] == 'x') {
    // A table look-up per digit and a direct store: large values decode at
    // the speed of memory.
    static const std::array<signed char, 256> digits = [] {
      std::array<signed char, 256> t{};
      for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)] = static_cast<signed char>(hexDigit(static_cast<char>(c)));
      return t;
    }();
    out.resize((n - 2) / 2);
    char* o = out.data();
    size_t k = 0;
    for (size_t i = 2; i + 1 < n; i += 2, ++k) {
      const int hi = digits[static_cast<unsigned char>(s[i])], lo = digits[static_cast<unsigned char>(s[i + 1])];
      if ((hi | lo) < 0) break;
      o[k] = static_cast<char>(hi << 4 | lo);
    }
    out.resize(k);
    return out;
  }
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (s[i] == '\\' && i + 3 < n) {
      out.push_back(static_cast<char>((s[i + 1] - '0') << 6 | (s[i + 2] - '0') << 3 | (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Length of a date-time text without its zone offset ("...05+05:30" -> "...05").
size_t withoutZone(const char* s, size_t n, size_t minLen) {
  size_t i = n;
  while (i > minLen && ((s[i - 1] >= '0' && s[i - 1] <= '9') || s[i - 1] == ':')) --i;
  if (i > minLen && (s[i - 1] == '+' || s[i - 1] == '-')) return i - 1;
  return n;
}

Column describe(const PGresult* res, int col) {
  Column c;
  c.name = PQfname(res, col);
  const int mod = PQfmod(res, col);
  switch (PQftype(res, col)) {
    case kInt2: c.type = FieldType::ftSmallint; break;
    case kInt4: case kOid: c.type = FieldType::ftInteger; break;
    case kInt8: c.type = FieldType::ftLargeint; break;
    case kFloat4: case kFloat8: c.type = FieldType::ftFloat; break;
    case kNumeric:
      c.type = FieldType::ftFMTBcd;
      if (mod >= 4) {
        c.precision = ((mod - 4) >> 16) & 0xffff;
        c.scale = (mod - 4) & 0xffff;
      }
      break;
    case kBool: c.type = FieldType::ftBoolean; break;
    case kDate: c.type = FieldType::ftDate; break;
    case kTime: case kTimetz: c.type = FieldType::ftTime; break;
    case kTimestamp: case kTimestamptz: c.type = FieldType::ftDateTime; break;
    case kBytea: c.type = FieldType::ftBlob; break;
    case kChar: c.type = FieldType::ftString; c.size = 1; break;
    case kName: c.type = FieldType::ftString; c.size = 63; break;
    case kBpchar: case kVarchar:
      // An unbounded varchar is text by another name.
      c.type = mod >= 4 ? FieldType::ftString : FieldType::ftMemo;
      c.size = mod >= 4 ? mod - 4 : 0;
      break;
    default: c.type = FieldType::ftMemo; break;  // text and every type read as its text
  }
  return c;
}

// Types whose binary form is read here: the bytes of a text or bytea value
// as they are, integers and booleans turned into their text. Any other
// column keeps a result in text.
bool hasBinaryReading(Oid t) {
  switch (t) {
    case kBytea: case kText: case kVarchar: case kBpchar: case kName:
    case kInt2: case kInt4: case kInt8: case kOid: case kBool:
      return true;
    default:
      return false;
  }
}

int64_t bigEndian(const char* s, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(s[i]);
  if (n < 8 && n > 0 && (v >> (8 * n - 1) & 1)) v |= ~uint64_t{0} << (8 * n);  // sign-extend
  return static_cast<int64_t>(v);
}

// Owner of a libpq result, from the call that returns it.
struct PQclearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PGresultPtr = std::unique_ptr<PGresult, PQclearer>;

class PgResult : public Result {
public:
  explicit PgResult(PGresultPtr res)
      : res_(std::move(res)), rows_(PQntuples(res_.get())), cols_(PQnfields(res_.get())) {
    const PGresult* r = res_.get();
    columns_.reserve(cols_);
    form_.reserve(cols_);
    for (int c = 0; c < cols_; ++c) {
      columns_.push_back(describe(r, c));
      Oid t = PQftype(r, c);
      if (PQfformat(r, c) == 1) {
        form_.push_back(t == kInt2 || t == kInt4 || t == kInt8 || t == kOid || t == kBool ? Form::Converted
                                                                                          : Form::Plain);
        continue;
      }
      form_.push_back(t == kBytea ? Form::Bytes : t == kTimestamptz ? Form::ZonedStamp : t == kTimetz ? Form::ZonedTime
                                                                                                       : Form::Plain);
    }
    convertBinary();
  }

  int rowCount() const override { return rows_; }
  int columnCount() const override { return cols_; }
  const Column& column(int col) const override {
    if (col < 0 || col >= cols_) throwCellOutOfRange(0, col);
    return columns_[col];
  }
  bool isNull(int row, int col) const override {
    check(row, col);
    return PQgetisnull(res_.get(), row, col) != 0;
  }
  bool cell(int row, int col, std::string_view& v) const override {
    check(row, col);
    const PGresult* r = res_.get();
    // Most cells stand as libpq holds them; only an empty one can be null.
    if (form_[col] == Form::Plain) {
      v = std::string_view(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
    } else {
      v = valueAt(row, col);
    }
    return !v.empty() || !PQgetisnull(r, row, col);
  }
  std::string_view value(int row, int col) const override {
    check(row, col);
    return valueAt(row, col);
  }
  size_t memoryUsage() const override {
    size_t n = sizeof(*this) + PQresultMemorySize(res_.get()) + bytesSize_ + columns_.capacity() * sizeof(Column) +
               texts_.capacity() + ends_.capacity() * sizeof(size_t);
    for (const Column& c : columns_) n += c.name.capacity();
    return n;
  }

private:
  // Plain: the cell as it stands (text, or the bytes of a binary text or
  // bytea); Converted: a binary integer or boolean, as text in texts_.
  enum class Form : unsigned char { Plain, Bytes, ZonedStamp, ZonedTime, Converted };

  // The text of every binary integer and boolean cell, made once: cell k of
  // the converted columns is texts_[ends_[k - 1], ends_[k]).
  void convertBinary() {
    std::vector<int> conv;
    for (int c = 0; c < cols_; ++c)
      if (form_[c] == Form::Converted) conv.push_back(c);
    if (conv.empty()) return;
    convSlot_.assign(cols_, 0);
    for (size_t k = 0; k < conv.size(); ++k) convSlot_[conv[k]] = static_cast<int>(k);
    convCols_ = static_cast<int>(conv.size());
    ends_.reserve(static_cast<size_t>(rows_) * conv.size() + 1);
    ends_.push_back(0);
    const PGresult* r = res_.get();
    for (int row = 0; row < rows_; ++row) {
      for (int c : conv) {
        if (!PQgetisnull(r, row, c)) {
          const char* s = PQgetvalue(r, row, c);
          const size_t n = static_cast<size_t>(PQgetlength(r, row, c));
          if (PQftype(r, c) == kBool) {
            texts_.push_back(n == 1 && *s ? 't' : 'f');
          } else {
            if (n != 2 && n != 4 && n != 8) throw EDriverError("The server sent an integer of " + std::to_string(n) + " bytes");
            const int64_t v = bigEndian(s, n);
            texts_ += formatInt(PQftype(r, c) == kOid ? static_cast<int64_t>(static_cast<uint32_t>(v)) : v);
          }
        }
        ends_.push_back(texts_.size());
      }
    }
  }

  std::string_view valueAt(int row, int col) const {
    const char* s = PQgetvalue(res_.get(), row, col);
    const size_t n = static_cast<size_t>(PQgetlength(res_.get(), row, col));
    switch (form_[col]) {
      case Form::Plain: return std::string_view(s, n);
      case Form::ZonedStamp: return std::string_view(s, withoutZone(s, n, 19));
      case Form::ZonedTime: return std::string_view(s, withoutZone(s, n, 8));
      case Form::Converted: {
        const size_t k = static_cast<size_t>(row) * convCols_ + convSlot_[col];
        return std::string_view(texts_.data() + ends_[k], ends_[k + 1] - ends_[k]);
      }
      case Form::Bytes: break;
    }
    if (PQgetisnull(res_.get(), row, col)) return {};
    const size_t key = static_cast<size_t>(row) * cols_ + col;
    auto it = bytes_.find(key);
    if (it == bytes_.end()) {
      it = bytes_.emplace(key, decodeBytea(s, n)).first;
      bytesSize_ += it->second.capacity() + sizeof(*it) + sizeof(void*);
    }
    return it->second;
  }
  void check(int row, int col) const {
    if (static_cast<unsigned>(row) >= static_cast<unsigned>(rows_) ||
        static_cast<unsigned>(col) >= static_cast<unsigned>(cols_))
      throwCellOutOfRange(row, col);
  }

  PGresultPtr res_;
  int rows_, cols_;
  std::vector<Column> columns_;
  std::vector<Form> form_;
  std::vector<int> convSlot_;
  int convCols_ = 0;
  std::string texts_;
  std::vector<size_t> ends_;
  mutable std::unordered_map<size_t, std::string> bytes_;
  mutable size_t bytesSize_ = 0;
};

void ignoreNotice(void*, const char*) {}

// Lower case, in place.
void lowerAscii(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isWordPart(unsigned char c) { return isWordStart(c) || std::isdigit(c) || c == '$'; }

// One statement that opens with SELECT, WITH, VALUES or TABLE (blanks and
// comments before it, and semicolons after it, aside): a query that may
// return rows and that the server can describe before it runs. Its names
// (words and quoted names, in lower case) go to names.
bool isSingleQuery(std::string_view sql, std::vector<std::string>& names) {
  names.clear();
  // Most statements tell by their first letter; only these are scanned.
  size_t i = 0;
  while (i < sql.size() && static_cast<unsigned char>(sql[i]) <= ' ') ++i;
  if (i == sql.size()) return false;
  const char c0 = static_cast<char>(sql[i] | 0x20);
  if (c0 != 's' && c0 != 'w' && c0 != 'v' && c0 != 't' && sql[i] != '-' && sql[i] != '/') return false;
  bool opened = false, ended = false;
  for (const SqlSpan& sp : SqlSpans(sql, SqlDialect::Postgres)) {
    if (sp.Kind == SqlSpanKind::LineComment || sp.Kind == SqlSpanKind::BlockComment) continue;
    if (sp.Kind != SqlSpanKind::Code) {
      if (!opened || ended) return false;
      if (sp.Kind == SqlSpanKind::QuotedName && sp.End - sp.Begin >= 2) {
        names.emplace_back(sql.substr(sp.Begin + 1, sp.End - sp.Begin - 2));
        lowerAscii(names.back());
      }
      continue;
    }
    for (size_t k = sp.Begin; k < sp.End; ++k) {
      const unsigned char ch = static_cast<unsigned char>(sql[k]);
      if (ch <= ' ') continue;
      if (ended) {
        if (ch != ';') return false;
      } else if (isWordStart(ch)) {
        size_t e = k;
        while (e < sp.End && isWordPart(static_cast<unsigned char>(sql[e]))) ++e;
        names.emplace_back(sql.substr(k, e - k));
        lowerAscii(names.back());
        if (!opened) {
          const std::string& w = names.back();
          if (w != "select" && w != "with" && w != "values" && w != "table") return false;
          opened = true;
        }
        k = e - 1;
      } else if (!opened) {
        return false;
      } else if (ch == ';') {
        ended = true;
      } else if (std::isdigit(ch)) {
        while (k + 1 < sp.End && isWordPart(static_cast<unsigned char>(sql[k + 1]))) ++k;  // 1e5, not a name
      }
    }
  }
  return opened;
}

// A statement that may change which tables hold bytea columns.
bool isDefinition(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && static_cast<unsigned char>(sql[i]) <= ' ') ++i;
  auto opensWith = [&](std::string_view w) {
    if (sql.size() - i < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(sql[i + k])) != w[k]) return false;
    return true;
  };
  return opensWith("create") || opensWith("alter") || opensWith("drop");
}

// "1500ms", "30s", "2min", "0" -> whole seconds (a part second counts as one).
int parseDuration(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  std::string unit = end ? trimmed(end) : "";
  double seconds = v / 1000;  // a bare number is milliseconds
  if (unit == "us") seconds = v / 1e6;
  else if (unit == "s") seconds = v;
  else if (unit == "min") seconds = v * 60;
  else if (unit == "h") seconds = v * 3600;
  else if (unit == "d") seconds = v * 86400;
  if (seconds <= 0) return 0;
  return seconds < 1 ? 1 : static_cast<int>(std::llround(seconds));
}

class PgDriver : public Driver {
public:
  ~PgDriver() override { close(); }

  std::string kind() const override { return "postgresql"; }

  void open(const ConnectionSettings& s) override {
    close();
    CheckWaitScope();
    std::vector<std::pair<std::string, std::string>> kv;
    if (!s.host.empty()) kv.emplace_back("host", s.host);
    if (s.port > 0) kv.emplace_back("port", std::to_string(s.port));
    if (!s.database.empty()) kv.emplace_back("dbname", s.database);
    if (!s.user.empty()) kv.emplace_back("user", s.user);
    if (!s.password.empty()) kv.emplace_back("password", s.password);
    if (s.connectTimeout > 0) kv.emplace_back("connect_timeout", std::to_string(s.connectTimeout));
    kv.emplace_back("client_encoding", "UTF8");
    kv.emplace_back("keepalives", "1");
    kv.emplace_back("keepalives_idle", std::to_string(kKeepaliveIdleSeconds));
    kv.emplace_back("keepalives_interval", std::to_string(kKeepaliveIntervalSeconds));
    kv.emplace_back("keepalives_count", std::to_string(kKeepaliveCount));
    for (const auto& [k, v] : s.options) kv.emplace_back(k, v);  // later keys win
    // Keywords and values go to libpq as separate arrays, so no value is ever
    // parsed as connection text (expand_dbname = 0).
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : kv) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = conn_ ? trimmed(PQerrorMessage(conn_)) : "Out of memory while connecting";
      // The first line says what failed; the rest are hints ("Is the server running ...").
      msg = msg.substr(0, msg.find('\n'));
      close();
      throw EDriverError(msg);
    }
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
    cancel_.reset(PQgetCancel(conn_), PQfreeCancel);
    // Text literals quote by doubling single quotes only; that is safe only
    // while backslashes are ordinary characters.
    const char* scs = PQparameterStatus(conn_, "standard_conforming_strings");
    if (!scs || std::strcmp(scs, "on") != 0) {
      close();
      throw EDriverError("The server has standard_conforming_strings off; it must be on");
    }
    const char* ds = PQparameterStatus(conn_, "DateStyle");
    if (!ds || std::strncmp(ds, "ISO", 3) != 0) executeDirect("SET DateStyle TO ISO, YMD");
  }

  void close() override {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    cancel_.reset();
    timeout_ = 0;
    byteaRelationsRead_ = false;
  }

  bool connected() const override { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

  std::string placeholder(int index) const override { return "$" + std::to_string(index); }

  ExecResult run(const std::string& sql, const std::vector<Value>& params) override {
    return waited([&] { return work(sql, params); });
  }

  // The work of run, under the bounds that it sets.
  ExecResult work(const std::string& sql, const std::vector<Value>& params) {
    // Only a query that names a table or view with a bytea column is
    // described first: the describing costs a round trip.
    const bool query = isSingleQuery(sql, names_) && namesByteaRelation();
    if (!query && isDefinition(sql)) byteaRelationsRead_ = false;
    if (params.empty() && !query) return finish(PGresultPtr(PQexec(conn_, sql.c_str())));
    if (params.size() > 65535) throw EDriverError("Too many parameters");
    const size_t n = params.size();
    std::vector<std::string> texts(n);
    std::vector<const char*> values(n);
    std::vector<int> lengths(n), formats(n);
    std::vector<Oid> types(n);
    for (size_t i = 0; i < n; ++i) {
      const Value& v = params[i];
      switch (v.kind) {
        case Value::Kind::Null: break;
        case Value::Kind::Text:
          // Text goes NUL-terminated: a NUL inside would cut the value short unseen.
          if (v.data().find('\0') != std::string::npos)
            throw EDriverError("A text parameter holds a NUL character, which PostgreSQL text cannot store");
          break;
        case Value::Kind::Integer: texts[i] = formatInt(v.integer); types[i] = kInt8; break;
        case Value::Kind::Float: texts[i] = formatDouble(v.number); types[i] = kFloat8; break;
        case Value::Kind::DateTime: texts[i] = DateTimeToIso(v.dateTime); types[i] = kTimestamp; break;
        case Value::Kind::Boolean: texts[i] = v.integer ? "t" : "f"; types[i] = kBool; break;
        case Value::Kind::Bytes:
          if (v.data().size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw EDriverError("Parameter value too large");
          types[i] = kBytea;
          formats[i] = 1;
          lengths[i] = static_cast<int>(v.data().size());
          break;
      }
      // Text and bytes are sent from where they are, uncopied.
      if (v.kind == Value::Kind::Bytes || v.kind == Value::Kind::Text) values[i] = v.data().c_str();
      else if (v.kind != Value::Kind::Null) values[i] = texts[i].c_str();
    }
    if (query) return executeQuery(sql, static_cast<int>(n), types.data(), values.data(), lengths.data(),
                                   formats.data());
    return finish(PGresultPtr(PQexecParams(conn_, sql.c_str(), static_cast<int>(n), types.data(), values.data(),
                                           lengths.data(), formats.data(), 0)));
  }

  void runDirect(const std::string& sql) override { run(sql, {}); }

  void runBegin() override { run("BEGIN", {}); }

  void runCommit() override {
    waited([&] {
      PGresultPtr r(PQexec(conn_, "COMMIT"));
      if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
      // A COMMIT of a transaction that had a failed statement rolls it back and
      // answers "ROLLBACK" without an error; the work is lost, so say so.
      if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0)
        throw EDriverError("The transaction was rolled back because a statement in it failed", "25P02");
    });
  }

  void runRollback() override { run("ROLLBACK", {}); }

  bool inTransaction() const override {
    if (!conn_) return false;
    PGTransactionStatusType t = PQtransactionStatus(conn_);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
  }

  int setQueryTimeout(int seconds) override {
    requireOpen();
    constexpr int maxSeconds = std::numeric_limits<int>::max() / 1000;
    if (seconds < 0) seconds = 0;
    if (seconds > maxSeconds) seconds = maxSeconds;
    executeDirect("SET statement_timeout = " + std::to_string(seconds * 1000));
    ExecResult r = execute("SHOW statement_timeout", {});
    timeout_ = r.result && r.result->rowCount() == 1 ? parseDuration(std::string(r.result->value(0, 0))) : seconds;
    return timeout_;
  }

  int queryTimeout() const override { return timeout_; }

  std::string serverVersion() override {
    requireOpen();
    const char* v = PQparameterStatus(conn_, "server_version");
    return v ? v : "";
  }

private:
  // Whether names_ holds the name of a table or view that has a bytea column.
  // The names are read from the catalogue once, and again after a definition
  // statement on this connection; a read that fails leaves the query in text.
  bool namesByteaRelation() {
    // Without FROM (or TABLE) no table is read: "select now()" asks nothing.
    bool reads = false;
    for (const std::string& n : names_) reads = reads || n == "from" || n == "table";
    if (!reads) return false;
    if (!byteaRelationsRead_) {
      // In a failed transaction nothing can be read; the query will fail anyway.
      if (PQtransactionStatus(conn_) == PQTRANS_INERROR) return false;
      PGresultPtr r(PQexec(conn_,
                           "select distinct lower(c.relname) from pg_catalog.pg_attribute a"
                           " join pg_catalog.pg_class c on c.oid = a.attrelid"
                           " where a.atttypid = 17 and a.attnum > 0 and not a.attisdropped"
                           " and c.relkind in ('r', 'v', 'm', 'p', 'f')"
                           " and c.relnamespace <> 'pg_catalog'::regnamespace"));
      if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return false;
      byteaRelations_.clear();
      for (int row = 0, rows = PQntuples(r.get()); row < rows; ++row) byteaRelations_.emplace(PQgetvalue(r.get(), row, 0));
      byteaRelationsRead_ = true;
    }
    if (byteaRelations_.empty()) return false;
    for (const std::string& n : names_)
      if (byteaRelations_.count(n)) return true;
    return false;
  }

  // A query is described before it runs; when it returns bytea and every
  // column has a binary form read here, the rows come in binary.
  ExecResult executeQuery(const std::string& sql, int n, const Oid* types, const char* const* values,
                          const int* lengths, const int* formats) {
    PGresultPtr prepared(PQprepare(conn_, "", sql.c_str(), n, types));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) fail(prepared.get());
    PGresultPtr described(PQdescribePrepared(conn_, ""));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) fail(described.get());
    bool bytea = false, readable = true;
    for (int c = 0, cols = PQnfields(described.get()); c < cols; ++c) {
      const Oid t = PQftype(described.get(), c);
      bytea = bytea || t == kBytea;
      readable = readable && hasBinaryReading(t);
    }
    described.reset();
    return finish(PGresultPtr(PQexecPrepared(conn_, "", n, values, lengths, formats, bytea && readable ? 1 : 0)));
  }

  // Runs a call that waits on the server under the thread's wait bounds: a
  // cut asks the server to cancel, then shuts the socket down.
  template <class F>
  auto waited(F&& f) -> decltype(f()) {
    const int fd = conn_ ? PQsocket(conn_) : -1;
    return ServerWait::Run(
        [fd] {
          if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        },
        [c = cancel_] {
          char err[256];
          if (c) PQcancel(c.get(), err, sizeof err);
        },
        std::forward<F>(f));
  }

  void requireOpen() const {
    if (!conn_) throw EDriverError::LostBeforeSending("Not connected to the database", "08003");
  }

  // Before a statement: what the server sent while the connection was idle
  // is read without a round trip. A session the server ended shows as its
  // last error and then the end of the stream, which libpq sees on the second
  // read at the latest; the connection is then bad and nothing is sent.
  void lookBeforeSending() override {
    requireOpen();
    for (int i = 0; i < 2 && PQstatus(conn_) == CONNECTION_OK; ++i)
      if (!PQconsumeInput(conn_)) break;
    if (PQstatus(conn_) != CONNECTION_BAD) return;
    const std::string msg = clientMessage();
    throw EDriverError::LostBeforeSending(msg.empty() ? "The server closed the connection" : msg, "08006");
  }

  // The client's first line ("server closed the connection unexpectedly"),
  // without a severity word.
  std::string clientMessage() const {
    std::string msg = trimmed(PQerrorMessage(conn_));
    msg = msg.substr(0, msg.find('\n'));
    for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "})
      if (msg.rfind(severity, 0) == 0) msg.erase(0, std::strlen(severity));
    return msg;
  }

  ExecResult finish(PGresultPtr r) {
    ExecResult out;
    switch (PQresultStatus(r.get())) {
      case PGRES_TUPLES_OK:
        out.result = std::make_unique<PgResult>(std::move(r));
        return out;
      case PGRES_COMMAND_OK: {
        const char* tuples = PQcmdTuples(r.get());
        if (tuples && *tuples) out.rowsAffected = std::strtoll(tuples, nullptr, 10);
        return out;
      }
      case PGRES_EMPTY_QUERY:
        return out;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        r.reset();
        abandonCopy();
        throw EDriverError("COPY through this driver is not supported");
      default:
        fail(r.get());
    }
  }

  // Leaves COPY mode so the connection can run the next statement.
  void abandonCopy() {
    PQputCopyEnd(conn_, "not supported");
    char* buf = nullptr;
    while (PQgetCopyData(conn_, &buf, 0) > 0) PQfreemem(buf);
    while (PGresultPtr r{PQgetResult(conn_)}) r.reset();
  }

  // r stays its caller's.
  [[noreturn]] void fail(const PGresult* r) {
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // Without a server message, the client's first line.
    std::string msg = primary ? std::string(primary) : clientMessage();
    if (msg.empty()) msg = "Unknown database error";
    std::string sqlState = state ? state : "";
    // The connection's own state decides: an error on a live connection is
    // no lost connection, whatever its words or state.
    if (PQstatus(conn_) == CONNECTION_BAD) throw EDriverError::Lost(msg, sqlState);
    throw EDriverError(msg, sqlState);
  }

  PGconn* conn_ = nullptr;
  std::shared_ptr<PGcancel> cancel_;  // shared with a cancel that runs on a thread of its own
  int timeout_ = 0;
  std::vector<std::string> names_;
  std::unordered_set<std::string> byteaRelations_;
  bool byteaRelationsRead_ = false;
};

}  // namespace

std::unique_ptr<Driver> createPostgresDriver() { return std::make_unique<PgDriver>(); }

}  // namespace db
