/*
 * Loads column sets from small XML layouts, fits them to their headers, saves them and loads them
 * again to see what was kept. LoadListColumns fills a ListColumnSet with widths, alignments and an
 * order; FitColumnsToHeaders changes only the set, and SaveListColumns is what puts it back into
 * the document. The document is the state that the steps share, so a second load from it stands
 * for the next start of the program. The built-in layout is checked against the same header
 * measure.
 */
#include "shell/list_columns.h"

#include <gtest/gtest.h>

#include "core/language.h"

namespace {

constexpr const char kList[] = "//Varnowen[0]/TorrentList[0]";

// Only the order varies between tests. The three columns cover a normal width, one below the
// minimum and one that is missing, and the Empty element serves as a list without columns.
std::string ListDocument(const std::string& order) {
    return "<Varnowen><TorrentList size=\"265\" order=\"" + order +
           "\"><Name align=\"left\" size=\"317\">Name</Name>"
           "<Size align=\"right\" size=\"3\">Size</Size>"
           "<Pct align=\"center\">%</Pct></TorrentList><Empty/></Varnowen>";
}

TEST(ListColumnsTest, ColumnsFromTheDefinition) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(ListDocument("0,1,2")));
    ListColumnSet set;
    ASSERT_TRUE(LoadListColumns(set, &doc, kList));
    ASSERT_EQ(set.columns.size(), 3u);
    EXPECT_EQ(set.columns[0].header, "Name");
    EXPECT_EQ(set.columns[0].width, 317);
    EXPECT_EQ(set.columns[1].align, ColumnAlign::kRight);
    EXPECT_EQ(set.columns[1].width, 5);  // 3 is raised to 5
    EXPECT_EQ(set.columns[2].align, ColumnAlign::kCenter);
    EXPECT_EQ(set.columns[2].width, 5);  // no size

    // An empty or missing definition leaves no column; no document, no change.
    EXPECT_TRUE(LoadListColumns(set, &doc, "//Varnowen[0]/Empty[0]"));
    EXPECT_TRUE(set.columns.empty());
    ASSERT_TRUE(LoadListColumns(set, &doc, kList));
    // A path that matches nothing still counts as loaded and clears the set, just as an empty list
    // does. The set is filled again before each such call so that the clearing can be seen.
    EXPECT_TRUE(LoadListColumns(set, &doc, "//Varnowen[0]/Missing[0]"));
    EXPECT_TRUE(set.columns.empty());
    ASSERT_TRUE(LoadListColumns(set, &doc, kList));
    EXPECT_FALSE(LoadListColumns(set, nullptr, kList));
    // Without a document the call fails before it touches the set, so the three columns loaded
    // above remain.
    EXPECT_EQ(set.columns.size(), 3u);
}

// A plain font's header: about 7 pixels a character at the desktop's size.
int32_t PlainHeaderWidth(const std::string& text) {
    return int32_t(text.size()) * 7;
}

TEST(ListColumnsTest, NarrowColumnsGrowToTheirHeadersOnce) {
    CXmlDocument doc;
    ASSERT_TRUE(
        doc.LoadXml("<Varnowen><TorrentList><a size=\"40\">Time Left</a>"
                    "<a size=\"300\">Name</a><a size=\"3\"></a></TorrentList></Varnowen>"));
    ListColumnSet set;
    ASSERT_TRUE(LoadListColumns(set, &doc, kList));
    FitColumnsToHeaders(set, PlainHeaderWidth);
    // "Time Left" has 9 characters, so its text takes 63 pixels; with the padding that is more
    // than the stored 40, and the column grows.
    EXPECT_EQ(set.columns[0].width, 9 * 7 + kHeaderTextPadding);
    EXPECT_EQ(set.columns[1].width, 300);              // wide enough already
    EXPECT_EQ(set.columns[2].width, kMinColumnWidth);  // no header to show
    // Written back, the grown width is what the next start reads.
    ASSERT_TRUE(SaveListColumns(set, &doc, kList, 0));
    ListColumnSet again;
    ASSERT_TRUE(LoadListColumns(again, &doc, kList));
    EXPECT_EQ(again.columns[0].width, 9 * 7 + kHeaderTextPadding);
    // A text of no width still gets its padding when measured alone. In the set above the column
    // without a header skips this and keeps the minimum.
    EXPECT_EQ(FitColumnWidth(10, 0), kHeaderTextPadding);
}

// Every list of the built-in layout is readable before anything is fitted.
TEST(ListColumnsTest, BuiltInWidthsFitTheirHeaders) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(std::string(GetBuiltinLanguageFile())));
    int lists = 0;
    for (const char* path :
         {"//Varnowen[0]/TorrentList[0]", "//Varnowen[0]/StatusList[0]/Abstract[0]",
          "//Varnowen[0]/StatusList[0]/FileList[0]", "//Varnowen[0]/StatusList[0]/TrackerList[0]",
          "//Varnowen[0]/StatusList[0]/PeerList[0]", "//Varnowen[0]/StatusList[0]/Log[0]",
          "//Varnowen[0]/StatusList[0]/Statistic[0]"}) {
        ListColumnSet set;
        ASSERT_TRUE(LoadListColumns(set, &doc, path)) << path;
        ASSERT_FALSE(set.columns.empty()) << path;
        ++lists;
        for (const ListColumn& column : set.columns) {
            // The measure is an estimate of 7 pixels a character, so a header lengthened in the
            // built-in layout needs its width raised along with it.
            EXPECT_GE(column.width, PlainHeaderWidth(column.header) + kHeaderTextPadding)
                << path << " " << column.header;
        }
    }
    EXPECT_EQ(lists, 7);
}

// An order is used only when it names each of the three columns once; otherwise the whole of it is
// dropped for 0, 1, 2 and no part is kept. In "2,1,x" the last piece reads as 0, which happens to
// complete the permutation.
TEST(ListColumnsTest, OrderAppliesOnlyAsAPermutation) {
    struct Case {
        const char* order;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"2,0,1", {2, 0, 1}},  {"2,0", {0, 1, 2}},  // too few
        {"0,0,1", {0, 1, 2}},                       // a column twice, another never
        {"0,1,3", {0, 1, 2}},                       // no such column
        {"1,,2,0", {1, 2, 0}},                      // empty pieces skipped
        {"1,2,0,", {1, 2, 0}},                      // enough before the trailing comma
        {"2,1,x", {2, 1, 0}},                       // text that is no number reads as 0
        {"", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        CXmlDocument doc;
        ASSERT_TRUE(doc.LoadXml(ListDocument(c.order)));
        ListColumnSet set;
        ASSERT_TRUE(LoadListColumns(set, &doc, kList));
        EXPECT_EQ(set.order, c.expected);
    }
}

TEST(ListColumnsTest, SaveWritesWidthsOrderAndPaneSize) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(ListDocument("0,1,2")));
    ListColumnSet set;
    ASSERT_TRUE(LoadListColumns(set, &doc, kList));
    set.columns[1].width = 120;
    // The order is kept apart from the columns, which stay in the sequence of the document: after
    // the reload, columns[1] is still the one whose width was changed.
    set.order = {1, 2, 0};
    ASSERT_TRUE(SaveListColumns(set, &doc, kList, 300));
    ListColumnSet again;
    ASSERT_TRUE(LoadListColumns(again, &doc, kList));
    EXPECT_EQ(again.order, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(again.columns[1].width, 120);
    XmlNode list;
    ASSERT_TRUE(doc.SelectSingleNode(kList, list));
    int32_t size = 0;
    ASSERT_TRUE(XmlGetAttributeInt(list, "size", size));
    EXPECT_EQ(size, 300);
    // The stored size was 265 and the save before made it 300. A 0 must leave that as it is, or a
    // caller without a size to give would wipe it out.
    ASSERT_TRUE(SaveListColumns(set, &doc, kList, 0));  // 0 keeps the stored size
    XmlGetAttributeInt(list, "size", size);
    EXPECT_EQ(size, 300);
    // Loading from a missing list succeeds, but saving to one fails: there is no element to write
    // to and none is created.
    EXPECT_FALSE(SaveListColumns(set, &doc, "//Varnowen[0]/Missing[0]", 10));
    EXPECT_FALSE(SaveListColumns(set, nullptr, kList, 10));
}

}  // namespace
