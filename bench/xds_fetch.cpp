// A large query read through the dataset facade, unbuffered (dbExpress query
// on PostgreSQL) and buffered (client dataset), beside a plain libpq loop, on
// the test server named by KELDRUN_PG_* (". /tmp/keldrun-servers/env").
// Every field of every row is read by name. Each run is a child process, so
// its peak memory is its own. Exits 1 when unbuffered needs more than 1.5
// times the plain loop's time, buffered more than 2.5 times, or buffered more
// than 3 times its memory.
//   bench_xds_fetch [rows=200000] [repetitions=3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "ClientDataSet.h"
#include "DbConnection.h"
#include "uXDS.h"

namespace {

const char* const kColumns[] = {"i", "t", "n", "ts"};

unsigned long long ThroughXds(const bench::PgServer& s, const std::string& sql, bool buffered) {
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

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bench::PgServer s = bench::pgServerFromEnv();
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
      {"plain libpq", [&] { return bench::plainFetch(s, sql); }},
      {"unbuffered", [&] { return ThroughXds(s, sql, false); }},
      {"buffered", [&] { return ThroughXds(s, sql, true); }},
  };
  for (int r = 0; r < reps; ++r) {
    for (Mode& m : modes) {
      const bench::Sample x = bench::inChild(m.run, m.name);
      if (!x.ok) return 2;
      std::printf("run %d %-12s %8.1f ms %8ld KiB  checksum %llu\n", r + 1, m.name, x.seconds * 1000, x.peakKb,
                  x.checksum);
      m.bestSeconds = std::min(m.bestSeconds, x.seconds);
      m.growthKb = std::max(m.growthKb, x.peakKb);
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
