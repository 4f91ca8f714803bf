/*
 * Tests the models behind the two navigator trees, with fake hosts in place of the window. Fill
 * turns XML documents into a flat list of items that refer to their parent by index; OnSelect and
 * OnActivate then translate an item into calls on the host. The fakes write each call into a log,
 * so a test checks both what was called and in which order. The main tree also keeps a catalog
 * filter that outlasts a selection, and the detail tree a chat member count that changes an item's
 * text and icon.
 */
#include "shell/navigator_model.h"

#include <gtest/gtest.h>

#include "core/language.h"
#include "core/xml_document.h"

namespace {

class FakeMainHost : public IMainNavigatorHost {
public:
    int32_t category = 0;
    bool manager = true;
    std::vector<std::string> calls;

    bool HasTaskManager() override { return manager; }
    int32_t GetCurrentCategory() override { return category; }
    // Stores the category as well as logging it, because the model reads it back through
    // GetCurrentCategory, for instance when it decides whether an item takes a drop.
    void SetCategory(int32_t c) override {
        category = c;
        calls.push_back("category " + std::to_string(c));
    }
    void ShowTaskList() override { calls.push_back("tasks"); }
    void PostUpdateAllViews() override { calls.push_back("update"); }
    void OpenAddress(const std::string& url) override { calls.push_back("open " + url); }
    void FetchTorrentUrl(const std::string& url) override { calls.push_back("fetch " + url); }
};

class FakeDetailHost : public IDetailNavigatorHost {
public:
    // Starts on the log, so the first item that needs the detail list has to switch the pane.
    // ShowLowerPane updates this value; without that, each later selection would ask for a switch
    // again.
    PaneKind kind = PaneKind::kLog;
    std::vector<std::string> calls;

    bool HasDetailList() override { return true; }
    PaneKind GetPaneKind() override { return kind; }
    void ShowLowerPane(int32_t alternative, PaneKind k) override {
        kind = k;
        calls.push_back("show " + std::to_string(alternative));
    }
    void SetDetailMode(int32_t mode) override { calls.push_back("mode " + std::to_string(mode)); }
    void RefreshDetailList() override { calls.push_back("detail"); }
    void RefreshChat() override { calls.push_back("chat"); }
    void SetEditMode(int32_t mode) override { calls.push_back("edit " + std::to_string(mode)); }
    void RefreshEdit() override { calls.push_back("log"); }
};

// Searches by name, not by the display text, which may come from another document. The index
// returned is also what parent fields and the model's methods use; -1 means not found.
int32_t Find(const std::vector<NavigatorItem>& items, const std::string& name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].name == name) return int32_t(i);
    }
    return -1;
}

class NavigatorModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three separate documents with different roles: the built-in layout, the user's
        // favourites and catalogs, and the language's own favourites. ASSERT stops the test here
        // if one does not parse.
        ASSERT_TRUE(layout.LoadXml(std::string(GetBuiltinLanguageFile())));
        ASSERT_TRUE(user.LoadXml(
            "<Varnowen><Favourite><Home type='url' display='Home' value='http://example.org/'/>"
            "<Empty type='url' display='Empty' value=''/>"
            "<Get type='torrent_url' display='Get' "
            "value='http://example.org/a.torrent'/></Favourite>"
            "<Catalog><Movie type='catalog' display='Films'/><Game type='catalog' display='Games'/>"
            "</Catalog></Varnowen>"));
        ASSERT_TRUE(language.LoadXml(
            "<Varnowen><Favourite><Lang type='url' display='Lang' value='http://example.net/'/>"
            "</Favourite></Varnowen>"));
    }

    CXmlDocument layout;
    CXmlDocument user;
    CXmlDocument language;
};

}  // namespace

TEST_F(NavigatorModelTest, MainFillOrderAndCatalogTexts) {
    FakeMainHost host;
    CMainNavigatorModel tree(host);
    tree.Fill(&layout, true, &user, &language);
    const auto& items = tree.GetItems();
    ASSERT_GE(Find(items, "Seed"), 0);
    EXPECT_EQ(items[0].name, "All");
    EXPECT_EQ(tree.GetInitialSelection(), 0);
    EXPECT_LT(Find(items, "Home"), Find(items, "Lang"));  // the user's favourites first
    const int32_t movie = Find(items, "Movie");
    ASSERT_GE(movie, 0);
    // The user's catalogs hang under Seed, although their document lists them in a section of its
    // own.
    EXPECT_EQ(items[size_t(movie)].parent, Find(items, "Seed"));
    // The layout document's text wins over the favourites file's.
    EXPECT_EQ(items[size_t(movie)].display, "Video");
    // The tip shows the name, here "Movie", while the item itself displays "Video".
    EXPECT_EQ(NavigatorTip(items[size_t(movie)]), "Movie");
    EXPECT_EQ(Find(items, "Software"), -1);  // only the user's catalogs are items

    // The user document is still passed, but the false flag alone drops both its favourites and
    // its catalogs. Fill also starts over, so items of the first call do not remain.
    tree.Fill(&layout, false, &user, &language);  // no favourites holder
    EXPECT_EQ(Find(tree.GetItems(), "Home"), -1);
    EXPECT_EQ(Find(tree.GetItems(), "Movie"), -1);
}

TEST_F(NavigatorModelTest, MovieThenSeedAndDropsOnlyInSeed) {
    FakeMainHost host;
    CMainNavigatorModel tree(host);
    tree.Fill(&layout, true, &user, &language);
    const auto& items = tree.GetItems();
    const int32_t all = Find(items, "All"), seed = Find(items, "Seed"),
                  movie = Find(items, "Movie");

    EXPECT_FALSE(tree.IsDropTarget(movie));  // category All
    tree.OnSelect(movie);
    // The order matters: the task list is brought up, then the category set, and only then are the
    // views told to update, so they read the new category.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"tasks", "category 2", "update"}));
    EXPECT_TRUE(tree.AcceptsCatalog("Movie"));
    EXPECT_FALSE(tree.AcceptsCatalog("Game"));
    EXPECT_FALSE(tree.AcceptsCatalog(""));
    EXPECT_TRUE(tree.IsDropTarget(movie));
    EXPECT_TRUE(tree.IsDropTarget(seed));
    EXPECT_FALSE(tree.IsDropTarget(all));
    EXPECT_EQ(tree.GetCatalogName(movie), "Movie");
    EXPECT_EQ(tree.GetCatalogName(seed), "");

    // Selecting Seed itself turns the filter round: it accepts tasks whose catalog has no item of
    // its own. Movie has one and is refused; the empty name and Software, which the user's file
    // does not list, are let through.
    tree.OnSelect(seed);  // seeding tasks of no known catalog
    EXPECT_FALSE(tree.AcceptsCatalog("Movie"));
    EXPECT_TRUE(tree.AcceptsCatalog(""));
    EXPECT_TRUE(tree.AcceptsCatalog("Software"));

    tree.OnSelect(movie);
    tree.OnSelect(all);  // the filter stays for a later Seed view
    EXPECT_EQ(host.category, 0);
    EXPECT_EQ(tree.GetCatalogFilter(), "Movie");
    // Movie is still the filter, but the category is now All. Drops depend on the category, not on
    // the filter that was left behind.
    EXPECT_FALSE(tree.IsDropTarget(movie));

    host.calls.clear();
    tree.OnSelect(Find(items, "Home"));  // a url item is no selection
    // Without a task manager even a catalog item, which made three calls before, does nothing.
    host.manager = false;
    tree.OnSelect(movie);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(NavigatorModelTest, Activation) {
    FakeMainHost host;
    CMainNavigatorModel tree(host);
    tree.Fill(&layout, true, &user, &language);
    const auto& items = tree.GetItems();
    tree.OnActivate(Find(items, "Home"));
    tree.OnActivate(Find(items, "Empty"));
    tree.OnActivate(Find(items, "Get"));
    // Activating three items leaves one open and one fetch: the type decides between the web pane
    // and a torrent download, and the item named Empty sends no address to the host.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"open http://example.org/", "tasks",
                                        "fetch http://example.org/a.torrent", "tasks"}));
}

TEST_F(NavigatorModelTest, DetailNavigatorRoutesPanesAndCountsChatMembers) {
    FakeDetailHost host;
    CDetailNavigatorModel tree(host);
    tree.Fill(&layout);
    const auto& items = tree.GetItems();
    tree.OnSelect(Find(items, "PeerList"));
    tree.OnSelect(Find(items, "FileList"));  // the detail list shows already
    tree.OnSelect(Find(items, "Log"));
    tree.OnSelect(Find(items, "Statistic"));
    tree.OnSelect(Find(items, "Chat"));
    // The log shows when the pane is switched. PeerList gives "show 1", "mode 1", "detail";
    // FileList needs the same pane, so only "mode 3" and "detail" follow. Statistic likewise
    // reuses the log's pane. The numbers after "show" match those LowerPaneView gives for log,
    // detail list and chat.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"show 1", "mode 1", "detail", "mode 3", "detail", "show 0",
                                        "edit 5", "log", "edit 6", "log", "show 2", "chat"}));

    const int32_t chat = Find(items, "Chat");
    // Returns whether the item was rewritten, so the caller repaints only when needed. The first
    // count is always a change, even 0; repeating 3 is not. A count above 0 is appended to the
    // text and moves the icon one further, and 0 undoes both.
    EXPECT_TRUE(tree.UpdateChatMembers(0));  // the first count writes the item
    EXPECT_EQ(tree.GetItemText(chat), "Chat");
    EXPECT_TRUE(tree.UpdateChatMembers(3));
    EXPECT_EQ(tree.GetItemText(chat), "Chat(3)");
    EXPECT_EQ(tree.GetItemIcon(chat), items[size_t(chat)].icon + 1);
    EXPECT_FALSE(tree.UpdateChatMembers(3));
    EXPECT_TRUE(tree.UpdateChatMembers(0));
    EXPECT_EQ(tree.GetItemText(chat), "Chat");
    EXPECT_EQ(tree.GetItemIcon(chat), items[size_t(chat)].icon);
}

TEST_F(NavigatorModelTest, WidthsAreWrittenToTheLayout) {
    EXPECT_TRUE(SaveNavigatorWidth(&layout, CMainNavigatorModel::kWidthPath, 230));
    EXPECT_TRUE(SaveNavigatorWidth(&layout, CDetailNavigatorModel::kWidthPath, 120));
    XmlNode node;
    ASSERT_TRUE(layout.SelectSingleNode(CMainNavigatorModel::kWidthPath, node));
    // Starts at 0 so that a missing attribute cannot pass for the saved 230.
    int32_t size = 0;
    XmlGetAttributeInt(node, "size", size);
    EXPECT_EQ(size, 230);
    CXmlDocument empty;
    // A document without the node, or no document, gives false: the width is written only to a
    // node that exists, and none is created for it.
    EXPECT_FALSE(SaveNavigatorWidth(&empty, CMainNavigatorModel::kWidthPath, 1));
    EXPECT_FALSE(SaveNavigatorWidth(nullptr, CMainNavigatorModel::kWidthPath, 1));
}
