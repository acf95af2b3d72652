// Record ids on the test PostgreSQL server (KELDRUN_PG_*): 10,000 Gen_id of a
// manager that drew a connection number beside a plain libpq loop of the same
// updates of "connectinfo" (each must change one row). Both run in a database
// of their own made with scripts/sql/pool-postgresql.sql. Prints the medians
// of each and the ratio over interleaved pairs (limit 1.5).
//   bench_gen_id [ids=10000] [pairs=11]
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchSupport.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uDBManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  exit(2);
}

void Run(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(sql + ": " + PQresultErrorMessage(r));
  PQclear(r);
}

// The statements of the DDL file, each ending in ";" at a line end.
void RunDdl(PGconn* c, const std::string& file) {
  std::ifstream in(file);
  if (!in) Fail("cannot read " + file);
  std::string line, statement;
  while (std::getline(in, line)) {
    if (line.rfind("--", 0) == 0) continue;
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      Run(c, statement);
      statement.clear();
    }
  }
}

// The same updates as the manager's for one number: the running number
// stored only over a smaller one, one row changed each time.
double PlainLoop(PGconn* c, int number, double& last, int ids) {
  const std::string cn = std::to_string(number);
  const char* values[] = {cn.c_str()};
  const auto t0 = Clock::now();
  for (int i = 0; i < ids; ++i) {
    last += 1;
    char text[32];
    snprintf(text, sizeof text, "%.0f", last);
    const std::string sql = std::string("update connectinfo set lastnumber= ") + text +
                            ",lastupdated=now() WHERE CAST(CONNECTNO AS VARCHAR) = $1 and lastnumber < " + text;
    PGresult* r = PQexecParams(c, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK || std::string(PQcmdTuples(r)) != "1")
      Fail("plain update: " + std::string(PQresultErrorMessage(r)));
    PQclear(r);
  }
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int ids = argc > 1 ? atoi(argv[1]) : 10000;
  const int pairs = std::max(1, argc > 2 ? atoi(argv[2]) : bench::kPairs);
  bench::PgServer server = bench::pgServerFromEnv();
  if (server.host.empty() || server.user.empty()) Fail("KELDRUN_PG_* are not set (. /tmp/keldrun-servers/env)");
  const std::string ddl =
      (std::filesystem::path(KELDRUN_SOURCE_DIR) / "scripts" / "sql" / "pool-postgresql.sql").string();
  const std::string db = "kdbench_genid_" + std::to_string(getpid());
  {
    PGconn* admin = bench::pgConnect(server);
    if (PQstatus(admin) != CONNECTION_OK) Fail(PQerrorMessage(admin));
    Run(admin, "create database " + db);
    PQfinish(admin);
  }
  bench::PgServer own = server;
  own.database = db;
  PGconn* plain = bench::pgConnect(own);
  if (PQstatus(plain) != CONNECTION_OK) Fail(PQerrorMessage(plain));
  RunDdl(plain, ddl);
  // The plain loop's own row, far from the manager's numbers.
  Run(plain, "insert into connectinfo (connectno, lastnumber, lastupdated) values (9000, 0, now())");

  char tmpl[] = "/tmp/keldrun-bench-XXXXXX";
  if (!mkdtemp(tmpl)) Fail("mkdtemp");
  const std::string dir = std::string(tmpl) + "/";
  AtomicWriteFile(dir + "zlapps.xml", "<connections><pool><db>postgresql</db><dbuser>" + server.user + "\\" + db +
                                          "</dbuser><dbcon>" + server.host + ":" + server.port +
                                          "</dbcon><driver>dbx</driver></pool></connections>");
  const std::string cwd = GetCurrentDir();
  if (!SetCurrentDir(dir)) Fail("chdir");

  double checksum = 0, last = 0;
  bench::PairedRatio p;
  {
    TDBManager m;
    m.SetDefaultValues = false;
    m.DefaultLoginPassword = server.password;
    m.gf->exepath = dir;
    try {
      if (!m.ConnectToDatabase("pool")) Fail("no connection number: " + m.ErrorStr);
      p = bench::pairedRatio(
          pairs, [&] { return bench::timed([&] { PlainLoop(plain, 9000, last, ids); }); },
          [&] { return bench::timed([&] { for (int i = 0; i < ids; ++i) checksum += m.Gen_id(m.Connection); }); });
    } catch (const Exception& e) {
      Fail("Gen_id: " + e.Message);
    }
  }
  SetCurrentDir(cwd);
  std::filesystem::remove_all(tmpl);
  PQfinish(plain);
  {
    PGconn* admin = bench::pgConnect(server);
    Run(admin, "drop database " + db + " with (force)");
    PQfinish(admin);
  }
  if (checksum <= 0) Fail("no ids");
  const double gen = p.contenderSeconds(), plainT = p.referenceSeconds();
  printf("%d ids, median of %d pairs\n", ids, p.pairs());
  printf("Gen_id          %8.1f ms (%.1f us per id)\n", gen * 1000, gen * 1e6 / ids);
  printf("plain libpq     %8.1f ms (%.1f us per id)\n", plainT * 1000, plainT * 1e6 / ids);
  bench::Results results;
  results.Add("gen_id", "time", p.wall, 1.5, p.cpu);
  return results.ExitCode();
}
