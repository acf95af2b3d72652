// Large queries read through the dataset facade, unbuffered (dbExpress query
// on PostgreSQL) and buffered (client dataset), beside a plain libpq loop, on
// the test server named by KELDRUN_PG_* (". /tmp/keldrun-servers/env").
// Two shapes: 4 columns (integer, text, numeric, timestamp) and 20 columns of
// mixed types with nulls, half as many rows. Every field of every row is read
// by name through AsString. Each run is a child process, so its peak memory is
// its own. Limits against the plain loop, time as the median over interleaved
// pairs, memory as the largest of the runs: unbuffered 1.2 times its time,
// buffered 1.5 times its time and 2 times its memory. Each mode runs once
// untimed first; a time ratio takes from 11 to 61 pairs, as the median's
// spread asks (BenchSupport.h).
//   bench_xds_fetch [rows=200000] [pairs=11] [most pairs=61]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ClientDataSet.h"
#include "DbConnection.h"
#include "uXDS.h"

namespace {

struct Shape {
  const char* benchmark;
  std::vector<std::string> columns;
  std::string select;  // the select list over generate_series(1, rows) g
  int rows;
  std::string Sql() const { return "select " + select + " from generate_series(1, " + std::to_string(rows) + ") g"; }
};

Shape NarrowShape(int rows) {
  return {"xds_fetch",
          {"i", "t", "n", "ts"},
          "g as i, 'text of row ' || g as t, (g * 1.25)::numeric(12,2) as n, "
          "timestamp '2020-01-01' + g * interval '1 second' as ts",
          rows};
}

Shape MixedShape(int rows) {
  return {"xds_fetch_mixed",
          {"id", "code", "big", "name", "note", "amount", "price", "ratio", "share", "active", "born", "at", "stamp",
           "fine", "qty", "flag", "city", "total", "zoned", "pad"},
          "g as id, (g % 30000)::int2 as code, g::int8 * 1000003 as big, ('name ' || g)::varchar(40) as name, "
          "case when g % 5 = 0 then null else 'a note of row ' || g end as note, "
          "(g * 1.25)::numeric(12,2) as amount, (g / 7.0)::numeric(10,4) as price, g / 3.0::float8 as ratio, "
          "((g % 1000) / 8.0)::float4 as share, g % 2 = 0 as active, date '2000-01-01' + g % 10000 as born, "
          "time '00:00' + g * interval '1 second' as at, timestamp '2020-01-01' + g * interval '1 second' as stamp, "
          "timestamp '2020-01-01 00:00:00.5' + g * interval '1250 microseconds' as fine, "
          "case when g % 7 = 0 then null else g % 100 end as qty, "
          "(case when g % 3 = 0 then 'Y' else 'N' end)::char(1) as flag, ('city ' || g % 97)::varchar(20) as city, "
          "case when g % 11 = 0 then null else (g * 3.5)::numeric(18,2) end as total, "
          "timestamptz '2021-06-01 12:00:00+00' + g * interval '1 minute' as zoned, repeat('x', g % 50) as pad",
          rows / 2};
}

unsigned long long ThroughXds(const bench::PgServer& s, const Shape& shape, bool buffered) {
  TGeneralFunctions gf;
  TConnection rec;
  rec.ConnectionName = "bench";
  rec.DbType = "postgre";
  rec.Driver = "dbx";
  rec.dbx = std::make_unique<TSQLConnection>();
  TSQLConnection* dbx = rec.dbx.get();
  dbx->DriverName = "DevartPostgreSQL";
  dbx->Params.SetValue("HostName", s.host + ":" + s.port);
  dbx->Params.SetValue("Database", s.database);
  dbx->Params.SetValue("User_Name", s.user);
  dbx->Params.SetValue("Password", s.password);
  dbx->Open();
  unsigned long long sum = 0;
  {
    TXDS ds("bench", nullptr, &rec, &gf);
    if (buffered) {
      ds.SetBuffered(true);
      ds.CDS->SetCommandText(shape.Sql());
    } else {
      ds.SetSqlText(shape.Sql());
    }
    ds.open();
    while (!ds.eof()) {
      for (const std::string& col : shape.columns) sum += ds.fieldbyname(col)->AsString().size();
      ds.next();
    }
    ds.close();
  }
  return sum;
}

// Measures one shape; false when a run failed.
bool Measure(const bench::PgServer& s, const Shape& shape, int pairs, int mostPairs, bench::Results& results) {
  const std::string sql = shape.Sql();
  struct Mode {
    const char* name;
    std::function<unsigned long long()> run;
    long growthKb = 0;
  } modes[] = {
      {"plain libpq", [&] { return bench::plainFetch(s, sql); }},
      {"unbuffered", [&] { return ThroughXds(s, shape, false); }},
      {"buffered", [&] { return ThroughXds(s, shape, true); }},
  };
  auto run = [&](Mode& m) {
    const bench::Sample x = bench::inChild(m.run, m.name);
    if (x.ok) {
      std::printf("%s %-12s %8.1f ms (cpu %6.1f ms) %8ld KiB  checksum %llu\n", shape.benchmark, m.name,
                  x.seconds * 1000, x.cpuSeconds * 1000, x.peakKb, x.checksum);
      m.growthKb = std::max(m.growthKb, x.peakKb);
    }
    return x;
  };
  auto plain = [&] { return run(modes[0]); };
  auto unbufferedRun = [&] { return run(modes[1]); };
  auto bufferedRun = [&] { return run(modes[2]); };
  if (!bench::warmUp(plain, unbufferedRun, bufferedRun)) return false;
  const bench::PairedRatio unbuffered = bench::steadyRatio(pairs, mostPairs, plain, unbufferedRun);
  if (!unbuffered.ok) return false;
  const bench::PairedRatio buffered = bench::steadyRatio(pairs, mostPairs, plain, bufferedRun);
  if (!buffered.ok) return false;
  std::printf("%s: %d rows of %zu columns, medians of %d and %d interleaved pairs: plain %.1f ms, unbuffered "
              "%.1f ms, buffered %.1f ms\n",
              shape.benchmark, shape.rows, shape.columns.size(), unbuffered.pairs(), buffered.pairs(),
              unbuffered.referenceSeconds() * 1000, unbuffered.contenderSeconds() * 1000,
              buffered.contenderSeconds() * 1000);
  results.Add(shape.benchmark, "unbuffered_time", unbuffered.wall, 1.2, unbuffered.cpu);
  results.Add(shape.benchmark, "buffered_time", buffered.wall, 1.5, buffered.cpu);
  results.Add(shape.benchmark, "buffered_memory",
              static_cast<double>(modes[2].growthKb) / std::max(1L, modes[0].growthKb), 2.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : bench::kPairs;
  const int mostPairs = bench::mostPairsArg(argc, argv, 3, pairs);
  const bench::PgServer s = bench::pgServerFromEnv();
  if (s.host.empty()) {
    std::fprintf(stderr, "KELDRUN_PG_HOST is not set; run \". /tmp/keldrun-servers/env\" first\n");
    return 2;
  }
  bench::Results results;
  for (const Shape& shape : {NarrowShape(rows), MixedShape(rows)})
    if (!Measure(s, shape, pairs, mostPairs, results)) return 2;
  return results.ExitCode();
}
