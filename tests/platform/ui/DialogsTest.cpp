/*
 * Tests the headless dialog layer, where no window appears and each MessageDlg or ShowMessage is
 * answered by rule, recorded in a log and written to standard error. The fixture clears the shared
 * state before and after each test: the retry pause, any replaced answerer, the retry sequence,
 * the log and the application's terminate flag. A repeated Abort/Retry prompt with the same text
 * is answered Retry three times and then Abort. That count restarts on a reset, when a scope is
 * left, or when the text differs.
 */
#include "Dialogs.h"
#include "Forms.h"

#include <gtest/gtest.h>

namespace {

const char* const kLost = "DataBase Connection lost due to Network problem.";

class Dialogs : public ::testing::Test {
protected:
  void SetUp() override {
    DialogPolicySettings().RetryPause = std::chrono::milliseconds(0);
    SetDialogAnswerer(nullptr);
    ResetDialogSequence();
    ClearDialogLog();
    Application.Reset();
  }
  // TearDown repeats SetUp so that a test which changes the shared state passes none of it on to
  // the next test.
  void TearDown() override { SetUp(); }

  // The text and buttons are the same each time, so successive calls count as one sequence.
  static TModalResult askRetry(const std::string& text = kLost) {
    return MessageDlg(text, mtConfirmation, {mbAbort, mbRetry}, 0, mbRetry);
  }
};

TEST_F(Dialogs, RetryAbortAnswersRetryThreeTimesThenAbort) {
  std::vector<TModalResult> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(askRetry());
  // After the Abort the count starts again.
  EXPECT_EQ(answers, (std::vector<TModalResult>{mrRetry, mrRetry, mrRetry, mrAbort, mrRetry}));
}

TEST_F(Dialogs, RetrySequenceRestartsOnResetOrAnotherText) {
  // Each case first takes three Retries; only a plain ShowMessage in between leaves the count
  // running, so its fourth answer is Abort.
  struct Case { const char* name; std::function<void()> between; TModalResult fourth; } cases[] = {
      {"same sequence", [] {}, mrAbort},
      {"reset", [] { ResetDialogSequence(); }, mrRetry},
      {"scope left", [] { DialogSequenceScope scope; }, mrRetry},
      {"other text", [] { askRetry("other prompt"); }, mrRetry},
      {"plain message", [] { ShowMessage("between"); }, mrAbort},
  };
  for (const Case& c : cases) {
    ResetDialogSequence();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(askRetry(), mrRetry) << c.name;
    c.between();
    EXPECT_EQ(askRetry(), c.fourth) << c.name;
  }
}

// Without a default, the cases expect OK over Cancel, Yes over No, No over Cancel and Retry over
// Cancel; an empty set still answers OK.
TEST_F(Dialogs, OtherDialogsAnswerTheirDefaultButton) {
  struct Case { TMsgDlgButtons buttons; bool hasDefault; TMsgDlgBtn def; TModalResult expected; } cases[] = {
      {{mbOK}, false, mbOK, mrOk},
      {{mbOK, mbCancel}, false, mbOK, mrOk},
      {{mbYes, mbNo}, false, mbOK, mrYes},
      {{mbYes, mbNo}, true, mbNo, mrNo},
      {{mbNo, mbCancel}, false, mbOK, mrNo},
      {{mbRetry, mbCancel}, false, mbOK, mrRetry},
      {{mbOK}, true, mbNo, mrOk},  // a default that is not offered is ignored
      {{}, false, mbOK, mrOk},
  };
  for (const Case& c : cases) {
    TModalResult r = c.hasDefault ? MessageDlg("q", mtWarning, c.buttons, 0, c.def) : MessageDlg("q", mtWarning, c.buttons);
    EXPECT_EQ(r, c.expected);
  }
}

TEST_F(Dialogs, TextsReachTheRecordWithTheirAnswers) {
  ShowMessage("Please contact Network Administrator.");
  askRetry();
  MessageDlg("Sure?", mtError, {mbYes, mbNo}, 0, mbNo);
  std::vector<DialogRecord> log = DialogLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Text, "Please contact Network Administrator.");
  EXPECT_FALSE(log[0].IsDialog);
  EXPECT_EQ(log[1].Text, kLost);
  EXPECT_EQ(log[1].Type, mtConfirmation);
  EXPECT_EQ(log[1].Answer, mrRetry);
  EXPECT_EQ(log[2].Answer, mrNo);
  ClearDialogLog();
  EXPECT_TRUE(DialogLog().empty());
}

TEST_F(Dialogs, TextsGoToStandardError) {
  ::testing::internal::CaptureStderr();
  ShowMessage("first line");
  askRetry("lost");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Message: first line\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Confirmation: lost [answered Retry]\n"), std::string::npos) << err;
}

TEST_F(Dialogs, ReplacedAnswererDecidesAndIsRecorded) {
  std::vector<std::string> asked;
  SetDialogAnswerer([&](const DialogRequest& r) {
    asked.push_back(r.Text);
    return mrAbort;
  });
  EXPECT_EQ(askRetry(), mrAbort);
  EXPECT_EQ(asked, std::vector<std::string>{kLost});
  // An answerer that throws passes the exception on to the caller, yet the request is still
  // logged, with mrNone as its answer.
  SetDialogAnswerer([](const DialogRequest&) -> TModalResult { throw std::runtime_error("no"); });
  EXPECT_THROW(askRetry(), std::runtime_error);
  ASSERT_EQ(DialogLog().size(), 2u);
  EXPECT_EQ(DialogLog()[1].Answer, mrNone);
}

TEST_F(Dialogs, RetryPausesBeforeAnswering) {
  DialogPolicySettings().RetryPause = std::chrono::milliseconds(30);
  auto t0 = std::chrono::steady_clock::now();
  askRetry();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}

TEST_F(Dialogs, TerminateRequestAndScreenCursor) {
  EXPECT_FALSE(Application.Terminated());
  EXPECT_EQ(Application.ExitStatus(), 0);
  // A second Terminate does no harm; the exit status stays nonzero until Reset.
  Application.Terminate();
  Application.Terminate();
  EXPECT_TRUE(Application.Terminated());
  EXPECT_NE(Application.ExitStatus(), 0);
  Application.Reset();
  EXPECT_FALSE(Application.Terminated());

  Screen.Cursor = crHourGlass;
  EXPECT_EQ(Screen.Cursor, crHourGlass);
  Screen.Cursor = crDefault;
  EXPECT_EQ(Screen.Cursor, crDefault);
}

}  // namespace
