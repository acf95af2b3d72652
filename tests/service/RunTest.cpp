// The service object under the host: pausing, and the executable itself
// (its first pass, the stop signal, install and uninstall through systemd).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ServiceTestUtil.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uKDR.h"
#include "uServiceDebug.h"

using svctest::ExpectTrace;
using svctest::Lines;
using svctest::Projects;
namespace fs = std::filesystem;

namespace {

std::string Keldrun() {
  std::string exe = GetEnvironmentVariable("KELDRUN_EXE");
  return exe.empty() ? ExePath() + "../service/keldrun" : exe;
}

// Starts the program in folder cwd with extra environment; standard error
// goes to errFile.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& errFile) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The exit status, or -1 when the process was still running after timeoutMs (it is killed then).
int Wait(pid_t pid, int timeoutMs) {
  for (int waited = 0;; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    if (waited >= timeoutMs) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class Run : public ::testing::Test {
protected:
  void SetUp() override {
    exe_ = dir_.str() + "keldrun";
    ASSERT_TRUE(fs::exists(Keldrun())) << Keldrun() << " is not built (ninja keldrun)";
    fs::copy_file(Keldrun(), exe_);
  }
  std::string dir() const { return dir_.str(); }
  testsupport::TempDir dir_;
  std::string exe_;
};

std::vector<std::string> StartupLines(const std::string& dir) {
  return {"Calling ServiceLoadInfo", "Date and Time : <d>", "Service Name : Keldrun", "Init Executing",
          "Calling ServiceCreate",   "Start Path : " + dir};
}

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
  const std::string old = GetCurrentDir();
  for (const auto& c : cases) {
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
    for (int i = 0; i < svc.tracemsg->Count(); ++i) lines.push_back(svc.tracemsg->Strings(i));
    if (c.created) {
      ExpectTrace(lines, {"Calling ServiceLoadInfo", "Date and Time : <d>", "Service Name : " + c.name,
                          "Init Executing", "Calling ServiceCreate", "Start Path : " + dir.str()});
      EXPECT_NO_THROW(svc.ServiceBeforeInstall(&svc));
    } else {
      // The later steps are skipped: no start path, not first time.
      ExpectTrace(lines, {"Calling ServiceLoadInfo", "Service end with error on <t> with error : <*>", "Start Path : "});
      EXPECT_EQ(svc.StartPath, "");
      EXPECT_THROW(svc.ServiceBeforeUninstall(&svc), Exception);
    }
  }
  const char* none[] = {"keldrun"};
  SetCommandLine(1, none);
  ServiceInstanceName.clear();
}

TEST(Pause, PassesGoOnWhileTheServiceIsPaused) {
  testsupport::TempDir dir;
  const std::string old = GetCurrentDir();
  TMainLoop loop;
  TKeldrun svc(dir.str(), &loop);
  svc.ServiceCreate(&svc);
  svc.Timer1.SetInterval(100);
  std::thread worker([&] {
    svc.ServiceExecute(&svc);
    loop.quit();
  });
  svc.Controller(SERVICE_CONTROL_PAUSE);
  for (int i = 0; i < 500 && svc.Status() != csPaused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(svc.Status(), csPaused);
  TCurrentStatus atTick = csStopped;
  svc.Timer1.OnTimer = [&](TTimer* t) {
    atTick = svc.Status();
    svc.Timer1Timer(t);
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

TEST_F(Run, FirstPassAfterThirtySecondsThenStopsOnSigterm) {
  KELDRUN_REQUIRE(Projects::get().pg, "the PostgreSQL server");
  KELDRUN_REQUIRE(Projects::get().my, "the MariaDB server");
  svctest::WriteProjectFolder(dir());
  AtomicWriteFile(dir() + "zlprops.xml", svctest::ZlProps("MyOk,PgOk"));
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = Spawn({exe_}, {}, "/", dir() + "stderr.txt");
  ASSERT_GT(pid, 0);
  const std::string trace = dir() + "ServiceCall.txt";
  while (!fs::exists(trace) && std::chrono::steady_clock::now() - started < std::chrono::seconds(45))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(fs::exists(trace)) << "no pass within 45 s";
  EXPECT_GE(secs, 29.9);
  EXPECT_LT(secs, 40.0);
  auto m = std::vector<std::string>{"Creating dbmanager...", "Start Path : " + dir(), "Creating dbmanager Completed..."};
  auto visit = [&](const std::string& n) {
    std::vector<std::string> v = m;
    for (const char* l : {"Project Name - ", "Connecting to project - "}) v.push_back(l + n);
    v.push_back("Connecting to project - " + n + " - successfully completed...");
    for (int i = 0; i < 2; ++i) v.insert(v.end(), {"Closing Project", "Closing Project completed"});
    return v;
  };
  std::vector<std::string> expected = StartupLines(dir());
  expected.insert(expected.end(), {"Calling ServiceExecute", "Calling Timer1Timer", "Service called on <t>",
                                   "ProcessProjects Executing Date and Time : <d>"});
  expected.insert(expected.end(), m.begin(), m.end());
  expected.insert(expected.end(), {"Closing Project", "Closing Project completed"});
  for (const char* n : {"MyOk", "PgOk"}) {
    auto v = visit(n);
    expected.insert(expected.end(), v.begin(), v.end());
  }
  expected.insert(expected.end(), m.begin(), m.end());
  expected.insert(expected.end(), {"Project Name - ", "Closing Project", "Closing Project completed",
                                   "ProcessProjects Execution Completed", "Service end on <t>"});
  ExpectTrace(Lines(trace), expected);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(Wait(pid, 10000), 0) << testsupport::readFile(dir() + "stderr.txt");
}

TEST_F(Run, InstallAndUninstallThroughSystemctl) {
  const std::string units = dir() + "units";
  const std::string ctl = dir() + "systemctl";
  // Records its arguments; is-active answers the state the last start or stop left.
  AtomicWriteFile(ctl,
                  "#!/bin/sh\n"
                  "d=$(dirname \"$0\")\n"
                  "echo \"$*\" >> \"$d/systemctl.log\"\n"
                  "case \"$1\" in\n"
                  "  start) echo active > \"$d/state\" ;;\n"
                  "  stop) echo inactive > \"$d/state\" ;;\n"
                  "  is-active) cat \"$d/state\" 2>/dev/null || echo inactive ;;\n"
                  "esac\n",
                  0755);
  const std::vector<std::string> env{"KELDRUN_UNIT_DIR=" + units, "KELDRUN_SYSTEMCTL=" + ctl,
                                     "KELDRUN_SERVICE_WAIT=5"};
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
       {"daemon-reload", "enable Keldrun.service", "start Keldrun.service", "is-active Keldrun.service"},
       "Keldrun.service", "", "Stating the Service.", "Service installed successfully"},
      {{"-uninstall", "/silent"}, 0,
       {"stop Keldrun.service", "is-active Keldrun.service", "disable Keldrun.service", "daemon-reload"}, "",
       "Keldrun.service", "Stopping the Service.", ""},
      {{"/INSTALL", "Kdr2", "Keldrun Two"}, 0,
       {"daemon-reload", "enable Kdr2.service", "start Kdr2.service", "is-active Kdr2.service"}, "Kdr2.service", "",
       "Stating the Service.", "Service installed successfully"},
      {{"/INSTALL", "My Svc", "Mine"}, 1, {}, "", "My Svc.service", "", "failed to install"},
  };
  std::vector<std::string> calls, messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    pid_t pid = Spawn(argv, env, "/", dir() + "stderr.txt");
    EXPECT_EQ(Wait(pid, 20000), c.rc);
    const std::string err = testsupport::readFile(dir() + "stderr.txt");
    if (c.says.empty()) {
      EXPECT_EQ(err, "");
    } else {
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
      EXPECT_NE(text.find("ExecStart=" + exe_ + "\n"), std::string::npos) << text;
      EXPECT_NE(text.find("Description=" + (c.args.size() > 2 ? c.args[2] : std::string("Keldrun")) + "\n"),
                std::string::npos)
          << text;
    }
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(units + "/" + c.gone));
    }
    if (!c.message.empty()) messages.push_back(c.message);
    std::vector<std::string> msgLines = Lines(dir() + "servicemsg.txt");
    EXPECT_EQ(msgLines, messages);
  }
  // The uninstall run wrote its own start-up lines; the install runs write none.
  std::vector<std::string> expected = StartupLines(dir());
  expected.insert(expected.end(), {"Calling ServiceBeforeUninstall", "Calling ServiceLoadInfo"});
  ExpectTrace(Lines(dir() + "ServiceCall.txt"), expected);
}

}  // namespace
