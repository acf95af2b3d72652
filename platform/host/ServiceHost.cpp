#include "ServiceHost.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "Forms.h"
#include "SysUtils.h"
#include "TextFile.h"

using Clock = std::chrono::steady_clock;

// ---- command line ---------------------------------------------------------

namespace {
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  Args().assign(argv, argv + argc);
}

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Args().size())) return "";
  return Args()[index];
}

int ParamCount() { return Args().empty() ? 0 : static_cast<int>(Args().size()) - 1; }

bool FindCmdLineSwitch(const std::string& name) {
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string& a = Args()[i];
    if (a.size() > 1 && (a[0] == '/' || a[0] == '-') && SameText(a.substr(1), name)) return true;
  }
  return false;
}

bool IsValidIdent(const std::string& name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(name[0])) return false;
  for (char c : name)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// ---- timers -----------------------------------------------------------------

TTimer::TTimer(TMainLoop* loop) : loop_(loop ? loop : &TMainLoop::Main()) { loop_->addTimer(this); }

TTimer::~TTimer() { loop_->removeTimer(this); }

bool TTimer::Enabled() const {
  std::lock_guard<std::mutex> g(m_);
  return enabled_;
}

void TTimer::SetEnabled(bool on) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (enabled_ == on) return;
    enabled_ = on;
    restart();
  }
  loop_->wake();
}

unsigned TTimer::Interval() const {
  std::lock_guard<std::mutex> g(m_);
  return interval_;
}

void TTimer::SetInterval(unsigned ms) {
  {
    std::lock_guard<std::mutex> g(m_);
    interval_ = ms;
    restart();
  }
  loop_->wake();
}

void TTimer::restart() { deadline_ = Clock::now() + std::chrono::milliseconds(interval_); }

bool TTimer::due(Clock::time_point now) const {
  std::lock_guard<std::mutex> g(m_);
  return enabled_ && !inTick_ && interval_ > 0 && now >= deadline_;
}

Clock::time_point TTimer::deadline() const {
  std::lock_guard<std::mutex> g(m_);
  return (enabled_ && interval_ > 0) ? deadline_ : Clock::time_point::max();
}

void TTimer::fire() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (inTick_) return;  // a tick is running: this one is dropped
    inTick_ = true;
    restart();
  }
  struct Done {
    TTimer* t;
    ~Done() {
      std::lock_guard<std::mutex> g(t->m_);
      t->inTick_ = false;
      // Ticks that fell due while the handler ran are dropped.
      if (t->deadline_ <= Clock::now()) t->restart();
    }
  } done{this};
  if (OnTimer) OnTimer(this);
}

// ---- main loop ----------------------------------------------------------------

TMainLoop::TMainLoop() {
  if (pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) throw EOSError("pipe: " + SysErrorMessage(errno), errno);
  OnTickError = [](const std::string& msg) { std::cerr << msg << std::endl; };
}

TMainLoop::~TMainLoop() {
  for (int fd : wakeFd_)
    if (fd >= 0) ::close(fd);
  if (sigFd_ >= 0) ::close(sigFd_);
}

TMainLoop& TMainLoop::Main() {
  static TMainLoop loop;
  return loop;
}

void TMainLoop::addTimer(TTimer* t) {
  std::lock_guard<std::mutex> g(m_);
  timers_.push_back(t);
}

void TMainLoop::removeTimer(TTimer* t) {
  std::lock_guard<std::mutex> g(m_);
  std::erase(timers_, t);
}

void TMainLoop::wake() {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &c, 1);
}

void TMainLoop::post(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> g(m_);
    posted_.push_back(std::move(f));
  }
  wake();
}

void TMainLoop::quit() {
  quit_ = true;
  wake();
}

void TMainLoop::catchSignals(std::function<void(int)> onSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked in every thread started afterwards too; read through signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (sigFd_ < 0) sigFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  onSignal_ = std::move(onSignal);
}

void TMainLoop::run() {
  running_ = true;
  quit_ = false;
  while (!quit_) {
    std::vector<std::function<void()>> work;
    std::vector<TTimer*> timers;
    {
      std::lock_guard<std::mutex> g(m_);
      work.assign(std::make_move_iterator(posted_.begin()), std::make_move_iterator(posted_.end()));
      posted_.clear();
      timers = timers_;
    }
    for (auto& f : work) f();
    if (quit_) break;

    auto now = Clock::now();
    for (TTimer* t : timers) {
      {
        std::lock_guard<std::mutex> g(m_);
        if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;
      }
      if (!t->due(now)) continue;
      try {
        t->fire();
      } catch (const std::exception& e) {
        if (OnTickError) OnTickError(e.what());
      } catch (...) {
        if (OnTickError) OnTickError("unknown error in a timer tick");
      }
      now = Clock::now();
    }
    if (quit_) break;

    auto next = Clock::time_point::max();
    {
      std::lock_guard<std::mutex> g(m_);
      for (TTimer* t : timers_) next = std::min(next, t->deadline());
      if (!posted_.empty()) next = Clock::now();
    }
    int timeoutMs = -1;
    if (next != Clock::time_point::max()) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      timeoutMs = d < 0 ? 0 : static_cast<int>(std::min<long long>(d + 1, 60000));
    }
    pollfd fds[2] = {{wakeFd_[0], POLLIN, 0}, {sigFd_, POLLIN, 0}};
    int nfds = sigFd_ >= 0 ? 2 : 1;
    int r = ::poll(fds, nfds, timeoutMs);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      char buf[64];
      while (::read(wakeFd_[0], buf, sizeof buf) > 0) {
      }
    }
    if (r > 0 && nfds == 2 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo si;
      while (::read(sigFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
        if (onSignal_) onSignal_(static_cast<int>(si.ssi_signo));
    }
  }
  running_ = false;
}

// ---- service ----------------------------------------------------------------------

TService::TService() = default;
TService::~TService() = default;

void TService::SetName(const std::string& name) {
  if (!IsValidIdent(name)) throw Exception("'" + name + "' is not a valid service name");
  name_ = name;
}

void TService::Controller(uint32_t code) {
  {
    std::lock_guard<std::mutex> g(m_);
    requests_.push_back(code);
  }
  cv_.notify_all();
}

bool TService::nextRequest(bool wait, uint32_t& code) {
  std::unique_lock<std::mutex> l(m_);
  if (wait) cv_.wait(l, [&] { return !requests_.empty(); });
  if (requests_.empty()) return false;
  code = requests_.front();
  requests_.pop_front();
  return true;
}

void TServiceThread::ProcessRequests(bool wait) {
  uint32_t code = 0;
  if (!owner_->nextRequest(wait, code)) return;
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (!owner_->AllowStop && code == SERVICE_CONTROL_STOP) return;
      owner_->ReportStatus(csStopPending);
      NotifyService("STOPPING=1");
      owner_->setTerminated();
      return;
    case SERVICE_CONTROL_PAUSE:
      if (!owner_->AllowPause) return;
      owner_->ReportStatus(csPaused);
      // The service thread is suspended until continue or stop.
      for (;;) {
        owner_->nextRequest(true, code);
        if (code == SERVICE_CONTROL_CONTINUE) {
          owner_->ReportStatus(csRunning);
          return;
        }
        if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
          owner_->ReportStatus(csStopPending);
          NotifyService("STOPPING=1");
          owner_->setTerminated();
          return;
        }
      }
    default:
      return;  // continue while running, interrogate
  }
}

// ---- application ----------------------------------------------------------------------

HostSettings HostSettings::FromEnvironment() {
  HostSettings s;
  s.unitDir = GetEnvironmentVariable("KELDRUN_UNIT_DIR");
  if (s.unitDir.empty()) s.unitDir = "/etc/systemd/system";
  s.systemctl = GetEnvironmentVariable("KELDRUN_SYSTEMCTL");
  if (s.systemctl.empty()) s.systemctl = "systemctl";
  return s;
}

TServiceApplication::TServiceApplication() : Settings(HostSettings::FromEnvironment()) {
  TerminateRequested = [] { return Application.Terminated(); };
}

TServiceApplication& ServiceApplication() {
  static TServiceApplication app;
  return app;
}

bool TServiceApplication::Installing() const {
  return FindCmdLineSwitch("INSTALL") || FindCmdLineSwitch("UNINSTALL");
}

void TServiceApplication::CreateForm(TService* service) {
  service_ = service;
  if (service_->OnCreate) service_->OnCreate(service_);
}

int TServiceApplication::Run() {
  if (!service_) throw Exception("No service object");
  const bool silent = FindCmdLineSwitch("SILENT");
  if (FindCmdLineSwitch("INSTALL")) return Install(silent);
  if (FindCmdLineSwitch("UNINSTALL")) return Uninstall(silent);
  return RunService();
}

namespace {

std::string UnitPath(const HostSettings& s, const TService& svc) {
  return IncludeTrailingPathDelimiter(s.unitDir) + svc.Name() + ".service";
}

void Systemctl(const HostSettings& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{s.systemctl};
  argv.insert(argv.end(), args.begin(), args.end());
  int rc = RunProgram(argv);
  if (rc != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    throw Exception("\"" + cmd + "\" failed with status " + IntToStr(rc));
  }
}

std::string ShownName(const TService& svc) { return svc.DisplayName.empty() ? svc.Name() : svc.DisplayName; }

}  // namespace

// Message boxes of these runs have nobody to click them: their text is printed.
static void Say(const std::string& text) { std::cerr << text << std::endl; }

int TServiceApplication::Install(bool silent) {
  TService& svc = *service_;
  try {
    if (svc.BeforeInstall) svc.BeforeInstall(&svc);
    const std::string unit = UnitPath(Settings, svc);
    ForceDirectories(Settings.unitDir);
    AtomicWriteFile(unit, ServiceUnitText(ShownName(svc), ExeFileName()));
    try {
      Systemctl(Settings, {"daemon-reload"});
      Systemctl(Settings, {"enable", svc.Name() + ".service"});
      if (svc.AfterInstall) svc.AfterInstall(&svc);
    } catch (...) {
      // A failed install leaves nothing behind.
      RunProgram({Settings.systemctl, "disable", svc.Name() + ".service"});
      DeleteFile(unit);
      RunProgram({Settings.systemctl, "daemon-reload"});
      throw;
    }
    if (!silent) Say("Service installed successfully");
    return 0;
  } catch (const std::exception& e) {
    Say("Service " + ShownName(svc) + " failed to install: " + e.what());
    return 1;
  }
}

int TServiceApplication::Uninstall(bool silent) {
  TService& svc = *service_;
  try {
    if (svc.BeforeUninstall) svc.BeforeUninstall(&svc);
    const std::string unit = UnitPath(Settings, svc);
    RunProgram({Settings.systemctl, "disable", svc.Name() + ".service"});
    if (FileExists(unit) && !DeleteFile(unit))
      throw EOSError("Cannot delete \"" + unit + "\": " + SysErrorMessage(errno), errno);
    Systemctl(Settings, {"daemon-reload"});
    if (svc.AfterUninstall) svc.AfterUninstall(&svc);
    if (!silent) Say("Service uninstalled successfully");
    return 0;
  } catch (const std::exception& e) {
    Say("Service " + ShownName(svc) + " failed to uninstall: " + e.what());
    return 1;
  }
}

int TServiceApplication::RunService() {
  TService& svc = *service_;
  TMainLoop& loop = TMainLoop::Main();
  std::atomic<int> exitCode{0};
  loop.catchSignals([&svc](int) { svc.Controller(SERVICE_CONTROL_STOP); });
  svc.ReportStatus(csStartPending);
  std::thread worker([&] {
    svc.ReportStatus(csRunning);
    NotifyService("READY=1");
    try {
      if (svc.OnExecute) {
        svc.OnExecute(&svc);
      } else {
        while (!svc.Terminated()) svc.ServiceThread()->ProcessRequests(true);
      }
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      exitCode = 1;
    }
    svc.ReportStatus(csStopped);
    loop.quit();
  });
  // Checked after every tick: a request to end the application stops the service.
  TTimer watch(&loop);
  watch.SetInterval(200);
  watch.OnTimer = [&](TTimer*) {
    if (TerminateRequested && TerminateRequested() && !svc.Terminated()) {
      exitCode = 1;
      svc.Controller(SERVICE_CONTROL_STOP);
    }
  };
  watch.SetEnabled(true);
  loop.run();
  worker.join();
  if (TerminateRequested && TerminateRequested()) exitCode = 1;
  return exitCode;
}

std::string ExeFileName() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ParamStr(0);
  return std::string(buf, static_cast<size_t>(n));
}

// ---- systemd ------------------------------------------------------------------------

namespace {

// A unit value on one line, with "%" (specifiers) doubled.
std::string UnitValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%%";
    else out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

// The command: "$" doubled too, and quoted when it holds blanks, quotes or backslashes.
std::string UnitCommand(const std::string& path) {
  std::string plain = UnitValue(path), quoted;
  bool quote = false;
  for (char c : plain) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quote = true;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c == '$' ? std::string("$$") : std::string(1, c);
  }
  return quote ? "\"" + quoted + "\"" : quoted;
}

}  // namespace

std::string ServiceUnitText(const std::string& displayName, const std::string& exePath) {
  std::string folder = UnitValue(ExtractFileDir(exePath));
  return "[Unit]\n"
         "Description=" + UnitValue(displayName) + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + UnitCommand(exePath) + "\n"
         "WorkingDirectory=" + folder + "\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int out[2] = {-1, -1};
  if (output && pipe2(out, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    if (output) {
      ::close(out[0]);
      ::close(out[1]);
    }
    return -1;
  }
  if (pid == 0) {
    sigset_t all;
    sigemptyset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    if (output) dup2(out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (output) {
    ::close(out[1]);
    output->clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    ::close(out[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  return -1;
}

void NotifyService(const std::string& state) {
  if (std::getenv("NOTIFY_SOCKET")) sd_notify(0, state.c_str());
}
