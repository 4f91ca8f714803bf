// ctest-labels: gui
// ctest-serial
// ctest-timeout: 120
// The desktop sheets over a real task: the list's Property command shows the
// task's files in the window, a file unchecked there is unwanted in the task
// after OK, and closing all open dialogs ends the sheet with nothing applied.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/toplevel.h>

#include "dialogs/desktop_sheets.h"
#include "dialogs/dialog_torrent_sheet.h"
#include "dialogs/dialog_torrent_submit.h"
#include "tests/dialogs/gui/gui_fixture.h"
#include "tests/engine/task_fakes.h"

namespace {

using dialogsgui::RunFor;
using dialogsgui::Screenshot;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new dialogsgui::CWxEnvironment);

template <class T>
T* FindTopLevel() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* t = dynamic_cast<T*>(w); t && t->IsModal()) return t;
    }
    return nullptr;
}

void Then(std::function<void()> script) {
    wxTheApp->CallAfter(std::move(script));
}

void ClickOk(wxWindow* dialog) {
    wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
    event.SetEventObject(dialog->FindWindow(wxID_OK));
    dialog->FindWindow(wxID_OK)->ProcessWindowEvent(event);
}

class DesktopSheetsGuiTest : public ::testing::Test {
protected:
    DesktopSheetsGuiTest() {
        task = env.AddTask('a');
        auto& files = env.Storage(task).files;
        for (int i = 0; i < 3; ++i) {
            TaskFileInfo f;
            f.relativeName = f.currentName = "disc/part" + std::to_string(i + 1) + ".bin";
            f.path = task->GetSaveLocation() + "/" + f.relativeName;
            f.size = 1000 * (i + 1);
            files.push_back(f);
        }
    }
    enginetest::CTaskEnvironment env;
    CTask* task = nullptr;
    COpenDialogSet dialogs;
    CDesktopSheets sheets{nullptr, dialogs};
};

TEST_F(DesktopSheetsGuiTest, PropertyShowsTheFilesAndOkLeavesTheUncheckedOneUnwanted) {
    SKIP_WITHOUT_DISPLAY();
    bool ran = false;
    Then([&] {
        auto* sheet = FindTopLevel<CDialogTorrentSheet>();
        ASSERT_NE(sheet, nullptr);
        ran = true;
        EXPECT_EQ(dialogs.Count(), 1u);
        auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("files", sheet));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(list->IsItemChecked(i)) << i;
        EXPECT_EQ(list->GetItemText(1, 0), "disc/part2.bin");
        list->CheckItem(1, false);
        RunFor(30);
        Screenshot("desktop_task_sheet");
        ClickOk(sheet);
    });
    EXPECT_FALSE(sheets.ShowTaskPropertiesAt(1));  // one task in the list
    ASSERT_TRUE(sheets.ShowTaskPropertiesAt(0));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dialogs.IsEmpty());
    const auto& files = env.Storage(task).files;
    EXPECT_EQ(files[0].priority, 0);
    EXPECT_EQ(files[1].priority, -1);
    EXPECT_EQ(files[2].priority, 0);
}

TEST_F(DesktopSheetsGuiTest, ClosingAllOpenDialogsEndsTheSheetsAsCancel) {
    SKIP_WITHOUT_DISPLAY();
    int closed = 0;
    Then([&] {
        auto* sheet = FindTopLevel<CDialogTorrentSheet>();
        ASSERT_NE(sheet, nullptr);
        auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("files", sheet));
        list->CheckItem(0, false);
        dialogs.CloseAll();
        ++closed;
    });
    EXPECT_FALSE(sheets.ShowTaskPropertiesAt(0));
    Then([&] {
        ASSERT_NE(FindTopLevel<CDialogTorrentSubmit>(), nullptr);
        dialogs.CloseAll();
        ++closed;
    });
    EXPECT_FALSE(sheets.SubmitTaskAt(0));
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(dialogs.IsEmpty());
    for (const auto& file : env.Storage(task).files) EXPECT_EQ(file.priority, 0);
}

}  // namespace
