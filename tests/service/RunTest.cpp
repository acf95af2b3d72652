// The service object under the host: pausing, and the executable itself
// (its first pass, the stop signal, install and uninstall through systemd).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ServiceTestUtil.h"
#include "SysUtils.h"
#include "TcpProxy.h"
#include "TextFile.h"
#include "uKDR.h"
#include "uServiceDebug.h"

using svctest::ExpectTrace;
using svctest::Lines;
using svctest::Projects;
namespace fs = std::filesystem;

namespace {

// Uses KELDRUN_EXE when it is set and not empty; otherwise the program built at
// "../service/keldrun" relative to the folder that ExePath() returns.
std::string Keldrun() {
  std::string exe = GetEnvironmentVariable("KELDRUN_EXE");
  return exe.empty() ? ExePath() + "../service/keldrun" : exe;
}

// Starts the program in folder cwd with extra environment; standard error
// goes to errFile, standard output to outFile when one is given. fdLimit > 0:
// the program starts with only descriptors 0 to 2 open and may hold no more
// than fdLimit (ulimit -n).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& errFile, const std::string& outFile = "", int fdLimit = 0) {
  // The child gets the whole environment of the test process, and the extra entries are appended
  // after it.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), env.begin(), env.end());
  // argv and envp hold pointers into args and envText, so both must stay alive and unchanged until
  // execve. The const_cast is needed because execve takes arrays of char*.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The child ends with _exit on every path, never exit or a return. So it runs none of the
  // handlers or destructors of its copy of the test process.
  pid_t pid = fork();
  if (pid == 0) {
    // Standard error is redirected first, so even the program's own failure messages land in
    // errFile. When the open fails, the inherited descriptor stays in place.
    int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    if (!outFile.empty()) {
      fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, STDOUT_FILENO);
    }
    // The child exits 126 when it cannot enter cwd, 125 when the limit cannot be set and 127 when
    // execve fails. Wait returns these like any other exit status, so a test that expects 0 or 1
    // fails on them.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (fdLimit > 0) {
      // Closes every descriptor from 3 to 4095 that the test process holds, such as listeners and
      // relay sockets. The limit then counts only 0 to 2 plus what the program opens itself: with
      // fdLimit 4, one descriptor is left free.
      for (int d = 3; d < 4096; ++d) ::close(d);
      // The soft and the hard limit are set alike, so the program cannot raise its own limit back.
      const rlimit lim{static_cast<rlim_t>(fdLimit), static_cast<rlim_t>(fdLimit)};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(125);
    }
    // execve takes argv[0] as a path and does not search PATH, so callers pass the program's full
    // path. It returns only on failure.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // In the parent this is the child's pid, or -1 when fork failed.
  return pid;
}

// The exit status, or -1 when the process was still running after timeoutMs (it is killed then).
int Wait(pid_t pid, int timeoutMs) {
  // Polls every 20 ms without blocking, so the bound is checked in steps of 20. With 10000, the
  // status is checked 501 times (waited 0, 20, …, 10000) before the kill.
  for (int waited = 0;; waited += 20) {
    int status = 0;
    // A process ended by a signal rather than by exit gives -2, which no test expects, so a crash
    // fails the comparison.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    if (waited >= timeoutMs) {
      // SIGKILL followed by a blocking waitpid reaps the child, so no zombie outlives the test.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Writes a stand-in systemctl that records its arguments in systemctl.log
// beside it; is-active answers the state the last start or stop left. A start
// fails while a file "start-fails" lies beside it and leaves the state that a
// file "start-state" holds ("active" without one); a stop likewise with
// "stop-fails" and "stop-state" ("inactive"); show answers "loaded" for
// the units that lines of a file "known" name, "not-found" for the others.
void WriteStandInSystemctl(const std::string& path) {
  // Each call appends its whole argument line to systemctl.log, so tests compare that log with
  // their expected calls joined by LF. The loop "for u" leaves u set to the last argument, the
  // unit, which show matches against whole lines of "known" with grep -x. When start-state or
  // stop-state is missing, cat fails and the echo writes the default into "state".
  AtomicWriteFile(path,
                  "#!/bin/sh\n"
                  "d=$(dirname \"$0\")\n"
                  "echo \"$*\" >> \"$d/systemctl.log\"\n"
                  "for u; do :; done\n"
                  "case \"$1\" in\n"
                  "  start) [ -f \"$d/start-fails\" ] && exit 1\n"
                  "         cat \"$d/start-state\" 2>/dev/null > \"$d/state\" || echo active > \"$d/state\" ;;\n"
                  "  stop) [ -f \"$d/stop-fails\" ] && exit 1\n"
                  "        cat \"$d/stop-state\" 2>/dev/null > \"$d/state\" || echo inactive > \"$d/state\" ;;\n"
                  "  is-active) cat \"$d/state\" 2>/dev/null || echo inactive ;;\n"
                  "  show) grep -qx \"$u\" \"$d/known\" 2>/dev/null && echo loaded || echo not-found ;;\n"
                  "esac\n"
                  "exit 0\n",
                  0755);
}

// The stand-in's call that asks systemd for a unit of that name.
std::string Show(const std::string& unit) { return "show --property=LoadState --value " + unit; }

// True when process pid holds a flock (it shows in /proc/locks).
bool HoldsFlock(pid_t pid) {
  // The blanks around the pid keep pid 12 from matching a lock line of pid 123 or 412.
  std::ifstream locks("/proc/locks");
  const std::string who = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(who) != std::string::npos) return true;
  // Also false when /proc/locks cannot be read, since the stream then yields no lines.
  return false;
}

// A loopback listener that accepts connections and never answers them.
class SilentHost {
public:
  SilentHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Any failing step throws. If socket itself failed, fd_ is -1 and the || chain stops there.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(a.sin_port);
    // The poll wakes at least every 50 ms to look at stop_, so the join in the destructor waits
    // about that long at most.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Accepted sockets are held open and never read or written, so a client's login waits for
        // an answer until its own time-out ends it.
        held_.push_back(c);
        ++accepted_;
      }
    });
  }
  // The thread is stopped and joined before any socket is closed. held_ is written only by that
  // thread, so after the join the destructor is its only user.
  ~SilentHost() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

private:
  // fd_ is the listening socket; port_ is the port the system chose for it.
  int fd_ = -1, port_ = 0;
  // stop_ is set only by the destructor, and it ends the accept loop.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  // Written by the accept thread and read only after the join; accepted_ is the atomic count that
  // tests read while the thread runs.
  std::vector<int> held_;
  std::thread thread_;
};

// Fractional seconds on the monotonic clock, such as 0.25 for 250 ms, so changes of the wall clock
// do not move the bounds.
double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Each test gets a fresh temporary folder with its own copy of the program. Runs started from "/"
// still write their trace, lock and messages into the folder the copy lives in, so each test's
// files stay apart.
class Run : public ::testing::Test {
protected:
  void SetUp() override {
    exe_ = dir_.str() + "keldrun";
    // Stops the test with the path that was looked at when the program is not built.
    ASSERT_TRUE(fs::exists(Keldrun())) << Keldrun() << " is not built (ninja keldrun)";
    fs::copy_file(Keldrun(), exe_);
  }
  std::string dir() const { return dir_.str(); }
  // Writes a stand-in systemctl into the test's folder; the environment that
  // names it and the unit folder "units" beside it, and bounds the service
  // waits to waitSecs.
  std::vector<std::string> standIn(int waitSecs = 5) {
    // The entries point the program at the script as its systemctl and at "units" as its unit
    // folder. KELDRUN_SERVICE_WAIT bounds its waits for a unit's state: 1 makes the messages below
    // read "after 1 s".
    WriteStandInSystemctl(dir() + "systemctl");
    return {"KELDRUN_UNIT_DIR=" + dir() + "units", "KELDRUN_SYSTEMCTL=" + dir() + "systemctl",
            "KELDRUN_SERVICE_WAIT=" + std::to_string(waitSecs)};
  }
  // How the stand-in's "start" or "stop" goes from now on: "" fails the
  // request, other text is the state it leaves, nullptr the usual one.
  void standInLeaves(const std::string& verb, const char* state) {
    // Both marker files are removed first, so each call sets the behaviour afresh instead of
    // adding to the last one.
    DeleteFile(dir() + verb + "-fails");
    DeleteFile(dir() + verb + "-state");
    if (!state) return;
    // A non-empty state is written with a line end; the script copies it into "state" for
    // is-active to print.
    if (*state) {
      AtomicWriteFile(dir() + verb + "-state", std::string(state) + "\n");
    } else {
      // An empty state creates the "fails" file. The script then exits 1 before it touches
      // "state", so is-active keeps answering the state from before.
      AtomicWriteFile(dir() + verb + "-fails", "");
    }
  }
  testsupport::TempDir dir_;
  std::string exe_;
};

// These are the trace lines a run writes on start-up, up to its start path. dir ends in a
// separator, as the trace prints it.
std::vector<std::string> StartupLines(const std::string& dir) {
  return {"Calling ServiceLoadInfo", "Date and Time : <d>", "Service Name : Keldrun", "Init Executing",
          "Calling ServiceCreate",   "Start Path : " + dir};
}

// Runs ServiceCreate in this process under a given command line. A name is taken only together
// with the display name after it, and the name "My Svc" makes the creation fail.
TEST(Lifecycle, NamesFromTheCommandLineAndAFailedCreation) {
  struct Case {
    std::vector<const char*> argv;
    bool created;  // the name was taken
    std::string name, display;
  } cases[] = {
      {{"keldrun", "/INSTALL", "Kdr2", "Keldrun Two"}, true, "Kdr2", "Keldrun Two"},
      {{"keldrun", "/INSTALL", "Kdr2"}, true, "Keldrun", "Keldrun"},  // both are needed
      {{"keldrun", "-uninstall", "My Svc", "Mine"}, false, "Keldrun", "Keldrun"},
  };
  // Restored after each ServiceCreate, so later cases and tests start from the same current
  // folder.
  const std::string old = GetCurrentDir();
  for (const auto& c : cases) {
    // Names the case by its third argument, or by nothing when there is none.
    SCOPED_TRACE(c.argv.size() > 2 ? c.argv[2] : "");
    testsupport::TempDir dir;
    SetCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    TKeldrun svc(dir.str());
    svc.ServiceCreate(&svc);
    SetCurrentDir(old);
    EXPECT_EQ(svc.Name(), c.name);
    EXPECT_EQ(svc.DisplayName, c.display);
    EXPECT_EQ(svc.IsFirstTime, c.created);
    ASSERT_NE(svc.tracemsg, nullptr);
    std::vector<std::string> lines;
    // Copies the trace lines that the service holds in memory in tracemsg.
    for (int i = 0; i < svc.tracemsg->Count(); ++i) lines.push_back(svc.tracemsg->Strings(i));
    if (c.created) {
      ExpectTrace(lines, {"Calling ServiceLoadInfo", "Date and Time : <d>", "Service Name : " + c.name,
                          "Init Executing", "Calling ServiceCreate", "Start Path : " + dir.str()});
      // After a successful creation the install hook runs without throwing; after the failed one,
      // the uninstall hook throws Exception.
      EXPECT_NO_THROW(svc.ServiceBeforeInstall(&svc));
    } else {
      // The later steps are skipped: no start path, not first time.
      ExpectTrace(lines, {"Calling ServiceLoadInfo", "Service end with error on <t> with error : <*>", "Start Path : "});
      EXPECT_EQ(svc.StartPath, "");
      EXPECT_THROW(svc.ServiceBeforeUninstall(&svc), Exception);
    }
  }
  // A one-word command line and an empty ServiceInstanceName keep the names set here out of later
  // tests in this process.
  const char* none[] = {"keldrun"};
  SetCommandLine(1, none);
  ServiceInstanceName.clear();
}

// ServiceExecute runs on a worker thread while this thread runs the loop that fires the timer. The
// pause is requested before the first tick; the tick records the status, runs the pass and then
// asks to stop.
TEST(Pause, PassesGoOnWhileTheServiceIsPaused) {
  testsupport::TempDir dir;
  const std::string old = GetCurrentDir();
  TMainLoop loop;
  TKeldrun svc(dir.str(), &loop);
  svc.ServiceCreate(&svc);
  // 100 ms instead of the 30000 ms of the first interval, so the first tick comes quickly.
  svc.Timer1.SetInterval(100);
  std::thread worker([&] {
    svc.ServiceExecute(&svc);
    // Quitting the loop once ServiceExecute returns lets loop.run below return on this thread.
    loop.quit();
  });
  svc.Controller(SERVICE_CONTROL_PAUSE);
  // Waits at most 500 × 5 ms = 2.5 s for the pause to be taken.
  for (int i = 0; i < 500 && svc.Status() != csPaused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(svc.Status(), csPaused);
  TCurrentStatus atTick = csStopped;
  // The handler is set after the pause is in place, so the status it records is the one the
  // service has while a pass runs.
  svc.Timer1.OnTimer = [&](TTimer* t) {
    atTick = svc.Status();
    svc.Timer1Timer(t);
    // The stop request from inside the tick makes ServiceExecute return, and the worker then quits
    // the loop.
    svc.Controller(SERVICE_CONTROL_STOP);
  };
  loop.run();
  worker.join();
  SetCurrentDir(old);
  EXPECT_EQ(atTick, csPaused);
  EXPECT_TRUE(svc.Terminated());
  EXPECT_FALSE(svc.Timer1.Enabled());
  const auto lines = Lines(dir.str() + "ServiceCall.txt");
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(lines[6], "Calling ServiceExecute");
  EXPECT_EQ(lines[7], "Calling Timer1Timer");
  EXPECT_EQ(svc.GetServiceController(), &ServiceController);
}

// Runs the real program with no arguments from "/". Its first pass comes about 30 s later, and a
// clean stop on SIGTERM follows.
TEST_F(Run, FirstPassAfterThirtySecondsThenStopsOnSigterm) {
  KELDRUN_REQUIRE(Projects::get().pg, "the PostgreSQL server");
  KELDRUN_REQUIRE(Projects::get().my, "the MariaDB server");
  svctest::WriteProjectFolder(dir());
  AtomicWriteFile(dir() + "zlprops.xml", svctest::ZlProps("MyOk,PgOk"));
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = Spawn({exe_}, {}, "/", dir() + "stderr.txt");
  ASSERT_GT(pid, 0);
  const std::string trace = dir() + "ServiceCall.txt";
  // Polls every 50 ms for the trace file, which appears only once the first pass saves it.
  while (!fs::exists(trace) && std::chrono::steady_clock::now() - started < std::chrono::seconds(90))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(fs::exists(trace)) << "no pass within 90 s";
  // Allows a small margin below the 30 s first interval and a wide one above it.
  EXPECT_GE(secs, 29.9);
  EXPECT_LT(secs, 60.0);
  // These are the lines that each creation of a database manager writes.
  auto m = std::vector<std::string>{"Creating dbmanager...", "Start Path : " + dir(), "Creating dbmanager Completed..."};
  auto visit = [&](const std::string& n) {
    std::vector<std::string> v = m;
    for (const char* l : {"Project Name - ", "Connecting to project - "}) v.push_back(l + n);
    v.push_back("Connecting to project - " + n + " - successfully completed...");
    // A successful visit closes the project twice, as Connected in the pass tests expects.
    for (int i = 0; i < 2; ++i) v.insert(v.end(), {"Closing Project", "Closing Project completed"});
    return v;
  };
  std::vector<std::string> expected = StartupLines(dir());
  expected.insert(expected.end(), {"Calling ServiceExecute", "Calling Timer1Timer", "Service called on <t>",
                                   "ProcessProjects Executing Date and Time : <d>"});
  // The first manager of the pass reads the project list and is closed before the visits.
  expected.insert(expected.end(), m.begin(), m.end());
  expected.insert(expected.end(), {"Closing Project", "Closing Project completed"});
  for (const char* n : {"MyOk", "PgOk"}) {
    auto v = visit(n);
    expected.insert(expected.end(), v.begin(), v.end());
  }
  // A last manager with an empty project name ends the pass.
  expected.insert(expected.end(), m.begin(), m.end());
  expected.insert(expected.end(), {"Project Name - ", "Closing Project", "Closing Project completed",
                                   "ProcessProjects Execution Completed", "Service end on <t>"});
  ExpectTrace(Lines(trace), expected);
  // SIGTERM is the stop request, and a clean stop exits 0 within 10 s.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(Wait(pid, 10000), 0) << testsupport::readFile(dir() + "stderr.txt");
}

// The cases run in order against one folder and share the script's state. The uninstall removes
// the first install's unit, and the calls and messages add up from case to case.
TEST_F(Run, InstallAndUninstallThroughSystemctl) {
  const std::string units = dir() + "units";
  const std::vector<std::string> env = standIn();
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::vector<std::string> calls;  // systemctl calls of this run
    std::string unit;                // a unit file that must exist afterwards ("" none)
    std::string gone;                // one that must not
    std::string message;             // appended to servicemsg.txt
    std::string says;                // in standard error
  } cases[] = {
      {{"/INSTALL"}, 0,
       {Show("Keldrun.service"), "daemon-reload", "enable Keldrun.service", "start Keldrun.service",
        "is-active Keldrun.service"},
       "Keldrun.service", "", "Stating the Service.", "Service installed successfully"},
      {{"-uninstall", "/silent"}, 0,
       {"stop Keldrun.service", "is-active Keldrun.service", "disable Keldrun.service", "daemon-reload"}, "",
       "Keldrun.service", "Stopping the Service.", ""},
      {{"/INSTALL", "Kdr2", "Keldrun Two"}, 0,
       {Show("Kdr2.service"), "daemon-reload", "enable Kdr2.service", "start Kdr2.service", "is-active Kdr2.service"},
       "Kdr2.service", "",
       "Stating the Service.", "Service installed successfully"},
      {{"/INSTALL", "My Svc", "Mine"}, 1, {}, "", "My Svc.service", "", "failed to install"},
  };
  // These collect over all cases, because systemctl.log and servicemsg.txt are never cleared in
  // this test.
  std::vector<std::string> calls, messages;
  for (const auto& c : cases) {
    // A case is named by its first one or two arguments, such as "-uninstall /silent".
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    pid_t pid = Spawn(argv, env, "/", dir() + "stderr.txt");
    // A run still going after 20 s is killed, and Wait gives -1.
    EXPECT_EQ(Wait(pid, 20000), c.rc);
    const std::string err = testsupport::readFile(dir() + "stderr.txt");
    if (c.says.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // Looks for the words anywhere in standard error.
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    // The stand-in writes LF line ends.
    std::string log = fs::exists(dir() + "systemctl.log") ? testsupport::readFile(dir() + "systemctl.log") : "";
    std::string want;
    for (const auto& l : calls) want += l + "\n";
    EXPECT_EQ(log, want);
    if (!c.unit.empty()) {
      const std::string text = testsupport::readFile(units + "/" + c.unit);
      // The unit must start this test's copy of the program by its path and carry the display
      // name, or Keldrun when none was given.
      EXPECT_NE(text.find("ExecStart=" + exe_ + "\n"), std::string::npos) << text;
      EXPECT_NE(text.find("Description=" + (c.args.size() > 2 ? c.args[2] : std::string("Keldrun")) + "\n"),
                std::string::npos)
          << text;
    }
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(units + "/" + c.gone));
    }
    // The refused install adds no message, so the expected list stays as the earlier cases left
    // it.
    if (!c.message.empty()) messages.push_back(c.message);
    std::vector<std::string> msgLines = Lines(dir() + "servicemsg.txt");
    EXPECT_EQ(msgLines, messages);
  }
  // The uninstall run wrote its own start-up lines; the install runs write none.
  std::vector<std::string> expected = StartupLines(dir());
  // Only the uninstall run wrote the trace: its start-up lines, then its uninstall hook, then a
  // second load of info.
  expected.insert(expected.end(), {"Calling ServiceBeforeUninstall", "Calling ServiceLoadInfo"});
  ExpectTrace(Lines(dir() + "ServiceCall.txt"), expected);
}

// standIn(1) makes the program wait 1 s for a unit's state, which the K3 warning quotes.
TEST_F(Run, AStartThatFailsAfterTheInstallIsWarnedOfAndTheInstallStands) {
  const std::vector<std::string> env = standIn(1);
  struct Case {
    const char* name;
    const char* startState;  // "" : the start request fails
    std::string warning;
  } cases[] = {
      {"K1", "", "\"" + dir() + "systemctl start K1.service\" failed with status 1"},
      {"K2", "failed", "it failed while starting (systemctl is-active K2.service answered \"failed\")"},
      {"K3", "activating", "it was not running after 1 s (systemctl is-active K3.service answered \"activating\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For K1 the start request exits 1. For K2 and K3 it succeeds but leaves "failed" or
    // "activating" for is-active.
    standInLeaves("start", c.startState);
    // Cleared for each case, so the check for disable below sees only this run's calls.
    DeleteFile(dir() + "systemctl.log");
    // Each case installs a new name, so none is refused as existing. Status 0 means the install
    // stands despite the warning.
    EXPECT_EQ(Wait(Spawn({exe_, "/INSTALL", c.name, c.name}, env, "/", dir() + "stderr.txt"), 20000), 0);
    const std::string err = testsupport::readFile(dir() + "stderr.txt");
    const std::string unit = std::string(c.name) + ".service";
    EXPECT_NE(err.find("Warning: the service " + std::string(c.name) + " is installed but did not start: " + c.warning +
                       "; see \"journalctl -u " + unit + "\""),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Service installed successfully"), std::string::npos) << err;
    // The unit stays, enabled: nothing is disabled or removed.
    EXPECT_TRUE(fs::exists(dir() + "units/" + unit));
    const std::string log = testsupport::readFile(dir() + "systemctl.log");
    EXPECT_EQ(log.find("disable"), std::string::npos) << log;
  }
}

// Four projects point at SilentHost, so each connect waits for its own time-out. SIGTERM is sent
// as soon as the first connection is accepted.
TEST_F(Run, StopRequestDuringAPassEndsItAfterTheVisitThatRuns) {
  // Four projects on a host that takes connections and never answers: each
  // visit lasts until the connect gives up.
  SilentHost host;
  std::vector<svctest::Conn> conns;
  std::string list;
  for (const char* n : {"H1", "H2", "H3", "H4"}) {
    conns.push_back({n, "postgresql", "kdr\\kdrdb", "127.0.0.1:" + IntToStr(host.port())});
    list += std::string(list.empty() ? "" : ",") + n;
  }
  AtomicWriteFile(dir() + "zlapps.xml", svctest::ZlApps(conns));
  // The scrambled password file of the user kdr, readable only by its owner (0600).
  AtomicWriteFile(dir() + "kdr.pwd", svctest::Scramble("kdr_pw"), 0600);
  AtomicWriteFile(dir() + "zlprops.xml", svctest::ZlProps(list));
  pid_t pid = Spawn({exe_}, {}, "/", dir() + "stderr.txt");
  ASSERT_GT(pid, 0);
  const auto started = std::chrono::steady_clock::now();
  while (host.accepted() == 0 && SecondsSince(started) < 45) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(host.accepted(), 0) << "no visit within 45 s";
  // The stop is timed from just before the signal.
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // The visit of H1 runs to its end (the connect gives up after 15 s); no other follows.
  EXPECT_EQ(Wait(pid, 60000), 0) << testsupport::readFile(dir() + "stderr.txt");
  // Under 45 s: H1's connect gives up after about 15 s and no later visit starts, while four
  // visits would take about 60 s.
  EXPECT_LT(SecondsSince(stopped), 45.0);
  const auto lines = Lines(dir() + "ServiceCall.txt");
  ASSERT_GE(lines.size(), 4u) << "no trace saved";
  std::vector<std::string> visited;
  for (const auto& l : lines)
    if (l.rfind("Project Name - ", 0) == 0) visited.push_back(l);
  // Only H1 was visited.
  EXPECT_EQ(visited, std::vector<std::string>{"Project Name - H1"});
  // The last three lines show that the pass ended normally after that visit and that its trace was
  // saved.
  ExpectTrace(std::vector<std::string>(lines.end() - 3, lines.end()),
              {"Closing Project completed", "ProcessProjects Execution Completed", "Service end on <t>"});
}

// The first run holds an flock on keldrun.lock in its folder. A second run of the same copy must
// exit 1 at once, and an install run must work without the lock.
TEST_F(Run, ASecondServiceRunInTheFolderEndsAtOnce) {
  pid_t first = Spawn({exe_}, {}, "/", dir() + "first.txt");
  ASSERT_GT(first, 0);
  const auto started = std::chrono::steady_clock::now();
  while (!HoldsFlock(first) && SecondsSince(started) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // HoldsFlock is polled for up to 5 s, since the lock is taken only after the program starts.
  EXPECT_TRUE(HoldsFlock(first)) << "the service run holds no lock";
  const auto second = std::chrono::steady_clock::now();
  // Under 10 s, well within the 15 s bound, shows that the second run did not wait for the lock.
  EXPECT_EQ(Wait(Spawn({exe_}, {}, "/", dir() + "second.txt"), 15000), 1);
  EXPECT_LT(SecondsSince(second), 10.0);
  EXPECT_NE(testsupport::readFile(dir() + "second.txt")
                .find("Another service run holds \"" + dir() + "keldrun.lock\": one service runs per folder"),
            std::string::npos)
      << testsupport::readFile(dir() + "second.txt");
  // An install run does not take the lock: it works while the service runs.
  EXPECT_EQ(Wait(Spawn({exe_, "/INSTALL", "/SILENT"}, standIn(), "/", dir() + "install.txt"), 20000), 0)
      << testsupport::readFile(dir() + "install.txt");
  // The first run still stops cleanly after the refused run and the install.
  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(Wait(first, 10000), 0) << testsupport::readFile(dir() + "first.txt");
}

// Each refused case is turned away before it writes anything. The "$" install succeeds, and the
// re-install after it meets the unit that install made.
TEST_F(Run, InstallRefusesUnitsThatExistAndProgramsOthersMayReplace) {
  const std::string units = dir() + "units";
  const std::vector<std::string> env = standIn();
  ForceDirectories(units);
  // A unit file of another program: every case checks that it stays byte for byte.
  const std::string foreign = "[Service]\nExecStart=/usr/bin/other\n";
  AtomicWriteFile(units + "/Other.service", foreign);
  // The script's "known" file makes show answer "loaded" for postgresql.service, as for a unit the
  // system already has.
  AtomicWriteFile(dir() + "known", "postgresql.service\n");
  // The executable again in a folder whose name holds "$".
  const std::string dollar = dir() + "a$b/keldrun";
  // A "$" in the folder name checks that the path reaches ExecStart unchanged. systemd-analyze
  // then checks that systemd reads it back.
  ForceDirectories(dir() + "a$b");
  ::chmod((dir() + "a$b").c_str(), 0755);
  fs::copy_file(exe_, dollar);
  struct Case {
    const char* what;
    std::string exe;
    std::vector<std::string> args;
    mode_t mode;                     // of the executable
    int rc;
    std::vector<std::string> calls;  // systemctl calls of this run
    std::string says;                // in standard error
  } cases[] = {
      {"another's unit", exe_, {"/INSTALL", "Other", "Other", "/SILENT"}, 0755, 1, {}, "the service exists already"},
      {"writable by others", exe_, {"/INSTALL"}, 0777, 1, {}, "may be written by group or others"},
      {"never installed", exe_, {"/UNINSTALL", "Kdr3", "Kdr3"}, 0755, 1, {},
       "Kdr3 failed to uninstall: the service is not installed: there is no \"" + units + "/Kdr3.service\""},
      {"a typo for a service of the system", exe_, {"/UNINSTALL", "dbus", "D"}, 0755, 1, {},
       "Service D failed to uninstall: the service is not installed: there is no \"" + units + "/dbus.service\""},
      {"another program's unit in the folder", exe_, {"/UNINSTALL", "Other", "Other"}, 0755, 1, {},
       "Other failed to uninstall: the service is not installed: \"" + units + "/Other.service\" is another program's"},
      {"a name systemd knows", exe_, {"/INSTALL", "postgresql", "PG", "/SILENT"}, 0755, 1, {Show("postgresql.service")},
       "PG failed to install: systemd knows a unit \"postgresql.service\" already (LoadState loaded)"},
      {"a \"$\" in the path", dollar, {"/INSTALL", "/SILENT"}, 0755, 0,
       {Show("Keldrun.service"), "daemon-reload", "enable Keldrun.service", "start Keldrun.service",
        "is-active Keldrun.service"},
       ""},
      {"a re-install", dollar, {"/INSTALL", "/SILENT"}, 0755, 1, {}, "the service exists already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(c.exe.c_str(), c.mode);
    // Removed for each case, so the comparison sees only this run's calls.
    DeleteFile(dir() + "systemctl.log");
    std::vector<std::string> argv{c.exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Wait(Spawn(argv, env, "/", dir() + "stderr.txt"), 20000), c.rc);
    const std::string err = testsupport::readFile(dir() + "stderr.txt");
    if (c.says.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    std::string want;
    for (const auto& l : c.calls) want += l + "\n";
    EXPECT_EQ(fs::exists(dir() + "systemctl.log") ? testsupport::readFile(dir() + "systemctl.log") : "", want);
    // The other program's unit is left untouched in every case.
    EXPECT_EQ(testsupport::readFile(units + "/Other.service"), foreign);
    // No case may leave a unit for these names, including the refused install under the name
    // postgresql.
    for (const char* u : {"Kdr3", "dbus", "postgresql"}) EXPECT_FALSE(fs::exists(units + "/" + u + ".service")) << u;
    // A refused run of exe_ writes neither its trace nor a service message.
    EXPECT_FALSE(fs::exists(dir() + "ServiceCall.txt"));
    EXPECT_FALSE(fs::exists(dir() + "servicemsg.txt"));
  }
  // The unit runs the program by its own path, and systemd finds it there.
  const std::string unit = testsupport::readFile(units + "/Keldrun.service");
  // The "$" path stands in ExecStart exactly as it is.
  EXPECT_NE(unit.find("\nExecStart=" + dollar + "\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nTimeoutStopSec=300\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestartSec=3600\n"), std::string::npos) << unit;
  std::string out;
  // The verify runs only where systemd-analyze is installed. In CI its absence fails the test
  // rather than skipping the check quietly.
  if (RunProgram({"systemd-analyze", "--version"}, &out) == 0) {
    // The unit's path reaches the shell as $0, a separate argument, so none of it is parsed as
    // shell text. 2>&1 collects systemd-analyze's complaints into out.
    EXPECT_EQ(RunProgram({"sh", "-c", "systemd-analyze verify \"$0\" 2>&1", units + "/Keldrun.service"}, &out), 0)
        << out;
  } else {
    EXPECT_FALSE(testsupport::inCI()) << "systemd-analyze is not installed (CI=true)";
  }
}

// True when the main thread of process pid blocks sig (the host reads its
// signals through a signalfd once it is up).
bool Blocks(pid_t pid, int sig) {
  // SigBlk is a hexadecimal mask in which bit sig−1 stands for signal sig: SIGTERM is 15, so bit
  // 14 is tested.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  // False when the process or its SigBlk line cannot be read.
  return false;
}

// Descriptors run out at each step of the start-up in turn: the main loop's
// pipe, the folder's lock, the signalfd, the signal thread's pipe.
TEST_F(Run, DescriptorsExhaustedAtStartUpEndWithAMessageAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtimes take descriptors of their own (UBSan probes memory through a pipe), "
                  "so a limit of a few does not say where the program runs out";
#endif
  // The plain run is tried at each limit from 4 to 8; the install and uninstall runs only at 4.
  struct Case {
    std::vector<std::string> args;
    int limit;  // ulimit -n
  } cases[] = {
      {{}, 4}, {{}, 5}, {{}, 6}, {{}, 7}, {{}, 8}, {{"/INSTALL"}, 4}, {{"/UNINSTALL", "/SILENT"}, 4},
  };
  const std::vector<std::string> env = standIn();
  for (const auto& c : cases) {
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE((c.args.empty() ? std::string("service run") : c.args[0]) + " at ulimit -n " +
                 std::to_string(c.limit));
    // Status 1 and a named error: running out must not end the program through an uncaught
    // exception, which would print "terminate called".
    EXPECT_EQ(Wait(Spawn(argv, env, "/", dir() + "stderr.txt", "", c.limit), 20000), 1);
    const std::string err = testsupport::readFile(dir() + "stderr.txt");
    EXPECT_NE(err.find("Too many open files"), std::string::npos) << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
  }
  // Nothing was installed or asked of systemd.
  EXPECT_FALSE(fs::exists(dir() + "units/Keldrun.service"));
  // No script call at all: the install and uninstall runs ran out before reaching systemctl.
  EXPECT_FALSE(fs::exists(dir() + "systemctl.log"));
}

// While SIGTERM is blocked, the program reads its signals itself. A SIGHUP sent then is answered
// with a line, and the run goes on.
TEST_F(Run, AHangupIsSaidAndTheServiceGoesOn) {
  const pid_t pid = Spawn({exe_}, {}, "/", dir() + "stderr.txt");
  ASSERT_GT(pid, 0);
  const auto started = std::chrono::steady_clock::now();
  while (!Blocks(pid, SIGTERM) && SecondsSince(started) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Waiting for the block ensures the SIGHUP below meets the program's own handling rather than
  // the default action, which ends a process.
  ASSERT_TRUE(Blocks(pid, SIGTERM)) << "the service run did not take its signals";
  const std::string said = "Received SIGHUP: the service goes on (SIGTERM or SIGINT stops it)\n";
  // A second hangup shows that SIGHUP is still handled after the first.
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("hangup " + std::to_string(n));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    std::string err;
    int status = 0;
    pid_t ended = 0;
    const auto sent = std::chrono::steady_clock::now();
    for (;;) {
      err = testsupport::readFile(dir() + "stderr.txt");
      ended = waitpid(pid, &status, WNOHANG);
      // Waits until the process ends, n copies of the line are in standard error, or 10 s pass;
      // for the second hangup the file must hold twice the line's length.
      if (ended != 0 || err.size() >= n * said.size() || SecondsSince(sent) > 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // waitpid with WNOHANG gives 0 only while the process still runs.
    ASSERT_EQ(ended, 0) << "the service ended on SIGHUP"
                        << (WIFSIGNALED(status) ? " (killed by the signal)" : "") << "\n" << err;
    std::string want;
    for (int i = 0; i < n; ++i) want += said;
    // Nothing but the hangup lines may appear in standard error.
    EXPECT_EQ(err, want);
  }
  // INT keeps its clean stop.
  ASSERT_EQ(kill(pid, SIGINT), 0);
  // SIGINT stops the run with status 0, as SIGTERM does.
  EXPECT_EQ(Wait(pid, 10000), 0) << testsupport::readFile(dir() + "stderr.txt");
}

// Each refused argument list ends with status 2 and the usage on standard error. --help or -h,
// first or after /INSTALL, gives status 0 and the usage on standard output.
TEST_F(Run, ArgumentsItDoesNotTakeAreRefusedWithTheUsage) {
  const std::vector<std::string> env = standIn();
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string err;  // standard error holds it ("" : is empty)
    bool usageOut;    // the usage is on standard output
  } cases[] = {
      {{"/UNINSTAL"}, 2, "keldrun: unknown argument \"/UNINSTAL\"\nUsage: keldrun\n", false},
      {{"-x"}, 2, "unknown argument \"-x\"", false},
      {{""}, 2, "unknown argument \"\"", false},
      {{"--install"}, 2, "unknown argument \"--install\"", false},
      {{"MySvc", "/INSTALL"}, 2, "unknown argument \"MySvc\"", false},
      {{"/SILENT", "MySvc", "Mine"}, 2, "unknown argument \"MySvc\"", false},
      {{"/INSTALL", "/SILENT", "MySvc"}, 2, "unknown argument \"MySvc\"", false},
      {{"/INSTALL", "MySvc", "My", "Service"}, 2, "unknown argument \"Service\"", false},
      {{"/UNINSTALL", "MySvc", "Mine", "/silent", "extra"}, 2, "unknown argument \"extra\"", false},
      {{"--help"}, 0, "", true},
      {{"-h"}, 0, "", true},
      {{"/INSTALL", "-h"}, 0, "", true},
  };
  for (const auto& c : cases) {
    std::string what;
    // The brackets make an empty argument visible in the trace as [].
    for (const auto& a : c.args) what += "[" + a + "]";
    SCOPED_TRACE(what);
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Wait(Spawn(argv, env, "/", dir() + "stderr.txt", dir() + "stdout.txt"), 10000), c.rc);
    const std::string err = testsupport::readFile(dir() + "stderr.txt");
    const std::string out = testsupport::readFile(dir() + "stdout.txt");
    if (c.err.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
      // Every refusal prints the whole usage, install line included.
      EXPECT_NE(err.find("keldrun /INSTALL [Name \"Display name\"] [/SILENT]"), std::string::npos) << err;
    }
    if (c.usageOut) {
      EXPECT_EQ(out.rfind("Usage: keldrun\n", 0), 0u) << out;
      EXPECT_NE(out.find("keldrun /UNINSTALL [Name \"Display name\"] [/SILENT]"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    // The service did not run and nothing was installed.
    EXPECT_FALSE(fs::exists(dir() + "keldrun.lock"));
    // A refused run takes no lock, calls no systemctl and writes no file.
    EXPECT_FALSE(fs::exists(dir() + "systemctl.log"));
    EXPECT_FALSE(fs::exists(dir() + "ServiceCall.txt"));
    EXPECT_FALSE(fs::exists(dir() + "servicemsg.txt"));
  }
}

// A lone service name, or a display name after an empty one, is warned of and ignored. The run
// then acts on the service Keldrun.
TEST_F(Run, ANameWithoutADisplayNameIsWarnedOf) {
  const std::vector<std::string> env = standIn();
  const std::string tail =
      "\" was not used: a service name is taken only together with a display name after it "
      "(/INSTALL or /UNINSTALL, then Name \"Display name\"); this run acts on the service Keldrun\n";
  struct Case {
    std::vector<std::string> args;
    // /SILENT drops the success line, so in the third case standard error holds the warning alone.
    std::string err;  // all of standard error
  } cases[] = {
      {{"/INSTALL", "MySvc"}, "Warning: the service name \"MySvc" + tail + "Service installed successfully\n"},
      {{"/UNINSTALL", "MySvc"}, "Warning: the service name \"MySvc" + tail + "Service uninstalled successfully\n"},
      {{"/INSTALL", "", "My Service", "/SILENT"}, "Warning: the display name \"My Service" + tail},
      {{"/UNINSTALL", "/SILENT"}, ""},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    SCOPED_TRACE(what);
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The cases share one folder in order: install, uninstall, install again, then an uninstall
    // that leaves nothing behind.
    EXPECT_EQ(Wait(Spawn(argv, env, "/", dir() + "stderr.txt"), 20000), 0);
    const std::string err = testsupport::readFile(dir() + "stderr.txt");
    EXPECT_EQ(err, c.err);
    // The ignored name never gets a unit.
    EXPECT_FALSE(fs::exists(dir() + "units/MySvc.service"));
  }
}

// The stand-in's stop leaves the service running or stopping, or is refused
// while it runs: the uninstall fails and leaves everything as it was.
TEST_F(Run, UninstallOfAServiceThatDoesNotStopFailsAndKeepsTheUnit) {
  // standIn(1) sets the 1 s wait that the reasons quote.
  const std::vector<std::string> env = standIn(1);
  struct Case {
    const char* name;
    const char* stopState;  // "" : the stop request fails
    std::string why;
  } cases[] = {
      {"K1", "active", "it was still running after 1 s (systemctl is-active K1.service answered \"active\")"},
      {"K2", "deactivating",
       "it was still running after 1 s (systemctl is-active K2.service answered \"deactivating\")"},
      {"K3", "", "\"" + dir() + "systemctl stop K3.service\" failed with status 1 and it is still running "
                 "(systemctl is-active K3.service answered \"active\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unit = dir() + "units/" + c.name + ".service";
    // The usual stop is restored before the install, so each case starts from a unit installed
    // normally.
    standInLeaves("stop", nullptr);
    ASSERT_EQ(Wait(Spawn({exe_, "/INSTALL", c.name, c.name, "/SILENT"}, env, "/", dir() + "stderr.txt"), 20000), 0)
        << testsupport::readFile(dir() + "stderr.txt");
    // The unit's text before the failed uninstall, kept to show that it is left unchanged.
    const std::string unitText = testsupport::readFile(unit);
    standInLeaves("stop", c.stopState);
    DeleteFile(dir() + "systemctl.log");
    DeleteFile(dir() + "servicemsg.txt");
    EXPECT_EQ(Wait(Spawn({exe_, "/UNINSTALL", c.name, c.name}, env, "/", dir() + "stderr.txt"), 20000), 1);
    // For K1: "the service K1 did not stop: it was still running after 1 s (…answered \"active\");
    // nothing was disabled or removed".
    const std::string failure = "the service " + std::string(c.name) + " did not stop: " + c.why +
                                "; nothing was disabled or removed";
    EXPECT_EQ(testsupport::readFile(dir() + "stderr.txt"),
              "Service " + std::string(c.name) + " failed to uninstall: " + failure + "\n");
    EXPECT_EQ(testsupport::readFile(unit), unitText);
    const std::string log = testsupport::readFile(dir() + "systemctl.log");
    EXPECT_EQ(log.find("disable"), std::string::npos) << log;
    EXPECT_EQ(log.find("daemon-reload"), std::string::npos) << log;
    // servicemsg.txt records the stop attempt and then the failure.
    EXPECT_EQ(Lines(dir() + "servicemsg.txt"),
              (std::vector<std::string>{"Stopping the Service.", "Error while Stoping the service : " + failure}));
    // Once it stops, the uninstall goes through.
    standInLeaves("stop", nullptr);
    // With the stop behaving normally again, the same name uninstalls and its unit goes.
    EXPECT_EQ(Wait(Spawn({exe_, "/UNINSTALL", c.name, c.name, "/SILENT"}, env, "/", dir() + "stderr.txt"), 20000), 0)
        << testsupport::readFile(dir() + "stderr.txt");
    EXPECT_FALSE(fs::exists(unit));
  }
}

}  // namespace

// A run killed while it saved its trace left the writer's temporary file: the
// next service run removes it, and nothing that only looks like one.
TEST_F(Run, AServiceRunRemovesTheTemporaryTraceFileAKilledRunLeft) {
  // A name in the writer's temporary form: the trace file's name, ".tmp", then six letters or
  // digits.
  const std::string stale = dir() + "ServiceCall.txt.tmpAb12C9";
  testsupport::writeFile(stale, "Calling Timer1Timer\r\n");
  testsupport::writeFile(dir() + "kept-target", "precious");
  // Each of these differs from that form in one way, or is not a plain file of the run's own user,
  // and must outlive the run.
  const std::vector<std::string> kept = {
      "ServiceCall.txt.tmpAb12C",    // five letters
      "ServiceCall.txt.tmpAb12C9x",  // seven
      "ServiceCall.txt.tmpAb-2C9",   // not a letter or digit
      "ServiceCall.txt.tmp",         // none
      "ServiceCall.txtAtmpAb12C9",   // no dot
      "servicecall.txt.tmpAb12C9",   // another name
      "zlprops.xml.tmpAb12C9",       // a file of another writer
      "ServiceCall.txt.tmpFolder",   // a folder
      "ServiceCall.txt.tmpLinkTo",   // a symbolic link to a file
      "ServiceCall.txt.tmpOthers",   // another user's file
  };
  for (const std::string& k : kept) {
    const std::string p = dir() + k;
    if (k == "ServiceCall.txt.tmpFolder") {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
    } else if (k == "ServiceCall.txt.tmpLinkTo") {
      ASSERT_EQ(::symlink((dir() + "kept-target").c_str(), p.c_str()), 0);
    } else {
      testsupport::writeFile(p, "x");
    }
  }
  // Running as root, the test gives the file to another uid, so the run meets a candidate that its
  // own user does not own.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir() + "ServiceCall.txt.tmpOthers").c_str(), 65534, 65534), 0);
  }
  pid_t pid = Spawn({exe_}, {}, "/", dir() + "stderr.txt");
  ASSERT_GT(pid, 0);
  const auto started = std::chrono::steady_clock::now();
  while (fs::exists(stale) && SecondsSince(started) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Polled for up to 20 s, since the removal happens during the run's start.
  EXPECT_FALSE(fs::exists(stale)) << "the service run left the temporary trace file";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(Wait(pid, 10000), 0) << testsupport::readFile(dir() + "stderr.txt");
  for (const std::string& k : kept) {
    if (k == "ServiceCall.txt.tmpOthers" && !root) continue;  // only root can give a file away
    // symlink_status checks the link itself, not its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir() + k))) << k;
  }
  // The link's target keeps its content, so the run did not follow the link.
  EXPECT_EQ(testsupport::readFile(dir() + "kept-target"), "precious");
}

// A server that stops answering right after the login holds a connect of the
// first pass; a stop request then ends the wait, the visit and the program
// at once, with the trace saved, on both servers.
TEST_F(Run, StopRequestDuringAWaitOnAServerThatStoppedAnsweringEndsTheProgram) {
  // Two daemons, one for each server kind, each in its own folder. Each first project goes through
  // a relay that stalls at a statement after the login, and SIGTERM must then end each program
  // within 10 s.
  Projects& p = Projects::get();
  KELDRUN_REQUIRE(p.pg, "the PostgreSQL server");
  KELDRUN_REQUIRE(p.my, "the MariaDB server");
  struct Case {
    std::string kind, stallOn, project, reason;
    testsupport::ServerSettings server;
  };
  // The MariaDB visit traces the driver's general connect failure, and the cancel text goes to its
  // standard error (checked at the end). The PostgreSQL visit traces the cancel itself.
  const std::vector<Case> cases = {
      {"mariadb", "sql_mode", "MyStall",
       "Not able to connect specified MariaDB. Please check the connection properties and try again...", *p.my},
      {"postgresql", "now() as sdt", "PgStall", "The statement was cancelled: the service is stopping", *p.pg},
  };
  // Both daemons run side by side, each in its own folder.
  std::vector<std::unique_ptr<testsupport::TcpProxy>> relays;
  std::vector<std::string> folders;
  std::vector<pid_t> pids;
  for (const Case& c : cases) {
    // A folder for each daemon, since one folder holds one service run at a time through its lock.
    const std::string folder = dir() + c.project + "/";
    fs::create_directory(folder);
    fs::copy_file(exe_, folder + "keldrun");
    svctest::WriteProjectFolder(folder);
    // Kept behind unique_ptr, so each relay keeps one address while the vector grows.
    relays.push_back(std::make_unique<testsupport::TcpProxy>(c.server.host, c.server.port));
    relays.back()->StallOn(c.stallOn);
    const std::string user = c.server.user + "\\" + p.dbName;
    AtomicWriteFile(folder + "zlapps.xml",
                    svctest::ZlApps({{c.project, c.kind, user, "127.0.0.1:" + IntToStr(relays.back()->port())},
                                     {"Next", c.kind, user, c.server.host + ":" + IntToStr(c.server.port)}}));
    // Next, reachable directly, would be the second visit; the stop must come before it.
    AtomicWriteFile(folder + "zlprops.xml", svctest::ZlProps(c.project + ",Next"));
    folders.push_back(folder);
    pids.push_back(Spawn({folder + "keldrun"}, {}, "/", folder + "stderr.txt"));
    ASSERT_GT(pids.back(), 0);
  }
  const auto started = std::chrono::steady_clock::now();
  // Waits until each relay reports its stall, at most 60 s from the start for both together.
  for (auto& r : relays)
    while (!r->Stalled() && SecondsSince(started) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].project);
    EXPECT_TRUE(relays[i]->Stalled()) << "no stall within 60 s";
    // Each daemon gets its stop while it still waits on its stalled server.
    EXPECT_EQ(kill(pids[i], SIGTERM), 0);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].project);
    // The promised bound is 10 s; the stop takes about two.
    EXPECT_EQ(Wait(pids[i], 10000), 0) << testsupport::readFile(folders[i] + "stderr.txt");
    const auto lines = Lines(folders[i] + "ServiceCall.txt");
    std::vector<std::string> visited;
    for (const auto& l : lines)
      if (l.rfind("Project Name - ", 0) == 0) visited.push_back(l);
    EXPECT_EQ(visited, std::vector<std::string>{"Project Name - " + cases[i].project});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Connecting to project error : " + cases[i].reason), lines.end())
        << testsupport::readFile(folders[i] + "ServiceCall.txt");
    // Guards the use of lines.back() below.
    if (lines.empty()) {
      ADD_FAILURE() << "no trace saved";
      continue;
    }
    // The trace ends with the normal end line, so it was saved on the way out.
    ExpectTrace({lines.back()}, {"Service end on <t>"});
  }
  // For MariaDB the cancel text shows in standard error, not in the trace.
  const std::string myErr = testsupport::readFile(folders[0] + "stderr.txt");
  EXPECT_NE(myErr.find("The statement was cancelled: the service is stopping"), std::string::npos) << myErr;
}
