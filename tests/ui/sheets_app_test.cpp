// ctest-labels: gui
// ctest-serial
// ctest-timeout: 180
// The sheets in the running program: a torrent on the command line shows
// the task property sheet with its files, and what is unchecked there stays
// unwanted after a restart; -m SRC -o OUT opens the maker sheet pre-filled,
// its OK makes a torrent libtorrent loads, and a second make onto OUT asks
// first.
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>
// After the base class it derives from.
#include <wx/generic/msgdlgg.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/encoding.h"
#include "core/paths.h"
#include "dialogs/dialog_torrent_maker.h"
#include "dialogs/dialog_torrent_sheet.h"
#include "shell/sheet_engine_adapter.h"
#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "tests/support/libtorrent_view.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/desktop_app.h"
#include "ui/main_frame.h"
#include "ui/view_torrent_list.h"

namespace {

namespace fs = std::filesystem;
using uitest::RunFor;

// Lets the loop run until the condition holds (bounded). Unlike the
// fixture's own loop this one never has to be left from outside: the sheets
// open their modal loops inside it.
::testing::AssertionResult RunUntil(const std::function<bool()>& done, int boundMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return testsupport::Awaited(done(), boundMs);
}

template <class T>
T* FindModal() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* t = dynamic_cast<T*>(w); t && t->IsModal()) return t;
    }
    return nullptr;
}

template <class T>
T* Child(wxWindow* parent, const char* name) {
    return dynamic_cast<T*>(wxWindow::FindWindowByName(name, parent));
}

void ClickOk(wxWindow* dialog) {
    wxWindow* button = dialog->FindWindow(wxID_OK);
    wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// Runs the script once inside the modal loop of the first T that shows.
template <class T>
class CWhenShown {
public:
    explicit CWhenShown(std::function<void(T&)> script) : m_script(std::move(script)) {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            T* dialog = FindModal<T>();
            if (!dialog || ran) return;
            ran = true;
            m_timer.Stop();
            m_script(*dialog);
        });
        m_timer.Start(50);
    }
    bool ran = false;

private:
    std::function<void(T&)> m_script;
    wxTimer m_timer;
};

std::string Bytes(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

// A torrent of three files in a folder "Album"; its tracker a closed port.
std::string ThreeFileTorrent() {
    std::string files;
    const char* names[] = {"one.bin", "two.bin", "three.bin"};
    for (int i = 0; i < 3; ++i) {
        files +=
            "d6:lengthi" + std::to_string(1000 * (i + 1)) + "e4:pathl" + Bytes(names[i]) + "ee";
    }
    return "d8:announce27:http://127.0.0.1:9/announce4:infod5:filesl" + files + "e4:name" +
           Bytes("Album") + "12:piece lengthi16384e6:pieces20:" + std::string(20, 'x') + "ee";
}

class SheetsAppTest : public uitest::MainFrameTest {
protected:
    static std::vector<int32_t> Priorities() {
        std::vector<int32_t> priorities;
        CTask* task = g_taskManager ? g_taskManager->GetTask(CTaskManager::kAll, 0) : nullptr;
        if (!task) return priorities;
        CTaskSheetAdapter adapter(*task);
        adapter.LoadStatusOnce();
        for (const SheetFile& file : adapter.GetFiles()) {
            priorities.push_back(file.priority);
        }
        return priorities;
    }
};

TEST_F(SheetsAppTest, NewTorrentShowsItsFilesAndTheUncheckedOneStaysUnwanted) {
    const std::string torrent = m_home / "album.torrent";
    std::ofstream(torrent, std::ios::binary) << ThreeFileTorrent();
    CWhenShown<CDialogTorrentSheet> sheet([](CDialogTorrentSheet& dialog) {
        auto* files = Child<wxListCtrl>(&dialog, "files");
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->GetItemCount(), 3);
        const char* names[] = {"one.bin", "two.bin", "three.bin"};
        const char* sizes[] = {"1,000 B", "1.95 KB", "2.92 KB"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(files->IsItemChecked(i)) << i;
            EXPECT_EQ(files->GetItemText(i, 0), names[i]);
            EXPECT_EQ(files->GetItemText(i, 1), sizes[i]);
        }
        files->CheckItem(1, false);
        RunFor(100);
        uitest::TakeScreenshot("app_task_sheet");
        ClickOk(&dialog);
    });
    auto app = StartApp({torrent});
    ASSERT_TRUE(RunUntil([&] { return sheet.ran && Priorities().size() == 3; }, 20000))
        << sheet.ran << " " << Priorities().size() << " " << (g_taskManager != nullptr);
    EXPECT_EQ(Priorities(), (std::vector<int32_t>{0, -1, 0}));
    CloseApp(app);

    app = StartApp({});
    ASSERT_TRUE(RunUntil([&] { return Priorities().size() == 3; }, 20000));
    EXPECT_EQ(Priorities(), (std::vector<int32_t>{0, -1, 0}));
    CloseApp(app);
}

TEST_F(SheetsAppTest, MakeOptionOpensTheMakerSheetAndItsTorrentLoadsInLibtorrent) {
    const std::string source = m_home / "Src";
    fs::create_directories(source + "/cd2");
    ASSERT_TRUE(WriteStringToFile(source + "/one.bin", std::string(70000, 'a')));
    ASSERT_TRUE(WriteStringToFile(source + "/cd2/two.bin", std::string(5000, 'b')));
    const std::string output = m_home / "OUT.torrent";
    CWhenShown<CDialogTorrentMakerSheet> sheet([&](CDialogTorrentMakerSheet& dialog) {
        EXPECT_EQ(Child<wxTextCtrl>(&dialog, "source")->GetValue(), wxString::FromUTF8(source));
        EXPECT_EQ(Child<wxTextCtrl>(&dialog, "output")->GetValue(), wxString::FromUTF8(output));
        Child<wxTextCtrl>(&dialog, "trackers")->SetValue("http://127.0.0.1:6969/announce");
        Child<wxChoice>(&dialog, "piecesize")->SetSelection(1);
        Child<wxTextCtrl>(&dialog, "comment")->SetValue("Made by the program");
        Child<wxTextCtrl>(&dialog, "publisher")->SetValue("Ann");
        RunFor(100);
        uitest::TakeScreenshot("app_maker_sheet");
        ClickOk(&dialog);
    });
    auto app = StartApp({"-m", source, "-o", output});
    ASSERT_TRUE(RunUntil([&] { return sheet.ran && FileExists(output); }, 30000));
    // The made torrent comes in as a paused seed.
    CView_TorrentList* list = app->GetFrame()->GetTaskList();
    EXPECT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }, 20000));
    CTask* made = g_taskManager->GetTask(CTaskManager::kAll, 0);
    ASSERT_NE(made, nullptr);
    const std::string view = testsupport::LibtorrentView(output);
    EXPECT_EQ(view, HexEncode(made->GetInfoHash()) + "\n" +
                        "Src/cd2/two.bin=5000;Src/one.bin=70000\n32768\n"
                        "http://127.0.0.1:6969/announce\nMade by the program\n");
    CloseApp(app);

    // Onto the made file again: the question, No, and the file as it was.
    std::string before;
    ASSERT_TRUE(ReadFileToString(output, before));
    bool asked = false;
    CWhenShown<CDialogTorrentMakerSheet> again([&](CDialogTorrentMakerSheet& dialog) {
        CWhenShown<wxGenericMessageDialog>* question = nullptr;
        auto answerNo =
            std::make_unique<CWhenShown<wxGenericMessageDialog>>([&](wxGenericMessageDialog& box) {
                asked = true;
                uitest::TakeScreenshot("app_maker_replace_question");
                box.EndModal(wxID_NO);
            });
        question = answerNo.get();
        ClickOk(&dialog);
        EXPECT_TRUE(question->ran);
        EXPECT_TRUE(dialog.IsModal());
        dialog.EndModal(wxID_CANCEL);
    });
    app = StartApp({"-m", source, "-o", output});
    ASSERT_TRUE(RunUntil([&] { return again.ran; }, 20000));
    EXPECT_TRUE(RunUntil([&] { return asked; }));
    std::string after;
    ASSERT_TRUE(ReadFileToString(output, after));
    EXPECT_EQ(after, before);
    CloseApp(app);
}

}  // namespace
