// One pass of the service over 50 projects on the test PostgreSQL server
// (KELDRUN_PG_*, ". /tmp/keldrun-servers/env"), beside a plain libpq loop that
// does the same work per project: connect, read the server time, set the
// search path, disconnect. Prints the best of several rounds of each and the
// ratio (limit 1.3), and the visits that failed (limit 0). Then the pass's own
// cost: passes over 20,000 and over 80,000 names that the connections file
// does not hold (each visit fails at once); the larger at most 4.4 times the
// smaller, as a pass linear in its list gives. A visit is mostly system calls,
// whose cost swings with the machine's load, so each pass runs in a child
// process of its own and each size has one untimed pass first. A round is four
// smaller passes in a row, their mean counting as one, and one larger pass, so
// that both figures span the same stretch of time (the best of several short
// runs alone would catch quiet moments that a long run cannot); the best
// round's figure of each size counts.
//   bench_service_pass [projects=50] [rounds=5] [unknown_rounds=5]
#include <libpq-fe.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uKDR.h"

namespace {

using Clock = std::chrono::steady_clock;

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double PlainLoop(int projects, const bench::PgServer& server) {
  const std::string& user = server.user;
  const auto t0 = Clock::now();
  for (int i = 0; i < projects; ++i) {
    PGconn* c = bench::pgConnect(server);
    if (PQstatus(c) != CONNECTION_OK) {
      fprintf(stderr, "libpq: %s", PQerrorMessage(c));
      exit(2);
    }
    PQclear(PQexec(c, "Select now() as sdt "));
    PQclear(PQexec(c, ("SET SEARCH_PATH TO " + user + ",public").c_str()));
    PQfinish(c);
  }
  return Seconds(t0);
}

// A folder whose props list names projects that the connections file does
// not hold. Run times one first tick (the list read and the pass) of a fresh
// service over it in a child process, so that every pass starts from the same
// state of this process: in one process a pass would reuse the memory that
// the one before it freed, except blocks larger than the allocator keeps, which
// are mapped afresh each time, so a warm small pass would be set against a
// cold large one. Exits 2 when not every visit failed at its connect.
class UnknownPass {
public:
  explicit UnknownPass(int projects) : projects_(projects) {
    char tmpl[] = "/tmp/keldrun-bench-XXXXXX";
    if (!mkdtemp(tmpl)) exit(2);
    dir_ = std::string(tmpl) + "/";
    std::string list;
    list.reserve(static_cast<size_t>(projects) * 8);
    for (int i = 1; i <= projects; ++i) list += (i > 1 ? ",U" : "U") + IntToStr(i);
    AtomicWriteFile(dir_ + "zlapps.xml", "<connections>\r\n</connections>\r\n");
    AtomicWriteFile(dir_ + "zlprops.xml", "<props><kdrconnections>" + list + "</kdrconnections></props>");
  }
  ~UnknownPass() { std::filesystem::remove_all(dir_); }
  UnknownPass(const UnknownPass&) = delete;
  UnknownPass& operator=(const UnknownPass&) = delete;

  double Run() const {
    const bench::Sample s = bench::inChildPrepared(
        [this] {
          auto svc = std::make_unique<TKeldrun>(dir_);
          svc->IsFirstTime = true;
          return svc;
        },
        [](const std::unique_ptr<TKeldrun>& svc) {
          svc->Timer1Timer(&svc->Timer1);
          return 0ull;
        },
        "pass over unknown projects");
    const std::string trace = s.ok ? ReadTextFile(dir_ + "ServiceCall.txt") : std::string();
    const int failed = CountOf(trace, "Connecting to project error");
    if (failed != projects_ || CountOf(trace, "ProcessProjects Execution Completed") != 1) {
      fprintf(stderr, "pass over %d unknown projects: %d failed connects\n", projects_, failed);
      exit(2);
    }
    // Every pass writes its trace file anew, as the first one did.
    std::filesystem::remove(dir_ + "ServiceCall.txt");
    return s.seconds;
  }

private:
  int projects_;
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  const int projects = argc > 1 ? atoi(argv[1]) : 50;
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const int unknownRounds = std::max(1, argc > 3 ? atoi(argv[3]) : 5);
  const bench::PgServer server = bench::pgServerFromEnv();
  const std::string &host = server.host, &port = server.port, &user = server.user, &pwd = server.password,
                    &database = server.database;
  if (host.empty() || user.empty()) {
    fprintf(stderr, "KELDRUN_PG_* are not set (. /tmp/keldrun-servers/env)\n");
    return 2;
  }
  char tmpl[] = "/tmp/keldrun-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = std::string(tmpl) + "/";
  std::string apps = "<connections>\r\n", list;
  for (int i = 1; i <= projects; ++i) {
    const std::string n = "P" + IntToStr(i);
    apps += "<" + n + "><db>postgresql</db><dbuser>" + user + "\\" + database + "</dbuser><dbcon>" + host + ":" +
            port + "</dbcon><driver>dbx</driver><pwd></pwd></" + n + ">\r\n";
    list += (i > 1 ? "," : "") + n;
  }
  AtomicWriteFile(dir + "zlapps.xml", apps + "</connections>\r\n");
  AtomicWriteFile(dir + "zlprops.xml", "<props><kdrconnections>" + list + "</kdrconnections></props>");
  AtomicWriteFile(dir + user + ".pwd", bench::Scrambled(pwd), 0600);

  double bestPass = 1e9, bestPlain = 1e9;
  {
    TKeldrun svc(dir);
    svc.IsFirstTime = true;
    svc.Timer1Timer(&svc.Timer1);  // reads the list; not timed
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      svc.Timer1Timer(&svc.Timer1);
      bestPass = std::min(bestPass, Seconds(t0));
      bestPlain = std::min(bestPlain, PlainLoop(projects, server));
    }
  }
  const std::string trace = ReadTextFile(dir + "ServiceCall.txt");
  const int failedVisits = CountOf(trace, "Connecting to project error") + CountOf(trace, "Error in");
  std::filesystem::remove_all(tmpl);
  const double ratio = bestPass / bestPlain;
  printf("projects %d, best of %d rounds\n", projects, rounds);
  printf("service pass    %8.1f ms (%.2f ms per project)\n", bestPass * 1000, bestPass * 1000 / projects);
  printf("plain libpq     %8.1f ms (%.2f ms per project)\n", bestPlain * 1000, bestPlain * 1000 / projects);
  const UnknownPass smallPass(20000), largePass(80000);
  smallPass.Run();
  largePass.Run();
  constexpr int kSmallInRound = 80000 / 20000;
  double small = 1e9, large = 1e9;
  for (int r = 0; r < unknownRounds; ++r) {
    double sum = 0;
    for (int k = 0; k < kSmallInRound; ++k) sum += smallPass.Run();
    small = std::min(small, sum / kSmallInRound);
    large = std::min(large, largePass.Run());
  }
  printf("unknown projects, best of %d rounds after one untimed pass each\n", unknownRounds);
  printf("pass over 20000 unknown projects %8.1f ms (mean of %d in a row)\n", small * 1000, kSmallInRound);
  printf("pass over 80000 unknown projects %8.1f ms\n", large * 1000);
  bench::Results results;
  results.Add("service_pass", "time", ratio, 1.3);
  results.Add("service_pass", "failed_visits", failedVisits, 0);
  results.Add("service_pass", "pass_80k_over_20k", large / small, 4.4);
  return results.ExitCode();
}
