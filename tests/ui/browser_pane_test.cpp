// ctest-labels: gui
// ctest-timeout: 180
// The browser pane on a real wxWebView against a loopback portal: web mode's
// first page, the portal's page commands and their origin gate, new-window
// links as background tabs, and the tab strip.
#include <wx/frame.h>
#include <wx/sizer.h>

#include <cctype>

#include "core/paths.h"
#include "core/settings.h"
#include "shell/web_mode.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/web_portal.h"
#include "ui/browser_tab_bar.h"
#include "ui/view_html.h"

namespace {

using uitest::kPortalHash;

// Notes what the portal's page asked for. OpenAddress also goes on to web mode, so an accepted
// app:Navigate ends in a real tab, while DownloadInfoHash is only noted. `web` is set just between
// the fixture's SetUp and TearDown; without it an address is recorded and nothing opens.
class RecordingCommands : public IPageCommandTarget {
public:
    void OpenAddress(const std::string& address) override {
        opened.push_back(address);
        if (web) web->OpenAddress(address);
    }
    bool DownloadInfoHash(const std::string& infoHash) override {
        hashes.push_back(infoHash);
        return true;
    }
    CWebMode* web = nullptr;
    std::vector<std::string> opened, hashes;
};

// The host web mode runs in, reduced to one flag and two lists. It starts on the task list, and
// ShowWebPane clears the flag, which is how a test sees that entering web mode brought the pane
// forward.
class TestHost : public IWebModeHost {
public:
    bool IsTaskListShown() override { return taskList; }
    void ShowWebPane() override { taskList = false; }
    void ShowTaskList() override { taskList = true; }
    bool IsNavigatorColumnVisible() override { return false; }
    void RunFavouritesCommand() override {}
    void ShowWebBands() override {}
    void OpenInUserBrowser(const std::string& address) override { userBrowser.push_back(address); }
    std::string GetLanguageCode() override { return "en"; }
    void Log(const std::string& text) override { logged.push_back(text); }
    void GoBack(int32_t) override {}
    void GoForward(int32_t) override {}
    void ShowFind(int32_t) override {}
    bool taskList = true;
    std::vector<std::string> userBrowser, logged;
};

// Joins the pieces under test: the pane gets the command recorder, web mode gets the host and the
// pane's tab model, and the recorder gets web mode. A page's command therefore travels from the
// view through the pane to the recorder, and for an address on through web mode back into the same
// tab model.
class BrowserPaneTest : public uitest::CPortalTest {
protected:
    void SetUp() override {
        CPortalTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be
        // checked here. `frame` then stays null, and TearDown allows for that.
        if (HasFatalFailure()) return;
        frame = new wxFrame(nullptr, wxID_ANY, "Browser", wxPoint(0, 0), wxSize(800, 560));
        pane = new CBrowserPane(frame, commands);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(pane, 1, wxEXPAND);
        frame->SetSizer(sizer);
        pane->onAddressText = [this](const std::string& t) { addressText = t; };
        web = std::make_unique<CWebMode>(host, pane->Tabs());
        commands.web = web.get();
        frame->Show();
        uitest::RunFor(200);
    }
    void TearDown() override {
        // Taken down in reverse: the recorder drops its pointer before web mode is deleted, and
        // web mode goes before the frame, whose pane owns the tab model it was given.
        commands.web = nullptr;
        web.reset();
        if (frame) frame->Destroy();
        uitest::RunFor(100);
        CPortalTest::TearDown();
    }
    CBrowserTabsModel& Tabs() { return pane->Tabs(); }
    bool TabCaptioned(const std::string& caption) {
        for (const auto& t : Tabs().Tabs())
            if (t.caption == caption) return true;
        return false;
    }
    // Runs the script in the view's page and waits for its result (the
    // script's result comes after whatever its clicks asked for: a
    // navigation or a window is asked for within the click).
    void Run(CView_HTML* view, const std::string& script) {
        ASSERT_NE(view, nullptr);
        // The appended string gives each script a plain result to wait for, since a click() by
        // itself evaluates to undefined. A failed assertion here ends only this helper, not the
        // test that called it.
        ASSERT_TRUE(uitest::RunScript(view->Web(), script + "; 'done'")) << script;
    }
    // Waits until the view's document is the page, complete.
    void WaitForPage(CView_HTML* view, const std::string& address) {
        ASSERT_NE(view, nullptr);
        uitest::CPageWatch watch(view->Web());
        ASSERT_TRUE(watch.WaitFor(address)) << address << " did not load: " << watch.last;
    }
    // Enters web mode and waits for the portal's first page.
    void EnterWebMode() {
        web->Enter();
        ASSERT_TRUE(uitest::RunUntil([&] { return TabCaptioned("Portal Home"); }, 20000))
            << "web.php did not load";
        WaitForPage(pane->ActiveViewWindow(), s_portal->Base(s_portal->port) + "/web.php");
        // A complete document and the tab's loaded image are separate signals, so both are awaited
        // before a test acts on the page.
        ASSERT_TRUE(uitest::RunUntil([&] { return Tabs().Tabs()[0].image == kTabLoaded; }));
    }

    TestHost host;
    RecordingCommands commands;
    wxFrame* frame = nullptr;
    CBrowserPane* pane = nullptr;
    std::unique_ptr<CWebMode> web;
    std::string addressText;
};

TEST_F(BrowserPaneTest, FirstWebModeLoadsPortalAndItsAddTaskLinkAddsTheHash) {
    EnterWebMode();
    EXPECT_FALSE(host.taskList);
    // The log entry looked for holds the port as well as the path, so a request to the portal's
    // other port would not satisfy it.
    EXPECT_NE(s_portal->Log().find(std::to_string(s_portal->port) + " /web.php"), std::string::npos);
    EXPECT_EQ(addressText, s_portal->Base(s_portal->port) + "/web.php");

    Run(pane->ActiveViewWindow(), "document.getElementById('add').click()");
    ASSERT_TRUE(uitest::RunUntil([&] { return !commands.hashes.empty(); }));
    EXPECT_EQ(commands.hashes, std::vector<std::string>{kPortalHash});
    // Gives a stray navigation time to show before the address checks below.
    uitest::RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("browser_portal"));
    // The page stays: the command was no navigation.
    EXPECT_EQ(uitest::RunScript(pane->ActiveViewWindow()->Web(), "location.href"),
              s_portal->Base(s_portal->port) + "/web.php");
    // location.href is the document's own answer and this is the web view's; a navigation begun by
    // the link could show in one and not the other.
    EXPECT_EQ(pane->ActiveViewWindow()->Web()->GetCurrentURL().utf8_string(),
              s_portal->Base(s_portal->port) + "/web.php");
    EXPECT_EQ(Tabs().Tabs().size(), 1u);
}

// The port is part of a page's origin, so the same page from otherPort is a stranger to the
// command gate. The tab is opened directly, without entering web mode first, and both command
// links are clicked: one would add a hash, the other open an address.
TEST_F(BrowserPaneTest, TheSamePageFromAnotherPortGivesNoCommand) {
    web->OpenInWebTab(s_portal->Base(s_portal->otherPort) + "/web.php");
    ASSERT_TRUE(uitest::RunUntil([&] { return !Tabs().Tabs().empty(); }, 20000));
    WaitForPage(pane->ActiveViewWindow(), s_portal->Base(s_portal->otherPort) + "/web.php");
    ASSERT_TRUE(uitest::RunUntil([&] { return Tabs().Tabs()[0].image == kTabLoaded; }));
    Run(pane->ActiveViewWindow(), "document.getElementById('add').click()");
    Run(pane->ActiveViewWindow(), "document.getElementById('nav').click()");
    EXPECT_EQ(uitest::RunScript(pane->ActiveViewWindow()->Web(), "location.href"),
              s_portal->Base(s_portal->otherPort) + "/web.php");
    EXPECT_TRUE(commands.hashes.empty());
    EXPECT_TRUE(commands.opened.empty());
    // Nothing loaded in its place either: the app scheme serves nothing.
    EXPECT_EQ(pane->ActiveViewWindow()->Web()->GetCurrentURL().utf8_string(),
              s_portal->Base(s_portal->otherPort) + "/web.php");
}

// The hash the portal's frames try to add (tests/ui/web_portal.py).
constexpr const char* kFrameHash = "89abcdef0123456789abcdef0123456789abcdef";

// Percent-encodes text for a query value or a data address: letters, digits, '-', '_' and '.'
// stay, and each other byte becomes '%' and two hex digits. '/' is 0x2F, so its halves 2 and 15
// give "%2F". The loop variable is unsigned because a negative char would break both isalnum and
// the table index.
std::string Encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Runs each way a frame can ask for a command through the same steps: load the page around it, let
// the frame try, wait for proof that it tried, then check that nothing was recorded. The last step
// shows that the page itself is still obeyed, so the silence before it comes from the refusal and
// not from a dead command path.
TEST_F(BrowserPaneTest, OnlyThePortalsTopLevelPageGivesCommands) {
    EnterWebMode();
    CView_HTML* view = pane->ActiveViewWindow();
    // A frame inside a portal page tries a command its own way; the page
    // around it is the portal's, loaded, so only the frame can be refused.
    struct Case {
        const char* name;
        const char* src;      // the frame (web_portal.py's /frame.html)
        const char* sandbox;  // its sandbox attribute, or none
        const char* tried;    // what the frame asks for when it has tried
    };
    const Case cases[] = {
        // The frame navigates itself.
        {"location", "/child.html?action=location", nullptr, "location"},
        {"refresh", "/child.html?action=refresh", nullptr, "refresh"},
        {"link", "/child.html?action=link", nullptr, "link"},
        {"same-origin", "same:/child.html?action=location", nullptr, "location"},
        {"sandboxed", "/child.html?action=location", "allow-scripts", "location"},
        {"data", "data", nullptr, "data"},
        {"redirect", "/child.html?action=redirect", nullptr, "redirect"},
        // The frame navigates the page or opens a window.
        {"top", "/child.html?action=top", nullptr, "top"},
        {"top-sandboxed", "/child.html?action=top", "allow-scripts", "top"},
        {"top-link", "/child.html?action=toplink", nullptr, "toplink"},
        {"top-form", "/child.html?action=form", nullptr, "form"},
        {"open", "/child.html?action=open", nullptr, "open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "top-sandboxed" the query becomes
        // case=top-sandboxed&src=%2Fchild.html%3Faction%3Dtop&sandbox=allow-scripts. Without the
        // encoding, the '?' and '=' inside src would mix with the outer query.
        std::string address =
            s_portal->Base(s_portal->port) + "/frame.html?case=" + c.name + "&src=" + Encode(c.src);
        if (c.sandbox) address += "&sandbox=" + Encode(c.sandbox);
        const std::string tried = std::string("/tried-") + c.tried;
        // Several cases share a marker ("location", "same-origin" and "sandboxed" all request
        // /tried-location), so only a rise above this count shows that the current frame has
        // tried.
        const int before = s_portal->Requests(s_portal->port, tried);
        view->NavigateTo(address);
        // The caption carries the case's name, so the page left by the previous case cannot pass
        // for the new one.
        ASSERT_TRUE(uitest::RunUntil(
            [&] {
                return Tabs().Tabs()[0].caption == std::string("Frames ") + c.name &&
                       Tabs().Tabs()[0].image == kTabLoaded;
            },
            20000))
            << Tabs().Tabs()[0].caption;
        Run(view, "go();");
        // An empty record proves nothing until the frame has acted, and its marker request is the
        // sign that it has.
        ASSERT_TRUE(uitest::RunUntil(
            [&] { return s_portal->Requests(s_portal->port, tried) > before; }, 20000))
            << "the frame did not try";
        EXPECT_TRUE(commands.hashes.empty());
        EXPECT_TRUE(commands.opened.empty());
        // The checks above don't stop the loop, so a command let through in one case is cleared
        // here and not blamed on the next ones, nor on the final check.
        commands.hashes.clear();
        commands.opened.clear();
    }
    // The portal's page itself still gives its commands.
    Run(view, std::string("location = \"app:AddTask('") + kPortalHash + "')\";");
    ASSERT_TRUE(uitest::RunUntil([&] { return !commands.hashes.empty(); }));
    // The frames ask for kFrameHash, so finding exactly kPortalHash ties this command to the
    // page's own script.
    EXPECT_EQ(commands.hashes, std::vector<std::string>{kPortalHash});
    // rfind with position 0 tests for a prefix: the address still has the last case's query behind
    // /frame.html.
    EXPECT_EQ(view->Web()->GetCurrentURL().utf8_string().rfind(
                  s_portal->Base(s_portal->port) + "/frame.html", 0),
              0u);
}

// Addresses the user could type for pages that are not the portal's: their scripts ask for a
// command too, and get none even though the tab showed the portal a moment before.
TEST_F(BrowserPaneTest, TypedDataAndFileAddressesGiveNoCommands) {
    EnterWebMode();
    CView_HTML* view = pane->ActiveViewWindow();
    testsupport::CTempDir dir{"halvern-typed"};
    // The script asks for the command at once and requests the marker image 300 ms later, so once
    // the marker arrives the command has already been tried.
    const std::string script = std::string("<script>location = \"app:AddTask('") + kFrameHash +
                               "')\"; setTimeout(function () { new Image().src = '" +
                               s_portal->Base(s_portal->port) + "/tried-typed'; }, 300);</script>";
    ASSERT_TRUE(WriteStringToFile(dir / "page.html", script));
    for (const std::string& address :
         {"data:text/html," + Encode(script), "file://" + (dir / "page.html")}) {
        SCOPED_TRACE(address);
        // Both addresses request the same marker, so the second one must raise the count again.
        const int before = s_portal->Requests(s_portal->port, "/tried-typed");
        view->NavigateTo(address);
        ASSERT_TRUE(uitest::RunUntil(
            [&] { return s_portal->Requests(s_portal->port, "/tried-typed") > before; }, 20000));
        EXPECT_TRUE(commands.hashes.empty());
    }
}

// Builds up four tabs step by step, so each index below depends on the steps before it: 0 is the
// portal, 1 the target=_blank link, 2 the window.open page and 3 the page from app:Navigate. The
// first two arrivals must leave tab 0 current; the third comes to the front.
TEST_F(BrowserPaneTest, NewWindowLinkOpensBackgroundTabAndNavigateOpensAnother) {
    EnterWebMode();
    CView_HTML* first = pane->ActiveViewWindow();
    Run(first, "document.getElementById('blank').click()");
    ASSERT_TRUE(uitest::RunUntil([&] { return TabCaptioned("Portal News"); }, 20000))
        << "the target=_blank link opened no tab";
    // In the background: the portal's tab stays current and active.
    EXPECT_EQ(Tabs().CurrentTab(), 0);
    EXPECT_EQ(pane->ActiveViewWindow(), first);
    EXPECT_TRUE(first->IsShown());
    // Being in the background also means being hidden: the new tab has a view window of its own,
    // but it is not shown over the portal's.
    EXPECT_FALSE(pane->FindViewWindow(Tabs().Tabs()[1].view->id)->IsShown());
    EXPECT_EQ(Tabs().Tabs().size(), 2u);

    // A script's window.open: one more background tab, and the program lives.
    Run(first, "document.getElementById('open').click()");
    ASSERT_TRUE(uitest::RunUntil([&] { return Tabs().Tabs().size() == 3u; }, 20000))
        << "window.open opened no tab";
    // One tab only, and the page still answers.
    EXPECT_EQ(uitest::RunScript(first->Web(), "location.href"), s_portal->Base(s_portal->port) + "/web.php");
    // Counted again after the round trip through the page, which gives a surplus tab from the same
    // call time to appear.
    EXPECT_EQ(Tabs().Tabs().size(), 3u);
    EXPECT_EQ(Tabs().CurrentTab(), 0);

    Run(first, "document.getElementById('nav').click()");
    ASSERT_TRUE(uitest::RunUntil([&] { return TabCaptioned("Portal Guide"); }, 20000))
        << "app:Navigate opened no tab";
    // Just one entry, though three tabs were opened: the link and window.open did not pass through
    // the command target, and only app:Navigate did. The recorder receives a full address.
    EXPECT_EQ(commands.opened,
              std::vector<std::string>{s_portal->Base(s_portal->port) + "/guide.html"});
    EXPECT_EQ(Tabs().Tabs().size(), 4u);

    // Navigate opened its tab in front.
    EXPECT_EQ(Tabs().CurrentTab(), 3);
    EXPECT_EQ(pane->ActiveViewWindow()->Web()->GetCurrentTitle().utf8_string(), "Portal Guide");
    EXPECT_TRUE(pane->ActiveViewWindow()->IsShown());
    EXPECT_FALSE(first->IsShown());
    uitest::RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("browser_tabs"));

    // A click on the second tab shows its view.
    CBrowserTabBar* bar = pane->TabBar();
    const wxRect second = bar->TabRect(1);
    // A point 4 pixels inside the tab's corner must map back to index 1. The switch itself is then
    // made through the tab model, with no mouse event sent.
    EXPECT_EQ(bar->HitTest(second.GetPosition() + wxPoint(4, 4)), 1);
    Tabs().SelectTab(1);
    Tabs().ActivateCurrentTab();
    EXPECT_EQ(pane->ActiveViewWindow()->Web()->GetCurrentTitle().utf8_string(), "Portal News");
    // Moving the current tab from 1 to 2 puts the window.open tab at 1. The selection has to
    // follow the moved tab to 2 and not stay on the old index, so the active view is still the
    // news page.
    Tabs().MoveTab(1, 2);
    EXPECT_EQ(Tabs().CurrentTab(), 2);
    EXPECT_EQ(pane->ActiveViewWindow()->Web()->GetCurrentTitle().utf8_string(), "Portal News");
}

}  // namespace
