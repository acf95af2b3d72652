/*
 * Hosts the program as a systemd service. It holds the command line, runs a main loop with timers
 * and posted work, keeps the service's queue of control requests, installs or uninstalls the unit
 * file, and runs the service. TServiceApplication::Run picks Install or Uninstall from the
 * switches, and otherwise RunService. RunService takes a per-folder lock, turns SIGTERM and SIGINT
 * into stop requests through a signal thread, runs the service body on a worker thread, and runs
 * the main loop on the calling thread until the worker quits it. The loop's posted work and timer
 * list share one mutex and are woken through a pipe, while each timer guards its own state with
 * its own mutex.
 */
#include "ServiceHost.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "Forms.h"
#include "Process.h"
#include "SysUtils.h"
#include "TextFile.h"

using Clock = std::chrono::steady_clock;

// ---- command line ---------------------------------------------------------

namespace {
// The vector is a function-local static, filled by SetCommandLine and read by the helpers below.
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  Args().assign(argv, argv + argc);
}

std::string ParamStr(int index) {
  // An index out of range gives an empty string.
  if (index < 0 || index >= static_cast<int>(Args().size())) return "";
  return Args()[index];
}

// Entry 0 is the program itself, so it is not counted. An empty command line gives 0.
int ParamCount() { return Args().empty() ? 0 : static_cast<int>(Args().size()) - 1; }

// Compared without regard to case after one leading "/" or "-". For example, "-install" and
// "/Install" both match "INSTALL", while "-" alone matches nothing.
bool FindCmdLineSwitch(const std::string& name) {
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string& a = Args()[i];
    if (a.size() > 1 && (a[0] == '/' || a[0] == '-') && SameText(a.substr(1), name)) return true;
  }
  return false;
}

bool IsRunSwitch(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  const std::string name = arg.substr(1);
  return SameText(name, "INSTALL") || SameText(name, "UNINSTALL") || SameText(name, "SILENT");
}

// For example, "my_svc2" passes, while "2svc" and "my-svc" fail. A name that passes is used as is
// in the unit file's name and in systemctl's arguments.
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

// The timer is taken out of its loop's list, which run checks before each tick.
TTimer::~TTimer() { loop_->removeTimer(this); }

bool TTimer::Enabled() const {
  std::lock_guard<std::mutex> g(m_);
  return enabled_;
}

// Enabling an enabled timer changes nothing, so its deadline is not pushed back. A real change
// restarts the interval from now. The wake happens outside the lock so the loop recomputes its
// wait.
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

// The interval restarts even when the value is the same. An interval of 0 is never due.
void TTimer::SetInterval(unsigned ms) {
  {
    std::lock_guard<std::mutex> g(m_);
    interval_ = ms;
    restart();
  }
  loop_->wake();
}

void TTimer::restart() { deadline_ = Clock::now() + std::chrono::milliseconds(interval_); }

// A timer whose handler is still running is not due, so ticks never overlap.
bool TTimer::due(Clock::time_point now) const {
  std::lock_guard<std::mutex> g(m_);
  return enabled_ && !inTick_ && interval_ > 0 && now >= deadline_;
}

// A disabled timer, or one with an interval of 0, sets no limit on the loop's wait.
Clock::time_point TTimer::deadline() const {
  std::lock_guard<std::mutex> g(m_);
  return (enabled_ && interval_ > 0) ? deadline_ : Clock::time_point::max();
}

// The deadline is restarted before the handler runs, and Done clears inTick_ even when OnTimer
// throws. With 200 ms and a 500 ms handler, the deadline has passed when the handler ends, so it
// restarts and the next tick comes 200 ms later.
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
  // The pipe is non-blocking, so wake never blocks on a full pipe and run's draining read stops
  // when the pipe is empty.
  if (!MakePipe(wakeFd_[0], wakeFd_[1], O_CLOEXEC | O_NONBLOCK)) throw EOSError("pipe: " + SysErrorMessage(errno), errno);
  // By default, an exception from a tick is printed and the loop goes on.
  OnTickError = [](const std::string& msg) { std::cerr << msg << std::endl; };
}

// One byte on the stop pipe ends signalLoop before the thread is joined.
TMainLoop::~TMainLoop() {
  if (sigThread_.joinable()) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(sigStopFd_[1].Get(), &c, 1);
    sigThread_.join();
  }
}

// A function-local static: every default TTimer and RunService use this one loop.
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
  // Removes every entry that points to this timer.
  std::erase(timers_, t);
}

// A failed write is ignored, since a full pipe already holds a byte that wakes the loop.
void TMainLoop::wake() {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_[1].Get(), &c, 1);
}

void TMainLoop::post(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> g(m_);
    posted_.push_back(std::move(f));
  }
  wake();
}

// The flag is checked after the posted work and after the ticks, and the wake ends a poll that is
// waiting.
void TMainLoop::quit() {
  quit_ = true;
  wake();
}

// Blocking the signals keeps their default action, ending the process, from running. signalfd then
// reads them instead.
void TMainLoop::catchSignals(std::function<void(int)> onSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Blocked in every thread started afterwards too; read through signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  {
    std::lock_guard<std::mutex> g(sigM_);
    onSignal_ = std::move(onSignal);
  }
  // A second call only replaces the handler. RunService relies on this when it passes nullptr
  // after the run.
  if (sigThread_.joinable()) return;
  sigFd_.Reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!sigFd_) throw EOSError("signalfd: " + SysErrorMessage(errno), errno);
  if (!MakePipe(sigStopFd_[0], sigStopFd_[1], O_CLOEXEC | O_NONBLOCK)) throw EOSError("pipe: " + SysErrorMessage(errno), errno);
  sigThread_ = std::thread([this] { signalLoop(); });
}

// The signal thread: hands each signal to onSignal until the loop is destroyed.
void TMainLoop::signalLoop() {
  for (;;) {
    pollfd fds[2] = {{sigFd_.Get(), POLLIN, 0}, {sigStopFd_[0].Get(), POLLIN, 0}};
    // An interrupted poll is retried. Any other error ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    signalfd_siginfo si;
    // The fd is non-blocking, so this reads every pending signal and stops. The handler is copied
    // under sigM_ and called without it, so catchSignals can replace it while it runs.
    while (::read(sigFd_.Get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
      std::function<void(int)> f;
      {
        std::lock_guard<std::mutex> g(sigM_);
        f = onSignal_;
      }
      if (f) f(static_cast<int>(si.ssi_signo));
    }
  }
}

void TMainLoop::run() {
  // running_ is set during run and cleared when it returns.
  running_ = true;
  // A quit() that came before run() (a service thread that ended at once) ends it at once.
  while (!quit_) {
    std::vector<std::function<void()>> work;
    std::vector<TTimer*> timers;
    {
      std::lock_guard<std::mutex> g(m_);
      // Posted work is taken under the lock and run without it, so a function may post more work
      // or add timers.
      work.assign(std::make_move_iterator(posted_.begin()), std::make_move_iterator(posted_.end()));
      posted_.clear();
      // The list is copied, and each timer is looked up again before its tick, because a tick or a
      // posted function may remove or destroy a timer.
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
      // now is refreshed so that a long handler makes later timers due.
      now = Clock::now();
    }
    if (quit_) break;

    auto next = Clock::time_point::max();
    {
      std::lock_guard<std::mutex> g(m_);
      for (TTimer* t : timers_) next = std::min(next, t->deadline());
      // Work posted during the ticks makes the wait zero.
      if (!posted_.empty()) next = Clock::now();
    }
    int timeoutMs = -1;
    if (next != Clock::time_point::max()) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      // The value is rounded up by 1 ms and capped at 60 s. For example, 150.4 ms left truncates
      // to 150 and waits 151, so the poll does not wake just before the deadline.
      timeoutMs = d < 0 ? 0 : static_cast<int>(std::min<long long>(d + 1, 60000));
    }
    pollfd fds[1] = {{wakeFd_[0].Get(), POLLIN, 0}};
    int r = ::poll(fds, 1, timeoutMs);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      char buf[64];
      // Drains every wake byte so the next poll blocks again.
      while (::read(wakeFd_[0].Get(), buf, sizeof buf) > 0) {
      }
    }
  }
  // quit_ is reset here, so a quit() is used up by exactly one run.
  quit_ = false;  // taken: the next run() runs
  running_ = false;
}

// ---- service ----------------------------------------------------------------------

TService::TService() = default;
// Defined here in the source file.
TService::~TService() = default;

void TService::SetName(const std::string& name) {
  // The same check as IsValidIdent, so the name is usable as a unit file's name.
  if (!IsValidIdent(name)) throw Exception("'" + name + "' is not a valid service name");
  name_ = name;
}

// Called from the signal thread and from the watch timer. The request is queued, and a worker
// waiting in nextRequest wakes.
void TService::Controller(uint32_t code) {
  {
    std::lock_guard<std::mutex> g(m_);
    requests_.push_back(code);
  }
  cv_.notify_all();
}

// Requests are taken in order of arrival. With wait set, the call blocks until one is queued;
// without it, an empty queue gives false.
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
      // A stop is ignored when AllowStop is false, while a shutdown is always carried out.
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
        // With wait set, the call returns only with a request. Any request other than continue,
        // stop or shutdown is taken and dropped.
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
  // Each setting comes from the environment, with a default when it is empty. The two timings stay
  // raw text here and are checked by UnitSeconds at install.
  HostSettings s;
  s.unitDir = GetEnvironmentVariable("KELDRUN_UNIT_DIR");
  if (s.unitDir.empty()) s.unitDir = "/etc/systemd/system";
  s.systemctl = GetEnvironmentVariable("KELDRUN_SYSTEMCTL");
  if (s.systemctl.empty()) s.systemctl = "systemctl";
  s.stopTimeout = GetEnvironmentVariable("KELDRUN_STOP_TIMEOUT");
  s.restartDelay = GetEnvironmentVariable("KELDRUN_RESTART_DELAY");
  return s;
}

TServiceApplication::TServiceApplication() : Settings(HostSettings::FromEnvironment()), ExePath(ExeFileName()) {
  // By default, the service ends when the application is terminated.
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

// When both switches are given, INSTALL wins. With neither, the program runs as the service.
int TServiceApplication::Run() {
  if (!service_) throw Exception("No service object");
  const bool silent = FindCmdLineSwitch("SILENT");
  if (FindCmdLineSwitch("INSTALL")) return Install(silent);
  if (FindCmdLineSwitch("UNINSTALL")) return Uninstall(silent);
  return RunService();
}

namespace {

// For example, a unit folder of "/etc/systemd/system" and a service named "Foo" give
// "/etc/systemd/system/Foo.service".
std::string UnitPath(const HostSettings& s, const TService& svc) {
  return IncludeTrailingPathDelimiter(s.unitDir) + svc.Name() + ".service";
}

void Systemctl(const HostSettings& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{s.systemctl};
  argv.insert(argv.end(), args.begin(), args.end());
  int rc = RunProgram(argv);
  // Throws both on a nonzero status and on a program that could not start (-1).
  if (rc != 0) throw Exception(ProgramFailure(argv, rc));
}

// systemd reads units from other folders too (/lib/systemd/system, /run): a
// unit of ours by a name it knows would shadow or replace that service.
void RefuseUnitSystemdKnows(const HostSettings& s, const std::string& unitName) {
  // Only "not-found" lets the install go on. Any other state, such as "loaded" or "masked", is
  // refused.
  const std::vector<std::string> argv{s.systemctl, "show", "--property=LoadState", "--value", unitName};
  std::string out;
  const int rc = RunProgram(argv, &out);
  const std::string cannot = "cannot learn from systemd whether a unit \"" + unitName + "\" exists: ";
  if (rc != 0) throw Exception(cannot + ProgramFailure(argv, rc));
  const std::string state = Trim(out);
  if (state == "not-found") return;
  if (state.empty()) throw Exception(cannot + "it gave no LoadState");
  throw Exception("systemd knows a unit \"" + unitName + "\" already (LoadState " + state +
                  "), which this install would shadow or replace: choose another name");
}

// Our own unit is far smaller; a larger file is not one this program wrote.
constexpr size_t kMaxUnitBytes = 64 * 1024;

// Refuses, before any step of the uninstall run, a unit file that this
// program did not write: none, a link, another program's.
void RequireOwnUnit(const std::string& unit, const std::string& exePath) {
  const std::string notOurs = "the service is not installed: \"" + unit + "\" ";
  const std::string untouched = "; nothing was stopped or removed";
  auto cannotRead = [&](int err) {
    throw EOSError("cannot tell whether the service is installed: \"" + unit + "\": " + SysErrorMessage(err), err);
  };
  struct stat st{};
  // lstat does not follow a link, so a link is seen as a link.
  if (::lstat(unit.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) throw Exception("the service is not installed: there is no \"" + unit + "\"");
    cannotRead(err);
  }
  if (S_ISLNK(st.st_mode))
    throw Exception(notOurs + "is a symbolic link, not a unit file this program wrote" + untouched);
  if (!S_ISREG(st.st_mode)) throw Exception(notOurs + "is not a regular file" + untouched);
  // No link followed, no wait on a file swapped for a pipe since the lstat.
  const TUniqueFd fd(::open(unit.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) cannotRead(errno);
  std::string text;
  char buf[4096];
  // The file is checked again through the opened descriptor, since the path may have changed after
  // the lstat.
  bool regular = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
  // Reading stops once the text exceeds the limit, so a large file is never read whole.
  for (ssize_t n; regular && text.size() <= kMaxUnitBytes;) {
    n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannotRead(errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!regular) throw Exception(notOurs + "is not a regular file" + untouched);
  if (text.size() > kMaxUnitBytes || !IsOwnServiceUnit(text, exePath))
    throw Exception(notOurs + "is another program's unit: it has no line \"" + kServiceUnitMark +
                    "\" and its ExecStart does not run \"" + exePath + "\"" + untouched);
}

std::string ShownName(const TService& svc) { return svc.DisplayName.empty() ? svc.Name() : svc.DisplayName; }

// A setting in whole seconds, at least min; empty gives def.
unsigned UnitSeconds(const char* setting, const std::string& text, unsigned def, unsigned min) {
  // Surrounding blanks are trimmed. For example, " 30 " gives 30, while "1.5", "10s" and "0" (with
  // a minimum of 1) are refused. The nine-digit cap keeps StrToInt within int.
  const std::string t = Trim(text);
  if (t.empty()) return def;
  if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos ||
      static_cast<unsigned>(StrToInt(t)) < min)
    throw Exception(std::string(setting) + " must be a whole number of seconds" + (min > 0 ? " above 0" : "") +
                    ", not \"" + text + "\"");
  return static_cast<unsigned>(StrToInt(t));
}

// A root service must not run what others can replace.
void RefuseWritableByOthers(const char* what, const std::string& path) {
  // stat follows links, so the mode checked is the mode of the file the path leads to.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    throw EOSError("Cannot read the mode of \"" + path + "\": " + SysErrorMessage(errno), errno);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    // For example, a mode of 0775 is reported as "mode 0775".
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw Exception(std::string("the ") + what + " \"" + path + "\" may be written by group or others (mode " + mode +
                    "); let only its owner write it (chmod go-w)");
  }
}

// systemd runs no program whose path holds a quote, a backslash or a control character.
void RefuseUnsafePath(const std::string& path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '"' || c == '\'')
      throw Exception("the executable's path \"" + path +
                      "\" holds a quote, a backslash or a control character, which systemd refuses in a program's path");
}

// Holds an exclusive flock on path, created 0666 less the umask when missing;
// none with why set when it cannot be had.
TUniqueFd TakeFolderLock(const std::string& path, std::string& why) {
  // Retried while open is interrupted by a signal.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  int err = fd < 0 ? errno : 0;
  // A folder the service may not write still locks through a lock file that is there.
  if (fd < 0 && (err == EACCES || err == EROFS)) {
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // No lock file: the reason is why it could not be made.
    if (fd < 0 && errno != ENOENT) err = errno;
  }
  TUniqueFd lock(fd);
  if (!lock) {
    why = "Cannot open the lock file \"" + path + "\": " + SysErrorMessage(err);
    return lock;
  }
  int rc;
  do {
    // An exclusive lock taken without waiting. flock works on a read-only descriptor too.
    rc = ::flock(lock.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return lock;
  err = errno;
  lock.Close();
  // EWOULDBLOCK means another process holds the lock.
  why = err == EWOULDBLOCK ? "Another service run holds \"" + path + "\": one service runs per folder, this one ends."
                           : "Cannot lock \"" + path + "\": " + SysErrorMessage(err);
  return lock;
}

}  // namespace

// Message boxes of these runs have nobody to click them: their text is printed.
static void Say(const std::string& text) { std::cerr << text << std::endl; }

int TServiceApplication::Install(bool silent) {
  TService& svc = *service_;
  try {
    // BeforeInstall runs before the checks, and an exception from it fails the install the same
    // way.
    if (svc.BeforeInstall) svc.BeforeInstall(&svc);
    RefuseUnsafePath(ExePath);
    RefuseWritableByOthers("executable", ExePath);
    const std::string folder = ExtractFileDir(ExePath);
    // An executable without a folder part is checked against "/".
    RefuseWritableByOthers("folder", folder.empty() ? std::string("/") : folder);
    const std::string text =
        ServiceUnitText(ShownName(svc), ExePath,
                        UnitSeconds("KELDRUN_STOP_TIMEOUT", Settings.stopTimeout, kDefaultStopTimeoutSec, 1),
                        UnitSeconds("KELDRUN_RESTART_DELAY", Settings.restartDelay, kDefaultRestartDelaySec, 0));
    const std::string unit = UnitPath(Settings, svc);
    // The service exists, ours or another's: nothing is touched. A re-install
    // goes through uninstall first.
    const std::string exists = "the service exists already: \"" + unit + "\" is there (uninstall it first)";
    struct stat st{};
    // lstat also finds a dangling link at the unit's path.
    if (::lstat(unit.c_str(), &st) == 0) throw Exception(exists);
    RefuseUnitSystemdKnows(Settings, svc.Name() + ".service");
    ForceDirectories(Settings.unitDir);
    // A false result from CreateNewFile is reported as the unit already existing.
    if (!CreateNewFile(unit, text, 0644)) throw Exception(exists);
    // The flag is set before enable, so a failed enable still runs disable. The cleanup uses
    // RunProgram, whose failures throw nothing, so the first error is the one rethrown.
    bool enabling = false;
    try {
      Systemctl(Settings, {"daemon-reload"});
      enabling = true;
      Systemctl(Settings, {"enable", svc.Name() + ".service"});
      if (svc.AfterInstall) svc.AfterInstall(&svc);
    } catch (...) {
      // A failed install removes what it wrote itself: its unit and the unit's links.
      if (enabling) RunProgram({Settings.systemctl, "disable", svc.Name() + ".service"});
      DeleteFile(unit);
      RunProgram({Settings.systemctl, "daemon-reload"});
      throw;
    }
    if (!silent) Say("Service installed successfully");
    return 0;
  } catch (const std::exception& e) {
    // Every failure is printed, even with /SILENT, and gives exit status 1.
    Say("Service " + ShownName(svc) + " failed to install: " + e.what());
    return 1;
  }
}

int TServiceApplication::Uninstall(bool silent) {
  TService& svc = *service_;
  try {
    // Checked before the stop: a wrong name stops no other program's service.
    const std::string unit = UnitPath(Settings, svc);
    RequireOwnUnit(unit, ExePath);
    if (svc.BeforeUninstall) svc.BeforeUninstall(&svc);
    // Through RunProgram, so a unit that is not enabled is still removed.
    RunProgram({Settings.systemctl, "disable", svc.Name() + ".service"});
    // DeleteFile's false result is reported with errno.
    if (!DeleteFile(unit)) throw EOSError("Cannot delete \"" + unit + "\": " + SysErrorMessage(errno), errno);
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
  // One service run per folder; the lock goes with the process.
  std::string why;
  // ExtractFilePath keeps the trailing delimiter. The descriptor stays open until RunService
  // returns.
  const TUniqueFd held = TakeFolderLock(ExtractFilePath(ExePath) + "keldrun.lock", why);
  if (!held) {
    Say(why);
    return 1;
  }
  TMainLoop& loop = TMainLoop::Main();
  // Atomic, because the worker, the watch timer and this thread all write it.
  std::atomic<int> exitCode{0};
  // A hangup is no stop request: systemd counts a death by HUP as clean, so
  // Restart=on-failure would not bring the service back.
  loop.catchSignals([&svc](int sig) {
    if (sig == SIGHUP) {
      Say("Received SIGHUP: the service goes on (SIGTERM or SIGINT stops it)");
      return;
    }
    // Only a stop request is queued here. The worker's request loop acts on it.
    svc.Controller(SERVICE_CONTROL_STOP);
  });
  svc.ReportStatus(csStartPending);
  // The worker reports running and READY=1, which Type=notify in the unit waits for. It then runs
  // either OnExecute or the default request loop.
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
    // The loop ends only when the worker quits it, so run returns after the service body ends.
    loop.quit();
  });
  // Checked after every tick: a request to end the application stops the service.
  TTimer watch(&loop);
  watch.SetInterval(200);
  watch.OnTimer = [&](TTimer*) {
    // An application that was terminated ends the service with status 1, which Restart=on-failure
    // treats as a failure.
    if (TerminateRequested && TerminateRequested() && !svc.Terminated()) {
      exitCode = 1;
      svc.Controller(SERVICE_CONTROL_STOP);
    }
  };
  watch.SetEnabled(true);
  // Timers and posted work run on this thread while the service body runs on the worker.
  loop.run();
  worker.join();
  loop.catchSignals(nullptr);  // svc is not asked again
  // A termination seen only after the loop still gives status 1.
  if (TerminateRequested && TerminateRequested()) exitCode = 1;
  return exitCode;
}

std::string ExeFileName() {
  char buf[4096];
  // readlink writes no terminating NUL, so the length it returns bounds the string. On failure,
  // argument 0 is used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ParamStr(0);
  return std::string(buf, static_cast<size_t>(n));
}

// ---- systemd ------------------------------------------------------------------------

namespace {

// A unit value on one line, with "%" (specifiers) doubled.
std::string UnitValue(const std::string& s) {
  // For example, "50% load\nx" becomes "50%% load x".
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%%";
    else out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

// The program's path, quoted when it holds a blank. "$" stays as it is:
// systemd expands no variables in the program's path ("$$" would stay "$$").
std::string UnitCommand(const std::string& path) {
  // For example, "/opt/my app/svc" is written in double quotes, while "/opt/svc" stays bare.
  std::string plain = UnitValue(path);
  return plain.find(' ') != std::string::npos ? "\"" + plain + "\"" : plain;
}

}  // namespace

// IsOwnServiceUnit looks for this line to tell the program's own unit from another's.
const char* const kServiceUnitMark = "# Written by keldrun /INSTALL; keldrun /UNINSTALL removes it.";

std::string ServiceUnitText(const std::string& displayName, const std::string& exePath, unsigned stopTimeoutSec,
                            unsigned restartDelaySec) {
  // The executable's folder becomes the working directory, which is also where RunService takes
  // its lock.
  std::string folder = UnitValue(ExtractFileDir(exePath));
  return std::string(kServiceUnitMark) + "\n"
         "[Unit]\n"
         "Description=" + UnitValue(displayName) + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + UnitCommand(exePath) + "\n"
         "WorkingDirectory=" + folder + "\n"
         "TimeoutStopSec=" + std::to_string(stopTimeoutSec) + "\n"
         "Restart=on-failure\n"
         "RestartSec=" + std::to_string(restartDelaySec) + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool IsOwnServiceUnit(const std::string& unitText, const std::string& exePath) {
  // Each line is trimmed, and a last line without a line feed is still read.
  size_t pos = 0;
  while (pos < unitText.size()) {
    size_t end = unitText.find('\n', pos);
    if (end == std::string::npos) end = unitText.size();
    const std::string line = Trim(unitText.substr(pos, end - pos));
    pos = end + 1;
    if (line == kServiceUnitMark) return true;
    // Earlier builds wrote the path as it is, later ones quoted it when it holds a blank.
    const size_t eq = line.find('=');
    if (!exePath.empty() && eq != std::string::npos && Trim(line.substr(0, eq)) == "ExecStart") {
      const std::string value = Trim(line.substr(eq + 1));
      // For example, "/opt/a b/x" matches both a quoted value and the path written as is.
      if (value == UnitCommand(exePath) || value == exePath) return true;
    }
  }
  return false;
}

std::string ProgramFailure(const std::vector<std::string>& argv, int rc) {
  // For example, systemctl enable foo.service ending with status 5 gives "\"systemctl enable
  // foo.service\" failed with status 5".
  std::string cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
  return "\"" + cmd + "\"" + (rc < 0 ? std::string(" could not be run") : " failed with status " + IntToStr(rc));
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (output) output->clear();
  TProgramOptions options;
  // Output is collected only when the caller asks for it, and it is cleared first.
  options.CollectOutput = output != nullptr;
  options.CollectErrors = false;  // to the journal, as the service's own
  TProgramRun run = ::RunProgram(argv, options);
  if (output) *output = std::move(run.Output);
  // -1 stands for a program that never started, as ProgramFailure reports it.
  return run.Started ? run.ExitCode : -1;
}

void NotifyService(const std::string& state) {
  // Sends nothing unless NOTIFY_SOCKET is set, for example when the program is started from a
  // shell.
  if (std::getenv("NOTIFY_SOCKET")) sd_notify(0, state.c_str());
}
