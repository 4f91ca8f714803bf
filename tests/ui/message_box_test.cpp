// ctest-labels: gui
// ctest-serial
// ctest-timeout: 60
#include "dialogs/message_box.h"

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>

#include "tests/ui/ui_fixture.h"

namespace {

// Takes the first top-level window that is a dialog inside its own modal loop, and gives null
// while there is none, so the polling below can simply try again on its next tick.
wxDialog* ModalDialog() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) return dialog;
    }
    return nullptr;
}

// Runs what the user does once the box is up.
void WhenShown(std::function<void(wxDialog&)> act) {
    // On the heap because it must outlive this call: the caller goes on to block in RunMessageBox,
    // whose modal loop delivers the ticks.
    auto* poll = new wxTimer;
    poll->Bind(wxEVT_TIMER, [poll, act](wxTimerEvent&) {
        if (wxDialog* dialog = ModalDialog()) {
            // Stopped before act runs, since act may itself dispatch events, as the wxYield in the
            // first test does, and another tick would run it twice.
            poll->Stop();
            wxTheApp->CallAfter([poll] { delete poll; });
            act(*dialog);
        }
    });
    poll->Start(20);
}

MessageBoxRequest ExitQuestion() {
    MessageBoxRequest request;
    request.caption = "Halvern";
    request.text = "Exit Halvern?";
    request.buttons = {{1, "Yes"}, {2, "No"}};
    // The same number as Yes, so a box that timed out gives 1 and one answered No gives 2.
    request.timeoutResult = 1;
    return request;
}

TEST(MessageBoxTest, APressedButtonWinsOverATimeOutDueBeforeTheBoxReturns) {
    uitest::StartWx();
    MessageBoxRequest request = ExitQuestion();
    request.timeoutMilliseconds = 100;
    const auto shown = std::chrono::steady_clock::now();
    WhenShown([shown](wxDialog& dialog) {
        // Asks the modal loop to end but returns here at once, so the rest of this handler runs
        // with the answer chosen and RunMessageBox still waiting.
        dialog.EndModal(wxID_NO);
        // The time-out falls due while the box's loop has not yet returned.
        while (std::chrono::steady_clock::now() - shown < std::chrono::milliseconds(300))
            wxMilliSleep(20);
        // Dispatches the time-out, due at about 100 ms and overdue by 300 ms, before the loop can
        // unwind.
        wxYield();
    });
    const MessageBoxAnswer answer = RunMessageBox(nullptr, request);
    EXPECT_FALSE(answer.timedOut);
    EXPECT_EQ(answer.result, 2);
}

TEST(MessageBoxTest, EscapeAndTheCloseBoxMeanNo) {
    uitest::StartWx();
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        MessageBoxRequest request = ExitQuestion();
        request.timeoutSeconds = 30;  // only a guard: the box must end long before
        WhenShown([escape](wxDialog& dialog) {
            if (escape) {
                // Handed straight to the dialog's handler, so the test does not depend on keyboard
                // focus.
                wxKeyEvent key(wxEVT_CHAR_HOOK);
                key.m_keyCode = WXK_ESCAPE;
                key.SetEventObject(&dialog);
                dialog.GetEventHandler()->ProcessEvent(key);
            } else {
                dialog.Close();
            }
        });
        const MessageBoxAnswer answer = RunMessageBox(nullptr, request);
        EXPECT_FALSE(answer.timedOut) << "the box ignored it and waited for its time-out";
        EXPECT_EQ(answer.result, 2);
    }
}

TEST(MessageBoxTest, TimeOutGivesTheCallersResultAndKeepsTheCheckBox) {
    uitest::StartWx();
    MessageBoxRequest request;
    request.caption = "Halvern";
    request.text = "Exit now?";
    request.buttons = {{1, "Yes"}, {2, "No"}};
    request.checkBoxText = "Don't ask me again";
    request.checked = true;
    request.timeoutSeconds = 1;
    // Matches neither button, so 7 can come only from the time-out.
    request.timeoutResult = 7;
    const MessageBoxAnswer answer = RunMessageBox(nullptr, request);
    EXPECT_TRUE(answer.timedOut);
    EXPECT_EQ(answer.result, 7);
    EXPECT_TRUE(answer.checked);
}

TEST(MessageBoxTest, AButtonGivesItsOwnResult) {
    uitest::StartWx();
    MessageBoxRequest request;
    request.text = "Shutting down in 600 s";
    request.buttons = {{5, "Cancel shutdown"}};
    request.timeoutSeconds = 30;
    // The user's click: the dialog's first button.
    wxTimer click;
    click.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
                dialog->EndModal(wxID_OK);
            }
        }
    });
    // Armed before the blocking call, it fires once inside the box's loop.
    click.StartOnce(300);
    const MessageBoxAnswer answer = RunMessageBox(nullptr, request);
    EXPECT_FALSE(answer.timedOut);
    EXPECT_EQ(answer.result, 5);
}

}  // namespace
