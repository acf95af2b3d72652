// A blob of 8 MiB written from a file into a row and read back into a file
// through the dataset (WriteBlob, then an open of the row and ReadBlob), on
// PostgreSQL and MariaDB (the test servers of KELDRUN_PG_* and KELDRUN_MY_*),
// beside the plain client libraries in the same run: libpq with a binary
// parameter and a binary result, and MariaDB prepared statements. Each run is
// a child process that connects first; only the write and the read are
// measured, so the peak memory is theirs. Limits: 1.5 times the plain
// library's time (median over interleaved pairs); peak memory growth, the
// largest of the runs, 4 times the value on PostgreSQL, 3 times on MariaDB.
//   bench_blob [MiB=8] [pairs=11]
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DbConnection.h"
#include "uXDS.h"

namespace {

struct Server {
  const char* label;  // "pg" or "my"
  std::string host, port, user, password, database;
};

// Reads the settings of one server from the environment under a prefix, so "KELDRUN_MY_" and
// "HOST" read KELDRUN_MY_HOST; a setting that is not set becomes an empty string.
Server serverFromEnv(const char* label, const char* prefix) {
  auto get = [prefix](const char* n) {
    const char* v = std::getenv((std::string(prefix) + n).c_str());
    return std::string(v ? v : "");
  };
  return {label, get("HOST"), get("PORT"), get("USER"), get("PASSWORD"), get("DATABASE")};
}

// The whole file as raw bytes; it throws only when the stream failed for a reason other than
// reaching the end.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.good() && !f.eof()) throw std::runtime_error("cannot read " + path);
  return s;
}

// Throws when the file cannot be opened, when fewer than n bytes are written, or when closing it
// fails.
void writeAll(const std::string& path, const char* data, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, n, f) != n || std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

// Opens at the end so that tellg gives the size; this size is the checksum a run returns, and
// measure compares it with the blob's length.
unsigned long long fileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return static_cast<unsigned long long>(f.tellg());
}

// ---- through the dataset ----

struct XdsState {
  // Declared in this order so that ds, which is given pointers to rec and gf, is destroyed before
  // them (members are destroyed in reverse order).
  TGeneralFunctions gf;
  TConnection rec;
  std::unique_ptr<TXDS> ds;
};

// Opens the connection through the dbx driver, with host and port joined as "host:port", before
// the dataset is built on it; DbType and DriverName follow the server's label.
std::unique_ptr<XdsState> connectXds(const Server& s) {
  auto st = std::make_unique<XdsState>();
  st->rec.ConnectionName = "bench";
  st->rec.DbType = std::string(s.label) == "pg" ? "postgre" : "mysql";
  st->rec.Driver = "dbx";
  st->rec.dbx = std::make_unique<TSQLConnection>();
  TSQLConnection* c = st->rec.dbx.get();
  c->DriverName = std::string(s.label) == "pg" ? "DevartPostgreSQL" : "DevartMySQL";
  c->Params.SetValue("HostName", s.host + ":" + s.port);
  c->Params.SetValue("Database", s.database);
  c->Params.SetValue("User_Name", s.user);
  c->Params.SetValue("Password", s.password);
  c->Open();
  st->ds = std::make_unique<TXDS>("bench", nullptr, &st->rec, &st->gf);
  return st;
}

// Writes the file in into column b of row 1, then selects that row and reads the column back into
// the file out; only this part is timed.
unsigned long long throughXds(XdsState& st, const std::string& table, const std::string& in, const std::string& out) {
  TXDS& ds = *st.ds;
  ds.WriteBlob("b", table, "id = 1", in);
  ds.SetSqlText("select b from " + table + " where id = 1");
  ds.open();
  ds.ReadBlob("b", out);
  ds.close();
  return fileSize(out);
}

// ---- plain libpq: a binary parameter and a binary result ----

struct PgState {
  // PQfinish in the destructor closes the connection when the child's state goes out of scope,
  // including after a throw.
  PGconn* c = nullptr;
  ~PgState() { PQfinish(c); }
};

std::unique_ptr<PgState> connectPg(const Server& s) {
  auto st = std::make_unique<PgState>();
  st->c = bench::pgConnect({s.host, s.port, s.user, s.password, s.database});
  if (PQstatus(st->c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(st->c));
  return st;
}

// The parameter is sent in binary format (format 1, type OID 17, which is bytea), and the result
// is asked for in binary (last argument 1), so PQgetvalue gives the raw bytes and PQgetlength
// their count, with no text escaping either way.
unsigned long long plainPg(PgState& st, const std::string& table, const std::string& in, const std::string& out) {
  const std::string value = readAll(in);
  const char* values[] = {value.data()};
  const int lengths[] = {static_cast<int>(value.size())};
  const int formats[] = {1};
  const Oid types[] = {17};  // bytea
  PGresult* r = PQexecParams(st.c, ("update " + table + " set b = $1 where id = 1").c_str(), 1, types, values,
                             lengths, formats, 0);
  const bool written = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!written) throw std::runtime_error(PQerrorMessage(st.c));
  r = PQexecParams(st.c, ("select b from " + table + " where id = 1").c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                   1);
  // Exactly one row is expected; the result is cleared before throwing.
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
    PQclear(r);
    throw std::runtime_error(PQerrorMessage(st.c));
  }
  writeAll(out, PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0)));
  PQclear(r);
  return fileSize(out);
}

// ---- plain MariaDB Connector/C: prepared statements ----

struct MyState {
  MYSQL* c = nullptr;
  ~MyState() {
    if (c) mysql_close(c);
  }
};

// The port is parsed with atoi; when mysql_init itself returns null there is no handle to ask for
// an error, hence the fixed message.
std::unique_ptr<MyState> connectMy(const Server& s) {
  auto st = std::make_unique<MyState>();
  st->c = mysql_init(nullptr);
  if (!st->c || !mysql_real_connect(st->c, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(),
                                    static_cast<unsigned>(std::atoi(s.port.c_str())), nullptr, 0))
    throw std::runtime_error(st->c ? mysql_error(st->c) : "out of memory");
  return st;
}

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};

// owner takes the statement at once, so it is closed on every way out, a throw from the prepare
// included.
MYSQL_STMT* prepared(MyState& st, std::unique_ptr<MYSQL_STMT, StmtCloser>& owner, const std::string& sql) {
  owner.reset(mysql_stmt_init(st.c));
  if (!owner || mysql_stmt_prepare(owner.get(), sql.data(), sql.size())) throw std::runtime_error(mysql_error(st.c));
  return owner.get();
}

// The update runs in its own scope so that its statement is closed before the select is prepared.
unsigned long long plainMy(MyState& st, const std::string& table, const std::string& in, const std::string& out) {
  std::string value = readAll(in);
  {
    std::unique_ptr<MYSQL_STMT, StmtCloser> owner;
    MYSQL_STMT* w = prepared(st, owner, "update " + table + " set b = ? where id = 1");
    unsigned long length = static_cast<unsigned long>(value.size());
    MYSQL_BIND b;
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_BLOB;
    b.buffer = value.data();
    b.buffer_length = length;
    b.length = &length;
    if (mysql_stmt_bind_param(w, &b) || mysql_stmt_execute(w)) throw std::runtime_error(mysql_stmt_error(w));
  }
  // Frees the written copy before the read, so the peak memory does not hold the blob twice.
  std::string().swap(value);
  std::unique_ptr<MYSQL_STMT, StmtCloser> owner;
  MYSQL_STMT* r = prepared(st, owner, "select b from " + table + " where id = 1");
  unsigned long length = 0;
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_BLOB;
  b.length = &length;
  // The result is bound with no buffer, so the first fetch only learns the length;
  // MYSQL_DATA_TRUNCATED is the expected answer there.
  if (mysql_stmt_execute(r) || mysql_stmt_bind_result(r, &b)) throw std::runtime_error(mysql_stmt_error(r));
  const int rc = mysql_stmt_fetch(r);
  if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) throw std::runtime_error(mysql_stmt_error(r));
  // The buffer is then sized to that length and the column is fetched into it; an empty blob skips
  // the column fetch.
  std::vector<char> data(length);
  b.buffer = data.data();
  b.buffer_length = length;
  if (length && mysql_stmt_fetch_column(r, &b, 0, 0)) throw std::runtime_error(mysql_stmt_error(r));
  writeAll(out, data.data(), data.size());
  return fileSize(out);
}

// ---- measure ----

struct Mode {
  // peakKb is the largest growth over all of this mode's runs, not that of the last one.
  const char* name;
  std::function<bench::Sample()> sample;
  long peakKb = 0;
};

// The table is named after the process id, so that two programs running at once do not share it;
// it is created with row 1 and an empty b, so both modes only update and select that row.
bool measure(const Server& s, const std::string& folder, size_t bytes, int pairs, bench::Results& results) {
  const std::string table = "bench_blob_" + std::to_string(getpid());
  const std::string in = folder + "/in", out = folder + "/out";
  {
    auto st = connectXds(s);
    const char* type = std::string(s.label) == "pg" ? "bytea" : "longblob";
    st->ds->SetSqlText("create table " + table + " (id int primary key, b " + std::string(type) + ")");
    st->ds->execsql();
    st->ds->SetSqlText("insert into " + table + " (id) values (1)");
    st->ds->execsql();
  }
  const bool pg = std::string(s.label) == "pg";
  Mode modes[] = {
      {pg ? "plain libpq" : "plain prepared",
       [&] {
         if (pg)
           return bench::inChildPrepared([&] { return connectPg(s); },
                                         [&](auto& st) { return plainPg(*st, table, in, out); }, "plain");
         return bench::inChildPrepared([&] { return connectMy(s); },
                                       [&](auto& st) { return plainMy(*st, table, in, out); }, "plain");
       }},
      {"dataset",
       [&] {
         return bench::inChildPrepared([&] { return connectXds(s); },
                                       [&](auto& st) { return throughXds(*st, table, in, out); }, "dataset");
       }},
  };
  // A run that read back a different number of bytes than were written counts as failed, so
  // addPairs stops the pairs there.
  auto run = [&](Mode& m) {
    bench::Sample x = m.sample();
    if (!x.ok || x.checksum != bytes) {
      std::fprintf(stderr, "%s %s: run failed or read back %llu bytes of %zu\n", s.label, m.name, x.checksum, bytes);
      x.ok = false;
      return x;
    }
    std::printf("blob_%s %-15s %8.1f ms (cpu %6.1f ms) %8ld KiB\n", s.label, m.name, x.seconds * 1000,
                x.cpuSeconds * 1000, x.peakKb);
    m.peakKb = std::max(m.peakKb, x.peakKb);
    return x;
  };
  // The plain library is the reference and the dataset the contender, so time.wall is the
  // dataset's time over the plain library's.
  const bench::PairedRatio time =
      bench::pairedRatio(pairs, [&] { return run(modes[0]); }, [&] { return run(modes[1]); });
  // Taken before the table is dropped, which happens whether or not the pairs completed.
  const bool ok = time.ok;
  {
    auto st = connectXds(s);
    st->ds->SetSqlText("drop table " + table);
    st->ds->execsql();
  }
  if (!ok) return false;
  const std::string benchmark = std::string("blob_") + s.label;
  std::printf("%s: %zu bytes written and read back, median of %d pairs\n", benchmark.c_str(), bytes, time.pairs());
  results.Add(benchmark, "time", time.wall, 1.5, time.cpu);
  // Peak growth over the blob's size: for an 8 MiB blob and a 24 MiB rise of the high-water mark,
  // 24 / 8 gives 3.0, the limit on MariaDB.
  results.Add(benchmark, "peak_memory", static_cast<double>(modes[1].peakKb) * 1024 / static_cast<double>(bytes),
              pg ? 4.0 : 3.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Both arguments are raised to at least 1.
  const size_t mib = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 8;
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : bench::kPairs;
  const Server servers[] = {serverFromEnv("pg", "KELDRUN_PG_"), serverFromEnv("my", "KELDRUN_MY_")};
  for (const Server& s : servers) {
    // Both servers must be set; without either the program cannot measure and exits 2.
    if (s.host.empty()) {
      std::fprintf(stderr, "the test servers are not set; run \". /tmp/keldrun-servers/env\" first\n");
      return 2;
    }
  }
  // mkdtemp replaces the X's in place, so folder then holds the directory's name.
  char folder[] = "/tmp/bench_blob.XXXXXX";
  if (!mkdtemp(folder)) return 2;
  const std::string dir = folder;
  // 8 MiB gives 8 << 20 = 8388608 bytes.
  const size_t bytes = mib << 20;
  int status = 0;
  try {
    std::string value(bytes, '\0');
    // A xorshift generator with a fixed seed fills the blob, so every run writes the same bytes.
    uint32_t x = 2463534242u;
    for (char& c : value) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    writeAll(dir + "/in", value.data(), value.size());
    bench::Results results;
    for (const Server& s : servers)
      if (!measure(s, dir, bytes, pairs, results)) status = 2;
    if (status == 0) status = results.ExitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_blob: %s\n", e.what());
    status = 2;
  }
  // The files and the directory are removed on every outcome, after a caught exception too.
  std::remove((dir + "/in").c_str());
  std::remove((dir + "/out").c_str());
  rmdir(folder);
  return status;
}
