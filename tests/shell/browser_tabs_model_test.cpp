#include "shell/browser_tabs_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/string_utils.h"
#include "shell/command_ids.h"
#include "shell/web_mode.h"

namespace {

class FakeTabsSink : public IBrowserTabsSink {
public:
    std::vector<std::string> calls;
    std::string addressText;
    int32_t shown = 0;

    void CreateView(int32_t id) override { calls.push_back("create " + std::to_string(id)); }
    void DestroyView(int32_t id) override { calls.push_back("destroy " + std::to_string(id)); }
    void NavigateView(int32_t id, const std::string& a) override {
        calls.push_back("navigate " + std::to_string(id) + " " + a);
    }
    void StopView(int32_t) override {}
    void RefreshView(int32_t id) override { calls.push_back("refresh " + std::to_string(id)); }
    void ShowView(int32_t id) override { shown = id; }
    void SetAddressText(const std::string& text) override { addressText = text; }
    void TabsChanged() override {}
};

class NoCommands : public IPageCommandTarget {
public:
    void OpenAddress(const std::string&) override {}
    bool DownloadInfoHash(const std::string&) override { return false; }
};

class BrowserTabsTest : public ::testing::Test {
protected:
    // A view told to load an address starts navigating and finishes.
    void Load(BrowserView* view, const std::string& address) {
        tabs.OnBeforeNavigate(*view, address, commands);
        tabs.OnDocumentComplete(*view, address);
    }
    BrowserView* OpenLoaded(const std::string& address) {
        BrowserView* view = tabs.OpenInTab(address, false);
        Load(view, address);
        return view;
    }

    FakeTabsSink sink;
    NoCommands commands;
    CBrowserTabsModel tabs{sink};
};

TEST_F(BrowserTabsTest, BlankTabIsReusedElseABackgroundTabIsAdded) {
    // The first view is blank: it takes the address and becomes a tab item
    // at its first navigation.
    BrowserView* first = tabs.OpenInTab("https://a.example/", false);
    EXPECT_EQ(first, tabs.View(0));
    EXPECT_TRUE(tabs.Tabs().empty());
    Load(first, "https://a.example/");
    ASSERT_EQ(tabs.Tabs().size(), 1u);
    EXPECT_EQ(tabs.Tabs()[0].caption, "blank");
    EXPECT_EQ(tabs.Tabs()[0].image, kTabLoaded);
    EXPECT_EQ(sink.addressText, "https://a.example/");  // the first view is the active tab

    // With a page shown, a new view opens in the background.
    BrowserView* second = OpenLoaded("https://b.example/");
    EXPECT_NE(second, first);
    EXPECT_EQ(tabs.ViewCount(), 2u);
    EXPECT_EQ(tabs.ActiveView(), first);
    EXPECT_EQ(sink.addressText, "https://a.example/");  // only the active tab writes it

    // A search result keeps its caption whatever the title.
    BrowserView* search = tabs.OpenInTab("https://s.example/", true);
    tabs.OnBeforeNavigate(*search, "https://s.example/", commands);
    tabs.OnTitleChanged(*search, "Results");
    EXPECT_EQ(tabs.Tabs()[2].caption, "Search...");
    EXPECT_EQ(tabs.Tabs()[2].image, kTabSearch);

    // Blank again: the last tab's view is reused.
    tabs.CloseTab(0);
    EXPECT_EQ(tabs.ViewCount(), 2u);
    tabs.NavigateTo(*second, kBlankPage);
    EXPECT_EQ(tabs.OpenInTab("https://c.example/", false), search);
}

// A typed address goes to the tab the user looks at, with the address bar;
// a search tab becomes a page tab.
TEST_F(BrowserTabsTest, ATypedAddressOpensInTheActiveTab) {
    BrowserView* first = OpenLoaded("https://a.example/");
    BrowserView* search = OpenLoaded("https://s.example/");
    search->tabMode = 2;
    tabs.SelectTab(1);
    tabs.ActivateCurrentTab();
    EXPECT_EQ(tabs.OpenInCurrentTab("https://b.example/"), search);
    EXPECT_EQ(sink.calls.back(), "navigate " + std::to_string(search->id) + " https://b.example/");
    EXPECT_EQ(tabs.Tabs().size(), 2u);
    EXPECT_EQ(tabs.ViewCount(), 2u);
    EXPECT_EQ(tabs.ActiveView(), search);
    EXPECT_EQ(sink.addressText, "https://b.example/");
    tabs.OnTitleChanged(*search, "Bee");
    EXPECT_EQ(tabs.Tabs()[1].caption, "Bee");
    tabs.SelectTab(0);
    tabs.ActivateCurrentTab();
    EXPECT_EQ(tabs.OpenInCurrentTab("https://c.example/"), first);
    EXPECT_EQ(sink.shown, first->id);
    EXPECT_EQ(sink.addressText, "https://c.example/");
}

TEST_F(BrowserTabsTest, ClosingTabs) {
    // The only tab is blanked, not removed.
    BrowserView* only = OpenLoaded("https://a.example/");
    tabs.CloseTab(0);
    EXPECT_EQ(tabs.Tabs().size(), 1u);
    EXPECT_EQ(only->address, kBlankPage);
    EXPECT_EQ(sink.calls.back(), "navigate 1 about:blank");

    // Closing the current last tab selects tab 0.
    Load(only, "https://a.example/");
    OpenLoaded("https://b.example/");
    BrowserView* third = OpenLoaded("https://c.example/");
    tabs.SelectTab(2);
    tabs.ActivateCurrentTab();
    EXPECT_EQ(sink.shown, third->id);
    tabs.CloseTab(2);
    EXPECT_EQ(tabs.CurrentTab(), 0);
    EXPECT_EQ(tabs.ActiveView(), only);
    EXPECT_EQ(sink.shown, only->id);
    EXPECT_EQ(tabs.Tabs().size(), 2u);

    // Close all with four leaves one tab on about:blank.
    OpenLoaded("https://c.example/");
    OpenLoaded("https://d.example/");
    ASSERT_EQ(tabs.Tabs().size(), 4u);
    tabs.SelectTab(3);
    tabs.ActivateCurrentTab();
    tabs.CloseAll();
    ASSERT_EQ(tabs.Tabs().size(), 1u);
    EXPECT_EQ(tabs.ViewCount(), 1u);
    EXPECT_EQ(tabs.Tabs()[0].view->address, kBlankPage);
    EXPECT_TRUE(tabs.Tabs()[0].view->activeTab);
}

TEST_F(BrowserTabsTest, MovedTabKeepsItsViewAndNeighboursStep) {
    BrowserView* a = OpenLoaded("https://a.example/");
    BrowserView* b = OpenLoaded("https://b.example/");
    BrowserView* c = OpenLoaded("https://c.example/");
    tabs.SelectTab(0);
    tabs.ActivateCurrentTab();
    tabs.MoveTab(0, 2);  // the selected tab goes last and stays selected
    EXPECT_EQ(tabs.CurrentTab(), 2);
    EXPECT_EQ(tabs.Tabs()[0].view, b);
    EXPECT_EQ(tabs.Tabs()[2].view, a);
    tabs.SelectTab(0);
    tabs.ActivateCurrentTab();
    EXPECT_EQ(sink.shown, b->id);
    EXPECT_EQ(sink.addressText, "https://b.example/");
    tabs.MoveTab(2, 0);  // a tab moved before the current one pushes it on
    EXPECT_EQ(tabs.CurrentTab(), 1);
    EXPECT_EQ(tabs.CurrentView(), b);

    EXPECT_TRUE(tabs.SelectNext());
    EXPECT_EQ(sink.shown, c->id);
    EXPECT_FALSE(tabs.SelectNext());
    EXPECT_TRUE(tabs.SelectPrevious());
    EXPECT_TRUE(tabs.SelectPrevious());
    EXPECT_FALSE(tabs.SelectPrevious());
    EXPECT_EQ(sink.shown, a->id);
}

TEST(BrowserTabs, WidthsAndCaptions) {
    struct Case {
        int32_t bar;
        size_t tabs;
        int32_t width;
    } cases[] = {{400, 3, 82}, {400, 100, 5}, {400, 0, 82}, {300, 4, 64}, {0, 2, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(CBrowserTabsModel::TabWidth(c.bar, c.tabs), c.width) << c.bar << "/" << c.tabs;

    EXPECT_EQ(CBrowserTabsModel::TabBandHeight(0, 0), 22);
    EXPECT_EQ(CBrowserTabsModel::TabBandHeight(24, 2), 54);

    // 79 ASCII bytes and a two-byte character: the character does not fit.
    const std::string title = Concat(std::string(79, 'x'), "\xC3\xA9", "tail");
    EXPECT_EQ(CBrowserTabsModel::CutCaption(title), std::string(79, 'x'));
    EXPECT_EQ(CBrowserTabsModel::CutCaption("short"), "short");
}

// --- web mode ---

class FakeWebHost : public IWebModeHost {
public:
    bool taskList = true;
    bool navigator = true;
    std::string language = "en_us";
    std::vector<std::string> calls;

    bool IsTaskListShown() override { return taskList; }
    void ShowWebPane() override { taskList = false; }
    void ShowTaskList() override {
        taskList = true;
        calls.push_back("tasks");
    }
    bool IsNavigatorColumnVisible() override { return navigator; }
    void RunFavouritesCommand() override {
        navigator = false;
        calls.push_back("favourites");
    }
    void ShowWebBands() override {}
    void OpenInUserBrowser(const std::string& a) override { calls.push_back("browser " + a); }
    std::string GetLanguageCode() override { return language; }
    void Log(const std::string& text) override { calls.push_back("log " + text); }
    void GoBack(int32_t) override { calls.push_back("back"); }
    void GoForward(int32_t) override {}
    void ShowFind(int32_t) override {}
};

class WebModeTest : public BrowserTabsTest {
protected:
    WebModeTest() {
        g_settings = &settings;
        settings.SetString(Setting::PortalUrl, "https://portal.example:8443/");
    }
    ~WebModeTest() override { g_settings = nullptr; }

    CSettings settings{nullptr};
    FakeWebHost host;
    CWebMode web{host, tabs};
};

TEST_F(WebModeTest, EnteringLoadsThePortalOrTheWelcomePage) {
    EXPECT_FALSE(web.IsWebButtonChecked());
    web.OnCommand(kCmdToggleWeb);
    EXPECT_TRUE(web.IsWebButtonChecked());
    EXPECT_EQ(host.calls, std::vector<std::string>{"favourites"});
    EXPECT_EQ(sink.calls.back(), "navigate 1 https://portal.example:8443/web.php");
    web.OnCommand(kCmdToggleWeb);
    EXPECT_FALSE(web.IsWebButtonChecked());

    // One blank tab: the welcome page, with the version and language for ours.
    Load(tabs.View(0), kBlankPage);
    settings.SetString(Setting::WebsiteWelcome, "https://www.varnowen.example/welcome");
    host.language = "de_de";
    web.OnCommand(kCmdToolbarWeb);
    EXPECT_EQ(sink.calls.back(),
              "navigate 1 https://www.varnowen.example/welcome?ver=1.1&intl=de_de");
    host.taskList = true;
    Load(tabs.View(0), kBlankPage);
    settings.SetString(Setting::WebsiteWelcome, "https://other.example/");
    web.OnCommand(kCmdToolbarWeb);
    EXPECT_EQ(sink.calls.back(), "navigate 1 https://other.example/");
    const size_t before = sink.calls.size();
    web.OnCommand(kCmdToolbarWeb);  // not from web mode
    EXPECT_EQ(sink.calls.size(), before);
}

TEST_F(WebModeTest, AddressesOpenOnlyOverHttpInATabOrTheBrowser) {
    web.OpenAddress("file:///etc/passwd");
    web.OpenAddress("javascript:alert(1)");
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].rfind("log ", 0), 0u);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_FALSE(web.IsWebButtonChecked());

    // UrlOpenInVN off: the FAQ in the user's browser, the window stays in task mode.
    settings.SetString(Setting::DocsUrl, "https://docs.example");
    settings.SetString(Setting::HomePageUrl, "https://www.example/");
    settings.SetInt(Setting::UrlOpenInVN, 0);
    host.language = "zh_cn";
    web.OnCommand(kCmdFaq);
    EXPECT_EQ(host.calls.back(), "browser https://docs.example/doc/faq-zh.htm");
    EXPECT_FALSE(web.IsWebButtonChecked());

    web.OnCommand(kCmdHomePage);
    EXPECT_EQ(host.calls.back(), "browser https://www.example/");

    // On: help in a tab, selected and active; the home page too.
    settings.SetInt(Setting::UrlOpenInVN, 1);
    host.language = "en_us";
    web.OnCommand(kCmdHelp);
    EXPECT_TRUE(web.IsWebButtonChecked());
    EXPECT_EQ(sink.calls.back(), "navigate 1 https://docs.example/doc/help.htm");
    const size_t browserCalls = host.calls.size();
    web.OnCommand(kCmdHomeToolbar);
    EXPECT_EQ(sink.calls.back(), "navigate 2 https://www.example/");
    EXPECT_EQ(host.calls.size(), browserCalls);
}

// No address set: web mode and every page command open the program's page
// that names the empty setting, in a tab even where UrlOpenInVN would send
// the page to the user's browser, which could not show it.
TEST_F(WebModeTest, WithoutAddressesEachPageNamesItsSetting) {
    settings.SetString(Setting::PortalUrl, "");
    settings.SetInt(Setting::UrlOpenInVN, 0);
    web.OnCommand(kCmdToolbarWeb);
    EXPECT_EQ(sink.calls.back(), "navigate 1 app:unset/PortalUrl");
    const struct {
        int32_t command;
        const char* setting;
    } rows[] = {{kCmdHomePage, "HomePageUrl"}, {kCmdForums, "ForumUrl"},
                {kCmdChangeLog, "DocsUrl"},    {kCmdFaq, "DocsUrl"},
                {kCmdTipsPage, "DocsUrl"},     {kCmdHelpIndex, "DocsUrl"},
                {kCmdGaming, "PortalUrl"},     {kCmdChatSite, "ChatSiteUrl"}};
    for (const auto& row : rows) {
        web.OnCommand(row.command);
        const std::string page = std::string("app:unset/") + row.setting;
        EXPECT_EQ(sink.calls.back().substr(sink.calls.back().rfind(' ') + 1), page) << row.command;
    }
    for (const std::string& call : host.calls) EXPECT_NE(call.rfind("browser ", 0), 0u) << call;
    settings.SetString(Setting::ChatSiteUrl, "https://chat.example/");
    web.OnCommand(kCmdChatSite);
    EXPECT_EQ(host.calls.back(), "browser https://chat.example/chat.php");
}

// Only a tab under the pointer has a menu: Close with its key first, then
// Refresh and Stop, then Close all.
TEST(BrowserTabMenuTest, ItemsForATabAndNoneBesideTheTabs) {
    EXPECT_TRUE(BrowserTabMenu(-1).empty());
    const std::vector<MenuItem> items = BrowserTabMenu(0);
    std::vector<std::string> shown;
    for (const MenuItem& item : items) {
        shown.push_back(item.kind == MenuItem::Kind::kSeparator
                            ? "-"
                            : std::to_string(item.commandId) + " " + item.caption +
                                  (item.shortcut.empty() ? "" : "\t" + item.shortcut));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"33221 &Close\tCtrl+W", "-", "33219 &Refresh",
                                               "33220 &Stop", "-", "33218 Close &all"}));
}

TEST(ClipboardCommands, AddressBoxFirstThenTheViewOrTheTaskList) {
    EXPECT_EQ(ChooseClipboardTarget(kCmdCopy, true, true), ClipboardTarget::AddressBox);
    EXPECT_EQ(ChooseClipboardTarget(kCmdPaste, false, true), ClipboardTarget::WebView);
    EXPECT_EQ(ChooseClipboardTarget(kCmdSelectAll, false, false), ClipboardTarget::TaskList);
    EXPECT_EQ(ChooseClipboardTarget(kCmdCopy, false, false), ClipboardTarget::None);
}

}  // namespace
