// A large query read through the dataset facade, unbuffered (dbExpress query
// on PostgreSQL) and buffered (client dataset), beside a plain libpq loop, on
// the test server named by KELDRUN_PG_* (". /tmp/keldrun-servers/env").
// Every field of every row is read by name. Each run is a child process, so
// its peak memory is its own. Exits 1 when unbuffered needs more than 1.5
// times the plain loop's time, buffered more than 2.5 times, or buffered more
// than 3 times its memory.
//   bench_xds_fetch [rows=200000] [repetitions=3]
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientDataSet.h"
#include "DbConnection.h"
#include "uXDS.h"

namespace {

struct Server {
  std::string host, port, user, password, database;
};

Server FromEnv() {
  auto get = [](const char* n) {
    const char* v = std::getenv(n);
    return std::string(v ? v : "");
  };
  return {get("KELDRUN_PG_HOST"), get("KELDRUN_PG_PORT"), get("KELDRUN_PG_USER"), get("KELDRUN_PG_PASSWORD"),
          get("KELDRUN_PG_DATABASE")};
}

long ProcKb(const char* key) {
  std::ifstream f("/proc/self/status");
  const size_t n = std::strlen(key);
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return 0;
}

const char* const kColumns[] = {"i", "t", "n", "ts"};

unsigned long long PlainLoop(const Server& s, const std::string& sql) {
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {s.host.c_str(), s.port.c_str(), s.database.c_str(), s.user.c_str(), s.password.c_str(),
                          nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQresultErrorMessage(r));
  unsigned long long sum = 0;
  for (int i = 0, rows = PQntuples(r); i < rows; ++i)
    for (int j = 0, cols = PQnfields(r); j < cols; ++j) sum += std::strlen(PQgetvalue(r, i, j));
  PQclear(r);
  PQfinish(c);
  return sum;
}

unsigned long long ThroughXds(const Server& s, const std::string& sql, bool buffered) {
  TGeneralFunctions gf;
  TConnection rec;
  rec.ConnectionName = "bench";
  rec.DbType = "postgre";
  rec.Driver = "dbx";
  std::unique_ptr<TSQLConnection> dbx(new TSQLConnection());
  dbx->DriverName = "DevartPostgreSQL";
  dbx->Params.SetValue("HostName", s.host + ":" + s.port);
  dbx->Params.SetValue("Database", s.database);
  dbx->Params.SetValue("User_Name", s.user);
  dbx->Params.SetValue("Password", s.password);
  dbx->Open();
  rec.dbx = dbx.get();
  unsigned long long sum = 0;
  {
    TXDS ds("bench", nullptr, &rec, &gf);
    if (buffered) {
      ds.SetBuffered(true);
      ds.CDS->SetCommandText(sql);
    } else {
      ds.SetSqlText(sql);
    }
    ds.open();
    while (!ds.eof()) {
      for (const char* col : kColumns) sum += ds.fieldbyname(col)->AsString().size();
      ds.next();
    }
    ds.close();
  }
  rec.dbx = nullptr;
  return sum;
}

struct Sample {
  double seconds = 0;
  long growthKb = 0;  // rise of the resident set's high-water mark during the run
  unsigned long long checksum = 0;
  bool ok = false;
};

Sample InChild(const std::function<unsigned long long()>& run, const char* what) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Sample out;
    try {
      std::ofstream("/proc/self/clear_refs") << "5";
      const long before = ProcKb("VmRSS:");
      const auto t0 = std::chrono::steady_clock::now();
      out.checksum = run();
      out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      out.growthKb = ProcKb("VmHWM:") - before;
      out.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s failed: %s\n", what, e.what());
    }
    const bool written = write(fd[1], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    _exit(written && out.ok ? 0 : 1);
  }
  close(fd[1]);
  Sample got;
  if (pid < 0 || read(fd[0], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) got = {};
  close(fd[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Server s = FromEnv();
  if (s.host.empty()) {
    std::fprintf(stderr, "KELDRUN_PG_HOST is not set; run \". /tmp/keldrun-servers/env\" first\n");
    return 2;
  }
  const std::string sql =
      "select g as i, 'text of row ' || g as t, (g * 1.25)::numeric(12,2) as n, "
      "timestamp '2020-01-01' + g * interval '1 second' as ts from generate_series(1, " +
      std::to_string(rows) + ") g";

  struct Mode {
    const char* name;
    std::function<unsigned long long()> run;
    double bestSeconds = 1e300;
    long growthKb = 0;
  } modes[] = {
      {"plain libpq", [&] { return PlainLoop(s, sql); }},
      {"unbuffered", [&] { return ThroughXds(s, sql, false); }},
      {"buffered", [&] { return ThroughXds(s, sql, true); }},
  };
  for (int r = 0; r < reps; ++r) {
    for (Mode& m : modes) {
      const Sample x = InChild(m.run, m.name);
      if (!x.ok) return 2;
      std::printf("run %d %-12s %8.1f ms %8ld KiB  checksum %llu\n", r + 1, m.name, x.seconds * 1000, x.growthKb,
                  x.checksum);
      m.bestSeconds = std::min(m.bestSeconds, x.seconds);
      m.growthKb = std::max(m.growthKb, x.growthKb);
    }
  }
  const double unbuffered = modes[1].bestSeconds / modes[0].bestSeconds;
  const double buffered = modes[2].bestSeconds / modes[0].bestSeconds;
  const double memory = static_cast<double>(modes[2].growthKb) / std::max(1L, modes[0].growthKb);
  std::printf("%d rows, best of %d runs\n", rows, reps);
  std::printf("time: unbuffered %.2fx (limit 1.5), buffered %.2fx (limit 2.5); buffered memory %.2fx (limit 3)\n",
              unbuffered, buffered, memory);
  return unbuffered > 1.5 || buffered > 2.5 || memory > 3.0 ? 1 : 0;
}
