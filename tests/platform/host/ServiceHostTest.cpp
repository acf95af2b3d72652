#include "ServiceHost.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SysUtils.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

TEST(CommandLine, SwitchesAndIdentifiers) {
  const char* argv[] = {"keldrun", "-install", "Name_1", "Display", "/Silent"};
  SetCommandLine(5, argv);
  EXPECT_EQ(ParamCount(), 4);
  EXPECT_EQ(ParamStr(2), "Name_1");
  EXPECT_EQ(ParamStr(9), "");
  EXPECT_TRUE(FindCmdLineSwitch("INSTALL"));
  EXPECT_TRUE(FindCmdLineSwitch("silent"));
  EXPECT_FALSE(FindCmdLineSwitch("UNINSTALL"));
  EXPECT_FALSE(FindCmdLineSwitch("Name_1"));  // no "/" or "-"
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
  timer.OnTimer = [&](TTimer*) {
    EXPECT_EQ(std::this_thread::get_id(), loopThread);
    if (++ticks == 1) std::this_thread::sleep_for(150ms);  // several intervals pass inside
    if (ticks == 2) loop.quit();
  };
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] { timer.SetEnabled(true); });  // switched on from another thread
  other.join();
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
      t->SetInterval(60000);
      loop.post([&] { loop.quit(); });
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

TEST(ServiceThread, StopPauseAndContinue) {
  TService svc;
  std::atomic<bool> done{false};
  std::thread t([&] {
    while (!svc.Terminated()) svc.ServiceThread()->ProcessRequests(true);
    done = true;
  });
  svc.Controller(SERVICE_CONTROL_INTERROGATE);
  svc.Controller(SERVICE_CONTROL_PAUSE);
  for (int i = 0; i < 100 && svc.Status() != csPaused; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(svc.Status(), csPaused);
  svc.Controller(SERVICE_CONTROL_CONTINUE);
  for (int i = 0; i < 100 && svc.Status() != csRunning; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(svc.Status(), csRunning);
  EXPECT_FALSE(done);
  svc.Controller(SERVICE_CONTROL_STOP);
  t.join();
  EXPECT_TRUE(svc.Terminated());
  EXPECT_THROW(svc.SetName("not valid"), Exception);
}

TEST(ServiceUnit, NamesTheExecutableAndItsFolder) {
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
      {"Two\nlines", "/opt/a%b$c/keldrun", {"Description=Two lines\n", "ExecStart=/opt/a%%b$$c/keldrun\n"}},
  };
  for (const auto& c : cases) {
    unit = ServiceUnitText(c.display, c.exe);
    for (const char* l : c.lines) EXPECT_NE(unit.find(l), std::string::npos) << l << " in\n" << unit;
  }
}

TEST(RunProgramTest, StatusAndOutput) {
  std::string out;
  EXPECT_EQ(RunProgram({"sh", "-c", "echo hi; exit 3"}, &out), 3);
  EXPECT_EQ(out, "hi\n");
  EXPECT_EQ(RunProgram({"/nonexistent/program"}), -1);
}

namespace {

// A stand-in systemctl that records its arguments, one call per line.
struct FakeSystemctl {
  testsupport::TempDir dir;
  std::string log() const { return testsupport::readFile(dir.path() / "calls"); }
  std::string program() const { return (dir.path() / "systemctl").string(); }
  std::string unitDir() const { return (dir.path() / "units").string(); }
  FakeSystemctl() {
    testsupport::writeFile(program(), "#!/bin/sh\necho \"$*\" >> '" + (dir.path() / "calls").string() + "'\n");
    ::chmod(program().c_str(), 0755);
    setenv("KELDRUN_UNIT_DIR", unitDir().c_str(), 1);
    setenv("KELDRUN_SYSTEMCTL", program().c_str(), 1);
  }
  ~FakeSystemctl() {
    unsetenv("KELDRUN_UNIT_DIR");
    unsetenv("KELDRUN_SYSTEMCTL");
  }
};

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
    app.CreateForm(&svc);
    EXPECT_TRUE(app.Installing());
    EXPECT_EQ(app.Run(), 0);
  }
  std::string unit = testsupport::readFile(fake.unitDir() + "/Keldrun.service");
  EXPECT_NE(unit.find("ExecStart=" + ExeFileName() + "\n"), std::string::npos);
  EXPECT_EQ(fake.log(), "daemon-reload\nenable Keldrun.service\n");
  {
    const char* argv[] = {"keldrun", "-uninstall"};
    SetCommandLine(2, argv);
    TServiceApplication app;
    app.CreateForm(&svc);
    EXPECT_EQ(app.Run(), 0);
  }
  EXPECT_FALSE(FileExists(fake.unitDir() + "/Keldrun.service"));
  EXPECT_EQ(fake.log(), "daemon-reload\nenable Keldrun.service\ndisable Keldrun.service\ndaemon-reload\n");
  EXPECT_EQ(events, (std::vector<std::string>{"before install", "after install", "before uninstall", "after uninstall"}));
}

TEST(InstallRun, AFailedAfterInstallLeavesNoUnit) {
  FakeSystemctl fake;
  TService svc;
  svc.SetName("Keldrun");
  svc.AfterInstall = [](TService*) { throw Exception("cannot start"); };
  const char* argv[] = {"keldrun", "-INSTALL"};
  SetCommandLine(2, argv);
  TServiceApplication app;
  app.CreateForm(&svc);
  EXPECT_EQ(app.Run(), 1);
  EXPECT_FALSE(FileExists(fake.unitDir() + "/Keldrun.service"));
  EXPECT_EQ(fake.log(), "daemon-reload\nenable Keldrun.service\ndisable Keldrun.service\ndaemon-reload\n");
}

TEST(ServiceRun, SigtermStopsTheServiceAfterTheRunningTick) {
  TService svc;
  svc.SetName("Keldrun");
  TTimer timer;
  std::atomic<int> ticks{0};
  std::atomic<bool> tickFinished{false};
  timer.SetInterval(10);
  timer.OnTimer = [&](TTimer*) {
    if (++ticks == 1) {
      ::kill(::getpid(), SIGTERM);  // arrives while the tick runs
      std::this_thread::sleep_for(100ms);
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
  TServiceApplication app;
  app.CreateForm(&svc);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(tickFinished);
  EXPECT_EQ(svc.Status(), csStopped);
}

TEST(ServiceRun, EndTheApplicationRequestStopsWithAFailureStatus) {
  TService svc;
  svc.SetName("Keldrun");
  std::atomic<bool> ask{false};
  svc.OnExecute = [&](TService* s) {
    ask = true;
    while (!s->Terminated()) s->ServiceThread()->ProcessRequests(true);
  };
  const char* argv[] = {"keldrun"};
  SetCommandLine(1, argv);
  TServiceApplication app;
  app.TerminateRequested = [&] { return ask.load(); };
  app.CreateForm(&svc);
  EXPECT_EQ(app.Run(), 1);
}
