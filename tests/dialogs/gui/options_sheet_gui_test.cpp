// ctest-labels: gui
// ctest-serial
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <cctype>
#include <string>

#include "dialogs/browse_folder_dialog.h"
#include "dialogs/browse_folder_model.h"
#include "dialogs/dialog_about.h"
#include "dialogs/dialog_launcher.h"
#include "dialogs/dialog_tips.h"
#include "dialogs/message_box.h"
#include "dialogs/option_controls.h"
#include "dialogs/option_entry_model.h"
#include "dialogs/option_pages.h"
#include "dialogs/property_page_sheet.h"
#include "dialogs/wx_dialog_handle.h"
#include "tests/dialogs/gui/gui_fixture.h"
#include "tests/dialogs/options_fakes.h"

namespace {

using dialogsgui::FindTopLevel;
using dialogsgui::RunFor;
using dialogsgui::RunUntil;
using dialogsgui::Screenshot;
using dialogsgui::Then;

// Registers the shared toolkit start before main runs the tests; the constant is needed only for
// its initializer.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new dialogsgui::CWxEnvironment);

// Runs the real options sheet over settings kept in a test folder. The profile home is declared
// first, so it is in place before the settings are built and goes away after them.
class OptionsSheetGuiTest : public ::testing::Test {
protected:
    OptionsSheetGuiTest() { m_settings.Set(Setting::ListenPort, 6881); }
    // The settings file's path, which the tests use to read from disk what the sheet stored.
    std::string File() { return m_settings.Store().GetString(Setting::VarnowenSettingsFile); }

    dialogstest::CProfileHome m_home;
    testsupport::CTestSettings m_settings;
};

TEST_F(OptionsSheetGuiTest, OptionsOpensTheSheetEveryPageShowsAndRate12IsStored) {
    SKIP_WITHOUT_DISPLAY();
    bool ran = false;
    // Queued first, because RunOptionsSheet blocks until the sheet closes; the script runs inside
    // the sheet's loop and closes it with OK.
    Then([&] {
        CPropertyPageSheet* sheet = FindTopLevel<CPropertyPageSheet>();
        ASSERT_NE(sheet, nullptr);
        ran = true;
        ASSERT_EQ(sheet->Book()->GetPageCount(), static_cast<size_t>(kOptionsPageCount));
        // Proxy under Connection, the three Advanced pages under Advanced.
        EXPECT_EQ(sheet->Book()->GetPageParent(1), 0);
        for (int i = 6; i <= 8; ++i) EXPECT_EQ(sheet->Book()->GetPageParent(i), 5);
        for (const OptionsPageInfo& info : OptionsPages()) {
            sheet->SelectPage(info.page);
            // Gives the page time to be laid out and drawn before its column is measured and the
            // screen is captured.
            RunFor(200);
            Screenshot("options_page_" + std::to_string(static_cast<int>(info.page)));
            // Shown the first time, every label is whole, its icon included.
            if (auto* tree = dynamic_cast<CTreeOptionsPageWindow*>(sheet->Page(info.page))) {
                EXPECT_GE(tree->Grid()->GetSplitterPosition(), tree->LabelColumnWidth())
                    << static_cast<int>(info.page);
                // Also when a changed row draws its label bold.
                wxPropertyGrid* grid = tree->Grid();
                // A changed row is drawn in bold, which can be wider than the normal font.
                // Measuring every label in bold covers that case without having to change each
                // row.
                const wxFont bold = grid->GetFont().Bold();
                for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd();
                     ++it) {
                    int width = 0;
                    grid->GetTextExtent((*it)->GetLabel(), &width, nullptr, nullptr, nullptr,
                                        &bold);
                    // The icon shares the first column with the label, so its width counts towards
                    // the same space.
                    const wxBitmapBundle& icon = (*it)->GetCell(0).GetBitmap();
                    if (icon.IsOk()) width += icon.GetDefaultSize().x;
                    // Margin, icon and bold text together must end before the splitter, or the
                    // label would be cut off.
                    EXPECT_LT(grid->GetMarginWidth() + width, grid->GetSplitterPosition())
                        << (*it)->GetLabel().utf8_string();
                }
            }
        }
        sheet->SelectPage(OptionsPage::Connection);
        auto* connection =
            static_cast<CConnectionPageWindow*>(sheet->Page(OptionsPage::Connection));
        // Typing 0 shows the no-limit word at once.
        connection->DownloadRate()->SetValue("0");
        EXPECT_EQ(FromWx(connection->DownloadRate()->GetValue()),
                  LanguageText(TextKey::Options_Connection_RateNoLimit));
        connection->DownloadRate()->SetValue("12");
        RunFor(100);
        Screenshot("options_rate_12");
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        sheet->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    });
    EXPECT_TRUE(RunOptionsSheet(nullptr));
    EXPECT_TRUE(ran);
    // Read anew from the file, so the check below covers what was saved and not just what the
    // running settings hold.
    auto back = dialogstest::ReadBack(m_settings.Folder(), File());
    // The rate is typed in units of 1024 and stored in single ones: 12 * 1024 = 12288.
    EXPECT_EQ(back->GetInt(Setting::GlobalMaxDownloadRate), 12288);
}

// One row of a tree page as the sheet shows it, and the ways the user ends
// its edit: Return in the row's editor, or a click on the row above it.
struct RowEdit {
    OptionsPage page;
    Setting setting;
    int32_t first, second;  // the values typed in the two passes; 0: a text row
};

// Every numeric row has two different non-zero values, so a value left over from pass 1 cannot
// satisfy pass 2, and 0 stays free to mark a text row. The first entry must be on the Advanced
// page, because ExpectShown scrolls to it there.
const RowEdit kRowEdits[] = {
    {OptionsPage::Advanced, Setting::PortalUrl, 0, 0},
    {OptionsPage::Advanced, Setting::SearchDownloadUrl, 0, 0},
    {OptionsPage::Advanced, Setting::SubmitServiceUrl, 0, 0},
    {OptionsPage::Advanced, Setting::HomePageUrl, 0, 0},
    {OptionsPage::Advanced, Setting::ForumUrl, 0, 0},
    {OptionsPage::Advanced, Setting::DocsUrl, 0, 0},
    {OptionsPage::Advanced, Setting::ChatSiteUrl, 0, 0},
    {OptionsPage::Advanced, Setting::WebSearchUrl, 0, 0},
    {OptionsPage::Advanced, Setting::WebSearchChineseUrl, 0, 0},
    {OptionsPage::Task, Setting::NoAutoStopWhenFewSeed, 7, 9},
    {OptionsPage::Appearance, Setting::TrayBalloonTimeOut, 12, 15},
    {OptionsPage::Chat, Setting::ChatNickName, 0, 0},
    {OptionsPage::AdvancedConnection, Setting::MaxTcpConnectionAttempts, 9, 11},
    {OptionsPage::AdvancedIP, Setting::DownloadMaxSessionPerIP, 4, 6},
    {OptionsPage::AdvancedDiskCache, Setting::DiskCacheMaxSizeMB, 80, 90},
};

// Finds the table row for a setting and, if asked, its position on the page. That position is also
// the number in the grid's property name, "row0", "row1" and so on, which RowProperty relies on.
// Group rows are headings and are passed over.
const OptionRow& RowOf(const RowEdit& edit, int* index = nullptr) {
    const auto rows = OptionRows(edit.page);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == EntryKind::Group || rows[i].setting != edit.setting) continue;
        if (index) *index = int(i);
        return rows[i];
    }
    // Records the failure and still returns a row, since the function must return a reference.
    ADD_FAILURE() << SettingKey(edit.setting) << " is on no row of its page";
    return rows[0];
}

// What pass 1 or 2 types into the row, and what the row shows for it.
std::string Typed(const RowEdit& edit, int pass) {
    if (edit.first == 0) {
        std::string key = SettingKey(edit.setting);
        // The cast matters: tolower is undefined for a negative char. Building the text from the
        // setting's key and the pass number makes it differ between rows and between passes, so a
        // value that landed in the wrong row would be noticed.
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        return "http://" + key + "-" + std::to_string(pass) + ".example/";
    }
    return std::to_string(pass == 1 ? edit.first : edit.second);
}
// Text rows show exactly what was typed. Numeric rows go through the same formatting as the page,
// so 80 in the disk cache row is expected as "80 MB".
std::string Shown(const RowEdit& edit, int pass) {
    if (edit.first == 0) return Typed(edit, pass);
    return EntryText(RowOf(edit).kind, pass == 1 ? edit.first : edit.second);
}
// The stored value as text, without a unit, so that text and numeric rows can be compared in the
// same way.
std::string Stored(const CSettings& settings, const RowEdit& edit) {
    if (edit.first == 0) return settings.GetString(edit.setting);
    return std::to_string(settings.GetInt(edit.setting));
}

// Selects the page and waits until it is really on the screen, because the callers go on to
// compute pointer positions from it. Returns null, with a failure recorded, if the page is not a
// tree page.
CTreeOptionsPageWindow* ShowTreePage(CPropertyPageSheet& sheet, OptionsPage page) {
    sheet.SelectPage(page);
    auto* window = dynamic_cast<CTreeOptionsPageWindow*>(sheet.Page(page));
    EXPECT_NE(window, nullptr);
    if (window) {
        EXPECT_TRUE(RunUntil([&] { return window->IsShownOnScreen(); }, 20000));
    }
    return window;
}

// The grid's property for a table entry, found by the name made from its row number; the callers
// check the result for null.
wxPGProperty* RowProperty(CTreeOptionsPageWindow& page, const RowEdit& edit) {
    int index = -1;
    RowOf(edit, &index);
    return page.Grid()->GetPropertyByName(wxString::Format("row%d", index));
}

// The middle of a row's label, on the screen.
wxPoint LabelPoint(wxPropertyGrid& grid, wxPGProperty* property) {
    // The rectangle is in the coordinates of the whole scrolled grid. It must be converted to the
    // visible part first and only then to the screen, or the pointer would miss in a grid that has
    // been scrolled.
    const wxRect rect = grid.GetPropertyRect(property, property);
    int x = 0, y = 0;
    // Half of the splitter position is the middle of the label column, clear of the value editor.
    grid.CalcScrolledPosition(grid.GetSplitterPosition() / 2, rect.y + rect.height / 2, &x, &y);
    return grid.ClientToScreen(wxPoint(x, y));
}

// True if the tool ran and exited with 0. The arguments pass through a shell, so text to be typed
// must be quoted by the caller.
bool XdoTool(const std::string& arguments) {
    return std::system((testsupport::FindTool("xdotool") + " " + arguments).c_str()) == 0;
}

// Types the pass's value into the row's editor as the user would, and ends
// the edit by Return or by a click on the row above it; done once the row
// holds the value.
void EditRow(CPropertyPageSheet& sheet, const RowEdit& edit, int pass, bool byReturn) {
    CTreeOptionsPageWindow* page = ShowTreePage(sheet, edit.page);
    ASSERT_NE(page, nullptr);
    wxPropertyGrid* grid = page->Grid();
    wxPGProperty* property = RowProperty(*page, edit);
    ASSERT_NE(property, nullptr) << SettingKey(edit.setting);
    wxPGProperty* above = property->GetIndexInParent() > 0
                              ? property->GetParent()->Item(property->GetIndexInParent() - 1)
                              : property->GetParent();
    grid->EnsureVisible(above);
    // The edited row is brought into view after the row above it, so it has the last word on the
    // scroll position.
    grid->EnsureVisible(property);
    RunFor(50);
    // The keys go to the window under the pointer.
    const wxPoint label = LabelPoint(*grid, property);
    ASSERT_TRUE(XdoTool("mousemove " + std::to_string(label.x) + " " + std::to_string(label.y)));
    // The second argument also puts the focus into the row's editor, which exists only while the
    // row is selected.
    ASSERT_TRUE(grid->SelectProperty(property, true));
    auto* editor = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl);
    ASSERT_NE(editor, nullptr) << SettingKey(edit.setting);
    // The keys come from outside the program and go to whatever has the focus when they arrive, so
    // typing must not begin before the editor has it.
    ASSERT_TRUE(RunUntil([&] { return editor->HasFocus(); }, 20000)) << SettingKey(edit.setting);
    // With the old text selected, the first key replaces it.
    editor->SelectAll();
    const std::string typed = Typed(edit, pass);
    ASSERT_TRUE(XdoTool("type --delay 1 '" + typed + "'"));
    // A row with a unit shows it as the digits are typed.
    ASSERT_TRUE(RunUntil(
        [&] {
            // Keys arrive one by one through the event loop, so the edit may not be ended before
            // the last one is in. For the value 80 in a row with a unit, both "80" and "80 MB"
            // count as complete.
            const std::string shown = FromWx(editor->GetValue());
            return shown == typed || shown == Shown(edit, pass);
        },
        20000))
        << SettingKey(edit.setting) << ": " << FromWx(editor->GetValue());
    if (byReturn) {
        ASSERT_TRUE(XdoTool("key Return"));
    } else {
        // The click position is computed only now, after the typing, so it fits the grid as it
        // currently stands.
        const wxPoint other = LabelPoint(*grid, above);
        ASSERT_TRUE(XdoTool("mousemove " + std::to_string(other.x) + " " + std::to_string(other.y) +
                            " click 1"));
    }
    EXPECT_TRUE(
        RunUntil([&] { return FromWx(property->GetValueAsString()) == Shown(edit, pass); }, 20000))
        << SettingKey(edit.setting) << (byReturn ? " by Return: " : " by a click: ")
        << FromWx(property->GetValueAsString());
    // The click must also have done its normal work and selected the other row. Return makes no
    // such promise, so nothing is checked for it.
    if (!byReturn) {
        EXPECT_EQ(grid->GetSelection(), above) << SettingKey(edit.setting);
    }
}

// Each row in the table shows what a pass typed; the Advanced page's web
// addresses are looked at.
void ExpectShown(CPropertyPageSheet& sheet, int pass, const std::string& screenshot) {
    // Visits each row on its own page and compares the text the grid shows, unit included.
    for (const RowEdit& edit : kRowEdits) {
        CTreeOptionsPageWindow* page = ShowTreePage(sheet, edit.page);
        ASSERT_NE(page, nullptr);
        wxPGProperty* property = RowProperty(*page, edit);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(FromWx(property->GetValueAsString()), Shown(edit, pass))
            << SettingKey(edit.setting) << " after pass " << pass;
    }
    CTreeOptionsPageWindow* advanced = ShowTreePage(sheet, OptionsPage::Advanced);
    ASSERT_NE(advanced, nullptr);
    // The first table entry is one of the web addresses, so scrolling to it brings them into the
    // screenshot.
    advanced->Grid()->EnsureVisible(RowProperty(*advanced, kRowEdits[0]));
    RunFor(200);
    Screenshot(screenshot);
}

// Runs the sheet's OK handling before it returns, as the last step of a script inside the sheet's
// loop.
void PressOk(CPropertyPageSheet& sheet) {
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    sheet.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
}

// A row's edit ended by Return, and one ended by a click on another row,
// are both kept: stored at OK, shown when the sheet opens again, and after a
// restart (the settings read anew from the file).
TEST_F(OptionsSheetGuiTest, RowsEndedByReturnOrByAClickOnAnotherRowAreKept) {
    SKIP_WITHOUT_DISPLAY();
    HALVERN_REQUIRE_TOOL(xdotool, "xdotool");
    // Pass 1 ends every edit with Return, pass 2 with a click on the row above. Both use the same
    // settings, so pass 2 starts from what pass 1 stored.
    for (int pass : {1, 2}) {
        bool ran = false;
        Then([&] {
            CPropertyPageSheet* sheet = FindTopLevel<CPropertyPageSheet>();
            ASSERT_NE(sheet, nullptr);
            ran = true;
            // Must come before the edits: it checks that the reopened sheet shows the values of
            // pass 1, which the loop below then replaces.
            if (pass == 2) ExpectShown(*sheet, 1, "options_advanced_after_ok");
            for (const RowEdit& edit : kRowEdits) {
                EditRow(*sheet, edit, pass, pass == 1);
                // An ASSERT inside EditRow leaves only that function. The break keeps one failed
                // row from causing a long series of waits, and OK is still pressed below so that
                // the modal loop ends.
                if (HasFatalFailure()) break;
            }
            PressOk(*sheet);
        });
        EXPECT_TRUE(RunOptionsSheet(nullptr)) << "pass " << pass;
        ASSERT_TRUE(ran);
        auto back = dialogstest::ReadBack(m_settings.Folder(), File());
        for (const RowEdit& edit : kRowEdits) {
            // The file holds the bare number, so the unit that Shown would add must not appear
            // here: 80 and not "80 MB".
            const std::string expected = edit.first == 0
                                             ? Typed(edit, pass)
                                             : std::to_string(pass == 1 ? edit.first : edit.second);
            EXPECT_EQ(Stored(*back, edit), expected)
                << SettingKey(edit.setting) << ", pass " << pass;
        }
    }
    // A restart: the sheet over the settings as read from the file.
    auto restarted = dialogstest::ReadBack(m_settings.Folder(), File());
    // The sheet works on the global settings. Putting the freshly read object there imitates a
    // restart; the old pointer is kept because it must be back in place before the read object is
    // destroyed.
    CSettings* const running = g_settings;
    g_settings = restarted.get();
    bool ran = false;
    Then([&] {
        CPropertyPageSheet* sheet = FindTopLevel<CPropertyPageSheet>();
        ASSERT_NE(sheet, nullptr);
        ran = true;
        ExpectShown(*sheet, 2, "options_advanced_after_restart");
        // Cancelled, since this opening is only for looking; RunOptionsSheet then returns false.
        sheet->EndModal(wxID_CANCEL);
    });
    EXPECT_FALSE(RunOptionsSheet(nullptr));
    g_settings = running;
    EXPECT_TRUE(ran);
}

// Builds the model and the sheet directly, with fake effects, so the script can compare what the
// controls show with what the model holds. The sheet is a local object, and the script ends it
// with Cancel.
TEST_F(OptionsSheetGuiTest, EntryControlsReformatAndSpinWithinTheirRange) {
    SKIP_WITHOUT_DISPLAY();
    dialogstest::CFakeOptionsEffects effects;
    COptionsSheetModel model(effects);
    CPropertyPageSheet sheet(nullptr, model);
    COptionsTreePageModel& task = model.Tree(OptionsPage::Task);
    Then([&] {
        auto* connection = static_cast<CConnectionPageWindow*>(sheet.Page(OptionsPage::Connection));
        // The rate edit's spin follows the edit's enabled state.
        connection->UploadRate()->Enable(false);
        EXPECT_FALSE(connection->UploadRate()->Spin()->IsEnabled());
        connection->UploadRate()->Enable(true);
        EXPECT_TRUE(connection->UploadRate()->Spin()->IsEnabled());

        // A committed grid text is re-formatted as typing would.
        sheet.SelectPage(OptionsPage::AdvancedDiskCache);
        RunFor(100);
        COptionsTreePageModel& cache = model.Tree(OptionsPage::AdvancedDiskCache);
        auto* cachePage =
            static_cast<CTreeOptionsPageWindow*>(sheet.Page(OptionsPage::AdvancedDiskCache));
        // The model knows at which row the setting stands, and the grid names its properties by
        // that number.
        wxPGProperty* mb = cachePage->Grid()->GetPropertyByName(
            wxString::Format("row%d", cache.RowOf(Setting::DiskCacheMaxSizeMB)));
        ASSERT_NE(mb, nullptr);
        // Passes the bare digits as a finished edit. The grid must then show them with the unit,
        // while the model holds the plain number 80.
        EXPECT_TRUE(cachePage->Grid()->ChangePropertyValue(mb, "80"));
        EXPECT_EQ(FromWx(mb->GetValueAsString()), "80 MB");
        EXPECT_EQ(cache.Value(Setting::DiskCacheMaxSizeMB), 80);

        // The share-ratio arrows: up from "No Limit" gives 100 %, down from
        // 100 % gives "No Limit" again (99 reads as no limit).
        sheet.SelectPage(OptionsPage::Task);
        RunFor(100);
        auto* taskPage = static_cast<CTreeOptionsPageWindow*>(sheet.Page(OptionsPage::Task));
        wxPropertyGrid* grid = taskPage->Grid();
        wxPGProperty* ratio = grid->GetPropertyByName(
            wxString::Format("row%d", task.RowOf(Setting::AutoStopWhenShareRatio)));
        ASSERT_NE(ratio, nullptr);
        // The text editor and its arrows are created for the selected row only, so the row must be
        // selected before they are asked for.
        ASSERT_TRUE(grid->SelectProperty(ratio, true));
        RunFor(100);
        wxWindow* spin = grid->GetEditorControlSecondary();
        auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl);
        ASSERT_TRUE(spin && edit);
        // Presses an arrow once, up for 1 and down for -1, and returns the editor's text straight
        // after, so each step can be checked in order.
        auto press = [&](int step) {
            static_cast<CSpinArrows*>(spin)->Press(step);
            return FromWx(edit->GetValue());
        };
        EXPECT_EQ(press(1), "100 %");
        EXPECT_EQ(press(1), "101 %");
        EXPECT_EQ(press(-1), "100 %");
        EXPECT_EQ(press(-1), LanguageText(TextKey::Options_Connection_RateNoLimit));
        // The last press leaves an uncommitted 100 in the editor, the value expected in the model
        // once the page is left.
        EXPECT_EQ(press(1), "100 %");
        Screenshot("options_task_ratio_spin");
        // Leaving the page commits the open edit into the model.
        sheet.SelectPage(OptionsPage::Chat);
        EXPECT_EQ(task.Value(Setting::AutoStopWhenShareRatio), 100);
        sheet.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(sheet.ShowModal(), wxID_CANCEL);
}

TEST_F(OptionsSheetGuiTest, HideShowAndCloseAllWithTheSheetAndAboutOpen) {
    SKIP_WITHOUT_DISPLAY();
    // The file's text beforehand, to show at the end that closing the dialogs stored nothing.
    const std::string before = dialogstest::ReadWholeFile(File());
    int ticks = 0;
    wxTimer tick;  // the main window's engine tick, as it keeps running
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    tick.Start(20);

    bool aboutEnded = false;
    std::chrono::steady_clock::time_point closeAsked;
    // Two levels of scripts: the outer one runs in the sheet's loop, queues the inner one and
    // opens About. The inner one then runs in About's loop, when both dialogs are open.
    Then([&] {
        // Inside the sheet's loop: open About over it.
        Then([&] {
            CPropertyPageSheet* sheet = FindTopLevel<CPropertyPageSheet>();
            CDialogAbout* about = FindTopLevel<CDialogAbout>();
            ASSERT_TRUE(sheet && about);
            ASSERT_TRUE(RunUntil(
                [&] { return IsDialogWidgetVisible(*sheet) && IsDialogWidgetVisible(*about); },
                2000));
            EXPECT_EQ(OpenDialogSet().Count(), 2u);
            Screenshot("dialogs_both_open");

            HideAllOpenDialogs();
            // The count is taken after hiding, so only ticks that come while the dialogs are
            // hidden can meet the condition. For a count of 10, the wait ends at 14.
            const int ticksHidden = ticks;
            // The loop goes on while they are hidden: the ticks come.
            EXPECT_TRUE(RunUntil([&] { return ticks > ticksHidden + 3; }, 5000));
            EXPECT_FALSE(IsDialogWidgetVisible(*sheet));
            EXPECT_FALSE(IsDialogWidgetVisible(*about));
            // Hiding must not end the modal state, otherwise the calls that opened the dialogs
            // would return and there would be nothing left to show again.
            EXPECT_TRUE(sheet->IsModal());
            EXPECT_TRUE(about->IsModal());
            EXPECT_EQ(OpenDialogSet().Count(), 2u);
            Screenshot("dialogs_hidden");

            ShowAllOpenDialogs();
            EXPECT_TRUE(RunUntil(
                [&] { return IsDialogWidgetVisible(*sheet) && IsDialogWidgetVisible(*about); },
                5000));
            Screenshot("dialogs_shown_again");

            // Taken right before the close, so the time measured below leaves out the waits and
            // screenshots above.
            closeAsked = std::chrono::steady_clock::now();
            CloseAllOpenDialogs();
        });
        // Returns only when About has been closed. The flag after it therefore proves that the
        // inner loop ended and control came back to the sheet's script.
        RunAboutDialog(nullptr);
        aboutEnded = true;
    });
    // Closing everything counts as Cancel for the sheet, so the result is false and the settings
    // file must be unchanged.
    EXPECT_FALSE(RunOptionsSheet(nullptr));
    const auto took = std::chrono::steady_clock::now() - closeAsked;
    EXPECT_TRUE(aboutEnded);
    // Nothing but the close ends the two loops; a bound only tells a hang.
    EXPECT_LT(took, std::chrono::seconds(20)) << "hang guard: the dialogs took 20 s to close";
    EXPECT_TRUE(OpenDialogSet().IsEmpty());
    EXPECT_EQ(dialogstest::ReadWholeFile(File()), before);
}

TEST(SmallDialogsGuiTest, TipsShowHtmlOrPlainText) {
    SKIP_WITHOUT_DISPLAY();
    // HTML is recognised whatever the case of its tag and in spite of leading blanks; other
    // content, including none at all, is shown as plain text.
    const struct {
        const char* content;
        bool html;
    } cases[] = {
        {"<html><body><b>Tip</b> <a href=\"https://x.test/\">link</a></body></html>", true},
        {"  <HTML><body>upper</body></HTML>", true},
        {"Plain tips, one per line.\nSecond.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The choice is made in the constructor, so it can be checked without showing the dialog.
        CDialogTips tips(nullptr, c.content);
        EXPECT_EQ(tips.IsHtml(), c.html) << c.content;
    }
    Then([] {
        RunFor(200);
        Screenshot("tips");
        if (auto* t = FindTopLevel<CDialogTips>()) t->EndModal(wxID_OK);
    });
    CDialogTips shown(nullptr, cases[0].content);
    shown.ShowModal();
}

TEST(SmallDialogsGuiTest, FolderChooserGatesOkOnTheCheckedName) {
    SKIP_WITHOUT_DISPLAY();
    testsupport::CTempDir dir("browse");
    const std::string root = dir.Path();
    // The parent has to be created before "Movie", since mkdir makes one level only. "withdir"
    // holds the checked name and "empty" does not, which gives one folder for each state of OK.
    ASSERT_EQ(mkdir((root + "/withdir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/withdir/Movie").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);

    {
        CBrowseFolderDialog chooser(nullptr, root + "/withdir", "", "Movie", true);
        EXPECT_EQ(chooser.GetTitle(), "Current Selection");
        EXPECT_EQ(chooser.Chosen(), root + "/withdir");
        EXPECT_TRUE(chooser.FindWindow(wxID_OK)->IsEnabled());
        EXPECT_EQ(chooser.StatusText(), FolderStatusText(root + "/withdir"));
        // Moving the selection must update OK at once: "empty" has no "Movie" in it, and no event
        // loop runs between this call and the check.
        chooser.DirCtrl()->SetPath(ToWx(root + "/empty"));
        EXPECT_FALSE(chooser.FindWindow(wxID_OK)->IsEnabled());
    }
    {
        // A missing folder starts at its nearest existing parent.
        CBrowseFolderDialog chooser(nullptr, root + "/gone/deeper", "Pick", "", false);
        // Neither "gone" nor "deeper" exists, so the climb stops at the temporary folder itself.
        // With no name to check, OK is enabled there.
        EXPECT_EQ(chooser.Chosen(), root);
        EXPECT_TRUE(chooser.FindWindow(wxID_OK)->IsEnabled());
        // Creates the folder under the current one and moves the selection to it, as the next
        // check expects.
        chooser.NewFolder();
        EXPECT_EQ(chooser.Chosen(), root + "/New Folder");
        Then([] {
            RunFor(200);
            Screenshot("browse_folder");
            if (auto* b = FindTopLevel<CBrowseFolderDialog>()) b->EndModal(wxID_CANCEL);
        });
        chooser.ShowModal();
    }
}

// The question both message box tests use. The numbers 1 and 2 are the results the buttons return.
// No time-out is set here; the test that needs one adds it.
MessageBoxRequest ExitQuestion() {
    MessageBoxRequest request;
    request.caption = "Halvern";
    request.text = "Exit now?";
    request.buttons = {{1, "Yes"}, {2, "No"}};
    request.checkBoxText = "Don't ask me again";
    return request;
}

template <class T>
T* FindChild(wxWindow* parent) {
    // Searches depth first: each child is tested before its own children, and the first match ends
    // the search. Returns null if there is none.
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* t = dynamic_cast<T*>(child)) return t;
        if (T* t = FindChild<T>(child)) return t;
    }
    return nullptr;
}

TEST(MessageBoxGuiTest, AShortTimeOutEndsTheBoxWithItsOwnResult) {
    SKIP_WITHOUT_DISPLAY();
    MessageBoxRequest request = ExitQuestion();
    request.timeoutMilliseconds = 300;
    // 9 belongs to neither button, so this result can only have come from the time-out.
    request.timeoutResult = 9;
    // Started before the box opens, so the measured time cannot come out shorter than the time the
    // box was really open.
    const auto start = std::chrono::steady_clock::now();
    const MessageBoxAnswer answer = RunMessageBox(nullptr, request);
    EXPECT_TRUE(answer.timedOut);
    EXPECT_FALSE(answer.closed);
    EXPECT_EQ(answer.result, 9);
    // Never before its time-out; later only as much as the machine is busy.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(20)) << "hang guard: the box stayed 20 s";
}

TEST(MessageBoxGuiTest, TickedBoxAndYesGiveYesTicked) {
    SKIP_WITHOUT_DISPLAY();
    Then([] {
        RunFor(150);
        wxDialog* box = nullptr;
        // Searches by the general dialog type, so the test does not depend on the box's own class.
        // If several modal dialogs were open, the last in the list would be taken.
        for (wxWindow* w : wxTopLevelWindows) {
            if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) box = d;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->HasFlag(wxSTAY_ON_TOP));
        auto* check = FindChild<wxCheckBox>(box);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(FromWx(check->GetLabel()), "Don't ask me again");
        check->SetValue(true);
        Screenshot("message_box_ticked");
        // The button whose result is 1 is expected under the standard Yes id, with the label taken
        // from the request.
        auto* yes = wxDynamicCast(box->FindWindow(wxID_YES), wxButton);
        ASSERT_NE(yes, nullptr);
        EXPECT_EQ(FromWx(yes->GetLabel()), "Yes");
        wxCommandEvent click(wxEVT_BUTTON, wxID_YES);
        click.SetEventObject(yes);
        yes->GetEventHandler()->ProcessEvent(click);
    });
    const MessageBoxAnswer answer = RunMessageBox(nullptr, ExitQuestion());
    EXPECT_FALSE(answer.timedOut);
    EXPECT_FALSE(answer.closed);
    // The answer carries the number given in the request, not the toolkit's id of the button that
    // was clicked.
    EXPECT_EQ(answer.result, 1);
    EXPECT_TRUE(answer.checked);
}

}  // namespace
