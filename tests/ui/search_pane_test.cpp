// ctest-labels: gui
// ctest-timeout: 180
// The search pane and the link popup under the Web button, each in a bare
// frame: the search form's address and the band button's command; the
// popup's bookmarks page from a loopback portal, its Navigate gate, refused
// windows, and hiding on a mouse press.
#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <memory>
#include <optional>

#include "core/settings.h"
#include "shell/main_toolbar_layout.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/web_portal.h"
#include "ui/link_dlg.h"
#include "ui/menu_builder.h"
#include "ui/search_frame.h"
#include "ui/view_html.h"
#include "ui/web_new_windows.h"

namespace {

class SearchFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::StartWx(); }
    void SetUp() override {
        g_settings = &settings;
        settings.SetString(Setting::SearchDownloadUrl, "http://127.0.0.1:9/torrents/get.php");
        frame = new wxFrame(nullptr, wxID_ANY, "Search", wxPoint(0, 0), wxSize(280, 420));
        search = new CSearchFrame(frame, {[this](const std::string& a) { opened.push_back(a); },
                                          [] { return std::string("en_us"); }});
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(search, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { commands.push_back(CommandId(e.GetId())); });
        frame->Show();
        uitest::RunFor(200);
    }
    void TearDown() override {
        frame->Destroy();
        uitest::RunFor(100);
        g_settings = nullptr;
    }

    CSettings settings{nullptr};
    wxFrame* frame = nullptr;
    CSearchFrame* search = nullptr;
    std::vector<std::string> opened;
    std::vector<int> commands;
};

TEST_F(SearchFrameTest, StartSearchOpensTheQueryOfTheFormAsASearchResult) {
    CView_Search* view = search->View();
    EXPECT_EQ(search->BandText()->GetLabel(), "Search");
    ASSERT_EQ(view->CatalogBox()->GetCount(), 6u);
    EXPECT_EQ(view->CatalogBox()->GetStringSelection(), "Any File Type");

    // An empty text searches nothing.
    view->Search();
    EXPECT_TRUE(opened.empty());

    view->TextBox()->ChangeValue("a b");
    uitest::RunFor(200);
    EXPECT_TRUE(uitest::TakeScreenshot("search_pane"));
    wxCommandEvent click(wxEVT_BUTTON, CView_Search::kIdStart);
    click.SetEventObject(view->StartButton());
    view->StartButton()->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:9/search/search/"
                                               "?q=a%2Bb&catalog=Any&ver=1.1&lang=en_us"});
    // The box keeps what was typed.
    EXPECT_EQ(view->TextBox()->GetValue(), "a b");

    view->CatalogBox()->SetStringSelection("Movie");
    view->Search();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[1].find("&catalog=Movie&"), std::string::npos) << opened[1];
    // Each initial update goes back to any catalog.
    view->InitialUpdate();
    EXPECT_EQ(view->CatalogBox()->GetStringSelection(), "Any File Type");
    EXPECT_EQ(view->CatalogBox()->GetCount(), 6u);

    // No usable service address: the program's page that names the setting.
    for (const char* unusable : {"ftp://127.0.0.1/", ""}) {
        settings.SetString(Setting::SearchDownloadUrl, unusable);
        view->Search();
        EXPECT_EQ(opened.back(), "app:unset/SearchDownloadUrl") << unusable;
    }
    EXPECT_EQ(opened.size(), 4u);
}

TEST_F(SearchFrameTest, BandButtonPostsTheSearchCommandAndTheEngineTabsDoNothing) {
    wxCommandEvent click(wxEVT_BUTTON, search->HideButton()->GetId());
    click.SetEventObject(search->HideButton());
    search->HideButton()->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(uitest::RunUntil([&] { return !commands.empty(); }));
    EXPECT_EQ(commands, std::vector<int>{kCmdToolbarSearch});

    CSearchEngineTabs* tabs = search->EngineTabs();
    EXPECT_EQ(tabs->GetId(), CSearchEngineTabs::kId);
    EXPECT_NE(tabs->GetId(), 59394);
    EXPECT_EQ(tabs->Selection(), 0);
    // Both tabs are on screen, side by side, not under the band.
    const wxRect second = tabs->TabRect(1);
    EXPECT_GT(second.x, tabs->TabRect(0).GetRight());
    EXPECT_LE(second.GetRight(), tabs->GetClientSize().x);
    EXPECT_GE(tabs->GetPosition().y, search->HideButton()->GetRect().GetBottom());
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(second.GetPosition() + wxPoint(3, 3));
    tabs->GetEventHandler()->ProcessEvent(down);
    EXPECT_EQ(tabs->Selection(), 1);
    uitest::RunFor(200);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_TRUE(opened.empty());
}

class LinkDlgTest : public uitest::CPortalTest {
protected:
    void SetUp() override {
        CPortalTest::SetUp();
        if (HasFatalFailure()) return;
        frame = new wxFrame(nullptr, wxID_ANY, "Links", wxPoint(0, 0), wxSize(800, 560));
        auto* panel = new wxPanel(frame);
        toolBar = new wxToolBar(panel, wxID_ANY, wxPoint(0, 0), wxDefaultSize, wxTB_HORIZONTAL | wxTB_TEXT);
        toolBar->AddTool(kOpen, "Open", wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_TOOLBAR));
        toolBar->AddSeparator();
        toolBar->AddTool(kWeb, "Web", wxArtProvider::GetBitmap(wxART_GO_HOME, wxART_TOOLBAR));
        toolBar->Realize();
        toolBar->SetSize(wxSize(800, toolBar->GetBestSize().y));
        frame->Show();
        popup = new CLinkDlg(frame, {[this](const std::string& a) { opened.push_back(a); }, {}});
        loadsBefore = s_portal->Requests(s_portal->port, "/bookmarks.php");
        uitest::RunFor(200);
    }
    void TearDown() override {
        watch.reset();
        if (frame) frame->Destroy();  // the popup with it
        uitest::RunFor(100);
        CPortalTest::TearDown();
    }
    wxRect ButtonRect() const { return ToolScreenRect(toolBar, kWeb); }
    std::string Bookmarks(int port) const { return s_portal->Base(port) + "/bookmarks.php"; }
    // Shows the popup and waits for its page: the document itself says it
    // is the bookmarks page, complete.
    void ShowAndLoad() {
        const bool first = popup->Web() == nullptr;
        popup->ShowUnder(ButtonRect());
        ASSERT_NE(popup->Web(), nullptr);
        if (first) watch = std::make_unique<uitest::CPageWatch>(popup->Web());
        ASSERT_TRUE(watch->WaitFor(Bookmarks(s_portal->port)))
            << "bookmarks.php did not load: " << watch->last;
    }
    std::optional<std::string> Run(const std::string& script) {
        return uitest::RunScript(popup->Web(), script);
    }

    wxFrame* frame = nullptr;
    static constexpr int kOpen = 3001, kWeb = 3002;
    wxToolBar* toolBar = nullptr;
    CLinkDlg* popup = nullptr;
    std::unique_ptr<uitest::CPageWatch> watch;
    std::vector<std::string> opened;
    int loadsBefore = 0;
};

TEST_F(LinkDlgTest, BookmarksLoadOnceUnderTheButtonAndNavigateOpensAndHides) {
    EXPECT_EQ(popup->Web(), nullptr);  // made on first need
    EXPECT_FALSE(popup->IsShown());
    // Under the toolbar's Web button, right of the first.
    const wxRect web = ButtonRect(), open = ToolScreenRect(toolBar, kOpen);
    ASSERT_FALSE(web.IsEmpty());
    EXPECT_GT(web.x, open.GetRight());
    EXPECT_TRUE(toolBar->GetScreenRect().Contains(web));
    EXPECT_TRUE(ToolScreenRect(toolBar, 999).IsEmpty());
    ShowAndLoad();
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->GetPosition(), wxPoint(ButtonRect().x, ButtonRect().GetBottom() + 1));
    EXPECT_TRUE(uitest::TakeScreenshot("link_popup"));
    EXPECT_EQ(s_portal->Requests(s_portal->port, "/bookmarks.php"), loadsBefore + 1);
    // The page has its scroll bars off (the popup's own script on its load
    // report ran before this one).
    EXPECT_EQ(Run("document.body.style.overflow"), "hidden");

    const int loadsBeforeClick = watch->Loads();
    ASSERT_TRUE(Run("document.getElementById('nav').click(); 'clicked'"));
    ASSERT_TRUE(uitest::RunUntil([&] { return !opened.empty(); }));
    // The command's own load is refused on purpose, which the view reports
    // as finished too: that report may come well after the command, so it
    // is waited for before the count below is taken.
    ASSERT_TRUE(uitest::RunUntil([&] { return watch->Loads() > loadsBeforeClick; }))
        << "no load report for the refused command";
    EXPECT_EQ(opened, std::vector<std::string>{s_portal->Base(s_portal->port) + "/guide.html"});
    EXPECT_TRUE(uitest::RunUntil([&] { return !popup->IsShown(); }));
    EXPECT_FALSE(popup->IsPopupVisible());
    // The command was no navigation: the page stays.
    EXPECT_EQ(popup->Web()->GetCurrentURL().utf8_string(), Bookmarks(s_portal->port));

    // Shown again, the page is not loaded again: the view still holds the
    // first document (the portal sends every page uncached, so a second
    // load would be a second request too).
    const int loads = watch->Loads();
    popup->ShowUnder(ButtonRect());
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(Run("window.shownBefore = 'yes'; location.href"), Bookmarks(s_portal->port));
    EXPECT_EQ(Run("window.shownBefore"), "yes");
    EXPECT_EQ(watch->Loads(), loads);
    EXPECT_EQ(s_portal->Requests(s_portal->port, "/bookmarks.php"), loadsBefore + 1);
}

TEST_F(LinkDlgTest, APageFromAnotherPortAndWindowOpenDoNothing) {
    ShowAndLoad();
    const size_t windows = wxTopLevelWindows.GetCount();
    // window.open asks for its window before the click returns: the
    // script's result comes after the refusal.
    EXPECT_EQ(Run("document.getElementById('open').click(); 'clicked'"), "clicked");
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windows);
    EXPECT_EQ(s_portal->Requests(s_portal->port, "/news.html"), 0);
    EXPECT_EQ(popup->Web()->GetCurrentURL().utf8_string(), Bookmarks(s_portal->port));
    EXPECT_TRUE(popup->IsShown());
    EXPECT_TRUE(uitest::TakeScreenshot("link_popup_window_open"));

    popup->Web()->LoadURL(wxString::FromUTF8(Bookmarks(s_portal->otherPort)));
    ASSERT_TRUE(watch->WaitFor(Bookmarks(s_portal->otherPort))) << watch->last;
    // The link's navigation is asked for (and refused) before the click
    // returns.
    EXPECT_EQ(Run("document.getElementById('nav').click(); 'clicked'"), "clicked");
    EXPECT_EQ(Run("location.href"), Bookmarks(s_portal->otherPort));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->Web()->GetCurrentURL().utf8_string(), Bookmarks(s_portal->otherPort));
    EXPECT_TRUE(uitest::TakeScreenshot("link_popup_other_port"));
}

TEST_F(LinkDlgTest, AFrameOfThePageGivesNoCommand) {
    ShowAndLoad();
    // A portal page whose frame (another origin) follows its Navigate link.
    const std::string page =
        s_portal->Base(s_portal->port) + "/frame.html?case=popup&src=%2Fchild.html%3Faction%3Dlink";
    popup->Web()->LoadURL(wxString::FromUTF8(page));
    ASSERT_TRUE(uitest::RunUntil(
        [&] {
            return popup->Web()->GetCurrentTitle().utf8_string() == "Frames popup" &&
                   !popup->Web()->IsBusy();
        },
        20000));
    const int before = s_portal->Requests(s_portal->port, "/tried-link");
    Run("go();");
    ASSERT_TRUE(uitest::RunUntil(
        [&] { return s_portal->Requests(s_portal->port, "/tried-link") > before; }, 20000));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(popup->IsShown());
    // The page itself still does.
    Run("location = \"app:Navigate('http%3A%2F%2F127.0.0.1%3A" + std::to_string(s_portal->port) +
        "%2Fguide.html')\";");
    ASSERT_TRUE(uitest::RunUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{s_portal->Base(s_portal->port) + "/guide.html"});
}

TEST_F(LinkDlgTest, AMousePressElsewhereHidesItAndRestingOnTheButtonShowsIt) {
    ShowAndLoad();
    wxUIActionSimulator mouse;
    uitest::CClicker clicker;
    // A press on the popup's own page leaves it (it may be a bookmark).
    const wxRect inside = popup->GetScreenRect();
    ASSERT_TRUE(uitest::MovePointer(mouse, inside.GetBottomRight() - wxPoint(10, 10)));
    // The press goes to the page, not to a window of the program's: the
    // page tells of it by its title.
    ASSERT_EQ(Run("document.addEventListener('mouseup', function() { document.title = 'pressed'; });"
                  " 'listening'"),
              "listening");
    mouse.MouseClick();
    ASSERT_TRUE(uitest::RunUntil([&] { return popup->Web()->GetCurrentTitle() == "pressed"; }));
    EXPECT_TRUE(popup->IsShown());

    ASSERT_TRUE(uitest::MovePointer(mouse, frame->GetScreenRect().GetBottomRight() - wxPoint(40, 40)));
    ASSERT_TRUE(clicker.Click(mouse));
    EXPECT_FALSE(popup->IsShown());
    uitest::RunFor(200);
    EXPECT_TRUE(uitest::TakeScreenshot("link_popup_hidden"));

    // The pointer rests on the button: the hover report shows it there,
    // and only there.
    bool rested = false;
    CLinkPopupHover hover([&] { rested = popup->OnHover(ButtonRect()); });
    hover.OnEnter();
    hover.OnLeave();
    EXPECT_FALSE(hover.IsPending());
    EXPECT_FALSE(rested);
    EXPECT_FALSE(popup->IsShown());
    hover.OnEnter();
    EXPECT_TRUE(hover.IsPending());
    ASSERT_TRUE(uitest::RunUntil([&] { return !hover.IsPending(); }, 3000));
    EXPECT_FALSE(rested);  // the pointer is elsewhere
    ASSERT_TRUE(uitest::MovePointer(mouse, ButtonRect().GetPosition() + wxPoint(10, 10)));
    hover.OnEnter();
    ASSERT_TRUE(uitest::RunUntil([&] { return rested; }, 3000));
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(s_portal->Requests(s_portal->port, "/bookmarks.php"), loadsBefore + 1);
}

TEST_F(LinkDlgTest, AnyWebViewRefusesScriptWindowsAndReportsTheirAddress) {
    // A browser view's page: window.open gives no window (wx's own answer
    // aborts WebKit) and the owner learns the address.
    wxWebView* web = CreateWebView(frame->GetChildren().front());
    web->SetSize(wxRect(0, 100, 600, 300));
    std::vector<std::string> requested;
    RefuseScriptWindows(web, [&](const std::string& a) { requested.push_back(a); });
    uitest::CPageWatch pages(web);
    const std::string page = s_portal->Base(s_portal->port) + "/web.php";
    web->LoadURL(wxString::FromUTF8(page));
    ASSERT_TRUE(pages.WaitFor(page)) << "web.php did not load: " << pages.last;
    const size_t windows = wxTopLevelWindows.GetCount();
    // The request is made, and refused, within the click.
    EXPECT_EQ(uitest::RunScript(web, "document.getElementById('open').click(); 'clicked'"), "clicked");
    ASSERT_TRUE(uitest::RunUntil([&] { return !requested.empty(); }));
    EXPECT_EQ(requested, std::vector<std::string>{s_portal->Base(s_portal->port) + "/news.html"});
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windows);
    EXPECT_EQ(web->GetCurrentURL().utf8_string(), page);
}

}  // namespace
