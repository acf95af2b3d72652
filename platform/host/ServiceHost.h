#pragma once
// The daemon host: what the service object needs of a service framework,
// on Linux under systemd.
//
//  - TServiceApplication chooses the kind of run from the command line:
//    "INSTALL" / "UNINSTALL" (after "/" or "-", any case, any position) with
//    "SILENT", or the service run.
//  - The service run starts a service thread that runs the execute handler
//    and answers control requests, while the main thread runs the timers.
//  - SIGTERM and SIGINT are the stop request, taken also while a tick runs
//    (the service sees Terminated); the tick that is running ends first.
//    Under systemd the host reports READY=1 and STOPPING=1. SIGHUP is said
//    on standard error and the service goes on.
//  - Install and uninstall write or remove a systemd unit and call systemctl.
//    Install takes no name systemd already knows; uninstall acts only on a
//    unit file of the unit folder that this program wrote.
//
//  - One service run per folder: it holds a lock (flock) on "keldrun.lock"
//    beside the executable; a second one there ends at once with status 1.
//
// Settings (environment):
//   KELDRUN_UNIT_DIR       folder of the unit file (default /etc/systemd/system)
//   KELDRUN_SYSTEMCTL      the systemctl program (default "systemctl")
//   KELDRUN_STOP_TIMEOUT   TimeoutStopSec of the unit, seconds (default 300)
//   KELDRUN_RESTART_DELAY  RestartSec of the unit, seconds (default 3600)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "UniqueFd.h"

// ---- command line ---------------------------------------------------------

void SetCommandLine(int argc, const char* const* argv);
// ParamStr(0) is the program; "" past the last argument.
std::string ParamStr(int index);
int ParamCount();
// True when some argument is "/"+name or "-"+name (case-insensitive).
bool FindCmdLineSwitch(const std::string& name);
// True when arg is one of the switches that choose the kind of run: "INSTALL",
// "UNINSTALL" or "SILENT" after "/" or "-", in any case.
bool IsRunSwitch(const std::string& arg);

// Letters, digits and underscores, not beginning with a digit.
bool IsValidIdent(const std::string& name);

// ---- timers on the main thread ---------------------------------------------

class TMainLoop;

// Ticks are delivered on the thread that runs the main loop, whichever thread
// switches the timer on or off. Setting Interval restarts the countdown. A tick
// that falls due while the handler still runs is dropped.
class TTimer {
public:
  explicit TTimer(TMainLoop* loop = nullptr);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool on);
  unsigned Interval() const;
  void SetInterval(unsigned ms);
  std::function<void(TTimer*)> OnTimer;

  // Main-loop side: the next deadline, and running a due tick.
  bool due(std::chrono::steady_clock::time_point now) const;
  std::chrono::steady_clock::time_point deadline() const;
  void fire();

private:
  void restart();
  TMainLoop* loop_;
  mutable std::mutex m_;
  bool enabled_ = false;
  unsigned interval_ = 1000;
  std::chrono::steady_clock::time_point deadline_{};
  bool inTick_ = false;
};

// The main thread's loop: timers, posted work and the stop signals.
class TMainLoop {
public:
  TMainLoop();
  ~TMainLoop();
  static TMainLoop& Main();

  void addTimer(TTimer* t);
  void removeTimer(TTimer* t);
  void wake();
  // Runs f on the loop's thread.
  void post(std::function<void()> f);
  // Runs until quit(); a quit() before run() ends the next run() at once.
  void run();
  void quit();
  bool running() const { return running_; }
  // Blocks SIGTERM, SIGINT and SIGHUP in this thread and the threads started later,
  // and calls onSignal for each on a thread of its own, so a stop request is
  // seen while a tick runs. An empty onSignal leaves them caught and ignored.
  void catchSignals(std::function<void(int)> onSignal);
  // Reports an exception that escaped a tick (standard error by default).
  std::function<void(const std::string&)> OnTickError;

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<TTimer*> timers_;
  std::deque<std::function<void()>> posted_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> running_{false};
  TUniqueFd wakeFd_[2];
  TUniqueFd sigFd_;
  TUniqueFd sigStopFd_[2];
  std::thread sigThread_;
  std::mutex sigM_;
  std::function<void(int)> onSignal_;
  void signalLoop();
};

// ---- the service object ------------------------------------------------------

enum TCurrentStatus { csStopped, csStartPending, csStopPending, csRunning, csContinuePending, csPausePending, csPaused };

// Control codes as the dispatcher hands them over.
enum : uint32_t {
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_PAUSE = 2,
  SERVICE_CONTROL_CONTINUE = 3,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5,
};

class TService;
using TServiceEvent = std::function<void(TService* sender)>;
using TServiceController = void (*)(uint32_t code);

class TServiceThread {
public:
  explicit TServiceThread(TService* owner) : owner_(owner) {}
  // Waits (when wait is True) for the next control request and handles it.
  void ProcessRequests(bool wait);

private:
  TService* owner_;
};

class TService {
public:
  TService();
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // The service's name; only an identifier is accepted.
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  std::string DisplayName;
  bool Interactive = false;
  bool AllowStop = true;
  bool AllowPause = true;
  unsigned WaitHint = 5000;

  TServiceEvent OnCreate, OnDestroy, OnExecute;
  TServiceEvent BeforeInstall, AfterInstall, BeforeUninstall, AfterUninstall;

  bool Terminated() const { return terminated_; }
  TCurrentStatus Status() const { return status_; }
  TServiceThread* ServiceThread() { return &thread_; }
  // Queues a control code for the service thread.
  void Controller(uint32_t code);
  virtual TServiceController GetServiceController() { return nullptr; }

  // Host side.
  void ReportStatus(TCurrentStatus s) { status_ = s; }
  bool nextRequest(bool wait, uint32_t& code);
  void setTerminated() { terminated_ = true; }

private:
  std::string name_;
  TServiceThread thread_{this};
  std::atomic<bool> terminated_{false};
  std::atomic<TCurrentStatus> status_{csStopped};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<uint32_t> requests_;
};

// ---- the application -----------------------------------------------------------

// Seconds systemd waits for a stopping service before it kills it: longer than
// the longest project visit, which a stop request lets finish.
constexpr unsigned kDefaultStopTimeoutSec = 300;
// Seconds before systemd starts a failed service again, so that a service that
// ends at once (a server kept down) does not visit every project at a short rhythm.
constexpr unsigned kDefaultRestartDelaySec = 3600;

struct HostSettings {
  std::string unitDir;       // KELDRUN_UNIT_DIR
  std::string systemctl;     // KELDRUN_SYSTEMCTL
  std::string stopTimeout;   // KELDRUN_STOP_TIMEOUT, checked by the install run
  std::string restartDelay;  // KELDRUN_RESTART_DELAY, likewise
  static HostSettings FromEnvironment();
};

class TServiceApplication {
public:
  TServiceApplication();
  void Initialize() {}
  bool DelayInitialize = false;
  bool Installing() const;

  // The one service object; its OnCreate runs here, on the main thread.
  void CreateForm(TService* service);
  // The kind of run by the command line. Returns the process exit status.
  int Run();

  HostSettings Settings;
  // The executable that the unit runs and whose folder the service run locks;
  // the running one by default.
  std::string ExePath;
  // Asked after every tick of the service run: True ends the service with a
  // non-zero exit status (the "end the application" request).
  std::function<bool()> TerminateRequested;

private:
  int Install(bool silent);
  int Uninstall(bool silent);
  int RunService();
  TService* service_ = nullptr;
};

TServiceApplication& ServiceApplication();

// The executable's absolute path.
std::string ExeFileName();

// ---- systemd -----------------------------------------------------------------------

// The comment line that marks a unit file as written by this program's install run.
extern const char* const kServiceUnitMark;
// The text of the unit file for the executable; its first line is the mark.
std::string ServiceUnitText(const std::string& displayName, const std::string& exePath,
                            unsigned stopTimeoutSec = kDefaultStopTimeoutSec,
                            unsigned restartDelaySec = kDefaultRestartDelaySec);
// True when unitText is a unit that this program wrote: it holds the mark line,
// or (a unit of a build before the mark) its ExecStart runs exePath.
bool IsOwnServiceUnit(const std::string& unitText, const std::string& exePath);
// Runs a program with arguments (no shell) through the runtime's runner; its
// exit status as the program gave it (128 + the signal that ended it), -1 only
// when it could not be started. Its standard output goes to *output when given.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
// sd_notify when run under systemd; nothing otherwise.
void NotifyService(const std::string& state);
// What a run of argv that ended with status rc (RunProgram's) did wrong:
// "\"cmd args\" failed with status N", or "... could not be run".
std::string ProgramFailure(const std::vector<std::string>& argv, int rc);
