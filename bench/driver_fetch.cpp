// Fetch of a large result through the PostgreSQL backend against a plain libpq
// loop, on the test server named by KELDRUN_PG_* (". /tmp/keldrun-servers/env").
// Each run is a child process, so its peak memory is its own. Exits 1 when the
// backend needs more than 1.3 times the time or 2 times the memory.
//   bench_driver_fetch [rows=200000] [repetitions=5]
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Driver.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

db::ConnectionSettings settingsFromEnv() {
  db::ConnectionSettings s;
  s.host = env("KELDRUN_PG_HOST");
  s.port = std::atoi(env("KELDRUN_PG_PORT").c_str());
  s.user = env("KELDRUN_PG_USER");
  s.password = env("KELDRUN_PG_PASSWORD");
  s.database = env("KELDRUN_PG_DATABASE");
  return s;
}

long statusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return 0;
}

struct Sample {
  double seconds = 0;
  long peakKb = 0;  // growth of the resident set's high-water mark during the fetch
  unsigned long long checksum = 0;
  bool ok = false;
};

unsigned long long fetchPlain(const db::ConnectionSettings& s, const std::string& sql) {
  const std::string port = std::to_string(s.port);
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {s.host.c_str(), port.c_str(), s.database.c_str(), s.user.c_str(), s.password.c_str(),
                          nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
  PGresult* r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQresultErrorMessage(r));
  unsigned long long sum = 0;
  const int rows = PQntuples(r), cols = PQnfields(r);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) sum += std::strlen(PQgetvalue(r, i, j));
  PQclear(r);
  PQfinish(conn);
  return sum;
}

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

// Runs one fetch in a child process and reports its time and memory.
Sample runChild(bool backend, const db::ConnectionSettings& s, const std::string& sql) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Sample out;
    try {
      std::ofstream("/proc/self/clear_refs") << "5";  // high-water mark := current resident set
      const long before = statusKb("VmRSS:");
      auto t0 = std::chrono::steady_clock::now();
      out.checksum = backend ? fetchBackend(s, sql) : fetchPlain(s, sql);
      out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      out.peakKb = statusKb("VmHWM:") - before;
      out.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s fetch failed: %s\n", backend ? "backend" : "plain", e.what());
    }
    ssize_t w = write(fd[1], &out, sizeof out);
    _exit(w == static_cast<ssize_t>(sizeof out) && out.ok ? 0 : 1);
  }
  close(fd[1]);
  Sample got;
  if (pid < 0 || read(fd[0], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) got = {};
  close(fd[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return got;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const db::ConnectionSettings s = settingsFromEnv();
  if (s.host.empty()) {
    std::fprintf(stderr, "KELDRUN_PG_HOST is not set; run \". /tmp/keldrun-servers/env\" first\n");
    return 2;
  }
  const std::string table = "bench_driver_fetch_" + std::to_string(getpid());
  try {
    auto d = db::createPostgresDriver();
    d->open(s);
    d->executeDirect("CREATE TABLE " + table + " (id integer, name text, amount numeric(12,2), stamp timestamp)");
    d->execute("INSERT INTO " + table +
                   " SELECT g, 'name of row ' || g, g * 1.25, timestamp '2020-01-01' + g * interval '1 second'"
                   " FROM generate_series(1, $1) g",
               {db::Value::Integer(rows)});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.what());
    return 2;
  }

  const std::string sql = "SELECT id, name, amount, stamp FROM " + table;
  std::vector<double> tPlain, tBackend, mPlain, mBackend;
  bool failed = false;
  for (int i = 0; i < reps && !failed; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool backend = (i + k) % 2 == 1;  // alternate which one goes first
      Sample x = runChild(backend, s, sql);
      if (!x.ok) {
        failed = true;
        break;
      }
      std::printf("run %d %-8s %8.1f ms %8ld KiB  checksum %llu\n", i + 1, backend ? "backend" : "plain",
                  x.seconds * 1000, x.peakKb, x.checksum);
      (backend ? tBackend : tPlain).push_back(x.seconds);
      (backend ? mBackend : mPlain).push_back(static_cast<double>(x.peakKb));
    }
  }

  try {
    auto d = db::createPostgresDriver();
    d->open(s);
    d->executeDirect("DROP TABLE IF EXISTS " + table);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dropping %s failed: %s\n", table.c_str(), e.what());
  }
  if (failed || tPlain.empty() || tBackend.empty()) return 2;

  const double timeRatio = median(tBackend) / median(tPlain);
  const double memRatio = median(mBackend) / std::max(1.0, median(mPlain));
  std::printf("%d rows, median of %d runs each\n", rows, reps);
  std::printf("plain libpq  %8.1f ms %8.0f KiB\n", median(tPlain) * 1000, median(mPlain));
  std::printf("backend      %8.1f ms %8.0f KiB\n", median(tBackend) * 1000, median(mBackend));
  std::printf("ratio time %.3f (limit 1.3), memory %.3f (limit 2)\n", timeRatio, memRatio);
  return timeRatio > 1.3 || memRatio > 2.0 ? 1 : 0;
}
