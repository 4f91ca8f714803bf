/*
 * Checks how app: addresses issued by a web page become commands for the program, and which pages
 * may issue them. The parser splits the text into a kind and an argument, the gate follows which
 * page is loaded, and RunPageCommand needs both to agree before it calls the target, which keeps
 * its calls as text. The same path is then driven through the tabs model, where the view's own
 * navigation events feed the gate, so the order of those events decides each result. The remaining
 * tests cover the address helpers underneath: origins, percent decoding, torrent responses and the
 * pages built from settings.
 */
#include "shell/page_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/browser_tabs_model.h"
#include "shell/web_addresses.h"
#include "tests/support/page_command_fixture.h"

namespace {

using PageCommandsTest = testsupport::CPortalCommandTest;

// 40 hex digits in mixed case, so both cases have to be accepted; the expected "add " calls also
// show that the text is passed on unchanged.
const std::string kHash = "0123456789abcdef0123456789ABCDEF01234567";

// The prefix and the command name match by exact case, and the argument needs both quotes and at
// least one character. In app:Navigate(') the one quote may not count as opening and closing at
// once. Decoding is a single pass: %2541 turns %25 into % and leaves %41 as text.
TEST_F(PageCommandsTest, ParserTakesOnlyTheTwoCommandsInTheirForm) {
    struct Case {
        std::string address;
        PageCommandKind kind;
        std::string argument;
    } cases[] = {
        {"app:AddTask('" + kHash + "')", PageCommandKind::AddTask, kHash},
        {"app:Navigate('https://x.example/a%20b')", PageCommandKind::Navigate,
         "https://x.example/a b"},
        {"app:Navigate('%2541')", PageCommandKind::Navigate, "%41"},  // decoded once
        {"app:Navigate('ab')", PageCommandKind::Navigate, "ab"},
        {"app:Navigate('')", PageCommandKind::None, ""},
        {"app:Navigate('a')", PageCommandKind::Navigate, "a"},
        {"app:Navigate(')", PageCommandKind::None, ""},
        {"App:Navigate('https://x.example/')", PageCommandKind::None, ""},
        {"app:navigate('https://x.example/')", PageCommandKind::None, ""},
        {"app:Navigate(https://x.example/)", PageCommandKind::None, ""},
        {"app:Quit('now')", PageCommandKind::None, ""},
    };
    for (const Case& c : cases) {
        const PageCommand command = ParsePageCommand(c.address);
        EXPECT_EQ(command.kind, c.kind) << c.address;
        // Compared for refused addresses as well: the argument stays empty even where one could be
        // read, as in app:Quit('now').
        EXPECT_EQ(command.argument, c.argument) << c.address;
    }
    EXPECT_TRUE(IsInfoHashText(kHash));
    // One digit short, 39 characters; the next check has the right length but ends in a letter
    // outside a to f.
    EXPECT_FALSE(IsInfoHashText(kHash.substr(1)));
    EXPECT_FALSE(IsInfoHashText(std::string(39, 'a') + "g"));
}

TEST_F(PageCommandsTest, OnlyTheLoadedPortalPageMayCommand) {
    CPageCommandGate gate;
    const std::string add = "app:AddTask('" + kHash + "')";
    // A new gate lets nothing through, so a command that arrives before the first page has loaded
    // is refused.
    EXPECT_FALSE(RunPageCommand(add, gate, target));  // nothing loaded yet

    gate.OnPageLoaded("https://portal.example/web.php");
    EXPECT_TRUE(RunPageCommand(add, gate, target));
    // The origin is right here, so the hash itself is refused: first for its length of 39, then
    // for 40 characters that are not hex.
    EXPECT_FALSE(RunPageCommand("app:AddTask('" + kHash.substr(1) + "')", gate, target));
    EXPECT_FALSE(RunPageCommand("app:AddTask('" + std::string(40, 'z') + "')", gate, target));
    EXPECT_FALSE(RunPageCommand("App:AddTask('" + kHash + "')", gate, target));
    EXPECT_FALSE(RunPageCommand("app:Navigate('')", gate, target));
    EXPECT_FALSE(RunPageCommand(add, gate, target, true));  // the popup: Navigate only
    EXPECT_TRUE(RunPageCommand("app:Navigate('https://x.example/')", gate, target, true));
    // Exactly the two accepted commands reached the target, in order; a refused one must leave no
    // call behind.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"add " + kHash, "open https://x.example/"}));

    // Another port, scheme or host; a portal page on its way elsewhere.
    target.calls.clear();
    for (const char* page : {"https://portal.example:444/web.php", "http://portal.example/web.php",
                             "https://evil.example/web.php", "https://portal.example.evil/"}) {
        gate.OnPageLoaded(page);
        EXPECT_FALSE(RunPageCommand(add, gate, target)) << page;
    }
    gate.OnPageLoaded("https://portal.example/web.php");
    // The right to command ends when a navigation to another origin starts, not when its page has
    // loaded; otherwise the old page could still command on the way out.
    gate.OnNavigationStarting("https://evil.example/");
    EXPECT_FALSE(RunPageCommand(add, gate, target));
    // Origins are compared after normalising: host case is ignored and 443 is the default port of
    // https, so this is still the portal.
    gate.OnNavigationStarting("https://PORTAL.example:443/next.php");
    EXPECT_TRUE(RunPageCommand(add, gate, target));
    gate.OnNavigationFailed();
    EXPECT_FALSE(RunPageCommand(add, gate, target));
    // The list was cleared before the foreign pages, so the one call is from the navigation that
    // stayed on the portal.
    EXPECT_EQ(target.calls.size(), 1u);
}

// The tabs model sends its orders for views to a sink. No real view exists in these tests, so the
// orders have no effect and the test raises the view's events itself.
class NullSink : public IBrowserTabsSink {
public:
    std::vector<std::string> navigations;
    void CreateView(int32_t) override {}
    void DestroyView(int32_t) override {}
    void NavigateView(int32_t, const std::string& a) override { navigations.push_back(a); }
    void StopView(int32_t) override {}
    void RefreshView(int32_t) override {}
    void ShowView(int32_t) override {}
    void SetAddressText(const std::string&) override {}
    void TabsChanged() override {}
};

// OnBeforeNavigate returns true to cancel the navigation. An app: address is cancelled whether or
// not its command was allowed, so the return value alone does not tell if it ran; the target's
// calls do.
TEST_F(PageCommandsTest, ViewCancelsAppAddressesAndKeepsItsPage) {
    NullSink sink;
    CBrowserTabsModel tabs(sink);
    BrowserView& view = *tabs.View(0);
    EXPECT_FALSE(tabs.OnBeforeNavigate(view, "https://portal.example/web.php", target));
    tabs.OnDocumentComplete(view, "https://portal.example/web.php");
    EXPECT_TRUE(tabs.OnBeforeNavigate(view, "app:AddTask('" + kHash + "')", target));
    // The cancelled address must not replace the page's own, because the view is still showing the
    // portal page.
    EXPECT_EQ(view.address, "https://portal.example/web.php");
    EXPECT_EQ(target.calls, std::vector<std::string>{"add " + kHash});
    // The same page served from another port commands nothing.
    tabs.OnBeforeNavigate(view, "https://portal.example:8080/web.php", target);
    tabs.OnDocumentComplete(view, "https://portal.example:8080/web.php");
    EXPECT_TRUE(tabs.OnBeforeNavigate(view, "app:AddTask('" + kHash + "')", target));
    EXPECT_EQ(target.calls.size(), 1u);
}

// An origin drops the user part and the path, lowers the case of scheme and host, and fills in the
// default port. The brackets of an IPv6 host stay, so the colons inside them are not taken for the
// port's. Port 99999 is refused as it exceeds 65535.
TEST(WebAddresses, OriginsAndOpenableSchemes) {
    WebOrigin o;
    ASSERT_TRUE(ParseWebOrigin("HTTPS://User:pw@Host.Example/path?x", o));
    EXPECT_EQ(o, (WebOrigin{"https", "host.example", 443}));
    ASSERT_TRUE(ParseWebOrigin("http://[::1]:8080/", o));
    EXPECT_EQ(o, (WebOrigin{"http", "[::1]", 8080}));
    for (const char* bad : {"ftp://host/", "javascript:alert(1)", "file:///etc/passwd", "http://",
                            "http://host:99999/", "http://host:8x/", "app:Navigate('x')"})
        EXPECT_FALSE(IsOpenableAddress(bad)) << bad;
    // A cut-off or non-hex escape stays as it is and decoding goes on behind it: in %zz%41 only
    // the second becomes A.
    EXPECT_EQ(PercentDecode("a%2"), "a%2");
    EXPECT_EQ(PercentDecode("%zz%41"), "%zzA");
}

// A torrent the browser fetched is the program's to add; pages and other
// files stay the browser's.
TEST(WebAddresses, TorrentResponsesByTypeOrByNameWhereTheTypeIsNotShown) {
    // The type is compared without case or parameters. A generic type falls back to the file name
    // in the path, without query or fragment, and the name needs something before .torrent; a host
    // ending in .torrent does not count. Addresses other than web ones are refused whatever their
    // type.
    struct Case {
        const char* type;
        const char* address;
        bool shown;
        bool torrent;
    } const cases[] = {
        {"application/x-bittorrent", "http://h/get?id=5", false, true},
        {"Application/X-BitTorrent; charset=binary", "https://h/a", false, true},
        {"application/octet-stream", "http://h/files/A.TORRENT?x=1", false, true},
        {"application/octet-stream", "http://h/a.torrent#top", false, true},
        {"text/html", "http://h/a.torrent", true, false},
        {"application/octet-stream", "http://h/a.zip", false, false},
        {"application/octet-stream", "http://h.torrent", false, false},
        {"application/octet-stream", "http://h/.torrent", false, false},
        {"application/x-bittorrent", "file:///tmp/a.torrent", false, false},
        {"application/x-bittorrent", "app:unset/PortalUrl", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTorrentResponse(c.type, c.address, c.shown), c.torrent)
            << c.type << " " << c.address;
}

// No host is built in: an empty one gives no address, and the program's
// own page names the setting; that page is a page, never a command.
TEST_F(PageCommandsTest, HostsAreSettingsAndAnEmptyOneHasItsOwnPage) {
    EXPECT_EQ(DocPage("faq", "en_us"), "");
    for (int i = 0; i < int(WebHost::Count); ++i) EXPECT_EQ(WebHostAddress(WebHost(i)), "") << i;
    settings.SetString(Setting::DocsUrl, "https://docs.example/");
    // zh_cn selects the page with the -zh suffix, while zh_tw gets the plain one, so the whole
    // language code counts and not its first two letters.
    EXPECT_EQ(DocPage("faq", "zh_cn"), "https://docs.example/doc/faq-zh.htm");
    EXPECT_EQ(DocPage("faq", "zh_tw"), "https://docs.example/doc/faq.htm");
    settings.SetString(Setting::ChatSiteUrl, "https://chat.example");
    EXPECT_EQ(WebHostAddress(WebHost::ChatSite), "https://chat.example");

    const std::string page = UnsetSettingPage(Setting::PortalUrl);
    EXPECT_EQ(page, "app:unset/PortalUrl");
    EXPECT_TRUE(IsOwnPageAddress(page));
    EXPECT_FALSE(IsPageCommandAddress(page));
    EXPECT_EQ(ParsePageCommand(page).kind, PageCommandKind::None);
    const std::string html = OwnPageHtml(page);
    EXPECT_NE(html.find("<b>PortalUrl</b> is empty"), std::string::npos) << html;
    EXPECT_NE(html.find("Web addresses"), std::string::npos);
    EXPECT_NE(html.find("Portal (PortalUrl)"), std::string::npos);
    // The name after app:unset/ is looked up, not echoed: a setting that is no web address, or a
    // piece of markup, gives an empty page.
    EXPECT_EQ(OwnPageHtml("app:unset/PeerAuthKey"), "");  // only the address settings
    EXPECT_EQ(OwnPageHtml("app:unset/<b>"), "");
    EXPECT_EQ(OwnPageHtml("app:Navigate('x')"), "");
    EXPECT_TRUE(IsPageCommandAddress("app:Navigate('x')"));

    // A view goes there as to any page, and from there no command counts.
    NullSink sink;
    CBrowserTabsModel tabs(sink);
    BrowserView& view = *tabs.View(0);
    EXPECT_FALSE(tabs.OnBeforeNavigate(view, page, target));
    tabs.OnDocumentComplete(view, page);
    EXPECT_TRUE(tabs.OnBeforeNavigate(view, "app:AddTask('" + kHash + "')", target));
    EXPECT_TRUE(target.calls.empty());
}

// PortalPage keeps only the origin of the setting, so /x/ is dropped before /web.php is joined on.
// The search base is derived from the download address, with its last part download/ replaced by
// search/.
TEST_F(PageCommandsTest, PortalAndSearchBasesComeFromTheSettings) {
    EXPECT_EQ(PortalPage("/web.php"), "https://portal.example/web.php");
    settings.SetString(Setting::PortalUrl, "http://127.0.0.1:8081/x/");
    EXPECT_EQ(PortalPage("/web.php"), "http://127.0.0.1:8081/web.php");
    settings.SetString(Setting::SearchDownloadUrl, "http://127.0.0.1:9000/search/download/");
    EXPECT_EQ(SearchServiceBase(), "http://127.0.0.1:9000/search/search/");
    settings.SetString(Setting::PortalUrl, "not an address");
    // A setting that does not parse yields no address, and then nothing counts as the portal, not
    // even the very same text.
    EXPECT_EQ(PortalPage("/web.php"), "");
    EXPECT_FALSE(IsPortalAddress("not an address"));
}

}  // namespace
