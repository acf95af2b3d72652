#pragma once
// Shared helpers of the test programs: the test servers' settings from the
// environment that scripts/test exports, and temporary folders.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DateTimeTypes.h"

namespace testsupport {

struct ServerSettings {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
};

// The test PostgreSQL / MariaDB server, when the environment names one.
std::optional<ServerSettings> pgServer();
std::optional<ServerSettings> myServer();
// The ODBC data source names of the two servers (ODBCINI points at their file).
std::optional<std::string> odbcPgDsn();
std::optional<std::string> odbcMyDsn();

// True when running under CI (CI=true): a missing server is a failure there.
bool inCI();

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The folder with a trailing "/", as the settings object keeps paths.
  std::string str() const { return path_.string() + "/"; }

private:
  std::filesystem::path path_;
};

// Fixed day/month/year settings ("/" and ":" separators, "." decimals), so that
// no test depends on the machine's locale.
inline TFormatSettings DmySettings() {
  TFormatSettings fs;
  fs.DateSeparator = '/';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongDateFormat = "dd mmmm yyyy";
  fs.ShortTimeFormat = "hh:nn";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

// CPU time of the calling thread, in seconds: work measured by it does not
// count the time other processes of a busy machine take.
double threadCpuSeconds();

// How the cost of some work grows: its CPU time at size 32n over its time at
// size n, the best of three runs of each, taken in turn. `make(size)` builds
// the input and returns the work to time; each timed run follows an untimed
// one of its size, so that neither pays for memory the other left mapped.
// Linear work gives about 32, and up to some 200 where the larger input no
// longer fits the caches; quadratic work gives 1,000 and more. A test that
// guards against quadratic cost bounds it by 400.
template <class Make>
double growthRatio(int n, Make make) {
  double best[2] = {1e300, 1e300};
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 2; ++k) {
      const int size = k == 0 ? n : 32 * n;
      make(size)();
      auto work = make(size);
      const double t0 = threadCpuSeconds();
      work();
      best[k] = std::min(best[k], threadCpuSeconds() - t0);
    }
  return best[1] / std::max(best[0], 1e-6);
}

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);

// Runs call. Should it still run after five seconds (it waits in the open of
// the FIFO fifo, which nothing that reads files may do), both ends of fifo are
// opened now and then so that the open returns and call ends: True then.
bool StuckOnFifo(const std::string& fifo, const std::function<void()>& call);
// The message of the Exception that call raises, "no error" when it raises
// none, "stuck in the open of the FIFO" when StuckOnFifo has to free it.
std::string RaisedOnFifo(const std::string& fifo, const std::function<void()>& call);
// The message of the Exception that call raises in a child process, "no error"
// when it raises none. An alarm ends a child that still runs after seconds (one
// that waits in an open that must return at once): "stuck" then.
std::string RaisedInChild(const std::function<void()>& call, unsigned seconds = 10);

}  // namespace testsupport

// Use at the top of a test that needs a server: fails under CI, skips elsewhere.
#define KELDRUN_REQUIRE(opt, what)                                                   \
  do {                                                                               \
    if (!(opt)) {                                                                    \
      if (::testsupport::inCI()) FAIL() << (what) << " is not reachable (CI=true)"; \
      GTEST_SKIP() << (what) << " is not configured; run through scripts/test";      \
    }                                                                                \
  } while (0)
