/*
 * Reads the test servers' settings from environment variables, makes unique temporary folders,
 * reads and writes whole files, and measures thread CPU time. It also runs a call under a watchdog
 * in one of two ways. StuckOnFifo runs it alongside a rescuer thread that, after five seconds,
 * keeps opening both ends of a FIFO until the call returns. RaisedInChild runs it in a forked
 * child whose message comes back through a pipe and whose exit status tells a hang apart from an
 * error.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <random>
#include <sstream>
#include <time.h>
#include <unistd.h>

#include "Exceptions.h"

namespace testsupport {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "", so callers cannot tell them apart.
  return v ? v : "";
}

std::optional<ServerSettings> server(const std::string& prefix) {
  ServerSettings s;
  s.host = env((prefix + "_HOST").c_str());
  // The host alone decides: for prefix "KELDRUN_PG" an empty KELDRUN_PG_HOST means no server,
  // whatever the other variables hold.
  if (s.host.empty()) return std::nullopt;
  // atoi gives 0 for a missing or non-numeric port.
  s.port = std::atoi(env((prefix + "_PORT").c_str()).c_str());
  s.user = env((prefix + "_USER").c_str());
  s.password = env((prefix + "_PASSWORD").c_str());
  s.database = env((prefix + "_DATABASE").c_str());
  return s;
}

std::optional<std::string> dsn(const char* name) {
  std::string v = env(name);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ServerSettings> pgServer() { return server("KELDRUN_PG"); }
std::optional<ServerSettings> myServer() { return server("KELDRUN_MY"); }
std::optional<std::string> odbcPgDsn() { return dsn("KELDRUN_ODBC_PG_DSN"); }
std::optional<std::string> odbcMyDsn() { return dsn("KELDRUN_ODBC_MY_DSN"); }

bool inCI() { return env("CI") == "true"; }

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("keldrun-t-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // create_directory returns false when the name already exists, so the loop tries again with a
    // new random number.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

bool StuckOnFifo(const std::string& fifo, const std::function<void()>& call) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> rescued{false};
  std::thread rescuer([&] {
    std::unique_lock<std::mutex> lock(m);
    // If call ends within five seconds the rescuer returns without opening anything, and rescued
    // stays false.
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
    rescued = true;
    while (!done) {
      // The lock is released while opening so that finish can set done meanwhile.
      lock.unlock();
      // A reader waits in its open for a writer, a writer for a reader.
      for (int access : {O_WRONLY, O_RDONLY}) {
        // O_NONBLOCK keeps the rescuer's own opens from waiting for a partner.
        const int fd = ::open(fifo.c_str(), access | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      lock.lock();
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
    }
  });
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> g(m);
      done = true;
    }
    cv.notify_all();
    rescuer.join();
  };
  try {
    call();
  } catch (...) {
    // The rescuer must be joined before the exception leaves, since destroying a joinable
    // std::thread calls std::terminate.
    finish();
    throw;
  }
  finish();
  return rescued;
}

std::string RaisedOnFifo(const std::string& fifo, const std::function<void()>& call) {
  std::string message = "no error";
  const bool stuck = StuckOnFifo(fifo, [&] {
    try {
      call();
    } catch (const Exception& e) {
      message = e.Message;
    }
  });
  // A rescue wins over any message the call produced.
  return stuck ? "stuck in the open of the FIFO" : message;
}

std::string RaisedInChild(const std::function<void()>& call, unsigned seconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(seconds);
    std::string message = "no error";
    try {
      call();
    } catch (const Exception& e) {
      message = e.Message;
    } catch (const std::exception& e) {
      message = e.what();
    }
    const ssize_t w = ::write(fds[1], message.data(), message.size());
    ::_exit(w == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string message;
  char buf[512];
  // Reading stops at end of file, which comes only once every write end is closed: the parent's
  // just above, and the child's when it exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    message.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // Retries waitpid when a signal interrupts it; skipped when fork failed.
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid < 0) return "no child";
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? "stuck" : "killed by a signal";
  return message;
}

}  // namespace testsupport
