// One pass of the service over 50 projects on the test PostgreSQL server
// (KELDRUN_PG_*, ". /tmp/keldrun-servers/env"), beside a plain libpq loop that
// does the same work per project: connect, read the server time, set the
// search path, disconnect (limit 1.3), and the visits that failed (limit 0).
// Then the pass's own cost, as passes whose every visit fails at once: over
// 20,000 and over 80,000 names that the connections file does not hold (the
// larger at most 4.4 times the smaller, as a pass linear in its list gives),
// and over 1,000 and over 4,000 projects that the connections file holds, all
// of them refused at port 1 (at most 5 times: the file grows with the list,
// and a visit must not read all of it again). Each of these passes runs in a
// child process of its own, each size has one untimed pass first, and a pair
// is two smaller passes, the larger one and two smaller ones again, set
// against the mean of the four, so that both members of a pair span the same
// stretch of the machine's speed. The pass beside the plain loop is the
// median over interleaved pairs (BenchSupport.h); the two of the pass's own
// cost take from 11 to 61 pairs, as the median's spread asks.
//   bench_service_pass [projects=50] [pairs=11] [most pairs=61]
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
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A folder whose props list names projects that the connections file does
// not hold, or (inFile) that it holds, each a PostgreSQL project at port 1
// of this machine, where nothing listens. Run times one first tick (the list read and the pass) of a fresh
// service over it in a child process, so that every pass starts from the same
// state of this process: in one process a pass would reuse the memory that
// the one before it freed, except blocks larger than the allocator keeps, which
// are mapped afresh each time, so a warm small pass would be set against a
// cold large one. Exits 2 when not every visit failed at its connect.
class UnknownPass {
public:
  UnknownPass(int projects, bool inFile) : projects_(projects) {
    char tmpl[] = "/tmp/keldrun-bench-XXXXXX";
    if (!mkdtemp(tmpl)) exit(2);
    dir_ = std::string(tmpl) + "/";
    std::string list, apps = "<connections>\r\n";
    list.reserve(static_cast<size_t>(projects) * 8);
    for (int i = 1; i <= projects; ++i) {
      const std::string n = "U" + IntToStr(i);
      list += (i > 1 ? "," : "") + n;
      if (inFile)
        apps += "<" + n + "><db>postgresql</db><dbuser>u" + IntToStr(i) +
                "</dbuser><dbcon>127.0.0.1:1</dbcon><driver>dbx</driver><pwd>secret</pwd></" + n + ">\r\n";
    }
    AtomicWriteFile(dir_ + "zlapps.xml", apps + "</connections>\r\n", 0600);
    AtomicWriteFile(dir_ + "zlprops.xml", "<props><kdrconnections>" + list + "</kdrconnections></props>");
  }
  ~UnknownPass() { std::filesystem::remove_all(dir_); }
  UnknownPass(const UnknownPass&) = delete;
  UnknownPass& operator=(const UnknownPass&) = delete;

  bench::Sample Run() const {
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
      fprintf(stderr, "pass over %d projects: %d failed connects\n", projects_, failed);
      exit(2);
    }
    // Every pass writes its trace file anew, as the first one did.
    std::filesystem::remove(dir_ + "ServiceCall.txt");
    return s;
  }

  // The mean of n passes in a row, as one sample.
  bench::Sample MeanOf(int n) const {
    bench::Sample sum;
    for (int k = 0; k < n; ++k) {
      const bench::Sample s = Run();
      sum.seconds += s.seconds / n;
      sum.cpuSeconds += s.cpuSeconds / n;
    }
    sum.ok = true;
    return sum;
  }

private:
  int projects_;
  std::string dir_;
};

// Passes over small and large (four times as many) projects as pairs; prints
// the medians and adds the ratio.
void Scaling(const char* measure, const UnknownPass& smallPass, const UnknownPass& largePass, int small, int pairs,
             int mostPairs, double limit, bench::Results& results) {
  smallPass.Run();
  largePass.Run();
  // A pair: two small passes, the large one, two small ones, so that the mean
  // of the four spans the same stretch of the machine's speed as the large.
  const bench::PairedRatio p = bench::steadyPairs(pairs, mostPairs, [&](bench::PairedRatio& out, int count) {
    for (int i = 0; i < count; ++i) {
      bench::moveToQuickestCpus();
      const bench::Sample before = smallPass.MeanOf(2);
      const bench::Sample large = largePass.Run();
      const bench::Sample after = smallPass.MeanOf(2);
      if (!large.ok) return false;
      bench::Sample small;
      small.seconds = (before.seconds + after.seconds) / 2;
      small.cpuSeconds = (before.cpuSeconds + after.cpuSeconds) / 2;
      small.ok = true;
      out.add(small, large);
    }
    return true;
  });
  for (size_t i = 0; i < p.reference.size(); ++i)
    printf("%s pair %zu: %d projects %8.1f ms (cpu %8.1f ms), %d projects %8.1f ms (cpu %8.1f ms)\n", measure, i + 1,
           small, p.reference[i].seconds * 1000, p.reference[i].cpuSeconds * 1000, 4 * small,
           p.contender[i].seconds * 1000, p.contender[i].cpuSeconds * 1000);
  printf("%s: pass over %d projects %8.1f ms (mean of 4 around it), over %d %8.1f ms, median of %d pairs\n",
         measure, small, p.referenceSeconds() * 1000, 4 * small, p.contenderSeconds() * 1000, p.pairs());
  results.Add("service_pass", measure, p.wall, limit, p.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int projects = argc > 1 ? atoi(argv[1]) : 50;
  const int pairs = std::max(1, argc > 2 ? atoi(argv[2]) : bench::kPairs);
  const int mostPairs = bench::mostPairsArg(argc, argv, 3, pairs);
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

  bench::PairedRatio pass;
  {
    TKeldrun svc(dir);
    svc.IsFirstTime = true;
    svc.Timer1Timer(&svc.Timer1);  // reads the list; not timed
    pass = bench::pairedRatio(
        pairs, [&] { return bench::timed([&] { PlainLoop(projects, server); }); },
        [&] { return bench::timed([&] { svc.Timer1Timer(&svc.Timer1); }); });
  }
  const std::string trace = ReadTextFile(dir + "ServiceCall.txt");
  const int failedVisits = CountOf(trace, "Connecting to project error") + CountOf(trace, "Error in");
  std::filesystem::remove_all(tmpl);
  printf("projects %d, median of %d pairs\n", projects, pass.pairs());
  printf("service pass    %8.1f ms (%.2f ms per project)\n", pass.contenderSeconds() * 1000,
         pass.contenderSeconds() * 1000 / projects);
  printf("plain libpq     %8.1f ms (%.2f ms per project)\n", pass.referenceSeconds() * 1000,
         pass.referenceSeconds() * 1000 / projects);
  bench::Results results;
  results.Add("service_pass", "time", pass.wall, 1.3, pass.cpu);
  results.Add("service_pass", "failed_visits", failedVisits, 0);
  Scaling("pass_80k_over_20k", UnknownPass(20000, false), UnknownPass(80000, false), 20000, pairs, mostPairs, 4.4,
          results);
  Scaling("pass_4k_over_1k_apps", UnknownPass(1000, true), UnknownPass(4000, true), 1000, pairs, mostPairs, 5,
          results);
  return results.ExitCode();
}
