/*
 * Drives a CLinkPopupModel with hover, show, hide, mouse press and navigation calls, and checks
 * its visibility, the page it asks for and the commands that reach target. The page string is an
 * out-parameter: it gets the bookmarks address when the popup is first shown with a portal set,
 * and is emptied on later shows. A navigation command counts only while the portal's own page is
 * the one last reported by OnDocumentComplete, so the order of those calls matters.
 */
#include "shell/link_popup_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/page_command_fixture.h"

namespace {

class LinkPopupTest : public testsupport::CPortalCommandTest {
protected:
    CLinkPopupModel popup;
};

TEST_F(LinkPopupTest, BookmarksLoadOnceAndPressesHide) {
    std::string page;
    EXPECT_FALSE(popup.OnHover(false, page));
    EXPECT_FALSE(popup.IsVisible());
    EXPECT_TRUE(popup.OnHover(true, page));
    EXPECT_EQ(page, "https://portal.example/bookmarks.php");
    EXPECT_TRUE(popup.IsVisible());
    popup.OnMousePress();
    EXPECT_FALSE(popup.IsVisible());
    popup.Show(page);  // command 33217
    EXPECT_EQ(page, "");
    EXPECT_TRUE(popup.IsVisible());
    EXPECT_FALSE(CLinkPopupModel::AllowsNewWindow());
}

// Without a portal the popup has nothing to show and is never made; a
// close request or Escape only hides it, and it comes back with its page.
TEST_F(LinkPopupTest, NoPortalKeepsItHiddenAndHidingKeepsThePage) {
    // The old text shows that a call which fails still empties the string, so a caller can't load
    // a leftover address.
    std::string page = "stale";
    settings.SetString(Setting::PortalUrl, "");
    EXPECT_FALSE(popup.Show(page));
    EXPECT_FALSE(popup.OnHover(true, page));
    EXPECT_EQ(page, "");
    EXPECT_FALSE(popup.IsVisible());

    settings.SetString(Setting::PortalUrl, "https://portal.example/");
    EXPECT_TRUE(popup.Show(page));
    EXPECT_EQ(page, "https://portal.example/bookmarks.php");
    popup.Hide();
    EXPECT_FALSE(popup.IsVisible());
    EXPECT_TRUE(popup.Show(page));
    EXPECT_EQ(page, "");  // loaded once
    EXPECT_TRUE(popup.IsVisible());
}

TEST_F(LinkPopupTest, OnlyNavigateFromThePortalsPageAndItHides) {
    std::string page;
    popup.Show(page);
    EXPECT_FALSE(popup.OnBeforeNavigate(page, target));
    popup.OnDocumentComplete(page);

    const std::string hash(40, 'a');
    EXPECT_TRUE(popup.OnBeforeNavigate("app:AddTask('" + hash + "')", target));
    // Both this empty address and the AddTask before it are swallowed: true keeps the browser from
    // following them, but nothing reaches target and the popup stays open.
    EXPECT_TRUE(popup.OnBeforeNavigate("app:Navigate('')", target));
    EXPECT_TRUE(target.calls.empty());
    EXPECT_TRUE(popup.IsVisible());
    EXPECT_TRUE(popup.OnBeforeNavigate("app:Navigate('https://x.example/')", target));
    EXPECT_EQ(target.calls, std::vector<std::string>{"open https://x.example/"});
    EXPECT_FALSE(popup.IsVisible());

    // The popup's page went elsewhere: its commands no longer count.
    popup.Show(page);
    popup.OnBeforeNavigate("https://evil.example/", target);
    popup.OnDocumentComplete("https://evil.example/");
    // The command is still swallowed, yet the call count stays at 1 and the popup is not hidden.
    EXPECT_TRUE(popup.OnBeforeNavigate("app:Navigate('https://y.example/')", target));
    EXPECT_EQ(target.calls.size(), 1u);
    EXPECT_TRUE(popup.IsVisible());
}

}  // namespace
