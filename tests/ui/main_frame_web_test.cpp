// ctest-labels: gui
// ctest-serial
// ctest-timeout: 240
// Web mode in the whole program against a loopback portal that is also the
// search service: the first web mode's portal page, its AddTask link adding
// the task, the same page from another port giving nothing, new-window and
// Navigate links as tabs, the web mode's keys and the way back; the search
// pane in the navigator column and the link popup under the Web button.
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include "core/engine_log.h"
#include "core/settings.h"
#include "engine/task_manager.h"
#include "shell/command_ids.h"
#include "tests/ui/main_frame_fixture.h"
#include "tests/ui/web_portal.h"
#include "ui/address_bar.h"
#include "ui/browser_tab_bar.h"
#include "ui/link_dlg.h"
#include "ui/main_status_bar.h"
#include "ui/main_tool_bar.h"
#include "ui/menu_builder.h"
#include "ui/search_frame.h"
#include "ui/view_html.h"
#include "ui/view_navigators.h"
#include "ui/view_splitter.h"

namespace {

using uitest::MainFrameTest;
using uitest::Portal;
using uitest::RunFor;
using uitest::RunUntil;

Portal* g_portal = nullptr;

class WebModeTest : public MainFrameTest {
protected:
    static void SetUpTestSuite() {
        uitest::StartWx();
        g_portal = new Portal;
    }
    static void TearDownTestSuite() {
        delete g_portal;
        g_portal = nullptr;
    }

    // The program with the portal as PortalUrl and SearchDownloadUrl.
    std::unique_ptr<CDesktopApp> StartWithPortal() {
        EXPECT_GT(g_portal->port, 0) << "the loopback portal did not start";
        PlaceWindow(1000, 700);
        auto app = StartApp();
        g_settings->SetString(Setting::PortalUrl, g_portal->Base(g_portal->port));
        g_settings->SetString(Setting::SearchDownloadUrl,
                              g_portal->Base(g_portal->port) + "/search/download/");
        g_settings->SetInt(Setting::NewTaskNoPrompt, 1);
        m_frame = app->GetFrame();
        return app;
    }

    void Command(int id) {
        wxCommandEvent event(wxEVT_MENU, WxId(id));
        m_frame->ProcessWindowEvent(event);
    }
    // A key as it reaches the window before its focused control.
    void Key(int modifiers, int key) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
        event.m_altDown = (modifiers & wxMOD_ALT) != 0;
        event.SetEventObject(m_frame);
        m_frame->GetEventHandler()->ProcessEvent(event);
    }
    bool Checked(int id) {
        wxUpdateUIEvent event(WxId(id));
        m_frame->ProcessWindowEvent(event);
        return event.GetChecked();
    }
    bool WebButtonChecked() { return Checked(kCmdToolbarWeb); }
    static void Press(wxWindow* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    // The search pane's form filled and sent.
    void Search(const std::string& text) {
        CView_Search* view = m_frame->GetSearchFrame()->View();
        view->TextBox()->ChangeValue(wxString::FromUTF8(text));
        Press(view->StartButton());
    }
    std::string SearchPath(const std::string& query) {
        return "/search/search/?q=" + query +
               "&catalog=Any&ver=1.1&lang=" + m_frame->GetLanguageCode();
    }
    bool CurrentTabShows(const std::string& caption, const std::string& address) {
        if (!m_frame->GetBrowser() || Tabs().CurrentTab() < 0) return false;
        const BrowserTabItem& tab = Tabs().Tabs()[size_t(Tabs().CurrentTab())];
        return tab.caption == caption && tab.view->address == address;
    }
    std::string DumpTabs() {
        std::string text;
        if (!m_frame->GetBrowser()) return "no browser";
        text += "current " + std::to_string(Tabs().CurrentTab()) + "\n";
        for (const BrowserTabItem& tab : Tabs().Tabs())
            text += tab.caption + " | " + tab.view->address + "\n";
        return text;
    }
    wxRect WebButton() { return ToolScreenRect(m_frame->GetMainToolBar(), WxId(kCmdToolbarWeb)); }

    CBrowserTabsModel& Tabs() { return m_frame->GetBrowser()->Tabs(); }
    bool TabCaptioned(const std::string& caption) {
        if (!m_frame->GetBrowser()) return false;
        for (const BrowserTabItem& tab : Tabs().Tabs())
            if (tab.caption == caption) return true;
        return false;
    }
    CView_HTML* ActiveView() { return m_frame->GetBrowser()->ActiveViewWindow(); }
    // A click on the page's link, done when the script's result is back
    // (what the click asks for, a navigation or a window, is asked within it).
    void Click(const std::string& link) {
        ASSERT_EQ(uitest::RunScript(ActiveView()->Web(),
                                    "document.getElementById('" + link + "').click(); 'clicked'"),
                  "clicked")
            << link;
    }
    // Waits until the view's document is the page, complete.
    static void WaitForPage(wxWebView* web, const std::string& address) {
        uitest::CPageWatch watch(web);
        ASSERT_TRUE(watch.WaitFor(address)) << address << " did not load: " << watch.last;
    }
    // The Web button, and the portal's first page loaded.
    void EnterWebMode() {
        Command(kCmdToolbarWeb);
        ASSERT_TRUE(RunUntil([&] { return TabCaptioned("Portal Home"); }, 20000))
            << "web.php did not load";
        WaitForPage(ActiveView()->Web(), g_portal->Base(g_portal->port) + "/web.php");
        ASSERT_TRUE(RunUntil([&] { return Tabs().Tabs()[0].image == kTabLoaded; }));
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // Every modal dialog (the task sheet) is answered with OK and counted.
    void AnswerDialogs() {
        m_answer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<wxDialog*>(window);
                if (!dialog || !dialog->IsModal()) continue;
                ++m_answered;
                dialog->EndModal(wxID_OK);
            }
        });
        m_answer.Start(50);
    }

    CMainFrame* m_frame = nullptr;
    wxTimer m_answer;
    int m_answered = 0;
};

TEST_F(WebModeTest, PortalPageAddsItsTaskAndTheSamePageFromAnotherPortGivesNothing) {
    auto app = StartWithPortal();
    const std::string home = std::to_string(g_portal->port) + " /web.php";
    const std::string fetch = "/search/download/";
    const size_t homeLoads = Count(g_portal->Log(), home), fetches = Count(g_portal->Log(), fetch);
    EXPECT_FALSE(WebButtonChecked());
    EXPECT_FALSE(m_frame->AreWebBandsShown());
    ASSERT_NO_FATAL_FAILURE(EnterWebMode());
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kWeb);
    EXPECT_TRUE(m_frame->GetUpperLowerSplitter()->IsPaneHidden(1));
    EXPECT_TRUE(m_frame->AreWebBandsShown());
    EXPECT_EQ(m_frame->GetMainToolBar()->GetMode(), ToolbarMode::kWeb);
    EXPECT_TRUE(WebButtonChecked());
    // The drop-down button itself is drawn checked.
    EXPECT_TRUE(RunUntil(
        [&] { return m_frame->GetMainToolBar()->IsDropDownDrawnChecked(WxId(kCmdToolbarWeb)); },
        5000))
        << "the Web button is not drawn checked";
    const std::string portal = g_portal->Base(g_portal->port);
    EXPECT_EQ(Count(g_portal->Log(), home), homeLoads + 1);
    EXPECT_TRUE(RunUntil([&] { return m_frame->GetAddressBar()->Text() == portal + "/web.php"; }));
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("web_mode_portal"));

    // The AddTask link: the search service is asked for that hash, the
    // task comes after the task sheet (the user's own choice asks), the
    // page stays.
    AnswerDialogs();
    Click("add");
    ASSERT_TRUE(RunUntil([&] { return Count(g_portal->Log(), fetch) == fetches + 1; }, 15000));
    EXPECT_NE(g_portal->Log().find("hash=" + std::string(uitest::kPortalHash)), std::string::npos);
    ASSERT_TRUE(RunUntil([&] { return m_frame->GetTaskList()->GetRowCount() == 1; }, 15000));
    m_answer.Stop();
    EXPECT_EQ(m_answered, 1);
    EXPECT_EQ(m_frame->GetTaskList()->GetCellText(0, 0), "portal-file.bin");
    EXPECT_EQ(ActiveView()->Web()->GetCurrentURL().utf8_string(), portal + "/web.php");
    EXPECT_EQ(Tabs().Tabs().size(), 1u);
    // The added task is shown in the transfer view, the whole of it.
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kTaskList);
    EXPECT_FALSE(m_frame->AreWebBandsShown());
    EXPECT_EQ(m_frame->GetMainToolBar()->GetMode(), ToolbarMode::kTask);
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("web_mode_portal_task_added"));

    // The same page from another port, in a tab of its own in front: its
    // links fetch nothing and open nothing.
    const std::string other = g_portal->Base(g_portal->otherPort) + "/web.php";
    m_frame->OpenInWebTab(other);
    ASSERT_TRUE(RunUntil([&] { return Tabs().Tabs().size() == 2; }, 20000));
    EXPECT_EQ(Tabs().CurrentTab(), 1);
    WaitForPage(ActiveView()->Web(), other);
    ASSERT_TRUE(RunUntil([&] { return Tabs().Tabs()[1].image == kTabLoaded; }));
    Click("add");
    Click("nav");
    // Still the same document: nothing was loaded in its place.
    EXPECT_EQ(uitest::RunScript(ActiveView()->Web(), "location.href"), other);
    EXPECT_EQ(Count(g_portal->Log(), fetch), fetches + 1);
    EXPECT_EQ(Tabs().Tabs().size(), 2u);
    EXPECT_EQ(ActiveView()->Web()->GetCurrentURL().utf8_string(), other);

    // Ctrl+Tab: back to the task list, the bands and the check gone.
    Key(wxMOD_CONTROL, WXK_TAB);
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kTaskList);
    EXPECT_FALSE(m_frame->GetUpperLowerSplitter()->IsPaneHidden(1));
    EXPECT_FALSE(m_frame->AreWebBandsShown());
    EXPECT_FALSE(WebButtonChecked());
    EXPECT_EQ(m_frame->GetMainToolBar()->GetMode(), ToolbarMode::kTask);
    EXPECT_TRUE(RunUntil(
        [&] { return !m_frame->GetMainToolBar()->IsDropDownDrawnChecked(WxId(kCmdToolbarWeb)); },
        5000))
        << "the Web button stays drawn checked in task mode";
    CloseApp(app);
}

// Every text of a window and its children, one a line.
std::string WindowTexts(wxWindow* window) {
    std::string text;
    if (auto* label = dynamic_cast<wxStaticText*>(window))
        text += label->GetLabel().utf8_string() + "\n";
    for (wxWindow* child : window->GetChildren()) text += WindowTexts(child);
    return text;
}

// A .torrent link of a page: the program takes the torrent (the browser
// saves nothing) and adds it after the task sheet; the same link again says
// the torrent is listed. The page stays and may still command.
TEST_F(WebModeTest, ATorrentLinkInATabAsksWithTheSheetAndAKnownOneIsTold) {
    auto app = StartWithPortal();
    g_settings->SetInt(Setting::NewTaskNoPrompt, 0);
    const std::string portal = g_portal->Base(g_portal->port);
    ASSERT_NO_FATAL_FAILURE(EnterWebMode());
    std::vector<std::string> asked;  // each modal window's texts
    bool shot = false;
    m_answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal()) continue;
            asked.push_back(dialog->GetTitle().utf8_string() + "\n" + WindowTexts(dialog));
            if (!shot) {
                shot = true;
                RunFor(300);
                EXPECT_TRUE(uitest::TakeScreenshot("web_mode_torrent_link_sheet"));
            }
            dialog->EndModal(wxID_OK);
        }
    });
    m_answer.Start(50);
    Click("torrent");
    ASSERT_TRUE(RunUntil([&] { return m_frame->GetTaskList()->GetRowCount() == 1; }, 20000))
        << "the torrent link added no task";
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(m_frame->GetTaskList()->GetCellText(0, 0), "portal-file.bin");
    EXPECT_EQ(ActiveView()->Web()->GetCurrentURL().utf8_string(), portal + "/web.php");

    // Again, from the page still shown in its tab.
    Command(kCmdToolbarWeb);
    Click("torrent");
    ASSERT_TRUE(RunUntil(
        [&] {
            for (const std::string& texts : asked)
                if (texts.find("already in the task list") != std::string::npos) return true;
            return false;
        },
        20000))
        << "the known torrent was not told";
    m_answer.Stop();
    EXPECT_EQ(m_frame->GetTaskList()->GetRowCount(), 1);
    EXPECT_EQ(Tabs().Tabs().size(), 1u);
    EXPECT_EQ(uitest::RunScript(ActiveView()->Web(), "location.href"), portal + "/web.php");
    EXPECT_GE(g_portal->Requests(g_portal->port, "/files/portal.torrent"), 2);
    // Its page commands still run.
    Click("nav");
    EXPECT_TRUE(RunUntil([&] { return TabCaptioned("Portal Guide"); }, 20000));
    CloseApp(app);
}

TEST_F(WebModeTest, LinksOpenTabsAndTheKeysMoveBetweenThem) {
    auto app = StartWithPortal();
    const std::string home = std::to_string(g_portal->port) + " /web.php";
    const size_t homeLoads = Count(g_portal->Log(), home);
    const int upperRow = m_frame->GetUpperLowerSplitter()->GetFirstPaneSize();
    // Only http and https addresses open: a file address is logged and dropped.
    m_frame->OpenAddress("file:///etc/passwd");
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kTaskList);
    // The browser, made by then, waits behind the task list.
    ASSERT_NE(m_frame->GetBrowser(), nullptr);
    EXPECT_EQ(m_frame->GetUpperLowerSplitter()->GetShownView(0), 0);
    EXPECT_TRUE(m_frame->GetTaskList()->IsShownOnScreen());
    EXPECT_FALSE(m_frame->GetBrowser()->IsShown());
    bool logged = false;
    for (const std::string& line : CopyEngineLog())
        if (line.find("file:///etc/passwd") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);

    // Web mode hides the navigator column the task list had.
    ASSERT_TRUE(m_frame->IsNavigatorColumnVisible());
    ASSERT_NO_FATAL_FAILURE(EnterWebMode());
    EXPECT_FALSE(m_frame->IsNavigatorColumnVisible());
    CView_HTML* portal = ActiveView();
    // A target=_blank link: a background tab captioned by its page's title.
    Click("blank");
    ASSERT_TRUE(RunUntil([&] { return TabCaptioned("Portal News"); }, 20000))
        << "the target=_blank link opened no tab";
    EXPECT_EQ(Tabs().Tabs().size(), 2u);
    EXPECT_EQ(Tabs().CurrentTab(), 0);
    EXPECT_EQ(ActiveView(), portal);
    EXPECT_TRUE(portal->IsShown());
    RunFor(500);
    EXPECT_TRUE(uitest::TakeScreenshot("web_mode_two_tabs"));

    // app:Navigate opens its address in a tab in front.
    Click("nav");
    ASSERT_TRUE(RunUntil([&] { return TabCaptioned("Portal Guide"); }, 20000))
        << "app:Navigate opened no tab";
    EXPECT_EQ(Tabs().Tabs().size(), 3u);
    EXPECT_EQ(Tabs().CurrentTab(), 2);
    EXPECT_EQ(ActiveView()->Web()->GetCurrentTitle().utf8_string(), "Portal Guide");

    // Ctrl+Left and Ctrl+Right move between the tabs, not past the ends.
    Key(wxMOD_CONTROL, WXK_LEFT);
    EXPECT_EQ(Tabs().CurrentTab(), 1);
    EXPECT_EQ(ActiveView()->Web()->GetCurrentTitle().utf8_string(), "Portal News");
    Key(wxMOD_CONTROL, WXK_RIGHT);
    Key(wxMOD_CONTROL, WXK_RIGHT);
    EXPECT_EQ(Tabs().CurrentTab(), 2);
    // Ctrl+W closes the current last tab; the first comes to the front.
    Key(wxMOD_CONTROL, 'W');
    EXPECT_EQ(Tabs().Tabs().size(), 2u);
    EXPECT_EQ(Tabs().CurrentTab(), 0);
    EXPECT_EQ(ActiveView(), portal);
    // Alt+D: the address box takes the focus.
    Key(wxMOD_ALT, 'D');
    EXPECT_TRUE(RunUntil(
        [&] {
            for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
                if (w == m_frame->GetAddressBar()) return true;
            return false;
        },
        3000));

    // Back to the task list with the upper row and the navigator column as
    // they were; web mode again keeps the tabs and loads nothing more.
    Command(kCmdTransfer);
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kTaskList);
    EXPECT_TRUE(m_frame->IsNavigatorColumnVisible());
    EXPECT_EQ(m_frame->GetNavigatorState(), 0);
    EXPECT_TRUE(Checked(kCmdViewFavorite));
    EXPECT_TRUE(RunUntil([&] { return m_frame->GetMainTree()->IsShownOnScreen(); }));
    EXPECT_TRUE(RunUntil(
        [&] { return m_frame->GetUpperLowerSplitter()->GetFirstPaneSize() == upperRow; }))
        << m_frame->GetUpperLowerSplitter()->GetFirstPaneSize() << " " << upperRow;
    Command(kCmdToolbarWeb);
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kWeb);
    EXPECT_FALSE(m_frame->IsNavigatorColumnVisible());
    EXPECT_EQ(Tabs().Tabs().size(), 2u);
    RunFor(300);
    EXPECT_EQ(Count(g_portal->Log(), home), homeLoads + 1);

    // Keys from the keyboard, with the page focused: Ctrl+Tab goes back.
    ActiveView()->Web()->SetFocus();
    EXPECT_TRUE(RunUntil([&] {
        for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
            if (w == ActiveView()->Web()) return true;
        return false;
    }));
    ASSERT_EQ(std::system("xdotool key ctrl+Tab"), 0);
    EXPECT_TRUE(RunUntil([&] { return m_frame->GetUpperPaneKind() == PaneKind::kTaskList; }, 3000));
    EXPECT_TRUE(m_frame->IsNavigatorColumnVisible());
    CloseApp(app);
}

// An address typed in the address bar shows in the tab the user looks at,
// which stays the current and active one.
TEST_F(WebModeTest, ATypedAddressOpensInTheCurrentTab) {
    auto app = StartWithPortal();
    const std::string guide = g_portal->Base(g_portal->port) + "/guide.html";
    ASSERT_NO_FATAL_FAILURE(EnterWebMode());
    CView_HTML* view = ActiveView();
    m_frame->GetAddressBar()->Box()->ChangeValue(wxString::FromUTF8(guide));
    m_frame->GetAddressBar()->Go();
    WaitForPage(view->Web(), guide);
    ASSERT_TRUE(RunUntil([&] { return TabCaptioned("Portal Guide"); }, 20000)) << DumpTabs();
    EXPECT_EQ(Tabs().Tabs().size(), 1u) << DumpTabs();
    EXPECT_EQ(ActiveView(), view);
    EXPECT_TRUE(view->IsShownOnScreen());
    EXPECT_EQ(Tabs().CurrentTab(), Tabs().FindTab(Tabs().ActiveView()));
    EXPECT_EQ(m_frame->GetAddressBar()->Text(), guide);
    // With a second tab in front, the next address goes there.
    m_frame->OpenInWebTab(g_portal->Base(g_portal->port) + "/news.html");
    ASSERT_TRUE(RunUntil([&] { return TabCaptioned("Portal News"); }, 20000)) << DumpTabs();
    ASSERT_EQ(Tabs().CurrentTab(), 1);
    CView_HTML* second = ActiveView();
    const std::string home = g_portal->Base(g_portal->port) + "/web.php";
    m_frame->GetAddressBar()->Box()->ChangeValue(wxString::FromUTF8(home));
    m_frame->GetAddressBar()->Go();
    WaitForPage(second->Web(), home);
    ASSERT_TRUE(RunUntil([&] { return Tabs().Tabs()[1].caption == "Portal Home"; }, 20000))
        << DumpTabs();
    EXPECT_EQ(Tabs().Tabs().size(), 2u) << DumpTabs();
    EXPECT_EQ(Tabs().CurrentTab(), 1);
    EXPECT_TRUE(second->IsShownOnScreen());
    EXPECT_FALSE(view->IsShownOnScreen());
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("web_mode_address_in_current_tab"));
    CloseApp(app);
}

TEST_F(WebModeTest, TheSearchPaneOpensItsResultsInTabsAndTheSearchCommandHidesIt) {
    auto app = StartWithPortal();
    const std::string portal = g_portal->Base(g_portal->port);
    CSearchFrame* search = m_frame->GetSearchFrame();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(m_frame->GetNavigatorState(), 0);
    EXPECT_FALSE(Checked(kCmdToolbarSearch));
    EXPECT_FALSE(search->IsShownOnScreen());

    // In place of the navigator tree, with its band text.
    Command(kCmdToolbarSearch);
    EXPECT_EQ(m_frame->GetNavigatorState(), 1);
    EXPECT_TRUE(Checked(kCmdToolbarSearch));
    EXPECT_FALSE(Checked(kCmdViewFavorite));
    EXPECT_TRUE(search->IsShownOnScreen());
    EXPECT_FALSE(m_frame->GetMainTree()->IsShownOnScreen());
    EXPECT_EQ(search->BandText()->GetLabel(), "Search");
    EXPECT_TRUE(search->GetScreenRect().Contains(search->View()->StartButton()->GetScreenRect()));
    search->View()->TextBox()->ChangeValue("a b");
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("main_frame_search_pane"));

    // Web mode with the results in a tab marked as a search result, in
    // front (the only tab, blank until then); the pane stays.
    Press(search->View()->StartButton());
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kWeb);
    EXPECT_TRUE(m_frame->AreWebBandsShown());
    const std::string first = SearchPath("a%2Bb");
    EXPECT_TRUE(CurrentTabShows("Search...", portal + first)) << DumpTabs();
    EXPECT_EQ(Tabs().Tabs().size(), 1u);
    EXPECT_EQ(Tabs().Tabs()[0].image, kTabSearch);
    EXPECT_EQ(m_frame->GetAddressBar()->Text(), "Search Result");
    ASSERT_TRUE(RunUntil([&] { return g_portal->Requests(g_portal->port, first) == 1; }, 20000))
        << "the search service was not asked\n"
        << g_portal->Log();
    ASSERT_TRUE(RunUntil(
        [&] { return ActiveView()->Web()->GetCurrentTitle().utf8_string() == "Search Results"; },
        20000));
    EXPECT_EQ(m_frame->GetNavigatorState(), 1);
    EXPECT_TRUE(search->IsShownOnScreen());
    EXPECT_TRUE(Checked(kCmdToolbarSearch));

    // The next search: a tab of its own, in front.
    Search("c");
    const std::string second = SearchPath("c");
    EXPECT_TRUE(CurrentTabShows("Search...", portal + second)) << DumpTabs();
    ASSERT_TRUE(RunUntil([&] { return g_portal->Requests(g_portal->port, second) == 1; }, 20000));
    EXPECT_EQ(Tabs().Tabs().size(), 2u);
    EXPECT_EQ(Tabs().CurrentTab(), 1);
    EXPECT_EQ(m_frame->GetNavigatorState(), 1);
    EXPECT_TRUE(search->IsShownOnScreen());
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("main_frame_search_results"));

    // The command again hides the column; again, it comes back with the pane.
    Command(kCmdToolbarSearch);
    EXPECT_EQ(m_frame->GetNavigatorState(), 2);
    EXPECT_TRUE(m_frame->GetMainSplitter()->IsPaneHidden(0));
    EXPECT_FALSE(Checked(kCmdToolbarSearch));
    Command(kCmdToolbarSearch);
    EXPECT_EQ(m_frame->GetNavigatorState(), 1);
    EXPECT_FALSE(m_frame->GetMainSplitter()->IsPaneHidden(0));
    EXPECT_TRUE(search->IsShownOnScreen());
    // The pane's own button posts the command: the column goes again.
    // Favourites then brings the tree.
    Press(search->HideButton());
    ASSERT_TRUE(RunUntil([&] { return m_frame->GetNavigatorState() == 2; }));
    EXPECT_FALSE(Checked(kCmdToolbarSearch));
    Command(kCmdViewFavorite);
    EXPECT_EQ(m_frame->GetNavigatorState(), 0);
    EXPECT_TRUE(m_frame->GetMainTree()->IsShownOnScreen());
    // An empty text searches nothing.
    Command(kCmdToolbarSearch);
    const size_t before = Tabs().Tabs().size();
    Search("");
    RunFor(300);
    EXPECT_EQ(Tabs().Tabs().size(), before);
    CloseApp(app);
}

TEST_F(WebModeTest, TheLinkPopupComesUnderTheWebButtonAndItsBookmarkOpensATab) {
    auto app = StartWithPortal();
    const std::string bookmarks = g_portal->Base(g_portal->port) + "/bookmarks.php";
    const int loads = g_portal->Requests(g_portal->port, "/bookmarks.php");
    EXPECT_EQ(m_frame->GetLinkPopup(), nullptr);  // made on first need

    Command(kCmdShowLinkPopup);
    CLinkDlg* popup = m_frame->GetLinkPopup();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->Web(), nullptr);
    WaitForPage(popup->Web(), bookmarks);
    EXPECT_EQ(popup->Web()->GetCurrentURL().utf8_string(), bookmarks);
    EXPECT_TRUE(popup->IsShown());
    const wxRect web = WebButton();
    ASSERT_FALSE(web.IsEmpty());
    EXPECT_EQ(popup->GetPosition(), wxPoint(web.x, web.GetBottom() + 1));
    EXPECT_EQ(g_portal->Requests(g_portal->port, "/bookmarks.php"), loads + 1);
    RunFor(500);
    EXPECT_TRUE(uitest::TakeScreenshot("main_frame_link_popup"));

    // A bookmark: web mode, the address in a tab in front, the popup gone.
    EXPECT_EQ(uitest::RunScript(popup->Web(), "document.getElementById('nav').click(); 'clicked'"),
              "clicked");
    ASSERT_TRUE(RunUntil([&] { return TabCaptioned("Portal Guide"); }, 20000))
        << "the bookmark opened no tab";
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kWeb);
    EXPECT_EQ(ActiveView()->Web()->GetCurrentTitle().utf8_string(), "Portal Guide");
    EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }));
    EXPECT_EQ(popup->Web()->GetCurrentURL().utf8_string(), bookmarks);

    // The pointer resting on the Web button brings it back, not loaded again;
    // a press elsewhere in the window hides it.
    wxUIActionSimulator mouse;
    ASSERT_TRUE(uitest::MovePointer(
        mouse, m_frame->GetMainStatusBar()->GetScreenRect().GetPosition() + wxPoint(20, 5)));
    ASSERT_TRUE(uitest::MovePointer(mouse, WebButton().GetPosition() + wxPoint(8, 8)));
    ASSERT_TRUE(RunUntil([&] { return popup->IsShown(); }, 3000)) << "resting gave no popup";
    EXPECT_EQ(popup->GetPosition(), wxPoint(WebButton().x, WebButton().GetBottom() + 1));
    EXPECT_EQ(g_portal->Requests(g_portal->port, "/bookmarks.php"), loads + 1);
    ASSERT_TRUE(uitest::MovePointer(
        mouse, m_frame->GetMainStatusBar()->GetScreenRect().GetPosition() + wxPoint(20, 5)));
    uitest::CClicker clicker;
    ASSERT_TRUE(clicker.Click(mouse));
    EXPECT_FALSE(popup->IsShown());
    CloseApp(app);
}

// The popup outlives a close request (only hidden, shown again with the
// page it had), hides on Escape, on a change of mode and on a press on a web
// page, gives way to the exit question, and the exit after it is clean.
TEST_F(WebModeTest, TheLinkPopupHidesOnCloseEscapeModeAndQuestionsAndLivesOn) {
    auto app = StartWithPortal();
    const int loads = g_portal->Requests(g_portal->port, "/bookmarks.php");
    auto showPopup = [&] {
        Command(kCmdShowLinkPopup);
        return RunUntil([&] { return m_frame->GetLinkPopup() && m_frame->GetLinkPopup()->IsShown(); });
    };
    ASSERT_TRUE(showPopup());
    CLinkDlg* popup = m_frame->GetLinkPopup();
    ASSERT_TRUE(RunUntil([&] { return popup->Web()->GetCurrentTitle() == "Bookmarks"; }, 20000));

    // The window manager's close.
    EXPECT_FALSE(popup->Close());
    EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }));
    wxTheApp->ProcessIdle();
    EXPECT_EQ(m_frame->GetLinkPopup(), popup);
    EXPECT_NE(wxTopLevelWindows.Find(popup), nullptr);
    ASSERT_TRUE(showPopup());
    EXPECT_EQ(popup->Web()->GetCurrentTitle(), "Bookmarks");

    Key(0, WXK_ESCAPE);
    EXPECT_FALSE(popup->IsShown());

    ASSERT_TRUE(showPopup());
    Command(kCmdToolbarWeb);
    EXPECT_FALSE(popup->IsPopupVisible());
    EXPECT_FALSE(popup->IsShown());
    ASSERT_TRUE(RunUntil([&] { return TabCaptioned("Portal Home"); }, 20000));
    EXPECT_FALSE(popup->IsPopupVisible());
    EXPECT_FALSE(popup->IsShown());

    // A press on the browser's page, which wx itself never sees.
    ASSERT_TRUE(showPopup());
    wxUIActionSimulator mouse;
    mouse.MouseMove(ActiveView()->GetScreenRect().GetBottomRight() - wxPoint(40, 40));
    RunFor(100);
    mouse.MouseClick();
    EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }, 3000)) << "a press on the page left it";
    EXPECT_EQ(g_portal->Requests(g_portal->port, "/bookmarks.php"), loads + 1);

    // File > Exit with a running task asks, in front of the popup.
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrent(WriteTorrent("running.torrent", "running-file.bin"), options));
    ASSERT_TRUE(showPopup());
    bool asked = false, popupShownWhileAsked = true;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal() || asked) continue;
            asked = true;
            popupShownWhileAsked = popup->IsShown();
            dialog->EndModal(wxID_NO);
        }
    });
    look.Start(50);
    Command(kCmdExitApp);
    EXPECT_TRUE(RunUntil([&] { return asked; }, 5000)) << "no exit question";
    look.Stop();
    EXPECT_FALSE(popupShownWhileAsked);
    EXPECT_FALSE(m_quit);

    // Closed by the window manager, then the exit: the frame hides only a
    // live popup.
    ASSERT_TRUE(showPopup());
    popup->Close();
    CloseApp(app);
}

// With its portal page loaded, the popup hides on a real press anywhere in
// the main window (the task list, the toolbar's gap, the Web arrow, which
// does not bring it back), on a real Escape and on each change of mode.
TEST_F(WebModeTest, TheLoadedLinkPopupHidesOnAPressInAnyWindowEscapeAndModes) {
    auto app = StartWithPortal();
    const std::string bookmarks = g_portal->Base(g_portal->port) + "/bookmarks.php";
    auto showPopup = [&] {
        Command(kCmdShowLinkPopup);
        return RunUntil([&] { return m_frame->GetLinkPopup() && m_frame->GetLinkPopup()->IsShown(); });
    };
    ASSERT_TRUE(showPopup());
    CLinkDlg* popup = m_frame->GetLinkPopup();
    WaitForPage(popup->Web(), bookmarks);
    ASSERT_TRUE(RunUntil([&] { return popup->Web()->GetCurrentTitle() == "Bookmarks"; }, 20000));
    wxUIActionSimulator mouse;
    const wxRect bar = m_frame->GetMainToolBar()->GetScreenRect();
    const wxRect web = WebButton();
    const struct {
        const char* name;
        wxPoint at;
    } places[] = {
        {"task list", m_frame->GetTaskList()->GetScreenRect().GetBottomRight() - wxPoint(40, 20)},
        {"toolbar", wxPoint(bar.GetRight() - 60, bar.y + bar.height / 2)},
        {"Web arrow", wxPoint(web.GetRight() - 5, web.y + web.height / 2)},
    };
    for (const auto& place : places) {
        ASSERT_TRUE(showPopup()) << place.name;
        ASSERT_TRUE(uitest::MovePointer(mouse, place.at)) << place.name;
        mouse.MouseClick();
        EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }, 5000))
            << "a press on the " << place.name << " left the popup";
        RunFor(500);
        EXPECT_FALSE(popup->IsShown()) << "shown again after the press on the " << place.name;
    }
    // The arrow on its own again shows it.
    mouse.MouseClick();
    EXPECT_TRUE(RunUntil([&] { return popup->IsShown(); }, 5000)) << "the Web arrow showed nothing";

    // Escape from the keyboard, the main window focused.
    m_frame->Raise();
    m_frame->GetTaskList()->SetFocus();
    RunFor(200);
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }, 5000)) << "Escape left the popup";

    // Into web mode and back to the task list.
    ASSERT_TRUE(showPopup());
    Command(kCmdToolbarWeb);
    EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }, 5000)) << "web mode left the popup";
    ASSERT_TRUE(showPopup());
    Command(kCmdTransfer);
    EXPECT_EQ(m_frame->GetUpperPaneKind(), PaneKind::kTaskList);
    EXPECT_TRUE(RunUntil([&] { return !popup->IsShown(); }, 5000)) << "task mode left the popup";
    CloseApp(app);
}

// Out of the box no web address is set: web mode's first tab is the
// program's own page that names PortalUrl, the popup stays hidden, and the
// navigator column that web mode hides comes back with the toolbar's
// position 5.
TEST_F(WebModeTest, WithoutAPortalThePageNamesTheSettingAndThePopupStaysHidden) {
    PlaceWindow(1000, 700);
    auto app = StartApp();
    m_frame = app->GetFrame();
    ASSERT_TRUE(g_settings->GetString(Setting::PortalUrl).empty());
    Command(kCmdShowLinkPopup);
    CLinkDlg* popup = m_frame->GetLinkPopup();
    EXPECT_TRUE(!popup || (!popup->IsShown() && !popup->Web()));

    Command(kCmdToolbarWeb);
    ASSERT_TRUE(RunUntil([&] { return TabCaptioned("PortalUrl is not set"); }, 20000))
        << DumpTabs();
    ASSERT_TRUE(RunUntil([&] { return Tabs().Tabs()[0].image == kTabLoaded; }));
    EXPECT_EQ(ActiveView()->Web()->GetCurrentURL().utf8_string(), "app:unset/PortalUrl");
    Command(kCmdShowLinkPopup);
    popup = m_frame->GetLinkPopup();
    EXPECT_TRUE(!popup || !popup->IsShown());
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("web_mode_no_portal"));

    // Gaming, a portal page, says the same in a tab of its own.
    Command(kCmdGaming);
    EXPECT_TRUE(RunUntil([&] { return Tabs().Tabs().size() == 2; })) << DumpTabs();

    EXPECT_FALSE(m_frame->IsNavigatorColumnVisible());
    EXPECT_EQ(m_frame->GetMainToolBar()->GetToolPos(WxId(kCmdViewFavorite)), 5);
    EXPECT_EQ(m_frame->GetMainToolBar()->GetToolPos(WxId(kCmdToolbarSearch)), 6);
    Command(kCmdViewFavorite);
    EXPECT_TRUE(m_frame->IsNavigatorColumnVisible());
    EXPECT_EQ(m_frame->GetNavigatorState(), 0);
    CloseApp(app);
}

}  // namespace
