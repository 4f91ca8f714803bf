// ctest-labels: gui
// ctest-serial
// ctest-timeout: 60
#include "dialogs/message_box.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include "tests/ui/ui_fixture.h"

namespace {

TEST(MessageBoxTest, TimeOutGivesTheCallersResultAndKeepsTheCheckBox) {
    uitest::StartWx();
    MessageBoxRequest request;
    request.caption = "Halvern";
    request.text = "Exit now?";
    request.buttons = {{1, "Yes"}, {2, "No"}};
    request.checkBoxText = "Don't ask me again";
    request.checked = true;
    request.timeoutSeconds = 1;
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
    click.StartOnce(300);
    const MessageBoxAnswer answer = RunMessageBox(nullptr, request);
    EXPECT_FALSE(answer.timedOut);
    EXPECT_EQ(answer.result, 5);
}

}  // namespace
