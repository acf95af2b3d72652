/*
 * Answers dialogs without a desktop. ask takes a copy of the custom answerer under the lock, or
 * else uses the service policy. It writes one line to stderr, appends a record to a capped log,
 * then sleeps any retry pause. All state sits in one lazily built static guarded by a mutex.
 * serviceAnswer counts Retry answers for the text of the current Retry/Abort dialog, and
 * ResetDialogSequence clears that count.
 */
#include "Dialogs.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// When the log grows past this, the oldest record is dropped.
constexpr size_t kLogLimit = 1000;

struct DialogState {
  std::mutex lock;
  ServiceDialogPolicy settings;
  DialogAnswerer answerer;
  std::string sequenceText;  // text of the Retry/Abort dialog being retried
  int retries = 0;
  std::deque<DialogRecord> log;
};

DialogState& state() {
  static DialogState s;
  return s;
}

const char* typeName(TMsgDlgType t) {
  switch (t) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirmation";
    default: return "Message";
  }
}

const char* answerName(TModalResult r) {
  switch (r) {
    case mrOk: return "OK";
    case mrCancel: return "Cancel";
    case mrAbort: return "Abort";
    case mrRetry: return "Retry";
    case mrIgnore: return "Ignore";
    case mrYes: return "Yes";
    case mrNo: return "No";
    case mrClose: return "Close";
    case mrHelp: return "Help";
    case mrAll: return "All";
    case mrNoToAll: return "No to all";
    case mrYesToAll: return "Yes to all";
    default: return "none";
  }
}

// The stderr line is written before the lock is taken, so only the log append is serialised.
void record(DialogRecord rec, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  DialogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.log.push_back(std::move(rec));
  if (s.log.size() > kLogLimit) s.log.pop_front();
}

// A named default counts only if it is offered. Otherwise OK, Yes and Retry are tried in that
// order, then every button in enum order. Example: {mbNo, mbCancel} gives mrNo. An empty set gives
// mrOk.
TModalResult defaultAnswer(const DialogRequest& r) {
  if (r.HasDefault && r.Buttons.contains(r.DefaultButton)) return ModalResultOf(r.DefaultButton);
  for (TMsgDlgBtn b : {mbOK, mbYes, mbRetry})
    if (r.Buttons.contains(b)) return ModalResultOf(b);
  for (int b = mbYes; b <= mbClose; ++b)
    if (r.Buttons.contains(static_cast<TMsgDlgBtn>(b))) return ModalResultOf(static_cast<TMsgDlgBtn>(b));
  return mrOk;
}

// The service policy; sets pause when the answer must wait before it is used.
TModalResult serviceAnswer(const DialogRequest& r, std::chrono::milliseconds& pause) {
  if (!(r.Buttons.contains(mbRetry) && r.Buttons.contains(mbAbort))) return defaultAnswer(r);
  DialogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // A new text starts a fresh count. With MaxRetries 3 the same text gets Retry three times, then
  // Abort. MaxRetries 0 gives Abort at once.
  if (r.Text != s.sequenceText) {
    s.sequenceText = r.Text;
    s.retries = 0;
  }
  if (s.retries < s.settings.MaxRetries) {
    ++s.retries;
    pause = s.settings.RetryPause;
    return mrRetry;
  }
  // After Abort the sequence is cleared, so the next dialog with that text starts over at zero.
  s.sequenceText.clear();
  s.retries = 0;
  return mrAbort;
}

TModalResult ask(const DialogRequest& r) {
  DialogAnswerer custom;
  {
    DialogState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // The answerer is called outside the lock, so it may call SetDialogAnswerer or DialogLog
    // without deadlocking on the non-recursive mutex.
    custom = s.answerer;
  }
  std::chrono::milliseconds pause{0};
  TModalResult answer = mrNone;
  std::string line = std::string(typeName(r.Type)) + ": " + r.Text;
  try {
    // Only the service policy sets pause; a custom answer never waits.
    answer = custom ? custom(r) : serviceAnswer(r, pause);
  } catch (...) {
    // An answerer that throws is still recorded, with mrNone, before the exception goes on.
    record({r.Text, true, r.Type, mrNone}, line + " [no answer]");
    throw;
  }
  record({r.Text, true, r.Type, answer}, line + " [answered " + answerName(answer) + "]");
  // The sleep comes after recording and holds no lock.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  return answer;
}

}  // namespace

TModalResult ModalResultOf(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    case mbHelp: return mrHelp;
    case mbClose: return mrClose;
  }
  return mrNone;
}

// No policy is asked; the record has IsDialog false.
void ShowMessage(const std::string& text) { record({text, false, mtInformation, mrOk}, "Message: " + text); }

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpCtx*/) {
  // HasDefault false makes the mbOK placeholder ignored.
  return ask({text, type, buttons, mbOK, false});
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpCtx*/,
                        TMsgDlgBtn defaultButton) {
  return ask({text, type, buttons, defaultButton, true});
}

// Returned by reference; serviceAnswer reads these values on each Retry/Abort dialog.
ServiceDialogPolicy& DialogPolicySettings() { return state().settings; }

void SetDialogAnswerer(DialogAnswerer answerer) {
  DialogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.answerer = std::move(answerer);
}

void ResetDialogSequence() {
  DialogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.sequenceText.clear();
  s.retries = 0;
}

// Returns a copy, oldest first.
std::vector<DialogRecord> DialogLog() {
  DialogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return std::vector<DialogRecord>(s.log.begin(), s.log.end());
}

void ClearDialogLog() {
  DialogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.log.clear();
}
