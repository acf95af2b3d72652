// Writes through the dataset's editing buffer on PostgreSQL (the literal form,
// dbExpress) beside plain libpq, on the test server named by KELDRUN_PG_*
// (". /tmp/keldrun-servers/env").
//  - edit_addoredit: AddOrEdit over 2,500 new ids and then the same ids again
//    (a search and an insert, then a search and an update: 5,000 calls),
//    beside a plain loop that sends the same statement texts (checked to be
//    the same before the runs). Limit: 1.5 times the plain loop's time
//    (median over interleaved pairs, as every time ratio here).
//  - edit_bigtext: one insert of a 20 MB text beside one PQexecParams with the
//    text as a parameter. Limits: 1.5 times its time; the rise of the peak
//    resident set at most 5 times the value's size.
// Each run is a child process, so its peak memory is its own; the value of
// the big insert is made before the child starts and is not counted: the
// plain call reads it, the buffer takes it over (Submit with a moved value).
// Each way runs once untimed before its pairs. The big insert's ratio takes
// from 11 to 61 pairs, as the median's spread asks (BenchSupport.h).
//   bench_edit [ids=2500] [megabytes=20] [pairs=11] [most pairs=61]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DbConnection.h"
#include "SysUtils.h"
#include "uXDS.h"

namespace {

const char* const kDate = "16/12/2026 10:11:12";
const char* const kDateSql = "to_timestamp('16/12/2026 10:11:12','dd/mm/yyyy hh24:mi:ss')";

std::string Table() { return "bench_edit_" + std::to_string(getpid()); }

struct Target {
  bench::PgServer server;
  std::string table;
};

// The row of id in pass 0 (insert) or 1 (update).
std::string Name(int id) { return "name " + std::to_string(id) + "'s"; }
std::string Qty(int id, int pass) { return std::to_string(id) + (pass == 0 ? ".5" : ".25"); }

// The statement texts the dataset sends for one AddOrEdit.
std::vector<std::string> Texts(const std::string& t, int id, int pass) {
  const std::string n = std::to_string(id);
  const std::string name = "'name " + n + "''s'";
  std::vector<std::string> out = {"select * from " + t + " where id = " + n + "\r\n"};
  if (pass == 0)
    out.push_back("insert into " + t + " (id,name,qty,d) values (" + n + "," + name + "," + Qty(id, pass) + "," +
                  kDateSql + ")\r\n");
  else
    out.push_back("update " + t + " set id=" + n + ",name=" + name + ",qty=" + Qty(id, pass) + ",d=" + kDateSql +
                  "\r\n where id = " + n + "\r\n");
  return out;
}

struct Xds {
  TGeneralFunctions gf;
  TConnection rec;
  std::unique_ptr<TXDS> ds;
  explicit Xds(const bench::PgServer& s) {
    gf.DbDateString = "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')";
    gf.LocDecimalSeparator = ".";
    rec.ConnectionName = "bench";
    rec.DbType = "postgre";
    rec.Driver = "dbx";
    rec.dbx = std::make_unique<TSQLConnection>();
    rec.dbx->DriverName = "DevartPostgreSQL";
    rec.dbx->Params.SetValue("HostName", s.host + ":" + s.port);
    rec.dbx->Params.SetValue("Database", s.database);
    rec.dbx->Params.SetValue("User_Name", s.user);
    rec.dbx->Params.SetValue("Password", s.password);
    rec.dbx->Open();
    ds = std::make_unique<TXDS>("bench", nullptr, &rec, &gf);
  }
  ~Xds() { ds.reset(); }
  void AddOrEdit(const std::string& t, int id, int pass) {
    ds->Submit("id", std::to_string(id), "n");
    ds->Submit("name", Name(id), "c");
    ds->Submit("qty", Qty(id, pass), "n");
    ds->Submit("d", kDate, "d");
    ds->AddOrEdit(t, "id = " + std::to_string(id));
  }
};

void PlainExec(PGconn* c, const std::string& sql, ExecStatusType expected) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == expected;
  const std::string error = ok ? "" : PQresultErrorMessage(r);
  PQclear(r);
  if (!ok) throw std::runtime_error(error);
}

PGconn* PlainConnect(const bench::PgServer& s) {
  PGconn* c = bench::pgConnect(s);
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string error = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error(error);
  }
  return c;
}

unsigned long long AddOrEditThroughXds(const Target& t, int ids) {
  Xds x(t.server);
  for (int pass = 0; pass < 2; ++pass)
    for (int id = 1; id <= ids; ++id) x.AddOrEdit(t.table, id, pass);
  return static_cast<unsigned long long>(ids) * 2;
}

unsigned long long AddOrEditPlain(const Target& t, int ids) {
  PGconn* c = PlainConnect(t.server);
  for (int pass = 0; pass < 2; ++pass) {
    for (int id = 1; id <= ids; ++id) {
      const std::vector<std::string> texts = Texts(t.table, id, pass);
      PGresult* r = PQexec(c, texts[0].c_str());
      const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
      PQclear(r);
      if (found != (pass == 1)) throw std::runtime_error("the search found the wrong answer");
      PlainExec(c, texts[1], PGRES_COMMAND_OK);
    }
  }
  PQfinish(c);
  return static_cast<unsigned long long>(ids) * 2;
}

// The buffer takes the value over, as the plain call reads the caller's: the
// value exists once in both.
unsigned long long BigTextThroughXds(const Target& t, std::string& value) {
  const size_t size = value.size();
  Xds x(t.server);
  x.ds->Submit("id", "1", "n");
  x.ds->Submit("body", std::move(value), "c");
  x.ds->insert(t.table + "_big");
  return size;
}

unsigned long long BigTextPlain(const Target& t, const std::string& value) {
  PGconn* c = PlainConnect(t.server);
  const std::string sql = "insert into " + t.table + "_big (id,body) values ($1,$2)";
  const char* values[] = {"1", value.c_str()};
  PGresult* r = PQexecParams(c, sql.c_str(), 2, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  const std::string error = ok ? "" : PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error(error);
  return value.size();
}

// Runs the dataset's statements for one id in both passes with a trace, and
// compares them with the plain loop's texts.
bool SameTexts(const Target& t) {
  Xds x(t.server);
  std::vector<std::string> traced;
  x.gf.DoDebug->Msg = [&](const std::string& s) { traced.push_back(s); };
  std::vector<std::string> expected;
  for (int pass = 0; pass < 2; ++pass) {
    x.AddOrEdit(t.table, 0, pass);
    for (const std::string& s : Texts(t.table, 0, pass)) expected.push_back(s);
  }
  if (traced == expected) return true;
  for (const std::string& s : traced) std::fprintf(stderr, "sent:     %s\n", s.c_str());
  for (const std::string& s : expected) std::fprintf(stderr, "expected: %s\n", s.c_str());
  return false;
}

struct Mode {
  const char* name;
  std::function<unsigned long long()> run;
  long peakKb = 0;
};

// The time ratio of modes[1] to modes[0] over pairs to mostPairs interleaved
// pairs, each run after reset() and each mode once before them, and the
// largest peak of each mode; ok is false when a run failed.
bench::PairedRatio RunModes(const char* benchmark, std::vector<Mode>& modes, int pairs, int mostPairs,
                            const std::function<void()>& reset) {
  auto run = [&](Mode& m) {
    reset();
    const bench::Sample x = bench::inChild(m.run, m.name);
    if (x.ok) {
      std::printf("%s %-12s %8.1f ms (cpu %6.1f ms) %8ld KiB  checksum %llu\n", benchmark, m.name, x.seconds * 1000,
                  x.cpuSeconds * 1000, x.peakKb, x.checksum);
      m.peakKb = std::max(m.peakKb, x.peakKb);
    }
    return x;
  };
  auto reference = [&] { return run(modes[0]); };
  auto contender = [&] { return run(modes[1]); };
  if (!bench::warmUp(reference, contender)) return {};
  return bench::steadyRatio(pairs, mostPairs, reference, contender);
}

// Mostly letters, with quotes, line breaks and multi-byte characters.
std::string BigValue(size_t bytes) {
  std::string v;
  v.reserve(bytes);
  const std::string piece = "The quick brown fox's \xc3\xa9t\xc3\xa9 jumps\r\nover the lazy dog ";
  while (v.size() + piece.size() <= bytes) v += piece;
  v.append(bytes - v.size(), 'x');
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const int ids = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2500;
  const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : bench::kPairs;
  const int mostPairs = bench::mostPairsArg(argc, argv, 4, pairs);
  Target t{bench::pgServerFromEnv(), Table()};
  if (t.server.host.empty()) {
    std::fprintf(stderr, "KELDRUN_PG_HOST is not set; run \". /tmp/keldrun-servers/env\" first\n");
    return 2;
  }
  FormatSettings.DateSeparator = '/';
  FormatSettings.TimeSeparator = ':';
  FormatSettings.ShortDateFormat = "dd/mm/yyyy";
  FormatSettings.LongTimeFormat = "hh:nn:ss";
  bench::Results results;
  int status = 0;
  PGconn* admin = nullptr;
  try {
    admin = PlainConnect(t.server);
    PlainExec(admin, "drop table if exists " + t.table, PGRES_COMMAND_OK);
    PlainExec(admin, "drop table if exists " + t.table + "_big", PGRES_COMMAND_OK);
    PlainExec(admin, "create table " + t.table + " (id int primary key, name varchar(100), qty numeric(12,2), d timestamp)",
              PGRES_COMMAND_OK);
    PlainExec(admin, "create table " + t.table + "_big (id int, body text)", PGRES_COMMAND_OK);
    if (!SameTexts(t)) {
      std::fprintf(stderr, "the dataset sends other statement texts than the plain loop\n");
      status = 2;
    }
    auto truncate = [&] {
      PlainExec(admin, "truncate " + t.table, PGRES_COMMAND_OK);
      PlainExec(admin, "truncate " + t.table + "_big", PGRES_COMMAND_OK);
    };
    std::vector<Mode> edits = {{"plain libpq", [&] { return AddOrEditPlain(t, ids); }},
                               {"AddOrEdit", [&] { return AddOrEditThroughXds(t, ids); }}};
    bench::PairedRatio p;
    if (status == 0 && (p = RunModes("edit_addoredit", edits, pairs, pairs, truncate)).ok) {
      std::printf("edit_addoredit: %d AddOrEdit calls, median of %d pairs\n", ids * 2, p.pairs());
      results.Add("edit_addoredit", "time", p.wall, 1.5, p.cpu);
    } else {
      status = 2;
    }
    std::string value = BigValue(static_cast<size_t>(megabytes) << 20);
    std::vector<Mode> big = {{"plain libpq", [&] { return BigTextPlain(t, value); }},
                             {"insert", [&] { return BigTextThroughXds(t, value); }}};
    if (status == 0 && (p = RunModes("edit_bigtext", big, pairs, mostPairs, truncate)).ok) {
      std::printf("edit_bigtext: one insert of %d MB, median of %d pairs\n", megabytes, p.pairs());
      results.Add("edit_bigtext", "time", p.wall, 1.5, p.cpu);
      results.Add("edit_bigtext", "memory", static_cast<double>(big[1].peakKb) / (value.size() / 1024.0), 5.0);
    } else {
      status = 2;
    }
    PlainExec(admin, "drop table " + t.table, PGRES_COMMAND_OK);
    PlainExec(admin, "drop table " + t.table + "_big", PGRES_COMMAND_OK);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_edit: %s\n", e.what());
    status = 2;
  }
  if (admin) PQfinish(admin);
  return status ? status : results.ExitCode();
}
