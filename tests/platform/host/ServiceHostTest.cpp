/*
 * Tests the service host: command-line parsing, a main loop with timers, the service's control
 * thread, the systemd unit text, the program runner, and TServiceApplication's install, uninstall
 * and service runs. Install and uninstall runs go through FakeSystemctl. It points
 * KELDRUN_UNIT_DIR and KELDRUN_SYSTEMCTL at a temporary unit folder and at a shell script that
 * logs each call, so the tests compare the unit files and that log after each run. RunWith sets
 * the command line, gives a TService to a fresh TServiceApplication, and returns the exit status
 * along with what the run wrote to standard error. Tests that change PATH, the environment or the
 * signal mask set them back before they end.
 */
#include "ServiceHost.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Process.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "TextFile.h"

using namespace std::chrono_literals;

TEST(CommandLine, SwitchesAndIdentifiers) {
  const char* argv[] = {"keldrun", "-install", "Name_1", "Display", "/Silent"};
  // As with main's argc and argv, argv[0] is the program and is not counted. So ParamCount is 4,
  // ParamStr(2) is "Name_1", and an index past the end gives "".
  SetCommandLine(5, argv);
  EXPECT_EQ(ParamCount(), 4);
  EXPECT_EQ(ParamStr(2), "Name_1");
  EXPECT_EQ(ParamStr(9), "");
  // Switches match without regard to case and may start with '-' or '/'.
  EXPECT_TRUE(FindCmdLineSwitch("INSTALL"));
  EXPECT_TRUE(FindCmdLineSwitch("silent"));
  EXPECT_FALSE(FindCmdLineSwitch("UNINSTALL"));
  EXPECT_FALSE(FindCmdLineSwitch("Name_1"));  // no "/" or "-"
  // In these rows a valid identifier is non-empty, starts with a letter or '_', and holds no blank
  // or '-'.
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"Keldrun", true}, {"_k9", true}, {"9k", false}, {"with blank", false}, {"", false}, {"a-b", false}})
    EXPECT_EQ(IsValidIdent(name), ok) << name;
}

TEST(MainLoop, TicksRunOnTheLoopThreadAndOverlappingTicksAreDropped) {
  TMainLoop loop;
  TTimer timer(&loop);
  std::thread::id loopThread;
  std::atomic<int> ticks{0};
  timer.SetInterval(20);
  // The handler runs on the thread that calls run(), even though the timer was enabled on another
  // thread.
  timer.OnTimer = [&](TTimer*) {
    EXPECT_EQ(std::this_thread::get_id(), loopThread);
    // 150 ms spans seven 20 ms intervals. The ticks due in that time are dropped rather than
    // queued, so the second call is the next tick and it quits.
    if (++ticks == 1) std::this_thread::sleep_for(150ms);  // several intervals pass inside
    if (ticks == 2) loop.quit();
  };
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] { timer.SetEnabled(true); });  // switched on from another thread
  other.join();
  // Set before run() and read only by handler calls made inside it.
  loopThread = std::this_thread::get_id();
  loop.run();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ticks, 2);
  // The second tick came one interval after the first ended, not at once.
  EXPECT_GE(took, 170ms);
}

TEST(MainLoop, IntervalChangeRestartsTheCountdownAndTickErrorsAreReported) {
  TMainLoop loop;
  TTimer timer(&loop);
  std::vector<std::string> errors;
  loop.OnTickError = [&](const std::string& m) { errors.push_back(m); };
  int ticks = 0;
  timer.SetInterval(10);
  timer.OnTimer = [&](TTimer* t) {
    ++ticks;
    if (ticks == 1) {
      // The new interval restarts the countdown at 60 s, so the quit posted next runs long before
      // any second tick.
      t->SetInterval(60000);
      // post queues the quit to run on the loop after this handler, and the handler's exception
      // does not drop it.
      loop.post([&] { loop.quit(); });
      // The exception's message goes to OnTickError, and the loop keeps running until the posted
      // quit.
      throw Exception("tick failed");
    }
  };
  timer.SetEnabled(true);
  loop.run();
  EXPECT_EQ(ticks, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "tick failed");
  EXPECT_EQ(timer.Interval(), 60000u);
}

TEST(MainLoop, AQuitBeforeTheRunEndsItAtOnce) {
  // A service thread that ends at once may quit the loop before it runs.
  TMainLoop loop;
  // The backstop is what ends the second run() below.
  TTimer backstop(&loop);
  backstop.SetInterval(4000);
  backstop.OnTimer = [&](TTimer*) { loop.quit(); };
  backstop.SetEnabled(true);
  // A quit made before run() is kept, so this run returns at once instead of after the backstop's
  // 4 s.
  loop.quit();
  const auto t0 = std::chrono::steady_clock::now();
  loop.run();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // The quit was taken: the next run runs until the next quit.
  loop.run();
  // The backstop was enabled just before t0 and fires about 4 s later. 3900 ms leaves room for
  // timing slack while still showing that this run did not return at once.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3900ms);
}

TEST(ServiceThread, StopPauseAndContinue) {
  TService svc;
  std::atomic<bool> done{false};
  // This thread stands in for the service's worker: it handles control requests until Terminated,
  // and done shows when it has left that loop.
  std::thread t([&] {
    while (!svc.Terminated()) svc.ServiceThread()->ProcessRequests(true);
    done = true;
  });
  // Interrogate must change neither the state nor the worker's loop.
  svc.Controller(SERVICE_CONTROL_INTERROGATE);
  svc.Controller(SERVICE_CONTROL_PAUSE);
  // The status changes only when the worker handles the request, so it is polled up to 100 times
  // at 5 ms, half a second in all.
  for (int i = 0; i < 100 && svc.Status() != csPaused; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(svc.Status(), csPaused);
  svc.Controller(SERVICE_CONTROL_CONTINUE);
  for (int i = 0; i < 100 && svc.Status() != csRunning; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(svc.Status(), csRunning);
  // Pause and continue must not end the worker.
  EXPECT_FALSE(done);
  svc.Controller(SERVICE_CONTROL_STOP);
  t.join();
  EXPECT_TRUE(svc.Terminated());
  // SetName still checks the name after the stop: "not valid" holds a blank, so it throws.
  EXPECT_THROW(svc.SetName("not valid"), Exception);
}

TEST(ServiceUnit, NamesTheExecutableAndItsFolder) {
  // For a plain path the unit runs the executable unquoted from its own folder, as a notify
  // service described by the display name.
  std::string unit = ServiceUnitText("Keldrun", "/opt/keldrun/keldrun");
  EXPECT_NE(unit.find("ExecStart=/opt/keldrun/keldrun\n"), std::string::npos);
  EXPECT_NE(unit.find("WorkingDirectory=/opt/keldrun\n"), std::string::npos);
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("Description=Keldrun\n"), std::string::npos);
  // Blanks, specifiers and variables in the path or the name stay as they are.
  struct Case {
    const char* display;
    const char* exe;
    std::vector<const char*> lines;
  } cases[] = {
      {"Keldrun 100%", "/opt/my apps/keldrun",
       {"Description=Keldrun 100%%\n", "ExecStart=\"/opt/my apps/keldrun\"\n", "WorkingDirectory=/opt/my apps\n"}},
      {"Two\nlines", "/opt/a%b$c/keldrun", {"Description=Two lines\n", "ExecStart=/opt/a%%b$c/keldrun\n"}},
  };
  // '%' is doubled in Description and ExecStart. A path with a blank is double-quoted in ExecStart
  // but not in WorkingDirectory, '$' is written once, and a line break in the display name becomes
  // a blank.
  for (const auto& c : cases) {
    unit = ServiceUnitText(c.display, c.exe);
    for (const char* l : c.lines) EXPECT_NE(unit.find(l), std::string::npos) << l << " in\n" << unit;
  }
  // systemd's stop limit and restart delay: the defaults, or the given ones.
  unit = ServiceUnitText("Keldrun", "/opt/keldrun/keldrun");
  // With no further arguments the stop limit is 300 s, and a failed service restarts after 3600 s.
  EXPECT_NE(unit.find("\nTimeoutStopSec=300\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestart=on-failure\nRestartSec=3600\n"), std::string::npos) << unit;
  // The third and fourth arguments set the stop limit and the restart delay, and 0 is written as
  // given.
  unit = ServiceUnitText("Keldrun", "/opt/keldrun/keldrun", 45, 0);
  EXPECT_NE(unit.find("\nTimeoutStopSec=45\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestartSec=0\n"), std::string::npos) << unit;
}

TEST(ServiceUnit, SystemdReadsTheProgramsPathBackAsItIs) {
  // RunProgram gives the exit status, or -1 when the program cannot start, so anything but 0 means
  // no usable tool. Under CI that fails the test instead of skipping it.
  if (RunProgram({"systemd-analyze", "--version"}) != 0) {
    if (testsupport::inCI()) FAIL() << "systemd-analyze is not installed (CI=true)";
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  testsupport::TempDir dir;
  // Each folder puts a '$', a "${...}" form, '%', a blank or ';' into the path, and the one unit
  // file is rewritten for each in turn.
  for (const char* folder : {"plain", "a$b", "a${HOME}b", "$$", "x y$", "100%", "semi;colon"}) {
    SCOPED_TRACE(folder);
    const std::string exe = dir.str() + folder + "/keldrun";
    ASSERT_TRUE(ForceDirectories(dir.str() + folder));
    AtomicWriteFile(exe, "#!/bin/sh\n", 0755);
    const std::string unit = dir.str() + "Kdr.service";
    AtomicWriteFile(unit, ServiceUnitText("Keldrun", exe));
    // verify reports a program path that it cannot run ("is not executable").
    std::string out;
    // The unit's path is passed as the shell's $0, so it needs no quoting inside the command. 2>&1
    // puts verify's complaints into out for the failure message.
    EXPECT_EQ(RunProgram({"sh", "-c", "systemd-analyze verify \"$0\" 2>&1", unit}, &out), 0)
        << out << testsupport::readFile(unit);
  }
}

TEST(RunProgramTest, StatusAndOutput) {
  std::string out;
  // The captured text is the program's standard output, and the return value is its exit status.
  EXPECT_EQ(RunProgram({"sh", "-c", "echo hi; exit 3"}, &out), 3);
  EXPECT_EQ(out, "hi\n");
  // -1 means the program could not be started.
  EXPECT_EQ(RunProgram({"/nonexistent/program"}), -1);
}

// The host's runner is the runtime's: both give an exit status as the program
// gave it (128 + the signal that ended it), and only a program that could not
// be started is told as one.
TEST(RunProgramTest, ExitStatusesComeBackAsTheProgramGaveThem) {
  struct Case {
    std::vector<std::string> argv;
    int rc;  // the host's; -1: could not be started
    const char* failure;
  };
  // The shell's own 126 and 127 come back as ordinary statuses of a started program. A shell that
  // kills itself gives 128 + SIGKILL, 137, and only the missing file gives -1.
  const std::vector<Case> cases = {
      {{"sh", "-c", "exit 0"}, 0, nullptr},
      {{"sh", "-c", "exit 3"}, 3, "\"sh -c exit 3\" failed with status 3"},
      {{"sh", "-c", "exit 126"}, 126, "\"sh -c exit 126\" failed with status 126"},
      {{"sh", "-c", "exit 127"}, 127, "\"sh -c exit 127\" failed with status 127"},
      {{"/nonexistent/kdr-missing", "a"}, -1, "\"/nonexistent/kdr-missing a\" could not be run"},
      {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, "\"sh -c kill -KILL $$\" failed with status 137"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv.back());
    EXPECT_EQ(RunProgram(c.argv), c.rc);
    if (c.failure) {
      // ProgramFailure quotes the arguments joined by blanks, then names the status or says the
      // program could not be run.
      EXPECT_EQ(ProgramFailure(c.argv, c.rc), c.failure);
    }
    // The options form reports the same run as fields: StartError is ENOENT for the missing file
    // and 0 whenever the program started.
    const TProgramRun run = RunProgram(c.argv, TProgramOptions{});
    EXPECT_EQ(run.Started, c.rc >= 0);
    EXPECT_EQ(run.ExitCode, c.rc);
    EXPECT_EQ(run.StartError, c.rc >= 0 ? 0 : ENOENT);
  }
}

// Standard output and standard error are read together: a program that fills
// the one while the other is read does not stall.
TEST(RunProgramTest, OutputAndErrorsAreReadTogether) {
  TProgramOptions both;
  both.CollectOutput = true;
  const TProgramRun run =
      RunProgram({"sh", "-c", "head -c 200000 /dev/zero >&2; echo out; head -c 300000 /dev/zero"}, both);
  ASSERT_TRUE(run.Started);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.ErrorText.size(), 65536u);  // kept up to its limit, the rest read and dropped
  // 4 + 300000 bytes: all of standard output is kept, unlike the capped error text.
  EXPECT_EQ(run.Output.size(), 4u + 300000u);
  EXPECT_EQ(run.Output.substr(0, 4), "out\n");
}

namespace {
// Counts calls of the fork prepare handler registered below, so any fork during the runs shows up
// in the count.
std::atomic<int> forkPrepares{0};
// Held by a second thread during the runs. A child forked then would get a copy that is locked,
// with no thread left to release it.
std::mutex heldLock;
}  // namespace

// A program is found on PATH, its status comes back and a program that cannot
// be run gives -1, while another thread holds a lock. A forked child would find
// that lock held for good (its fork handler then ends it with 99); no run forks.
TEST(RunProgramTest, PathStatusMissingAndNoForkWhileALockIsHeld) {
  // The static makes registration happen once per process however often the test runs, since
  // handlers added by pthread_atfork stay for the life of the process. The child handler exits 99
  // when it cannot take heldLock.
  static const bool registered =
      pthread_atfork([] { ++forkPrepares; }, nullptr, [] {
        if (!heldLock.try_lock()) _exit(99);
      }) == 0;
  ASSERT_TRUE(registered);
  testsupport::TempDir dir;
  // kdr-probe prints its first argument and exits with its second. kdr-plain sits beside it
  // without execute mode.
  AtomicWriteFile(dir.str() + "kdr-probe", "#!/bin/sh\necho \"$1\"\nexit \"$2\"\n", 0755);
  AtomicWriteFile(dir.str() + "kdr-plain", "not a program\n", 0644);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // The temporary folder goes first, so the bare names below are found there. An unset PATH is
  // saved as "".
  setenv("PATH", (dir.str() + ":" + savedPath).c_str(), 1);

  std::atomic<bool> locked{false}, release{false};
  // Holds heldLock until release is set. The test waits for locked, so every run happens while the
  // lock is held.
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(heldLock);
    locked = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!locked) std::this_thread::sleep_for(1ms);

  struct Case {
    std::vector<std::string> argv;
    int rc;
    std::string out;
  };
  // Each -1 row fails a different way: a name not on PATH, an absolute path that does not exist, a
  // file without execute mode, an empty name, and an empty argument list.
  const std::vector<Case> cases = {
      {{"kdr-probe", "a b", "0"}, 0, "a b\n"},
      {{"kdr-probe", "x", "5"}, 5, "x\n"},
      {{dir.str() + "kdr-probe", "abs", "0"}, 0, "abs\n"},
      {{"kdr-no-such-program"}, -1, ""},
      {{dir.str() + "missing"}, -1, ""},
      {{"kdr-plain"}, -1, ""},
      {{""}, -1, ""},
      {{}, -1, ""},
  };
  const int prepares = forkPrepares;
  for (const Case& c : cases) {
    // out starts non-empty, so the checks show that the runner replaces it, on failure too.
    std::string out = "left over";
    EXPECT_EQ(RunProgram(c.argv, &out), c.rc) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(out, c.out);
  }
  // An empty argument is still passed: the probe prints an empty line and exits with 4.
  EXPECT_EQ(RunProgram({"kdr-probe", "", "4"}), 4);
  // Equal counts show that no run called fork.
  EXPECT_EQ(forkPrepares, prepares);
  release = true;
  holder.join();
  setenv("PATH", savedPath.c_str(), 1);
}

// The service blocks its stop signals to take them through a signalfd; a
// program it starts blocks none.
TEST(RunProgramTest, ProgramStartsWithNoSignalBlocked) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  // If the runner passed this thread's mask on, the grep below would see these two signals
  // blocked.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  std::string out;
  const int rc = RunProgram({"sh", "-c", "grep SigBlk /proc/self/status"}, &out);
  // The mask is restored before the checks, so a failed check does not leave this thread blocking
  // them.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(rc, 0);
  // SigBlk is the mask of blocked signals in hex, and sixteen zeros mean the grep process blocks
  // none.
  EXPECT_EQ(out, "SigBlk:\t0000000000000000\n");
}

namespace {

// A stand-in systemctl that records its arguments, one call per line, and
// fails the verb "fails" names; "show" answers the LoadState of the units that
// "known" names ("NAME.service STATE" lines), "not-found" for the others. An
// executable of mode 0755 in a folder of mode 0755 for the unit to run.
struct FakeSystemctl {
  testsupport::TempDir dir;
  // The calls file appears only once the script has run, so a fake with no calls reads as "".
  std::string log() const {
    return FileExists(calls()) ? testsupport::readFile(calls()) : std::string();
  }
  std::string calls() const { return (dir.path() / "calls").string(); }
  std::string program() const { return (dir.path() / "systemctl").string(); }
  std::string unitDir() const { return (dir.path() / "units").string(); }
  std::string appDir() const { return dir.str() + "app"; }
  std::string exe() const { return appDir() + "/keldrun"; }
  explicit FakeSystemctl(const std::string& fails = "", const std::string& known = "") {
    const std::string knownFile = dir.str() + "known";
    testsupport::writeFile(knownFile, known);
    // The script appends its arguments to calls and leaves the last one in u through the empty
    // loop. For show it prints that unit's state from known. It exits with the result of comparing
    // $1 with fails, so only that verb fails.
    testsupport::writeFile(program(), "#!/bin/sh\necho \"$*\" >> '" + calls() +
                                          "'\n"
                                          "for u; do :; done\n"
                                          "if [ \"$1\" = show ]; then\n"
                                          "  s=$(awk -v u=\"$u\" '$1 == u { print $2 }' '" + knownFile + "')\n"
                                          "  echo \"${s:-not-found}\"\n"
                                          "fi\n"
                                          "[ \"$1\" != '" + fails + "' ]\n");
    ::chmod(program().c_str(), 0755);
    // The folder and the executable are set to 0755 outright, so the umask cannot leave group
    // write on them, which the install refuses.
    ForceDirectories(appDir());
    ::chmod(appDir().c_str(), 0755);
    testsupport::writeFile(exe(), "#!/bin/sh\n");
    ::chmod(exe().c_str(), 0755);
    setenv("KELDRUN_UNIT_DIR", unitDir().c_str(), 1);
    setenv("KELDRUN_SYSTEMCTL", program().c_str(), 1);
  }
  ~FakeSystemctl() {
    unsetenv("KELDRUN_UNIT_DIR");
    unsetenv("KELDRUN_SYSTEMCTL");
  }
};

// One install or uninstall run of svc with these arguments; its exit status,
// and what it said in *said.
int RunWith(TService& svc, std::vector<const char*> argv, const std::string& exe, std::string* said = nullptr) {
  SetCommandLine(static_cast<int>(argv.size()), argv.data());
  // A fresh application for each run, with ExePath set before CreateForm hands it the service.
  TServiceApplication app;
  app.ExePath = exe;
  app.CreateForm(&svc);
  // Only standard error is captured, since the runs' messages appear there; the exit status comes
  // from Run.
  testing::internal::CaptureStderr();
  const int rc = app.Run();
  const std::string err = testing::internal::GetCapturedStderr();
  if (said) *said = err;
  return rc;
}

}  // namespace

TEST(InstallRun, WritesTheUnitEnablesItAndUninstallRemovesIt) {
  FakeSystemctl fake;
  TService svc;
  svc.SetName("Keldrun");
  svc.DisplayName = "Keldrun";
  std::vector<std::string> events;
  svc.BeforeInstall = [&](TService*) { events.push_back("before install"); };
  svc.AfterInstall = [&](TService*) { events.push_back("after install"); };
  svc.BeforeUninstall = [&](TService*) { events.push_back("before uninstall"); };
  svc.AfterUninstall = [&](TService*) { events.push_back("after uninstall"); };
  {
    const char* argv[] = {"keldrun", "/INSTALL", "/silent"};
    SetCommandLine(3, argv);
    TServiceApplication app;
    EXPECT_EQ(app.ExePath, ExeFileName());  // the running executable by default
    app.ExePath = fake.exe();
    app.CreateForm(&svc);
    EXPECT_TRUE(app.Installing());
    EXPECT_EQ(app.Run(), 0);
  }
  std::string unit = testsupport::readFile(fake.unitDir() + "/Keldrun.service");
  EXPECT_NE(unit.find("ExecStart=" + fake.exe() + "\n"), std::string::npos);
  // The unit starts with the mark line, which uninstall looks for before it removes a unit.
  EXPECT_EQ(unit.rfind(std::string(kServiceUnitMark) + "\n", 0), 0u) << unit;
  const std::string show = "show --property=LoadState --value Keldrun.service\n";
  // Install first asks systemd whether the unit name is known, then reloads and enables.
  EXPECT_EQ(fake.log(), show + "daemon-reload\nenable Keldrun.service\n");
  EXPECT_EQ(RunWith(svc, {"keldrun", "-uninstall"}, fake.exe()), 0);
  EXPECT_FALSE(FileExists(fake.unitDir() + "/Keldrun.service"));
  // Uninstall adds a disable and a second reload.
  EXPECT_EQ(fake.log(), show + "daemon-reload\nenable Keldrun.service\ndisable Keldrun.service\ndaemon-reload\n");
  EXPECT_EQ(events, (std::vector<std::string>{"before install", "after install", "before uninstall", "after uninstall"}));
}

TEST(InstallRun, AFailedAfterInstallLeavesNoUnit) {
  FakeSystemctl fake;
  TService svc;
  svc.SetName("Keldrun");
  svc.AfterInstall = [](TService*) { throw Exception("cannot start"); };
  // The failing AfterInstall makes the run return 1 and undoes the install: the enabled unit is
  // disabled, its file removed, and systemd reloaded.
  EXPECT_EQ(RunWith(svc, {"keldrun", "-INSTALL"}, fake.exe()), 1);
  EXPECT_FALSE(FileExists(fake.unitDir() + "/Keldrun.service"));
  EXPECT_EQ(fake.log(), "show --property=LoadState --value Keldrun.service\n"
                        "daemon-reload\nenable Keldrun.service\ndisable Keldrun.service\ndaemon-reload\n");
}

TEST(InstallRun, AnExistingUnitIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    std::vector<const char*> argv;
    const char* unit;
    bool link;            // the unit is a symbolic link to nowhere
    const char* fails;    // the verb the stand-in fails
  } cases[] = {
      {"another's unit", {"keldrun", "/INSTALL", "Other", "Other", "/SILENT"}, "Other.service", false, ""},
      {"our own, enable failing", {"keldrun", "/INSTALL"}, "Keldrun.service", false, "enable"},
      {"a dangling link", {"keldrun", "/INSTALL"}, "Keldrun.service", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystemctl fake(c.fails);
    const std::string unit = fake.unitDir() + "/" + c.unit;
    const std::string text = "[Service]\nExecStart=/usr/bin/other\n";
    ForceDirectories(fake.unitDir());
    if (c.link) {
      // A link that points nowhere still counts as an existing unit, and it is left as a link.
      ASSERT_EQ(::symlink("/nonexistent/unit", unit.c_str()), 0);
    } else {
      testsupport::writeFile(unit, text);
    }
    TService svc;
    svc.SetName("Keldrun");
    svc.BeforeInstall = [&](TService* s) {
      // In the row with a name argument, the handler renames the service to "Other", whose unit
      // exists already.
      if (c.argv.size() > 3) s->SetName(c.argv[2]);
    };
    std::string said;
    EXPECT_EQ(RunWith(svc, c.argv, fake.exe(), &said), 1);
    // The log stays empty in every row, so this check comes before even the show query.
    EXPECT_NE(said.find("failed to install: the service exists already"), std::string::npos) << said;
    if (c.link) {
      struct stat st{};
      EXPECT_EQ(::lstat(unit.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(testsupport::readFile(unit), text);
    }
    EXPECT_EQ(fake.log(), "");  // no enable, no disable
  }
}

TEST(InstallRun, ANameSystemdKnowsIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    const char* known;  // units the stand-in knows
    const char* fails;  // the verb it fails
    bool noProgram;     // KELDRUN_SYSTEMCTL names no program
    const char* says;
  } cases[] = {
      {"a vendor unit", "postgresql.service loaded\n", "", false,
       "failed to install: systemd knows a unit \"postgresql.service\" already (LoadState loaded)"},
      {"a masked unit", "postgresql.service masked\n", "", false, "(LoadState masked)"},
      {"systemctl show fails", "", "show", false,
       "cannot learn from systemd whether a unit \"postgresql.service\" exists: \""},
      {"no systemctl", "", "", true, "exists: \"/nonexistent/systemctl show --property=LoadState --value "
                                     "postgresql.service\" could not be run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystemctl fake(c.fails, c.known);
    if (c.noProgram) setenv("KELDRUN_SYSTEMCTL", "/nonexistent/systemctl", 1);
    TService svc;
    svc.SetName("Keldrun");
    svc.BeforeInstall = [](TService* s) { s->SetName("postgresql"); };
    std::string said;
    EXPECT_EQ(RunWith(svc, {"keldrun", "/INSTALL", "postgresql", "PG", "/SILENT"}, fake.exe(), &said), 1);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_FALSE(DirectoryExists(fake.unitDir()));  // not even the unit folder is made
    // Only the show query is made: the refusal comes before any unit folder or reload.
    EXPECT_EQ(fake.log(), c.noProgram ? "" : "show --property=LoadState --value postgresql.service\n");
  }
}

TEST(InstallRun, WhatGroupOrOthersMayWriteIsRefused) {
  struct Case {
    mode_t exe, folder;
    bool refused;
  } cases[] = {{0755, 0755, false}, {0777, 0755, true}, {0775, 0755, true},
               {0755, 0777, true},  {0755, 0775, true}, {0500, 0700, false}};
  // Any write bit for group or others, on the executable or on its folder, refuses the install
  // before any systemctl call. 0500 in 0700 has no such bit and installs.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.exe << " in " << c.folder);
    FakeSystemctl fake;
    ::chmod(fake.exe().c_str(), c.exe);
    ::chmod(fake.appDir().c_str(), c.folder);
    TService svc;
    svc.SetName("Keldrun");
    std::string said;
    EXPECT_EQ(RunWith(svc, {"keldrun", "/INSTALL", "/SILENT"}, fake.exe(), &said), c.refused ? 1 : 0);
    EXPECT_EQ(FileExists(fake.unitDir() + "/Keldrun.service"), !c.refused);
    if (c.refused) {
      EXPECT_NE(said.find("may be written by group or others"), std::string::npos) << said;
      EXPECT_EQ(fake.log(), "");
    }
    ::chmod(fake.appDir().c_str(), 0755);
  }
}

TEST(InstallRun, ProgramPathsSystemdCannotRunAndBadSettingsAreRefused) {
  struct Case {
    const char* what;
    std::string folder;  // under the stand-in's folder
    const char* setting;
    const char* value;
    const char* says;
  } cases[] = {
      {"a quote", "it's", "", "", "holds a quote, a backslash or a control character"},
      {"a backslash", "back\\slash", "", "", "holds a quote, a backslash or a control character"},
      {"a line end", "two\nlines", "", "", "holds a quote, a backslash or a control character"},
      {"a stop limit that is no number", "app", "KELDRUN_STOP_TIMEOUT", "ten", "KELDRUN_STOP_TIMEOUT must be"},
      {"no stop limit", "app", "KELDRUN_STOP_TIMEOUT", "0", "KELDRUN_STOP_TIMEOUT must be"},
      {"a negative restart delay", "app", "KELDRUN_RESTART_DELAY", "-1", "KELDRUN_RESTART_DELAY must be"},
  };
  // The path rows put a quote, a backslash or a line break in the folder. The setting rows give a
  // stop limit that is not a number, a zero stop limit and a negative restart delay. Every row is
  // refused before any call or unit file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystemctl fake;
    const std::string folder = fake.dir.str() + c.folder;
    ForceDirectories(folder);
    ::chmod(folder.c_str(), 0755);
    AtomicWriteFile(folder + "/keldrun", "#!/bin/sh\n", 0755);
    // An empty setting marks a path row, which sets no variable.
    if (*c.setting) setenv(c.setting, c.value, 1);
    TService svc;
    svc.SetName("Keldrun");
    std::string said;
    EXPECT_EQ(RunWith(svc, {"keldrun", "/INSTALL"}, folder + "/keldrun", &said), 1);
    // Unset before the checks, so a failed check does not leave the value for the next row.
    if (*c.setting) unsetenv(c.setting);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_FALSE(FileExists(fake.unitDir() + "/Keldrun.service"));
    EXPECT_EQ(fake.log(), "");
  }
  // Good values reach the unit.
  FakeSystemctl fake;
  setenv("KELDRUN_STOP_TIMEOUT", "120", 1);
  // Blanks around the number are accepted, and 0 is a valid restart delay though not a valid stop
  // limit.
  setenv("KELDRUN_RESTART_DELAY", " 0 ", 1);
  TService svc;
  svc.SetName("Keldrun");
  EXPECT_EQ(RunWith(svc, {"keldrun", "/INSTALL", "/SILENT"}, fake.exe()), 0);
  unsetenv("KELDRUN_STOP_TIMEOUT");
  unsetenv("KELDRUN_RESTART_DELAY");
  const std::string unit = testsupport::readFile(fake.unitDir() + "/Keldrun.service");
  EXPECT_NE(unit.find("\nTimeoutStopSec=120\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestartSec=0\n"), std::string::npos) << unit;
}

TEST(UninstallRun, OnlyAUnitThisProgramWroteIsStoppedAndRemoved) {
  enum Kind { None, File, Link, Fifo, Folder };
  struct Case {
    const char* what;
    Kind kind;
    std::string text;  // of the unit file, or of the file the link names
    std::string says;  // "" when the uninstall goes on
  };
  // For the stand-in's executable.
  auto cases = [](const std::string& exe) {
    // Accepted: a unit with the mark on a line of its own, or one whose ExecStart program is this
    // executable. Refused: the mark inside a longer line, the executable only as an argument, a
    // link, a pipe, a folder, and no file at all.
    return std::vector<Case>{
        {"this build's unit", File, ServiceUnitText("Keldrun", exe), ""},
        {"an earlier build's, without the mark", File, "[Service]\nType=notify\nExecStart=" + exe + "\n", ""},
        {"the mark, another copy's program", File, std::string(kServiceUnitMark) + "\nExecStart=/opt/k2/keldrun\n", ""},
        {"none", None, "", "Service Keldrun failed to uninstall: the service is not installed: there is no \""},
        {"another program's", File, "[Service]\nExecStart=/usr/bin/dbus-daemon --system\n",
         "the service is not installed: \"<unit>\" is another program's unit: it has no line \"" +
             std::string(kServiceUnitMark) + "\" and its ExecStart does not run \"" + exe + "\"; nothing was stopped"},
        {"ours only as an argument", File, "[Service]\nExecStart=/bin/sh -c " + exe + "\n", "is another program's unit"},
        {"the mark in a longer line", File, std::string("#") + kServiceUnitMark + "\nExecStart=/usr/bin/other\n",
         "is another program's unit"},
        {"a link to a unit of ours", Link, ServiceUnitText("Keldrun", exe), "\" is a symbolic link, not a unit file"},
        {"a pipe", Fifo, "", "\" is not a regular file; nothing was stopped"},
        {"a folder", Folder, "", "\" is not a regular file"},
    };
  };
  for (size_t i = 0; i < cases("").size(); ++i) {
    FakeSystemctl fake;
    const Case c = cases(fake.exe())[i];
    SCOPED_TRACE(c.what);
    ForceDirectories(fake.unitDir());
    const std::string unit = fake.unitDir() + "/Keldrun.service";
    const std::string elsewhere = fake.dir.str() + "elsewhere.service";
    switch (c.kind) {
      case None: break;
      case File: testsupport::writeFile(unit, c.text); break;
      case Link:
        testsupport::writeFile(elsewhere, c.text);
        ASSERT_EQ(::symlink(elsewhere.c_str(), unit.c_str()), 0);
        break;
      case Fifo: ASSERT_EQ(::mkfifo(unit.c_str(), 0644), 0); break;
      case Folder: ASSERT_TRUE(ForceDirectories(unit)); break;
    }
    TService svc;
    svc.SetName("Keldrun");
    bool before = false, after = false;
    svc.BeforeUninstall = [&](TService*) { before = true; };
    svc.AfterUninstall = [&](TService*) { after = true; };
    std::string said;
    const int rc = RunWith(svc, {"keldrun", "/UNINSTALL"}, fake.exe(), &said);
    // An accepted unit runs both handlers and is removed, with only a disable and a reload and no
    // show query.
    if (c.says.empty()) {
      EXPECT_EQ(rc, 0) << said;
      EXPECT_TRUE(before && after);
      EXPECT_FALSE(FileExists(unit));
      EXPECT_EQ(fake.log(), "disable Keldrun.service\ndaemon-reload\n");
      continue;
    }
    EXPECT_EQ(rc, 1);
    std::string says = c.says;
    if (const size_t at = says.find("<unit>"); at != std::string::npos) says.replace(at, 6, unit);
    EXPECT_NE(said.find(says), std::string::npos) << said;
    EXPECT_EQ(said.find("uninstalled successfully"), std::string::npos) << said;
    // No step ran: no handler, no systemctl call, the unit as it was.
    EXPECT_FALSE(before);
    EXPECT_FALSE(after);
    EXPECT_EQ(fake.log(), "");
    struct stat st{};
    // lstat looks at a link itself, so each kind that was made must still be there.
    EXPECT_EQ(::lstat(unit.c_str(), &st) == 0, c.kind != None);
    if (c.kind == File) {
      EXPECT_EQ(testsupport::readFile(unit), c.text);
    }
    if (c.kind == Link) {
      // The file the link names is left untouched as well.
      EXPECT_EQ(testsupport::readFile(elsewhere), c.text);
    }
  }
}

TEST(ServiceRun, SigtermStopsTheServiceAfterTheRunningTick) {
  TService svc;
  svc.SetName("Keldrun");
  TTimer timer;
  std::atomic<int> ticks{0};
  std::atomic<bool> tickFinished{false}, seenInTick{false};
  timer.SetInterval(10);
  timer.OnTimer = [&](TTimer*) {
    if (++ticks == 1) {
      ::kill(::getpid(), SIGTERM);  // arrives while the tick runs
      // The tick learns of the request while it runs, so a pass can end early.
      for (int i = 0; i < 100 && !svc.Terminated(); ++i) std::this_thread::sleep_for(5ms);
      seenInTick = svc.Terminated();
      tickFinished = true;
    }
  };
  svc.OnExecute = [&](TService* s) {
    timer.SetEnabled(true);
    while (!s->Terminated()) s->ServiceThread()->ProcessRequests(true);
    timer.SetEnabled(false);
  };
  const char* argv[] = {"keldrun"};
  SetCommandLine(1, argv);
  testsupport::TempDir dir;
  TServiceApplication app;
  // An ExePath in a fresh folder gives this run its own lock file there.
  app.ExePath = dir.str() + "keldrun";
  app.CreateForm(&svc);
  // Run returns 0, so the SIGTERM sent during the tick was taken as a stop request and did not end
  // the process. The stop also waited for that tick to finish.
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(tickFinished);
  EXPECT_TRUE(seenInTick);
  EXPECT_EQ(svc.Status(), csStopped);
}

TEST(ServiceRun, EndTheApplicationRequestStopsWithAFailureStatus) {
  TService svc;
  svc.SetName("Keldrun");
  std::atomic<bool> ask{false};
  svc.OnExecute = [&](TService* s) {
    // ask turns true once OnExecute starts, so TerminateRequested then asks the run to end. A run
    // ended that way returns 1.
    ask = true;
    while (!s->Terminated()) s->ServiceThread()->ProcessRequests(true);
  };
  const char* argv[] = {"keldrun"};
  SetCommandLine(1, argv);
  testsupport::TempDir dir;
  TServiceApplication app;
  app.ExePath = dir.str() + "keldrun";
  app.TerminateRequested = [&] { return ask.load(); };
  app.CreateForm(&svc);
  EXPECT_EQ(app.Run(), 1);
}

TEST(ServiceRun, OneServiceRunPerFolderWhileInstallRunsGoOn) {
  FakeSystemctl fake;
  const std::string lock = fake.appDir() + "/keldrun.lock";
  // Another service run holds the folder's lock.
  const int other = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  TService svc;
  svc.SetName("Keldrun");
  bool executed = false;
  svc.OnExecute = [&](TService* s) {
    executed = true;
    s->setTerminated();
  };
  // Install runs while the lock is held, and it succeeds.
  EXPECT_EQ(RunWith(svc, {"keldrun", "/INSTALL", "/SILENT"}, fake.exe()), 0);
  std::string said;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RunWith(svc, {"keldrun"}, fake.exe(), &said), 1);
  // The refusal comes at once rather than after a wait for the lock: well under 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_FALSE(executed);
  EXPECT_NE(said.find("Another service run holds \"" + lock + "\": one service runs per folder"), std::string::npos)
      << said;
  ::close(other);
  // Closing the descriptor released the flock, so the same run now executes.
  EXPECT_EQ(RunWith(svc, {"keldrun"}, fake.exe()), 0);
  EXPECT_TRUE(executed);
}

// A folder the service run may not write: a lock file that is there still
// locks; without one the run ends with the reason it could not be made.
TEST(ServiceRun, AFolderItMayNotWrite) {
  struct Case {
    bool lockThere;
    int rc;
    const char* said;
  } cases[] = {{false, 1, "Cannot open the lock file \"<lock>\": Permission denied"}, {true, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lockThere ? "lock file there" : "no lock file");
    testsupport::TempDir dir;
    const std::string folder = dir.str() + "app", lock = folder + "/keldrun.lock";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (c.lockThere) testsupport::writeFile(lock, "");
    // The folder is made read-only after the lock file, if any, was written in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // Root writes every folder: the run goes in a child that is nobody.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      // As root, the group is switched before the user, because after setuid the process could no
      // longer change its group. 99 reports a failed switch.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(99);
      TService svc;
      svc.SetName("Keldrun");
      svc.OnExecute = [](TService* s) { s->setTerminated(); };
      std::string said;
      const int rc = RunWith(svc, {"keldrun"}, folder + "/keldrun", &said);
      // 98 reports that the captured text could not be sent.
      if (::write(out[1], said.data(), said.size()) < 0) _exit(98);
      // _exit ends the child without running the atexit handlers or static destructors it copied
      // from the parent.
      _exit(rc);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    // The parent closed its own write end first, so read returns 0 once the child has exited and
    // the pipe is drained.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must end normally, with its exit code carrying rc, or 98 or 99.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.rc) << said;
    std::string want = c.said;
    if (const auto at = want.find("<lock>"); at != std::string::npos) want.replace(at, 6, lock);
    // An existing lock file is opened without adding an entry to the read-only folder, so that run
    // goes on and says nothing.
    if (want.empty()) EXPECT_EQ(said, "");
    else EXPECT_NE(said.find(want), std::string::npos) << said;
    ::chmod(folder.c_str(), 0755);
  }
}
