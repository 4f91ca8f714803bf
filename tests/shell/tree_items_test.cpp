/*
 * Loads a tree from XML into a recording sink and compares what was inserted with the records that
 * were filled alongside. An item's data is the index of its record, and the record keeps the
 * item's handle, so each side leads to the other.
 */
#include "shell/tree_items.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the tree control and keeps every insertion in call order.
struct RecordingTree : ITreeItemSink {
    struct Inserted {
        TreeItemHandle parent;
        std::string text;
        int32_t image;
        int64_t data;
    };
    std::vector<Inserted> items;
    TreeItemHandle InsertItem(TreeItemHandle parent, const std::string& text, int32_t image,
                              int64_t data) override {
        items.push_back({parent, text, image, data});
        // Taken after the push, so the handle is always the item's index plus one.
        return static_cast<TreeItemHandle>(items.size());  // 1, 2, ...
    }
};

TEST(TreeItemsTest, ItemsNestWithRecordsAndDefaultIcons) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(
        "<Varnowen><LeftTree size=\"185\">"
        "<All type=\"queue\" display=\"All Tasks\" icon=\"0\" infotip=\"tip\" expend=\"true\">"
        "<Leech type=\"queue\" display=\"Leech Only\" icon=\"1\"/>"
        "<Site type=\"url\" display=\"Site\" value=\"https://example.org/\"/>"
        "</All>"
        "<Seed type=\"torrent_url\" display=\"Seed\"/>"
        "<Other display=\"Other\" expend=\"True\"/>"
        "</LeftTree></Varnowen>"));
    RecordingTree tree;
    std::vector<TreeItemRecord> records;
    ASSERT_TRUE(LoadTreeItems(tree, "//Varnowen[0]/LeftTree[0]/*", kTreeRoot, records, &doc));
    // Records follow document order, a parent before its children: All, Leech, Site, Seed, Other.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].name, "All");
    EXPECT_EQ(records[0].infotip, "tip");
    EXPECT_TRUE(records[0].expend);
    EXPECT_EQ(records[2].value, "https://example.org/");
    // Site and Seed have no icon attribute, so the type picks the icon; Other has neither and gets
    // 0.
    EXPECT_EQ(records[2].icon, kUrlIcon);
    EXPECT_EQ(records[3].icon, kTorrentUrlIcon);
    EXPECT_EQ(records[4].icon, 0);
    EXPECT_FALSE(records[4].expend);  // only "true" is true
    // Children under their parent, item data = the record's index.
    EXPECT_EQ(tree.items[1].parent, records[0].item);
    EXPECT_EQ(tree.items[2].parent, records[0].item);
    EXPECT_EQ(tree.items[3].parent, kTreeRoot);
    for (size_t i = 0; i < tree.items.size(); ++i) {
        EXPECT_EQ(tree.items[i].data, static_cast<int64_t>(i));
        EXPECT_EQ(tree.items[i].text, records[i].display);
        EXPECT_EQ(records[i].item, static_cast<TreeItemHandle>(i + 1));
    }
    // Without a document the load reports failure.
    EXPECT_FALSE(LoadTreeItems(tree, "//Varnowen[0]/LeftTree[0]/*", kTreeRoot, records, nullptr));
}

}  // namespace
