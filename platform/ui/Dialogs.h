#pragma once
// Message boxes and confirmation dialogs without a desktop. Every text goes to
// standard error (the journal under systemd) and into an in-memory record;
// the answer of a dialog comes from a replaceable policy.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };

// A set of buttons: TMsgDlgButtons{mbAbort, mbRetry}.
class TMsgDlgButtons {
public:
  TMsgDlgButtons() = default;
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ |= 1u << b;
  }
  bool contains(TMsgDlgBtn b) const { return (bits_ >> b) & 1u; }
  bool empty() const { return bits_ == 0; }

private:
  unsigned bits_ = 0;
};

// The answer of a dialog.
using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7, mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14;

// The result a button gives.
TModalResult ModalResultOf(TMsgDlgBtn b);

// What a dialog asks; HasDefault tells whether the caller named DefaultButton.
struct DialogRequest {
  std::string Text;
  TMsgDlgType Type = mtInformation;
  TMsgDlgButtons Buttons;
  TMsgDlgBtn DefaultButton = mbOK;
  bool HasDefault = false;
};

// One message box or dialog as it was shown; Answer is mrOk for ShowMessage.
struct DialogRecord {
  std::string Text;
  bool IsDialog = false;
  TMsgDlgType Type = mtInformation;
  TModalResult Answer = mrNone;
};

// Shows a message box with an OK button.
void ShowMessage(const std::string& text);
// Shows a dialog and returns the answer of the current policy.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0);
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx,
                        TMsgDlgBtn defaultButton);

// The policy of a service: a dialog offering Retry and Abort answers Retry up
// to MaxRetries times in a row for the same text, pausing RetryPause before
// each Retry, and then Abort. Any other dialog answers its default button
// (the named one, else OK, Yes, Retry, or the first button offered).
struct ServiceDialogPolicy {
  int MaxRetries = 3;
  std::chrono::milliseconds RetryPause{2000};
};

// The running policy's settings (the default policy is a ServiceDialogPolicy).
ServiceDialogPolicy& DialogPolicySettings();
// Replaces the answering policy; an empty function restores the service policy.
using DialogAnswerer = std::function<TModalResult(const DialogRequest&)>;
void SetDialogAnswerer(DialogAnswerer answerer);
// Ends the current Retry sequence, so the next Retry/Abort dialog gets the full
// number of retries again. A caller whose retried operation succeeded calls
// it; DialogSequenceScope calls it on leaving its scope.
void ResetDialogSequence();
class DialogSequenceScope {
public:
  DialogSequenceScope() = default;
  ~DialogSequenceScope() { ResetDialogSequence(); }
  DialogSequenceScope(const DialogSequenceScope&) = delete;
  DialogSequenceScope& operator=(const DialogSequenceScope&) = delete;
};

// The record of what was shown since the last clear (the newest 1000 kept).
std::vector<DialogRecord> DialogLog();
void ClearDialogLog();
