/*
 * Writes service messages to a text file beside the executable and starts or stops the installed
 * service by running systemctl, optionally on another host through "--host". Each of the two
 * public calls sends one systemctl request, then WaitFor polls "is-active" through QueryState
 * every 200 ms until the wanted state, an unreadable state or the bound from ServiceWaitLimitMs.
 * The state a wait ends in is then turned into a reason text for the caller's out parameter.
 * ServiceMsgFile is shared state, filled in on the first message when nothing set it before.
 */
#include "uServiceDebug.h"

#include <chrono>
#include <vector>

#include "Clock.h"
#include "ServiceHost.h"
#include "SysUtils.h"
#include "TextFile.h"

std::string ServiceInstanceName;
std::string ServiceMsgFile;

void ServiceMessage(const std::string& Msg) {
  // The path is fixed only while empty, so a path set before the first message is kept for all
  // later ones.
  if (ServiceMsgFile.empty()) ServiceMsgFile = ExePath() + "servicemsg.txt";
  // rfind with position 0 is a prefix test: true only when Msg begins with ">>".
  const bool spaced = Msg.rfind(">>", 0) == 0;
  AppendTextLine(ServiceMsgFile, spaced ? "\r\n" + Msg : Msg);
}

unsigned ServiceWaitLimitMs() {
  // A value that is not a number gives 60 and a negative one also gives 60, but 0 is kept: WaitFor
  // then makes its first query and no more. Example: "5" gives 5000 ms.
  int secs = StrToIntDef(Trim(GetEnvironmentVariable("KELDRUN_SERVICE_WAIT")), 60);
  if (secs < 0) secs = 60;
  return static_cast<unsigned>(secs) * 1000u;
}

namespace {

enum class UnitState { Unknown, Stopped, Pending, Running, Failed };

std::vector<std::string> Systemctl(const std::string& MachineName) {
  // argv[0] is the configured systemctl program; the verb and unit are appended by the callers.
  std::vector<std::string> argv{ServiceApplication().Settings.systemctl};
  if (!MachineName.empty()) argv.push_back("--host=" + MachineName);
  return argv;
}

std::string UnitName(const std::string& ServiceName) { return ServiceName + ".service"; }

// One status query; Unknown when systemctl cannot be run or answers nothing
// it knows. *answer: what it answered.
UnitState QueryState(const std::string& MachineName, const std::string& ServiceName, std::string* answer = nullptr) {
  auto argv = Systemctl(MachineName);
  argv.insert(argv.end(), {"is-active", UnitName(ServiceName)});
  std::string out;
  const int rc = RunProgram(argv, &out);
  const std::string s = Trim(out);
  // The answer is filled in even when the state is Unknown, so callers can always show what
  // happened.
  if (answer)
    *answer = rc < 0 ? ProgramFailure(argv, rc)
                     : "systemctl is-active " + UnitName(ServiceName) + " answered \"" + s + "\"";
  // Only rc < 0 (the program could not be run) is a failure here: is-active exits nonzero for a
  // unit that is not active, so the state is read from the text, not the exit code.
  if (rc < 0) return UnitState::Unknown;
  if (s == "active") return UnitState::Running;
  if (s == "inactive") return UnitState::Stopped;
  if (s == "failed") return UnitState::Failed;
  // Every transitional state maps to Pending, which no done predicate accepts, so WaitFor keeps
  // polling through it.
  if (s == "activating" || s == "deactivating" || s == "reloading" || s == "refreshing") return UnitState::Pending;
  return UnitState::Unknown;
}

// True when the request succeeded; otherwise *why tells how it failed.
bool Request(const std::string& MachineName, const std::string& verb, const std::string& ServiceName,
             std::string* why = nullptr) {
  auto argv = Systemctl(MachineName);
  argv.insert(argv.end(), {verb, UnitName(ServiceName)});
  const int rc = RunProgram(argv);
  // *why is written only on failure; on success it keeps what the caller passed.
  if (rc != 0 && why) *why = ProgramFailure(argv, rc);
  return rc == 0;
}

// Polls until done(state) or a query fails, never longer than the bound.
// *answer: the last query's answer.
template <class Done>
UnitState WaitFor(const std::string& MachineName, const std::string& ServiceName, Done done,
                  std::string* answer = nullptr) {
  // The deadline is taken once, so it bounds the whole poll, not each query.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ServiceWaitLimitMs());
  UnitState st = QueryState(MachineName, ServiceName, answer);
  // Unknown ends the loop at once, since polling again would not give a readable state.
  while (!done(st) && st != UnitState::Unknown && std::chrono::steady_clock::now() < limit) {
    Sleep(200);
    st = QueryState(MachineName, ServiceName, answer);
  }
  return st;
}

}  // namespace

bool StartInstalledService(const std::string& MachineName, const std::string& ServiceName, std::string* Why) {
  ServiceMessage("Stating the Service.");
  std::string why, answer;
  // A refused start gives systemctl's failure text and no wait at all.
  if (!Request(MachineName, "start", ServiceName, &why)) {
    if (Why) *Why = why;
    return false;
  }
  // A unit that failed while starting will not come up: stop waiting.
  const UnitState st = WaitFor(
      MachineName, ServiceName, [](UnitState s) { return s == UnitState::Running || s == UnitState::Failed; },
      &answer);
  if (st == UnitState::Running) return true;
  if (st == UnitState::Failed) {
    why = "it failed while starting (" + answer + ")";
  } else if (st == UnitState::Unknown) {
    why = "its state could not be read (" + answer + ")";
  } else {
    why = "it was not running after " + IntToStr(static_cast<int>(ServiceWaitLimitMs() / 1000)) + " s (" + answer + ")";
  }
  if (Why) *Why = why;
  return false;
}

bool StopInstalledService(const std::string& MachineName, const std::string& ServiceName, std::string* StillRunning) {
  ServiceMessage("Stopping the Service.");
  UnitState st = UnitState::Unknown;
  std::string refused, answer;
  // An exception from the request or wait is logged to the message file and leaves st Unknown, so
  // the call returns false.
  try {
    if (Request(MachineName, "stop", ServiceName, &refused))
      st = WaitFor(
          MachineName, ServiceName, [](UnitState s) { return s == UnitState::Stopped || s == UnitState::Failed; },
          &answer);
  } catch (const std::exception& e) {
    ServiceMessage(std::string("Error while Stoping the service : ") + e.what());
  }
  // A unit in the failed state counts as stopped, as in the wait predicate.
  const bool stopped = st == UnitState::Stopped || st == UnitState::Failed;
  if (!stopped && StillRunning) {
    // A refused request or a failed query: one more look tells whether it runs.
    const bool waited = st == UnitState::Running || st == UnitState::Pending;
    if (!waited) st = QueryState(MachineName, ServiceName, &answer);
    if (st == UnitState::Running || st == UnitState::Pending) {
      if (waited)
        *StillRunning = "it was still running after " + IntToStr(static_cast<int>(ServiceWaitLimitMs() / 1000)) +
                        " s (" + answer + ")";
      else
        *StillRunning = (refused.empty() ? std::string() : refused + " and ") + "it is still running (" + answer + ")";
    }
  }
  return stopped;
}
