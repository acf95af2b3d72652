// A connect that reads the application defaults from a 1 MB "app" document
// of "zlprops" (in 30,000-byte rows, as chunked memos are stored), on the test
// PostgreSQL server (KELDRUN_PG_*), beside a plain libpq loop that connects,
// reads the same rows in "blobno" order and parses the joined text once with
// pugixml. The ratio (median over interleaved pairs) has the limit 2.
// Printed for comparison: the manager's connect without the defaults, and a
// plain libpq connect alone, so that the two shares of reading can be compared.
//   bench_defaults [connects=10] [pairs=11]
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "BenchSupport.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uDBManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Run(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
    exit(2);
  }
  PQclear(r);
}

PGconn* Connect(const bench::PgServer& s) {
  PGconn* c = bench::pgConnect(s);
  if (PQstatus(c) != CONNECTION_OK) {
    fprintf(stderr, "libpq: %s", PQerrorMessage(c));
    exit(2);
  }
  return c;
}

// About 1 MB: a large first node (the global properties) and the settings.
std::string Document() {
  std::string doc = "<app><global><mail host=\"smtp.example\"/>";
  for (int i = 0; doc.size() < 1000000; ++i)
    doc += "<item n=\"" + std::to_string(i) + "\" kind=\"text\">value of item " + std::to_string(i) +
           " with some words</item>";
  return doc +
         "</global><props><readonlyprops readonly_fontcolor=\"clRed\" readonly_bgcolor=\"clYellow\"/>"
         "<envvar><siteno>7</siteno><currency>INR</currency><millions>t</millions><finyrst>01/04/2020</finyrst>"
         "<finyred>31/03/2021</finyred><oraerrfrom>20000</oraerrfrom><oraerrto>20999</oraerrto></envvar>"
         "<pwdsetting><maxlogintry>3</maxlogintry></pwdsetting></props></app>";
}

// Stores doc as rows of at most 30,000 bytes (ASCII: any cut is whole).
void Store(PGconn* c, const std::string& doc) {
  Run(c, "create table zlprops (name varchar(20), props text, blobno integer)");
  for (size_t at = 0, k = 1; at < doc.size(); at += 30000, ++k) {
    const std::string part = doc.substr(at, 30000), no = std::to_string(k);
    const char* values[] = {part.c_str(), no.c_str()};
    PGresult* r = PQexecParams(c, "insert into zlprops values ('app', $1, $2::integer)", 2, nullptr, values, nullptr,
                               nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      fprintf(stderr, "insert: %s", PQresultErrorMessage(r));
      exit(2);
    }
    PQclear(r);
  }
}

// The rows in order, joined, and one parse; the document's size.
size_t ReadAndParse(PGconn* c) {
  PGresult* r = PQexec(c, "select props from zlprops where lower(name)='app' order by blobno");
    std::string text;
    for (int row = 0, rows = PQntuples(r); row < rows; ++row)
      text.append(PQgetvalue(r, row, 0), static_cast<size_t>(PQgetlength(r, row, 0)));
    PQclear(r);
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) exit(2);
  return text.size();
}

// connects x (libpq connect, then with read the read and parse).
double PlainLoop(int connects, const bench::PgServer& s, bool read, size_t& bytes) {
  const auto t0 = Clock::now();
  for (int i = 0; i < connects; ++i) {
    PGconn* c = Connect(s);
    if (read) bytes = ReadAndParse(c);
    PQfinish(c);
  }
  return Seconds(t0);
}

// connects x (a manager connects by name, with or without the defaults, and
// is freed).
double ManagerLoop(int connects, const std::string& dir, bool defaults) {
  const auto t0 = Clock::now();
  for (int i = 0; i < connects; ++i) {
    TDBManager m;
    m.remoteOpen = false;
    m.SetDefaultValues = defaults;
    m.gf->exepath = dir;
    m.ConnectToDatabase("bench");
    if (defaults && m.gf->SiteNo != 7) {
      fprintf(stderr, "the defaults were not read\n");
      exit(2);
    }
  }
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int connects = argc > 1 ? atoi(argv[1]) : 10;
  const int pairs = std::max(1, argc > 2 ? atoi(argv[2]) : bench::kPairs);
  bench::PgServer server = bench::pgServerFromEnv();
  if (server.host.empty() || server.user.empty()) {
    fprintf(stderr, "KELDRUN_PG_* not set; source the env file of scripts/servers start\n");
    return 2;
  }
  // A database of its own, for the fixed table name.
  const std::string db = "kdd_bench_" + std::to_string(getpid());
  PGconn* admin = Connect(server);
  Run(admin, "create database " + db);
  bench::PgServer project = server;
  project.database = db;
  {
    PGconn* c = Connect(project);
    Store(c, Document());
    PQfinish(c);
  }
  char tmpl[] = "/tmp/keldrun-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = std::string(tmpl) + "/";
  AtomicWriteFile(dir + "zlapps.xml", "<connections><bench><db>postgresql</db><dbuser>" + server.user + "\\" + db +
                                          "</dbuser><dbcon>" + server.host + ":" + server.port +
                                          "</dbcon><driver>dbx</driver></bench></connections>");
  AtomicWriteFile(dir + server.user + ".pwd", bench::Scrambled(server.password), 0600);
  // The registry reads the connections file from the current folder.
  const std::string old = GetCurrentDir();
  if (!SetCurrentDir(dir)) return 2;

  size_t bytes = 0;
  bench::PairedRatio with, without;
  try {
    with = bench::pairedRatio(
        pairs, [&] { return bench::timed([&] { PlainLoop(connects, project, true, bytes); }); },
        [&] { return bench::timed([&] { ManagerLoop(connects, dir, true); }); });
    without = bench::pairedRatio(
        pairs, [&] { return bench::timed([&] { PlainLoop(connects, project, false, bytes); }); },
        [&] { return bench::timed([&] { ManagerLoop(connects, dir, false); }); });
  } catch (const Exception& e) {
    fprintf(stderr, "manager: %s\n", e.Message.c_str());
    with.ok = false;
  }
  SetCurrentDir(old);
  std::filesystem::remove_all(dir);
  Run(admin, "drop database " + db + " with (force)");
  PQfinish(admin);
  if (!with.ok || !without.ok) return 2;

  const double plain = with.referenceSeconds(), withDefaults = with.contenderSeconds();
  const double connectOnly = without.referenceSeconds(), managerOnly = without.contenderSeconds();
  printf("document: %zu bytes in %zu rows; medians of %d pairs\n", bytes, (bytes + 29999) / 30000, with.pairs());
  printf("plain libpq connect, read and parse: %.2f ms per connect\n", plain * 1000 / connects);
  printf("manager connect with the defaults:   %.2f ms per connect\n", withDefaults * 1000 / connects);
  printf("manager connect without them:        %.2f ms per connect\n", managerOnly * 1000 / connects);
  printf("plain libpq connect alone:           %.2f ms per connect\n", connectOnly * 1000 / connects);
  printf("read and parse, plain: %.2f ms; the defaults, in the manager's connect: %.2f ms\n",
         (plain - connectOnly) * 1000 / connects, (withDefaults - managerOnly) * 1000 / connects);
  bench::Results results;
  results.Add("defaults", "connect_1mb_props", with.wall, 2, with.cpu);
  return results.ExitCode();
}
