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
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
// After the base class it derives from.
#include <wx/generic/msgdlgg.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/encoding.h"
#include "core/language.h"
#include "core/paths.h"
#include "dialogs/desktop_sheets.h"
#include "dialogs/dialog_torrent_maker.h"
#include "dialogs/dialog_torrent_sheet.h"
#include "dialogs/dialog_torrent_submit.h"
#include "engine/engine_task_backend.h"
#include "engine/maker_task.h"
#include "engine/task_manager.h"
#include "engine/web_job_submitter.h"
#include "platform/event_loop.h"
#include "tests/dialogs/gui/gui_fixture.h"
#include "tests/engine/task_fakes.h"
#include "tests/net/loopback_http_server.h"
#include "tests/support/libtorrent_view.h"

namespace {

using dialogsgui::FindModal;
using dialogsgui::RunFor;
using dialogsgui::Screenshot;
using dialogsgui::Then;

// The initializer runs before main, so the toolkit's environment is registered before the first
// test starts. The constant is only there to make the call happen; googletest takes ownership of
// the object and deletes it.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new dialogsgui::CWxEnvironment);

// Sends the click straight to the button, with no pointer involved. The handlers have run by the
// time this returns, so a script can look at the result on its next line. The dialog must have a
// wxID_OK button, because the lookup is not tested for null.
void ClickOk(wxWindow* dialog) {
    wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
    event.SetEventObject(dialog->FindWindow(wxID_OK));
    dialog->FindWindow(wxID_OK)->ProcessWindowEvent(event);
}

// One task with three files of 1000, 2000 and 3000 bytes, put directly into the task's storage,
// and the sheets under test. Members are built in the order they are declared and destroyed in
// reverse, so the dialog set exists before the sheets that are built with it and outlives them.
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
    enginetest::CTaskEnvironment env{enginetest::TasksById::kPublished};
    CTask* task = nullptr;
    COpenDialogSet dialogs;
    CDesktopSheets sheets{nullptr, dialogs};
};

TEST_F(DesktopSheetsGuiTest, PropertyShowsTheFilesAndOkLeavesTheUncheckedOneUnwanted) {
    SKIP_WITHOUT_DISPLAY();
    bool ran = false;
    // The script has to be queued before the sheet is opened: the call that shows the sheet
    // returns only when its modal loop ends, and it is this script, run inside that loop, that
    // ends it.
    Then([&] {
        auto* sheet = FindModal<CDialogTorrentSheet>();
        ASSERT_NE(sheet, nullptr);
        // A failed ASSERT leaves only the lambda, and a sheet that never opened would not run it
        // at all. The flag lets the test body tell that the script got this far.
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
    // Index 1 is past the single task, so the call returns false with no modal loop. The queued
    // script is therefore still waiting and runs in the sheet that the next call opens.
    EXPECT_FALSE(sheets.ShowTaskPropertiesAt(1));  // one task in the list
    ASSERT_TRUE(sheets.ShowTaskPropertiesAt(0));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dialogs.IsEmpty());
    const auto& files = env.Storage(task).files;
    EXPECT_EQ(files[0].priority, 0);
    // The files start at priority 0, which the neighbours keep; -1 is how the unchecked file is
    // marked as unwanted.
    EXPECT_EQ(files[1].priority, -1);
    EXPECT_EQ(files[2].priority, 0);
}

TEST_F(DesktopSheetsGuiTest, ClosingAllOpenDialogsEndsTheSheetsAsCancel) {
    SKIP_WITHOUT_DISPLAY();
    int closed = 0;
    Then([&] {
        auto* sheet = FindModal<CDialogTorrentSheet>();
        ASSERT_NE(sheet, nullptr);
        auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName("files", sheet));
        // The edit comes first so that a close which applied the sheet would show: file 0 would no
        // longer have priority 0 in the loop at the end.
        list->CheckItem(0, false);
        // Called from inside the sheet's own modal loop. It makes the waiting call return false,
        // the same answer as for Cancel.
        dialogs.CloseAll();
        ++closed;
    });
    EXPECT_FALSE(sheets.ShowTaskPropertiesAt(0));
    Then([&] {
        ASSERT_NE(FindModal<CDialogTorrentSubmit>(), nullptr);
        dialogs.CloseAll();
        ++closed;
    });
    EXPECT_FALSE(sheets.SubmitTaskAt(0));
    // Both scripts got as far as closing their dialog, so neither false result above came from a
    // dialog that failed to open.
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(dialogs.IsEmpty());
    for (const auto& file : env.Storage(task).files) EXPECT_EQ(file.priority, 0);
}

// Wraps a reply in the two outer elements that both steps of the submission share.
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
    // The main loop is one for the whole process, so the previous one is kept and put back at the
    // end. The test runs this loop itself, through RunUntil, while it waits for the task's record
    // to change.
    platform::SetMainLoop(&loop);
    // "accept", "refuse" or "fail" (a 500).
    std::atomic<int> answer{0};
    // The server answers while the test thread sleeps in waitOutcome, so this handler runs on
    // another thread; that is why the answer it reads is atomic.
    CLoopbackHttpServer server([&](const SeenRequest& r, int fd) {
        // A submission takes two requests. The first reply hands out a session_id, and a body that
        // contains one is taken as the second step.
        const bool upload = r.body.find("session_id") != std::string::npos;
        if (answer == 2) {
            CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("500 Server Error", "no"));
        } else if (upload) {
            CLoopbackHttpServer::Send(
                fd, CLoopbackHttpServer::Response("200 OK",
                                                  Xml("<Receive serverver=\"0.1\">ok</Receive>")));
        } else {
            // Acceptance and refusal are both a 200 and differ only in the element's text, "1" or
            // "0". The dialog's outcome thus depends on the XML being read and not just on the
            // status.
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
        // The script fills state by reference, which works because SubmitTaskAt does not return
        // before the dialog has ended.
        Then([&] {
            auto* dialog = FindModal<CDialogTorrentSubmit>();
            ASSERT_NE(dialog, nullptr);
            auto find = [dialog](const char* name) {
                return wxWindow::FindWindowByName(name, dialog);
            };
            // Read before anything is typed or sent, so the text describes the task as it was when
            // the dialog opened, not the submission this call makes.
            state = std::string(dynamic_cast<wxStaticText*>(find("state"))->GetLabel().utf8_str());
            if (!submit) {
                dialog->EndModal(wxID_CANCEL);
                return;
            }
            dynamic_cast<wxTextCtrl*>(find("publisher"))->SetValue("Typed Publisher");
            dynamic_cast<wxComboBox*>(find("catalog"))->SetValue("Documentary");
            // The choice counts from 0, so selection 3 is the fourth entry and is stored below as
            // rating "4".
            dynamic_cast<wxChoice*>(find("rating"))->SetSelection(3);
            dynamic_cast<wxTextCtrl*>(find("comment"))->SetValue("Typed comment");
            Screenshot("desktop_submit_dialog");
            ClickOk(dialog);
        });
        // The dialog's result is checked on each use: true when the script clicked OK, false when
        // it cancelled.
        EXPECT_EQ(sheets.SubmitTaskAt(0), submit);
        return state;
    };
    // Sleeps until the submission is no longer pending. It reports nothing on a time-out; the
    // check of the record that follows each call is what fails then.
    auto waitOutcome = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (submitter.GetResult(task->GetInfoHash()).outcome == SubmitOutcome::kPending &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const std::string has = LanguageText(TextKey::TorrentSubmitDlg_HasSubmit);
    const std::string hasNot = LanguageText(TextKey::TorrentSubmitDlg_HasNotSubmit);

    // The task has not been submitted yet, so the first dialog says so even though this same call
    // goes on to submit.
    EXPECT_EQ(open(true), hasNot);
    waitOutcome();
    EXPECT_TRUE(loop.RunUntil([&] { return task->GetRecord().Submitted; }, 5000));
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_FALSE(seen.empty());
    for (const char* typed : {"Typed Publisher", "Documentary", "Typed comment"}) {
        EXPECT_NE(seen[0].body.find(typed), std::string::npos) << typed;
    }
    EXPECT_EQ(task->GetRecord().Info_Rating, "4");
    EXPECT_EQ(open(false), has);

    // Each round begins with the task marked as submitted, so the flag must really be cleared for
    // the wait to succeed. The accepted submission at the end of the round sets it again; without
    // it, round 2 would find the flag already false and prove nothing.
    for (int refusal : {1, 2}) {
        answer = refusal;
        open(true);
        waitOutcome();
        EXPECT_TRUE(loop.RunUntil([&] { return !task->GetRecord().Submitted; }, 5000)) << refusal;
        EXPECT_EQ(open(false), hasNot) << refusal;
        answer = 0;
        open(true);
        waitOutcome();
        EXPECT_TRUE(loop.RunUntil([&] { return task->GetRecord().Submitted; }, 5000));
    }
    // The global points to a local object and must not keep that address after the test returns.
    g_torrentSubmitter = nullptr;
    platform::SetMainLoop(previous);
}

TEST_F(DesktopSheetsGuiTest, MakerSheetWritesWhatLibtorrentLoadsAndAsksBeforeReplacing) {
    SKIP_WITHOUT_DISPLAY();
    namespace fs = std::filesystem;
    CEngineTaskBackend real;
    // From here on the real engine does the work in place of the fake, since the test needs a
    // torrent file that is really hashed and written. The pointer refers to a local and is reset
    // at the end.
    env.backend.instead = &real;
    const std::string source = env / "Album";
    fs::create_directories(source + "/cd2");
    ASSERT_TRUE(WriteStringToFile(source + "/one.bin", std::string(70000, 'a')));
    ASSERT_TRUE(WriteStringToFile(source + "/cd2/two.bin", std::string(5000, 'b')));
    const std::string output = env / "made.torrent";

    auto typeAndOk = [&] {
        auto* sheet = FindModal<CDialogTorrentMakerSheet>();
        ASSERT_NE(sheet, nullptr);
        auto text = [sheet](const char* name) {
            return dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName(name, sheet));
        };
        // Both paths were passed to RunTorrentMakerSheet and must already stand in the sheet, so
        // the script does not type them.
        EXPECT_EQ(text("source")->GetValue(), wxString::FromUTF8(source));
        EXPECT_EQ(text("output")->GetValue(), wxString::FromUTF8(output));
        text("trackers")
            ->SetValue("http://127.0.0.1:6969/announce\r\nhttp://127.0.0.2:6969/announce");
        // Selection 1 must give pieces of 32768 bytes, the third line of the expected view.
        dynamic_cast<wxChoice*>(wxWindow::FindWindowByName("piecesize", sheet))->SetSelection(1);
        text("comment")->SetValue("Made in the window test");
        text("publisher")->SetValue("Ann");
        ClickOk(sheet);
    };
    Then(typeAndOk);
    ASSERT_TRUE(sheets.RunTorrentMakerSheet(source, output));
    auto* maker = dynamic_cast<CMakerTask*>(g_taskManager->GetMakerTask());
    ASSERT_NE(maker, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The source is hashed in the background, so this loop only waits, with a limit in case it
    // never ends.
    while (maker->GetStorage().IsChecking() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The test does not run the engine's timer, so it gives the task its tick by hand once the
    // hashing is over, before asking whether the file was written.
    maker->Tick();
    ASSERT_TRUE(maker->WasWritten()) << maker->GetLastError();
    // The file is read back through libtorrent and not through the maker's own state, so the test
    // shows that another reader accepts it and finds the same info hash.
    const std::string view = testsupport::LibtorrentView(output);
    const std::string expected = HexEncode(maker->GetMadeInfoHash()) + "\n" +
                                 "Album/cd2/two.bin=5000;Album/one.bin=70000\n32768\n"
                                 "http://127.0.0.1:6969/announce;http://127.0.0.2:6969/announce\n"
                                 "Made in the window test\n";
    EXPECT_EQ(view, expected);

    // Again onto the made file: the question comes, No keeps the sheet open
    // and the file as it was.
    std::string before;
    ASSERT_TRUE(ReadFileToString(output, before));
    bool asked = false;
    Then([&] {
        auto* sheet = FindModal<CDialogTorrentMakerSheet>();
        ASSERT_NE(sheet, nullptr);
        // Queued before the click, because ClickOk does not return while the question is open.
        // This inner script runs in the question's own modal loop and ends it.
        Then([&] {
            auto* question = FindModal<wxGenericMessageDialog>();
            ASSERT_NE(question, nullptr);
            asked = true;
            Screenshot("maker_replace_question");
            question->EndModal(wxID_NO);
        });
        ClickOk(sheet);
        // After No, the click handler has returned and the sheet still waits for the user. It must
        // be cancelled here, or RunTorrentMakerSheet would never return.
        EXPECT_TRUE(sheet->IsModal());
        sheet->EndModal(wxID_CANCEL);
    });
    EXPECT_FALSE(sheets.RunTorrentMakerSheet(source, output));
    EXPECT_TRUE(asked);
    std::string after;
    ASSERT_TRUE(ReadFileToString(output, after));
    EXPECT_EQ(after, before);
    env.backend.instead = nullptr;
}

}  // namespace
