// ctest-labels: gui
// ctest-serial
// ctest-timeout: 120
// The desktop sheets over a real task: the list's Property command shows the
// task's files in the window, a file unchecked there is unwanted in the task
// after OK, and closing all open dialogs ends the sheet with nothing applied.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/language.h"
#include "dialogs/desktop_sheets.h"
#include "dialogs/dialog_torrent_sheet.h"
#include "dialogs/dialog_torrent_submit.h"
#include "engine/web_job_submitter.h"
#include "platform/event_loop.h"
#include "tests/dialogs/gui/gui_fixture.h"
#include "tests/engine/task_fakes.h"
#include "tests/net/loopback_http_server.h"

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

std::string Xml(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Varnowen><TorrentSubmit>" + inner +
           "</TorrentSubmit></Varnowen>";
}

TEST_F(DesktopSheetsGuiTest, SubmissionReachesTheServiceAndTheDialogTellsWhatItSaid) {
    SKIP_WITHOUT_DISPLAY();
    using testsupport::CLoopbackHttpServer;
    using testsupport::SeenRequest;
    platform::CEventLoop loop;
    platform::CEventLoop* previous = platform::MainLoop();
    platform::SetMainLoop(&loop);
    // "accept", "refuse" or "fail" (a 500).
    std::atomic<int> answer{0};
    CLoopbackHttpServer server([&](const SeenRequest& r, int fd) {
        const bool upload = r.body.find("session_id") != std::string::npos;
        if (answer == 2) {
            CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("500 Server Error", "no"));
        } else if (upload) {
            CLoopbackHttpServer::Send(
                fd, CLoopbackHttpServer::Response("200 OK",
                                                  Xml("<Receive serverver=\"0.1\">ok</Receive>")));
        } else {
            CLoopbackHttpServer::Send(
                fd, CLoopbackHttpServer::Response(
                        "200 OK", Xml(std::string("<Upload session_id=\"s\" serverver=\"0.1\">") +
                                      (answer == 0 ? "1" : "0") + "</Upload>")));
        }
        return CLoopbackHttpServer::After::Close;
    });
    env.Settings().SetString(Setting::SubmitServiceUrl, server.Url("/submit?ver="));
    CTorrentSubmitter submitter;
    g_torrentSubmitter = &submitter;

    // Opens the dialog, returns its state text; with typing, submits.
    auto open = [&](bool submit) {
        std::string state;
        Then([&] {
            auto* dialog = FindTopLevel<CDialogTorrentSubmit>();
            ASSERT_NE(dialog, nullptr);
            auto find = [dialog](const char* name) {
                return wxWindow::FindWindowByName(name, dialog);
            };
            state = std::string(dynamic_cast<wxStaticText*>(find("state"))->GetLabel().utf8_str());
            if (!submit) {
                dialog->EndModal(wxID_CANCEL);
                return;
            }
            dynamic_cast<wxTextCtrl*>(find("publisher"))->SetValue("Typed Publisher");
            dynamic_cast<wxComboBox*>(find("catalog"))->SetValue("Documentary");
            dynamic_cast<wxChoice*>(find("rating"))->SetSelection(3);
            dynamic_cast<wxTextCtrl*>(find("comment"))->SetValue("Typed comment");
            Screenshot("desktop_submit_dialog");
            ClickOk(dialog);
        });
        EXPECT_EQ(sheets.SubmitTaskAt(0), submit);
        return state;
    };
    auto waitOutcome = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (submitter.GetResult(task->GetInfoHash()).outcome == SubmitOutcome::kPending &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const std::string has = LanguageText(TextKey::TorrentSubmitDlg_HasSubmit);
    const std::string hasNot = LanguageText(TextKey::TorrentSubmitDlg_HasNotSubmit);

    EXPECT_EQ(open(true), hasNot);
    waitOutcome();
    EXPECT_TRUE(loop.RunUntil([&] { return task->Submitted; }, 5000));
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_FALSE(seen.empty());
    for (const char* typed : {"Typed Publisher", "Documentary", "Typed comment"}) {
        EXPECT_NE(seen[0].body.find(typed), std::string::npos) << typed;
    }
    EXPECT_EQ(task->Info_Rating, "4");
    EXPECT_EQ(open(false), has);

    for (int refusal : {1, 2}) {
        answer = refusal;
        open(true);
        waitOutcome();
        EXPECT_TRUE(loop.RunUntil([&] { return !task->Submitted; }, 5000)) << refusal;
        EXPECT_EQ(open(false), hasNot) << refusal;
        answer = 0;
        open(true);
        waitOutcome();
        EXPECT_TRUE(loop.RunUntil([&] { return task->Submitted; }, 5000));
    }
    g_torrentSubmitter = nullptr;
    platform::SetMainLoop(previous);
}

}  // namespace
