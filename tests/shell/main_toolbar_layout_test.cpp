/*
 * Checks the order, styles, drop-downs, tooltips and texts of the toolbar in its task and web
 * modes. ToolbarLayout gives the full row for a mode, separators included, while
 * ToolbarButtonTexts gives only real buttons, so the same button has different positions in the
 * two lists. Tooltips and texts are read with test settings in place, one of which turns the texts
 * off.
 */
#include "shell/main_toolbar_layout.h"

#include <gtest/gtest.h>

#include "shell/task_list_presenter.h"
#include "tests/support/test_settings.h"

namespace {

using Task = CTaskListPresenter;

// A separator is written as 0 whatever id it carries, so it keeps its position and the result can
// be compared with one flat list.
std::vector<int> Ids(ToolbarMode mode) {
    std::vector<int> ids;
    for (const ToolbarButton& button : ToolbarLayout(mode))
        ids.push_back(button.separator ? 0 : button.id);
    return ids;
}

TEST(MainToolbarLayoutTest, TaskAndWebLayouts) {
    const std::vector<int> taskIds = {kCmdTransfer,
                                      kCmdToolbarWeb,
                                      0,
                                      kCmdMakeTorrent,
                                      kCmdFileOpen,
                                      kCmdViewFavorite,
                                      kCmdToolbarSearch,
                                      0,
                                      Task::kStart,
                                      Task::kPause,
                                      Task::kStop,
                                      Task::kOpenDir,
                                      Task::kProperty,
                                      Task::kDelete,
                                      0,
                                      Task::kMoveUp,
                                      Task::kMoveDown,
                                      0,
                                      kCmdGaming,
                                      kCmdChatSite,
                                      0,
                                      kCmdOptions};
    // Both modes share the first eight entries and the last five. Web mode replaces the task and
    // move buttons between them with four browsing commands, so the buttons at the front do not
    // shift when the mode changes.
    const std::vector<int> webIds = {kCmdTransfer,
                                     kCmdToolbarWeb,
                                     0,
                                     kCmdMakeTorrent,
                                     kCmdFileOpen,
                                     kCmdViewFavorite,
                                     kCmdToolbarSearch,
                                     0,
                                     kCmdBack,
                                     kCmdForward,
                                     kCmdStop,
                                     kCmdRefresh,
                                     0,
                                     kCmdGaming,
                                     kCmdChatSite,
                                     0,
                                     kCmdOptions};
    EXPECT_EQ(Ids(ToolbarMode::kTask), taskIds);
    EXPECT_EQ(Ids(ToolbarMode::kWeb), webIds);
    const std::vector<ToolbarButton> task = ToolbarLayout(ToolbarMode::kTask);
    // Positions count from 0 and include separators: 1 is the web button, 13 is Delete.
    EXPECT_EQ(task[1].style, kButtonAutoSize | kButtonDropDown);
    // Position 5 brings back the navigator column that web mode hides; the
    // search pane's button stands beside it.
    EXPECT_EQ(task[5].style, kButtonAutoSize | kButtonCheck);
    EXPECT_EQ(task[5].image, 23);
    EXPECT_EQ(task[6].style, kButtonAutoSize | kButtonCheck);
    EXPECT_NE(task[6].image, task[5].image);
    // The web button and Delete carry different drop-down styles, and their actions below differ
    // too: one posts the link popup, the other opens the delete menu. A button without a drop-down
    // answers kNone.
    EXPECT_EQ(task[13].style, kButtonAutoSize | kButtonWholeDropDown);
    EXPECT_EQ(ToolbarDropDown(Task::kDelete), ToolbarDropDownAction::kDeleteMenu);
    EXPECT_EQ(ToolbarDropDown(kCmdToolbarWeb), ToolbarDropDownAction::kPostLinkPopup);
    EXPECT_EQ(ToolbarDropDown(Task::kStart), ToolbarDropDownAction::kNone);
}

TEST(MainToolbarLayoutTest, TextsAndTooltips) {
    // Has to live through the whole test, as the text setting is changed through it further down.
    testsupport::CTestSettings settings;
    // The search button opens the search pane and says so.
    EXPECT_EQ(ToolbarTooltip(kCmdToolbarSearch), "Search");
    EXPECT_EQ(ToolbarTooltip(kCmdViewFavorite), "Favorites");
    EXPECT_EQ(ToolbarTooltip(kCmdBack), "Back");
    EXPECT_EQ(ToolbarTooltip(kCmdGaming), "");  // the fixed buttons have none
    // An unknown id gives the same empty text as a button without a tooltip, so the result cannot
    // be used to test whether an id exists.
    EXPECT_EQ(ToolbarTooltip(12345), "");
    const auto texts = ToolbarButtonTexts(ToolbarMode::kTask);
    // The task layout has 22 entries, 5 of them separators, which leaves 17. Favorites is at 5 in
    // the layout but at 4 here, with one separator before it; the chat button moves from 19 to 15.
    ASSERT_EQ(texts.size(), 17u);
    EXPECT_EQ(texts[4], std::make_pair(kCmdViewFavorite, std::string("Favorites")));
    EXPECT_EQ(texts[5], std::make_pair(kCmdToolbarSearch, std::string("Search")));
    EXPECT_EQ(texts[15], std::make_pair(kCmdChatSite, std::string("XXX Chat")));
    // With the setting off the whole list is empty, rather than holding buttons with empty texts.
    settings.Set(Setting::ShowToolbarText, 0);
    EXPECT_TRUE(ToolbarButtonTexts(ToolbarMode::kTask).empty());
}

}  // namespace
