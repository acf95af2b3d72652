// Fetch of a large result through the PostgreSQL backend against a plain libpq
// loop, on the test server named by KELDRUN_PG_* (". /tmp/keldrun-servers/env").
// Each run is a child process, so its peak memory is its own. Limits: 1.3
// times the loop's time (median over interleaved pairs), 2 times its memory
// (medians).
//   bench_driver_fetch [rows=200000] [pairs=11]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Driver.h"

namespace {

// Copies the server fields into driver settings; the port text goes through atoi, so a port that
// is not a number becomes 0, and an empty host stays empty for the check in main.
db::ConnectionSettings toSettings(const bench::PgServer& p) {
  db::ConnectionSettings s;
  s.host = p.host;
  s.port = std::atoi(p.port.c_str());
  s.user = p.user;
  s.password = p.password;
  s.database = p.database;
  return s;
}

// Opens a driver of its own inside the child, runs the query without parameters and sums the sizes
// of every value of every row; that sum is the run's checksum, printed beside the plain loop's.
unsigned long long fetchBackend(const db::ConnectionSettings& s, const std::string& sql) {
  auto d = db::createPostgresDriver();
  d->open(s);
  db::ExecResult r = d->execute(sql, {});
  unsigned long long sum = 0;
  const int rows = r.result->rowCount(), cols = r.result->columnCount();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) sum += r.result->value(i, j).size();
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : bench::kPairs;
  const bench::PgServer server = bench::pgServerFromEnv();
  const db::ConnectionSettings s = toSettings(server);
  if (s.host.empty()) {
    std::fprintf(stderr, "KELDRUN_PG_HOST is not set; run \". /tmp/keldrun-servers/env\" first\n");
    return 2;
  }
  // The process id in the name keeps two runs on one server from sharing a table.
  const std::string table = "bench_driver_fetch_" + std::to_string(getpid());
  try {
    auto d = db::createPostgresDriver();
    d->open(s);
    d->executeDirect("CREATE TABLE " + table + " (id integer, name text, amount numeric(12,2), stamp timestamp)");
    // The row count is bound as $1 to generate_series, so rows = 0 leaves the table empty.
    d->execute("INSERT INTO " + table +
                   " SELECT g, 'name of row ' || g, g * 1.25, timestamp '2020-01-01' + g * interval '1 second'"
                   " FROM generate_series(1, $1) g",
               {db::Value::Integer(rows)});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.what());
    return 2;
  }

  const std::string sql = "SELECT id, name, amount, stamp FROM " + table;
  std::vector<double> mPlain, mBackend;
  // Each call forks one child; only a successful run adds its peak KiB to the list of its way, and
  // those lists give the memory medians.
  auto run = [&](bool backend) {
    const bench::Sample x = backend ? bench::inChild([&] { return fetchBackend(s, sql); }, "backend fetch")
                                    : bench::inChild([&] { return bench::plainFetch(server, sql); }, "plain fetch");
    if (x.ok) {
      std::printf("%-8s %8.1f ms (cpu %6.1f ms) %8ld KiB  checksum %llu\n", backend ? "backend" : "plain",
                  x.seconds * 1000, x.cpuSeconds * 1000, x.peakKb, x.checksum);
      (backend ? mBackend : mPlain).push_back(static_cast<double>(x.peakKb));
    }
    return x;
  };
  // Plain fetch is the reference and backend fetch the contender, run in interleaved pairs.
  const bench::PairedRatio time = bench::pairedRatio(pairs, [&] { return run(false); }, [&] { return run(true); });

  // The table is dropped before the timing result is checked, so a failed measurement still cleans
  // up.
  try {
    auto d = db::createPostgresDriver();
    d->open(s);
    d->executeDirect("DROP TABLE IF EXISTS " + table);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dropping %s failed: %s\n", table.c_str(), e.what());
  }
  if (!time.ok) return 2;

  // The plain median is floored at 1 KiB so the division never uses zero; for example, 30000 KiB
  // over 20000 KiB gives 1.5, inside the limit of 2.
  const double memRatio = bench::PairedRatio::median(mBackend) / std::max(1.0, bench::PairedRatio::median(mPlain));
  std::printf("%d rows, medians of %d interleaved pairs\n", rows, time.pairs());
  std::printf("plain libpq  %8.1f ms %8.0f KiB\n", time.referenceSeconds() * 1000, bench::PairedRatio::median(mPlain));
  std::printf("backend      %8.1f ms %8.0f KiB\n", time.contenderSeconds() * 1000,
              bench::PairedRatio::median(mBackend));
  bench::Results results;
  results.Add("driver_fetch", "time", time.wall, 1.3, time.cpu);
  results.Add("driver_fetch", "memory", memRatio, 2.0);
  return results.ExitCode();
}
