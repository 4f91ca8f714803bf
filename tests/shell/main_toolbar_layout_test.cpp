#include "shell/main_toolbar_layout.h"

#include <gtest/gtest.h>

#include "tests/support/test_settings.h"

namespace {

std::vector<int> Ids(ToolbarMode mode) {
    std::vector<int> ids;
    for (const ToolbarButton& button : ToolbarLayout(mode))
        ids.push_back(button.separator ? 0 : button.id);
    return ids;
}

TEST(MainToolbarLayoutTest, TaskAndWebLayouts) {
    EXPECT_EQ(
        Ids(ToolbarMode::kTask),
        (std::vector<int>{32951, 32956, 0,     32789, 57601, 32803, 33318, 0,     32775, 32777, 32776,
                          32783, 32781, 32780, 0,     32787, 32788, 0,     33302, 33303, 0,     32801}));
    EXPECT_EQ(Ids(ToolbarMode::kWeb),
              (std::vector<int>{32951, 32956, 0, 32789, 57601, 32803, 33318, 0, 33210, 33211, 33212,
                                33213, 0, 33302, 33303, 0, 32801}));
    const std::vector<ToolbarButton> task = ToolbarLayout(ToolbarMode::kTask);
    EXPECT_EQ(task[1].style, kButtonAutoSize | kButtonDropDown);
    // Position 5 brings back the navigator column that web mode hides; the
    // search pane's button stands beside it.
    EXPECT_EQ(task[5].style, kButtonAutoSize | kButtonCheck);
    EXPECT_EQ(task[5].image, 23);
    EXPECT_EQ(task[6].style, kButtonAutoSize | kButtonCheck);
    EXPECT_NE(task[6].image, task[5].image);
    EXPECT_EQ(task[13].style, kButtonAutoSize | kButtonWholeDropDown);
    EXPECT_EQ(ToolbarDropDown(32780), ToolbarDropDownAction::kDeleteMenu);
    EXPECT_EQ(ToolbarDropDown(32956), ToolbarDropDownAction::kPostLinkPopup);
    EXPECT_EQ(ToolbarDropDown(32775), ToolbarDropDownAction::kNone);
}

TEST(MainToolbarLayoutTest, TextsAndTooltips) {
    testsupport::CTestSettings settings;
    // The search button opens the search pane and says so.
    EXPECT_EQ(ToolbarTooltip(33318), "Search");
    EXPECT_EQ(ToolbarTooltip(32803), "Favorites");
    EXPECT_EQ(ToolbarTooltip(33210), "Back");
    EXPECT_EQ(ToolbarTooltip(33302), "");  // the fixed buttons have none
    EXPECT_EQ(ToolbarTooltip(12345), "");
    const auto texts = ToolbarButtonTexts(ToolbarMode::kTask);
    ASSERT_EQ(texts.size(), 17u);
    EXPECT_EQ(texts[4], std::make_pair(32803, std::string("Favorites")));
    EXPECT_EQ(texts[5], std::make_pair(33318, std::string("Search")));
    EXPECT_EQ(texts[15], std::make_pair(33303, std::string("XXX Chat")));
    settings.Set(Setting::ShowToolbarText, 0);
    EXPECT_TRUE(ToolbarButtonTexts(ToolbarMode::kTask).empty());
}

}  // namespace
