// Chunked storage of a large blob on the test PostgreSQL server
// (KELDRUN_PG_*): WriteBlob and ReadBlob of the database manager beside a
// plain libpq loop, in one transaction, of one prepared insert per
// 30,000-byte part (the rows the manager writes), and one prepared select of
// the parts in blobno order written to a file. Each run is a child process,
// so its peak memory is its own, and connects before it is measured. Limits,
// against the plain loop, as medians over interleaved pairs: writing 3 times
// its time, reading 1.5 times; the read's peak memory growth, the largest of
// the runs, at most 3 times the value. Every write starts from a table just
// emptied that holds the record's one row, every read from a table vacuumed
// after the writes and with no target file (a file replaced on ext4 is
// flushed at once); one untimed run of each way comes first. The ratios take
// from 11 to 61 pairs, as the median's spread asks (BenchSupport.h).
//   bench_chunked [megabytes=10] [pairs=11] [most pairs=61]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "DbConnection.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uDBManager.h"

namespace {

constexpr size_t kPart = 30000;

struct Setup {
  bench::PgServer server;
  std::string folder, table, source, target;
  size_t size = 0;
};

void Check(PGconn* c, PGresult* r, const char* what) {
  const ExecStatusType s = PQresultStatus(r);
  const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  const std::string message = ok ? "" : std::string(what) + ": " + PQerrorMessage(c);
  PQclear(r);
  if (!ok) throw std::runtime_error(message);
}

PGconn* Connect(const Setup& s) {
  PGconn* c = bench::pgConnect(s.server);
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string m = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error(m);
  }
  return c;
}

// The record's one row, as before every write. Truncated rather than deleted:
// the dead parts of the writes before would stay in the table until
// autovacuum cleaned them up, at a moment of its own.
void ResetTable(const Setup& s) {
  PGconn* c = Connect(s);
  Check(c, PQexec(c, ("truncate " + s.table).c_str()), "truncate");
  Check(c,
        PQexec(c, ("insert into " + s.table +
                   " (id, name, amount, stamp, blobno) values (1, 'bench', 12.5, '2024-01-02 03:04:05', 1)")
                      .c_str()),
        "insert");
  PQfinish(c);
}

unsigned long long PlainWrite(const Setup& s, PGconn* c) {
  std::ifstream in(s.source, std::ios::binary);
  Check(c, PQexec(c, "begin"), "begin");
  Check(c, PQexec(c, ("delete from " + s.table).c_str()), "delete");
  Check(c,
        PQprepare(c, "part",
                  ("insert into " + s.table + " (id, name, amount, stamp, blobno, data) values (1, $1, $2, $3, $4, $5)")
                      .c_str(),
                  5, nullptr),
        "prepare");
  std::string part(kPart, '\0');
  unsigned long long sum = 0;
  for (int k = 1;; ++k) {
    in.read(part.data(), static_cast<std::streamsize>(kPart));
    const auto got = static_cast<size_t>(in.gcount());
    const std::string no = std::to_string(k);
    const char* values[] = {"bench", "12.5", "2024-01-02 03:04:05", no.c_str(), part.data()};
    const int lengths[] = {0, 0, 0, 0, static_cast<int>(got)};
    const int formats[] = {0, 0, 0, 0, 1};
    Check(c, PQexecPrepared(c, "part", 5, values, lengths, formats, 0), "insert part");
    sum += got;
    if (got < kPart) break;
  }
  Check(c, PQexec(c, "commit"), "commit");
  return sum;
}

unsigned long long PlainRead(const Setup& s, PGconn* c) {
  Check(c, PQprepare(c, "parts", ("select data from " + s.table + " where id = $1 order by blobno").c_str(), 1,
                     nullptr),
        "prepare");
  const char* values[] = {"1"};
  PGresult* r = PQexecPrepared(c, "parts", 1, values, nullptr, nullptr, 1);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) Check(c, r, "select parts");
  FILE* f = std::fopen(s.target.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + s.target);
  unsigned long long sum = 0;
  for (int i = 0, n = PQntuples(r); i < n; ++i) {
    const auto len = static_cast<size_t>(PQgetlength(r, i, 0));
    if (std::fwrite(PQgetvalue(r, i, 0), 1, len, f) != len) throw std::runtime_error("write failed");
    sum += len;
  }
  std::fclose(f);
  PQclear(r);
  return sum;
}

// Whether the file holds value, read a block at a time: a whole copy of the
// value freed here would raise the allocator's trim and mapping thresholds
// for the runs forked after it, so the first run would not be like the rest.
bool FileHolds(const std::string& path, const std::string& value) {
  std::ifstream in(path, std::ios::binary);
  std::string block(64 * 1024, '\0');
  size_t at = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const auto got = static_cast<size_t>(in.gcount());
    if (value.compare(at, got, block.data(), got) != 0) return false;
    at += got;
  }
  return at == value.size();
}

// The manager on a connection record of its own to the server, connected.
struct OnServer {
  TConnection rec;
  TDBManager m;
  explicit OnServer(const Setup& s) {
    rec.ConnectionName = "bench";
    rec.DbType = "postgre";
    rec.Driver = "dbx";
    rec.dbx = std::make_unique<TSQLConnection>();
    rec.dbx->DriverName = "DevartPostgreSQL";
    rec.dbx->Params.SetValue("HostName", s.server.host + ":" + s.server.port);
    rec.dbx->Params.SetValue("Database", s.server.database);
    rec.dbx->Params.SetValue("User_Name", s.server.user);
    rec.dbx->Params.SetValue("Password", s.server.password);
    rec.dbx->Open();
    m.Connection = &rec;
  }
  ~OnServer() { m.Connection = nullptr; }
};

// One measured way of moving the value: connected outside the measure.
struct Mode {
  const char* name;
  std::function<bench::Sample()> measure;
  bool resetFirst;
  std::string target;  // removed before each run; "" for a write
  long growthKb = 0;
};

template <class Run>
bench::Sample Plain(const Setup& s, const Run& run, const char* what) {
  return bench::inChildPrepared([&] { return Connect(s); }, [&](PGconn* c) { return run(s, c); }, what);
}

template <class Use>
bench::Sample Chunked(const Setup& s, const Use& use, const char* what) {
  return bench::inChildPrepared([&] { return std::make_unique<OnServer>(s); },
                                [&](std::unique_ptr<OnServer>& on) {
                                  use(on->m);
                                  return static_cast<unsigned long long>(
                                      FileSizeOf(s.target.empty() ? s.source : s.target));
                                },
                                what);
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : bench::kPairs;
  const int mostPairs = bench::mostPairsArg(argc, argv, 3, pairs);
  Setup s;
  s.server = bench::pgServerFromEnv();
  if (s.server.host.empty()) {
    std::fprintf(stderr, "KELDRUN_PG_HOST is not set; run \". /tmp/keldrun-servers/env\" first\n");
    return 2;
  }
  char tmpl[] = "/tmp/kd-bench-chunked.XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  s.folder = std::string(tmpl) + "/";
  // The manager keeps its connections file in the current folder.
  if (chdir(tmpl) != 0) return 2;
  s.table = "kd_bench_chunks_" + std::to_string(getpid());
  s.source = s.folder + "value";
  s.size = static_cast<size_t>(megabytes) * 1024 * 1024;
  std::string value(s.size, '\0');
  std::mt19937 rng(7);
  for (char& ch : value) ch = static_cast<char>(rng());
  AtomicWriteFile(s.source, value);

  int status = 0;
  try {
    PGconn* c = Connect(s);
    Check(c,
          PQexec(c, ("create table " + s.table +
                     " (id integer not null, name varchar(100), amount numeric(12, 2), stamp timestamp(3), memo text, "
                     "data bytea, blobno integer not null default 1, primary key (id, blobno))")
                        .c_str()),
          "create");
    PQfinish(c);
    Setup plainRead = s, chunkedRead = s;
    plainRead.target = s.folder + "plain-read";
    chunkedRead.target = s.folder + "chunked-read";
    Mode modes[] = {
        {"plain write", [&] { return Plain(s, PlainWrite, "plain write"); }, true, ""},
        {"chunked write",
         [&] {
           return Chunked(
               s, [&](TDBManager& m) { m.WriteBlob("data", s.table, "id = 1", s.source); }, "chunked write");
         },
         true, ""},
        {"plain read", [&] { return Plain(plainRead, PlainRead, "plain read"); }, false, plainRead.target},
        {"chunked read",
         [&] {
           return Chunked(
               chunkedRead,
               [&](TDBManager& m) { m.ReadBlob("data", chunkedRead.table, "id = 1", chunkedRead.target); },
               "chunked read");
         },
         false, chunkedRead.target},
    };
    // Throws when a run fails or moves another value.
    auto run = [&](Mode& m) {
      if (m.resetFirst) ResetTable(s);
      if (!m.target.empty()) std::remove(m.target.c_str());
      const bench::Sample x = m.measure();
      if (!x.ok || x.checksum != s.size) throw std::runtime_error(std::string(m.name) + " did not move the value");
      std::printf("chunked %-14s %8.1f ms (cpu %6.1f ms) %8ld KiB\n", m.name, x.seconds * 1000, x.cpuSeconds * 1000,
                  x.peakKb);
      m.growthKb = std::max(m.growthKb, x.peakKb);
      return x;
    };
    auto ratio = [&](Mode& reference, Mode& contender) {
      auto r = [&] { return run(reference); };
      auto c = [&] { return run(contender); };
      bench::warmUp(r, c);
      return bench::steadyRatio(pairs, mostPairs, r, c);
    };
    const bench::PairedRatio write = ratio(modes[0], modes[1]);
    // The last write's rows as a vacuum leaves them: the reads find them alike.
    PGconn* v = Connect(s);
    Check(v, PQexec(v, ("vacuum analyze " + s.table).c_str()), "vacuum");
    PQfinish(v);
    const bench::PairedRatio read = ratio(modes[2], modes[3]);
    if (!FileHolds(plainRead.target, value) || !FileHolds(chunkedRead.target, value))
      throw std::runtime_error("a read gave another value");
    std::printf("chunked: %d MiB blob in %zu parts, medians of %d (write) and %d (read) pairs\n", megabytes,
                s.size / kPart + 1, write.pairs(), read.pairs());
    bench::Results results;
    results.Add("chunked_blob", "write_time", write.wall, 3.0, write.cpu);
    results.Add("chunked_blob", "read_time", read.wall, 1.5, read.cpu);
    results.Add("chunked_blob", "read_memory", static_cast<double>(modes[3].growthKb) / (s.size / 1024.0), 3.0);
    status = results.ExitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_chunked: %s\n", e.what());
    status = 2;
  }
  PGconn* c = bench::pgConnect(s.server);
  if (PQstatus(c) == CONNECTION_OK) PQclear(PQexec(c, ("drop table if exists " + s.table).c_str()));
  PQfinish(c);
  std::remove(s.source.c_str());
  std::remove((s.folder + "plain-read").c_str());
  std::remove((s.folder + "chunked-read").c_str());
  std::remove((s.folder + "zlapps.xml").c_str());
  rmdir(tmpl);
  return status;
}
