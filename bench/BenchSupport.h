// Shared harness of the benchmark programs: the output convention that
// scripts/bench reads, the test server's settings from KELDRUN_PG_*, the plain
// libpq reference loop, one measured run in a child process so that its
// peak memory is its own, and the time ratio taken over interleaved pairs.
//
// Time ratios. The machine's load moves on a scale of seconds, so the best or
// the median of each side taken apart gives a ratio that a rerun flips.
// pairedRatio runs the reference and the contender one after the other, the
// order alternating from pair to pair, and takes the median of the ratios of
// the pairs: both members of a pair see nearly the same load. Where the
// ratio of one pair still varies widely, it adds pairs until the median is
// known closely enough: after its first pairs (kPairs unless a
// program says otherwise) it runs two more at a time until the
// distribution-free 95% confidence interval of the median of the pairs' wall
// ratios (the k-th smallest to the k-th largest ratio, k from the binomial
// distribution with p = 1/2, whatever the shape of the ratios) is at most
// kSteadyWidth wide, or until its most pairs (kMaxPairs unless a program says
// otherwise) have run. steadyRatio and steadyPairs take the most pairs as
// given. Before each pair the program moves to the CPU that is quickest then,
// and the test servers to the next quickest (moveToQuickestCpus).
//
// Output convention. Every bench/*.cpp is one program, bench_<file name>.
// scripts/bench builds them all and runs each without arguments, with the
// test servers' KELDRUN_PG_* and KELDRUN_MY_* in its environment. Besides any
// detail of its own, a program prints one line per figure it checks:
//   RESULT <benchmark> <measure> <ratio> <limit> [<cpu ratio>]
// benchmark and measure are one word each; ratio and limit are decimal
// numbers, and the figure passes when ratio <= limit. A time ratio carries
// the client's own CPU time ratio (user + system time of the process that
// does the work) as a fifth field: it has no limit and only informs. A ratio is usually the
// program's own cost over a reference measured in the same run (a plain
// client-library loop, the smaller of two sizes); a check that is not a ratio
// (visits that failed, say) is written as a count with the limit 0. The
// program exits 0 when every figure passes, 1 when one is over its limit and
// 2 when it could not measure. scripts/bench prints every RESULT line in one
// table and counts a program that exits otherwise than its RESULT lines say
// as failed. bench::Results prints the lines and gives the exit status.
#pragma once

#include <libpq-fe.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class Results {
public:
  // Prints the RESULT line; returns whether ratio is within limit.
  bool Add(const std::string& benchmark, const std::string& measure, double ratio, double limit) {
    const bool pass = ratio <= limit;
    std::printf("RESULT %s %s %.3f %g\n", benchmark.c_str(), measure.c_str(), ratio, limit);
    std::fflush(stdout);
    failed_ = failed_ || !pass;
    return pass;
  }
  // A time ratio with the client CPU ratio beside it.
  bool Add(const std::string& benchmark, const std::string& measure, double ratio, double limit, double cpuRatio) {
    const bool pass = ratio <= limit;
    std::printf("RESULT %s %s %.3f %g %.3f\n", benchmark.c_str(), measure.c_str(), ratio, limit, cpuRatio);
    std::fflush(stdout);
    failed_ = failed_ || !pass;
    return pass;
  }
  int ExitCode() const { return failed_ ? 1 : 0; }

private:
  bool failed_ = false;
};

struct PgServer {
  std::string host, port, user, password, database;
};

// "" for every setting that is not in the environment.
inline PgServer pgServerFromEnv() {
  auto get = [](const char* n) {
    const char* v = std::getenv(n);
    return std::string(v ? v : "");
  };
  return {get("KELDRUN_PG_HOST"), get("KELDRUN_PG_PORT"), get("KELDRUN_PG_USER"), get("KELDRUN_PG_PASSWORD"),
          get("KELDRUN_PG_DATABASE")};
}

// The caller checks PQstatus and calls PQfinish.
inline PGconn* pgConnect(const PgServer& s) {
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {s.host.c_str(), s.port.c_str(), s.database.c_str(), s.user.c_str(), s.password.c_str(),
                          nullptr};
  return PQconnectdbParams(keys, values, 0);
}

// Runs sql with plain libpq and returns the total length of all values.
inline unsigned long long plainFetch(const PgServer& s, const std::string& sql) {
  PGconn* c = pgConnect(s);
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

// The stored password file's text for a password (key digits, then their count).
inline std::string Scrambled(const std::string& pwd) {
  const std::string key = "4821739056";
  char group[8];
  std::snprintf(group, sizeof group, "%04zu", pwd.size());
  std::string out = group;
  for (size_t j = 0; j < pwd.size(); ++j) {
    const int k = j < key.size() ? key[j] : '0';
    std::snprintf(group, sizeof group, "%04d", k + static_cast<unsigned char>(pwd[j]));
    out += group;
  }
  return out + key + "0010";
}

// A kB value of /proc/self/status ("VmRSS:", "VmHWM:"); 0 when missing.
inline long statusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  const size_t n = std::strlen(key);
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return 0;
}

inline double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of this process so far.
inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpuSeconds(u);
}

struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the run
  long peakKb = 0;  // rise of the resident set's high-water mark during the run
  unsigned long long checksum = 0;
  bool ok = false;
};

// Runs prepare() and then run(state) (returning a checksum) in a child
// process, where state is what prepare() returned, and reports the time and
// memory of run alone; ok is false when either threw (reported on stderr as
// "<what> failed").
template <class Prepare, class Run>
Sample inChildPrepared(const Prepare& prepare, const Run& run, const char* what) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Sample out;
    try {
      auto state = prepare();
      std::ofstream("/proc/self/clear_refs") << "5";  // high-water mark := current resident set
      const long before = statusKb("VmRSS:");
      const double cpu0 = cpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      out.checksum = run(state);
      out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      out.cpuSeconds = cpuSeconds() - cpu0;
      out.peakKb = statusKb("VmHWM:") - before;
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

// Runs run() (returning a checksum) in a child process and reports its time and
// memory; ok is false when it threw (reported on stderr as "<what> failed").
template <class Run>
Sample inChild(const Run& run, const char* what) {
  return inChildPrepared([] { return 0; }, [&](int) { return run(); }, what);
}

// Times run() in this process (ok is always true).
template <class Run>
Sample timed(const Run& run) {
  Sample out;
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  run();
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.cpuSeconds = cpuSeconds() - cpu0;
  out.ok = true;
  return out;
}

// Pairs a time ratio is taken over unless a program says otherwise.
constexpr int kPairs = 11;
// The most pairs steadyRatio runs unless a program says otherwise, and the
// widest confidence interval of the median at which it stops adding pairs.
constexpr int kMaxPairs = 61;
constexpr double kSteadyWidth = 0.06;

struct PairedRatio {
  double wall = 0;  // median over the pairs of contender time / reference time
  double cpu = 0;   // the same of the CPU times
  std::vector<Sample> reference, contender;  // in the order run
  std::vector<double> wallRatios, cpuRatios;  // of the pairs, in the order run
  bool ok = false;  // false when a run failed (the pairs stop there)
  int pairs() const { return static_cast<int>(wallRatios.size()); }
  double referenceSeconds() const { return medianOf(reference, &Sample::seconds); }
  double contenderSeconds() const { return medianOf(contender, &Sample::seconds); }
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }
  static double medianOf(const std::vector<Sample>& v, double Sample::*field) {
    std::vector<double> x;
    for (const Sample& s : v) x.push_back(s.*field);
    return median(x);
  }
  // The distribution-free 95% confidence interval of the median of v: its
  // k-th smallest and k-th largest value for the largest k with
  // P(Binomial(n, 1/2) < k) <= 2.5%; {0, 0} when there is no such k.
  static std::pair<double, double> medianInterval(std::vector<double> v) {
    const size_t n = v.size();
    double term = std::pow(0.5, static_cast<double>(n)), below = 0;  // P(B = j), P(B < j)
    size_t k = 0;
    for (size_t j = 0; j < n / 2 && below + term <= 0.025; ++j) {
      below += term;
      term = term * static_cast<double>(n - j) / static_cast<double>(j + 1);
      k = j + 1;
    }
    if (k == 0) return {0, 0};
    std::sort(v.begin(), v.end());
    return {v[k - 1], v[n - k]};
  }
  void add(const Sample& r, const Sample& c) {
    reference.push_back(r);
    contender.push_back(c);
    wallRatios.push_back(c.seconds / std::max(r.seconds, 1e-9));
    cpuRatios.push_back(c.cpuSeconds / std::max(r.cpuSeconds, 1e-9));
  }
  void finish() {
    wall = median(wallRatios);
    cpu = median(cpuRatios);
    ok = true;
  }
};

// The CPUs this process may run on when first asked.
inline const std::vector<int>& allowedCpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> v;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) v.push_back(c);
    return v;
  }();
  return cpus;
}

inline bool pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Every thread of process pid to cpu; false when one could not be moved.
inline bool pinProcess(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  bool all = true;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::atol(t.path().filename().c_str()));
    if (tid > 0 && sched_setaffinity(tid, sizeof set, &set) != 0) all = false;
  }
  return all && !ec;
}

// The server processes of KELDRUN_BENCH_SERVER_PIDS (scripts/bench names the
// postmaster and MariaDB's server) and the children of each, now.
inline std::vector<pid_t> serverProcesses() {
  std::vector<pid_t> out;
  const char* env = std::getenv("KELDRUN_BENCH_SERVER_PIDS");
  std::istringstream roots(env ? env : "");
  for (long root; roots >> root;) {
    out.push_back(static_cast<pid_t>(root));
    std::ifstream children("/proc/" + std::to_string(root) + "/task/" + std::to_string(root) + "/children");
    for (long child; children >> child;) out.push_back(static_cast<pid_t>(child));
  }
  return out;
}

// Moves this process to the allowed CPU that runs a short fixed loop fastest
// now, and the server processes (serverProcesses) to the next fastest. The
// CPUs of a virtual machine run at speeds that differ by half and change from
// one minute to the next (what else the host runs beside them); on a slow one
// the client's own work weighs more against the kernel's and the server's, or
// the server's against the client's, so a ratio would depend on where it ran.
// And where the scheduler puts a server's backend beside its client (the same
// CPU, one that shares its core or cache) moves a fetch's time by up to half
// from one connection to the next. Each pair moves first; both of its runs
// (and their child processes and new server backends) stay where it put them.
inline void moveToQuickestCpus() {
  const std::vector<int>& cpus = allowedCpus();
  if (cpus.size() < 2) return;
  auto spin = [] {
    volatile unsigned long x = 1;
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned long i = 0; i < 1000000; ++i) x = x * 3 + i;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<std::pair<double, int>> speed;
  for (int cpu : cpus)
    if (pinTo(cpu)) speed.emplace_back(std::min(spin(), spin()), cpu);
  if (speed.empty()) return;
  std::sort(speed.begin(), speed.end());
  if (speed.size() >= 2)
    for (pid_t pid : serverProcesses()) pinProcess(pid, speed[1].second);
  pinTo(speed[0].second);
}

// Adds count pairs of reference() and contender() to out, each returning a
// Sample, the order alternating from the pair before; false when a run failed.
template <class Reference, class Contender>
bool addPairs(PairedRatio& out, int count, const Reference& reference, const Contender& contender) {
  for (int i = 0; i < count; ++i) {
    moveToQuickestCpus();
    Sample r, c;
    if (out.pairs() % 2 == 0) {
      r = reference();
      c = r.ok ? contender() : Sample{};
    } else {
      c = contender();
      r = c.ok ? reference() : Sample{};
    }
    if (!r.ok || !c.ok) return false;
    out.add(r, c);
  }
  return true;
}

// The stopping rule of steadyRatio over pairs that add(out, count) makes, for
// a program whose pair is more than one run of each side; add returns false
// when a run failed.
template <class Add>
PairedRatio steadyPairs(int minPairs, int maxPairs, const Add& add) {
  PairedRatio out;
  if (!add(out, minPairs)) return out;
  for (;;) {
    const auto [low, high] = PairedRatio::medianInterval(out.wallRatios);
    if ((high - low <= kSteadyWidth && high > 0) || out.pairs() + 2 > maxPairs) break;
    if (!add(out, 2)) return out;
  }
  out.finish();
  return out;
}

// minPairs pairs of reference() and contender(), each returning a Sample (the
// reference first in the first pair, the contender first in the next, and so
// on), then two more at a time until the confidence interval of the wall
// median is at most kSteadyWidth wide or maxPairs have run (see the top of
// this file).
template <class Reference, class Contender>
PairedRatio steadyRatio(int minPairs, int maxPairs, const Reference& reference, const Contender& contender) {
  return steadyPairs(minPairs, maxPairs,
                     [&](PairedRatio& out, int count) { return addPairs(out, count, reference, contender); });
}

// steadyRatio from pairs pairs up to kMaxPairs (or pairs, when more): the
// rule every time ratio follows unless a program says otherwise.
template <class Reference, class Contender>
PairedRatio pairedRatio(int pairs, const Reference& reference, const Contender& contender) {
  return steadyRatio(pairs, std::max(pairs, kMaxPairs), reference, contender);
}

// The "most pairs" argument argv[at] of a program (kMaxPairs when not given),
// never fewer than pairs.
inline int mostPairsArg(int argc, char** argv, int at, int pairs) {
  return std::max(pairs, argc > at ? std::atoi(argv[at]) : kMaxPairs);
}

// Runs each of runs (callables returning a Sample) once, untimed, so that no
// pair holds a cold first run; false when one failed.
template <class... Runs>
bool warmUp(const Runs&... runs) {
  return (runs().ok && ...);
}

}  // namespace bench
