// ctest-labels: gui
// ctest-serial
// ctest-timeout: 120
// The task property sheet, the maker sheet and the submission dialog on a
// display: their controls filled from the models, driven through the
// controls' API and button events, and what OK leaves in the models.
#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <set>

#include "core/language.h"
#include "dialogs/dialog_torrent_maker.h"
#include "dialogs/dialog_torrent_sheet.h"
#include "dialogs/dialog_torrent_submit.h"
#include "dialogs/sheet_windows.h"
#include "tests/dialogs/gui/gui_fixture.h"
#include "tests/dialogs/sheet_fakes.h"
#include "tests/support/test_settings.h"

namespace {

using dialogsgui::FindTopLevel;
using dialogsgui::RunFor;
using dialogsgui::RunUntil;
using dialogsgui::Screenshot;
using dialogsgui::Then;

// Initialising this constant at namespace scope registers the environment before the tests run,
// which is when gtest needs it. gtest owns the object, so nothing here deletes it.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new dialogsgui::CWxEnvironment);

// Searches below the given parent by window name. The result is null both when no window has that
// name and when the window found is not a T, so the template argument must match the control's
// real class.
template <class T>
T* Child(wxWindow* parent, const char* name) {
    return dynamic_cast<T*>(wxWindow::FindWindowByName(name, parent));
}

// Stands in for a mouse click. The event is processed synchronously, so the handlers have run by
// the time Click returns. The assertion leaves only this helper, not the test that called it.
void Click(wxWindow* dialog, int id) {
    auto* button = dynamic_cast<wxButton*>(dialog->FindWindow(id));
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, id);
    // An event built by hand has no source until one is set. Handlers that ask for the event
    // object then get the button, as with a real click.
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// A maker that accepts each source and never reports an error. Commands go into calls as text with
// their argument, while the tracker, comment and publisher texts are kept in fields, so a test
// looks for the former in the log and compares the latter directly.
class CRecordingMaker : public IMakerTarget {
public:
    std::vector<std::string> calls;
    bool AddFile(const std::string& p) override { return Record("AddFile " + p); }
    bool AddFolder(const std::string& p) override { return Record("AddFolder " + p); }
    void SetChatRoom(const std::string& n) override { Record("SetChatRoom " + n); }
    void SetPieceSize(int32_t b) override { Record("SetPieceSize " + std::to_string(b)); }
    void SetTorrentFile(const std::string& p) override { Record("SetTorrentFile " + p); }
    void SetTrackerText(const std::string& t) override { tracker = t; }
    std::string GetTrackerText() const override { return tracker; }
    void SetOverwrite(bool o) override { Record(std::string("SetOverwrite ") + (o ? "1" : "0")); }
    std::string GetLastError() const override { return {}; }
    std::string GetComment() const override { return comment; }
    void SetComment(const std::string& t) override { comment = t; }
    std::string GetPublisher() const override { return publisher; }
    void SetPublisher(const std::string& n) override { publisher = n; }
    std::string GetPublisherUrl() const override { return publisherUrl; }
    void SetPublisherUrl(const std::string& u) override { publisherUrl = u; }
    std::string tracker, comment, publisher, publisherUrl;

private:
    // The constant true becomes the result of AddFile and AddFolder, so a sheet using this maker
    // is not refused because of its source.
    bool Record(const std::string& call) {
        calls.push_back(call);
        return true;
    }
};

// Answers the sheet's questions from two sets and a flag, so no disk is read and no message box
// opens.
class CMakerSystem : public IMakerSheetSystem {
public:
    std::set<std::string> folders, existing;
    bool answerYes = false;
    std::vector<std::string> questions, refusals;
    bool IsFolder(const std::string& p) override { return folders.count(p) != 0; }
    // A folder counts as existing too, so a path listed in folders need not be repeated in
    // existing.
    bool Exists(const std::string& p) override {
        return existing.count(p) != 0 || folders.count(p) != 0;
    }
    // The question is logged before the answer is given, so a test can see that it was asked even
    // when the answer is No.
    bool AskReplace(const std::string& q) override {
        questions.push_back(q);
        return answerYes;
    }
    void ShowRefusal(const std::string& t) override { refusals.push_back(t); }
};

class SheetsGuiTest : public ::testing::Test {
protected:
    testsupport::CTestSettings settings;
    COpenDialogSet dialogs;
    // Takes the dialog set declared above, which therefore has to stay above: members are
    // constructed in declaration order and destroyed in reverse.
    CSheetWindows windows{nullptr, dialogs};
};

TEST_F(SheetsGuiTest, SubmitDialogShowsTheTaskAndOkTakesTheTypedTexts) {
    SKIP_WITHOUT_DISPLAY();
    SubmitTaskTexts texts;
    texts.name = "Album";
    texts.size = 3 << 20;
    texts.infoHashHex = std::string(40, 'a');
    texts.publisher = "Ann";
    texts.publisherUrl = "http://";
    CSubmitDialogModel model(texts);
    std::unique_ptr<ISheetWindow> window = windows.MakeSubmitDialog(model);
    bool ran = false;
    // The steps are handed over before RunModal because that call returns only when the dialog has
    // ended. An assertion that fails inside the lambda leaves the lambda alone, so ran is checked
    // afterwards to show that the steps got past finding the dialog.
    Then([&] {
        auto* dialog = FindTopLevel<CDialogTorrentSubmit>();
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_EQ(Child<wxStaticText>(dialog, "name")->GetLabel(), "Album");
        EXPECT_EQ(Child<wxStaticText>(dialog, "infohash")->GetLabel(), wxString(40, 'a'));
        EXPECT_EQ(Child<wxStaticText>(dialog, "state")->GetLabel(),
                  wxString::FromUTF8(LanguageText(TextKey::TorrentSubmitDlg_HasNotSubmit)));
        auto* rating = Child<wxChoice>(dialog, "rating");
        EXPECT_EQ(rating->GetStringSelection(), "3");
        EXPECT_EQ(rating->GetCount(), 5u);
        auto* catalog = Child<wxComboBox>(dialog, "catalog");
        EXPECT_EQ(catalog->GetCount(), 5u);
        catalog->SetValue("Documentary");
        // Selections count from 0, so index 4 is the fifth of the five entries, and the result
        // below is the text "5".
        rating->SetSelection(4);
        Child<wxTextCtrl>(dialog, "comment")->SetValue("Live recording");
        Screenshot("submit_dialog");
        Click(dialog, wxID_OK);
    });
    EXPECT_TRUE(window->RunModal());
    EXPECT_TRUE(ran);
    const SubmitTaskTexts result = model.Result();
    EXPECT_EQ(result.catalog, "Documentary");
    EXPECT_EQ(result.rating, "5");
    EXPECT_EQ(result.comment, "Live recording");
    EXPECT_EQ(result.publisher, "Ann");
    EXPECT_EQ(result.publisherUrl, "");
}

TEST_F(SheetsGuiTest, TaskSheetShowsThreeCheckedFilesAndOkLeavesTheUncheckedOneUnwanted) {
    SKIP_WITHOUT_DISPLAY();
    dialogstest::CFakeSheetTask task;
    dialogstest::CFakeSheetSystem system;
    // The cast comes before the shift because 50 << 30 is 53687091200, which does not fit in 32
    // bits.
    system.freeSpace = int64_t(50) << 30;
    task.totalSize = 600000;
    task.trackerText = "http://127.0.0.1:6969/announce";
    for (int i = 0; i < 3; ++i) {
        SheetFile file;
        file.relativeName = "Album/track" + std::to_string(i + 1) + ".ogg";
        file.currentName = file.relativeName;
        file.path = "/data/" + file.relativeName;
        // The sizes are 100000, 200000 and 300000, which add up to the 600000 set as the task's
        // total.
        file.size = 100000 * (i + 1);
        task.files.push_back(file);
    }
    CTorrentSheetModel general(task, system, "/data", -1);
    // The second model is given the first, so general must be built earlier and outlive it.
    CTorrentServerModel advanced(task, general);
    std::unique_ptr<ISheetWindow> window = windows.MakeTaskSheet(general, advanced);
    bool ran = false;
    Then([&] {
        auto* sheet = FindTopLevel<CDialogTorrentSheet>();
        ASSERT_NE(sheet, nullptr);
        ran = true;
        auto* files = Child<wxListCtrl>(sheet, "files");
        ASSERT_EQ(files->GetItemCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(files->IsItemChecked(i)) << i;
            EXPECT_EQ(files->GetItemText(i, 0), wxString::FromUTF8(task.files[i].currentName));
            EXPECT_FALSE(files->GetItemText(i, 1).empty()) << i;
        }
        EXPECT_EQ(general.SelectedSize(), 600000);
        Screenshot("task_sheet_general");
        // Row 1 is the second file, of 200000 bytes, so the selected size has to fall from 600000
        // to 400000.
        files->CheckItem(1, false);
        // Polling lets the check pass whether the list reports the change at once or through a
        // later event.
        EXPECT_TRUE(RunUntil([&] { return general.SelectedSize() == 400000; }, 10000))
            << general.SelectedSize();
        EXPECT_FALSE(files->IsItemChecked(1));
        EXPECT_EQ(Child<wxStaticText>(sheet, "size")->GetLabel(),
                  wxString::FromUTF8(general.SizeLabel()));
        sheet->GetBookCtrl()->SetSelection(1);
        // Turning to the second page must reach the model as well. The wait comes before the
        // tracker text is read from that page.
        EXPECT_TRUE(RunUntil([&] { return advanced.WasShown(); }, 10000));
        EXPECT_EQ(Child<wxTextCtrl>(sheet, "trackers")->GetValue(),
                  "http://127.0.0.1:6969/announce");
        Screenshot("task_sheet_advanced");
        Click(sheet, wxID_OK);
    });
    ASSERT_TRUE(window->RunModal());
    EXPECT_TRUE(ran);
    // The sheet has closed by now. Both models are passed on together with the task, and the
    // task's call log is read only after this step.
    dialogstest::RunSheetOk(task, &general, &advanced);
    EXPECT_NE(std::find(task.calls.begin(), task.calls.end(), "SetFilePriority 1 1 -1"),
              task.calls.end());
    // The search above finds the call for file 1. A count of one adds that the two files left
    // checked caused no such call.
    EXPECT_EQ(task.Count("SetFilePriority"), 1);
}

TEST_F(SheetsGuiTest, MakerSheetProposesTheFolderTorrentAndAsksBeforeReplacing) {
    SKIP_WITHOUT_DISPLAY();
    CRecordingMaker maker;
    CMakerSystem system;
    // "/out" is listed because the output is later moved there, and the model refuses an output
    // whose folder does not exist.
    system.folders = {"/src/Album", "/out"};
    system.existing = {"/out/made.torrent"};
    CMakerSheetModel model(maker, system, "/src/Album", "");
    std::unique_ptr<ISheetWindow> window = windows.MakeMakerSheet(model);
    bool ran = false;
    Then([&] {
        auto* sheet = FindTopLevel<CDialogTorrentMakerSheet>();
        ASSERT_NE(sheet, nullptr);
        ran = true;
        EXPECT_TRUE(Child<wxRadioButton>(sheet, "directory")->GetValue());
        auto* output = Child<wxTextCtrl>(sheet, "output");
        // The proposal is the source path with ".torrent" appended, so it lies beside the folder
        // and not inside it.
        EXPECT_EQ(output->GetValue(), "/src/Album.torrent");
        Child<wxTextCtrl>(sheet, "trackers")->SetValue("http://127.0.0.1:6969/announce");
        Screenshot("maker_sheet_general");
        output->SetValue("/out/made.torrent");
        // An existing output: the question comes, and No keeps the sheet open.
        Click(sheet, wxID_OK);
        EXPECT_TRUE(RunUntil([&] { return !system.questions.empty(); }, 10000));
        EXPECT_EQ(system.questions.size(), 1u);
        // Still being modal shows that the No answer did not end the loop, so the same sheet can
        // be edited and confirmed again.
        EXPECT_TRUE(sheet->IsModal());
        sheet->GetBookCtrl()->SetSelection(1);
        Child<wxTextCtrl>(sheet, "comment")->SetValue("Made here");
        Screenshot("maker_sheet_comment");
        // Only the answer changes before the second OK. The output still exists, so the question
        // is asked again, which makes two in all.
        system.answerYes = true;
        Click(sheet, wxID_OK);
    });
    ASSERT_TRUE(window->RunModal());
    EXPECT_TRUE(ran);
    EXPECT_EQ(system.questions.size(), 2u);
    EXPECT_NE(std::find(maker.calls.begin(), maker.calls.end(), "AddFolder /src/Album"),
              maker.calls.end());
    // The Yes has to reach the maker as permission to overwrite.
    EXPECT_NE(std::find(maker.calls.begin(), maker.calls.end(), "SetOverwrite 1"),
              maker.calls.end());
    EXPECT_NE(std::find(maker.calls.begin(), maker.calls.end(), "SetTorrentFile /out/made.torrent"),
              maker.calls.end());
    EXPECT_EQ(maker.comment, "Made here");
    EXPECT_EQ(maker.tracker, "http://127.0.0.1:6969/announce");
}

}  // namespace
