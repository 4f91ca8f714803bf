/*
 * Exercises the splitter's state without a window: which of several alternative views each of two
 * panes shows, which pane is hidden, and whether the bar may move.
 */
#include "shell/view_splitter_model.h"

#include <gtest/gtest.h>

TEST(ViewSplitterModel, ShowViewCyclesAndChecksTheIndex) {
    CViewSplitterModel s;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.AddView(1), i);
    EXPECT_EQ(s.GetShownView(1), 2);  // the last added is shown
    ASSERT_TRUE(s.ShowView(0, 1));
    std::vector<int32_t> seen;
    // Index -1 means the next view. From view 0 of three the steps give 0, 1, 2 and then 0 again.
    for (int i = 0; i < 4; ++i) {
        seen.push_back(s.GetShownView(1));
        s.ShowView(-1, 1);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 0}));
    // Three views end at index 2, and there is no pane 2.
    EXPECT_FALSE(s.ShowView(3, 1));
    EXPECT_FALSE(s.ShowView(0, 2));
    EXPECT_EQ(s.GetShownView(0), -1);
    EXPECT_FALSE(s.ShowView(-1, 0));  // an empty pane
}

TEST(ViewSplitterModel, RemoveViewRefusesTheShownOne) {
    CViewSplitterModel s;
    for (int i = 0; i < 3; ++i) s.AddView(0);
    s.ShowView(2, 0);
    EXPECT_FALSE(s.RemoveView(2, 0));
    EXPECT_EQ(s.GetViewCount(0), 3);
    EXPECT_FALSE(s.RemoveView(5, 0));
    // An earlier alternative goes: the shown one stays shown.
    EXPECT_TRUE(s.RemoveView(0, 0));
    EXPECT_EQ(s.GetViewCount(0), 2);
    // Views 1 and 2 moved down to 0 and 1, so the same view is now shown under index 1.
    EXPECT_EQ(s.GetShownView(0), 1);
    // From shown index 1 of two, the next is 0; removing it moves the shown view down to 0.
    EXPECT_TRUE(s.RemoveView(-1, 0));  // the one after the shown, wrapping to 0
    EXPECT_EQ(s.GetViewCount(0), 1);
    EXPECT_EQ(s.GetShownView(0), 0);
}

TEST(ViewSplitterModel, OnePaneHiddenAtATime) {
    CViewSplitterModel s(true);
    s.AddView(0);
    s.AddView(1);
    s.SetSashPosition(240);
    s.TogglePane(0);
    EXPECT_TRUE(s.IsPaneHidden(0));
    EXPECT_EQ(s.GetPanePosition(1), 0);  // the remaining pane sits first
    EXPECT_FALSE(s.AllowsSashMove());
    // Hiding this one too would leave no pane visible, so both calls change nothing.
    s.TogglePane(1);  // the other pane is hidden: nothing
    s.HidePane(1);
    EXPECT_TRUE(s.IsPaneHidden(0));
    EXPECT_FALSE(s.IsPaneHidden(1));
    s.TogglePane(0);
    EXPECT_EQ(s.GetHiddenPane(), -1);
    EXPECT_EQ(s.GetPanePosition(1), 1);
    // Hiding and showing a pane keeps the bar's position.
    EXPECT_EQ(s.GetSashPosition(), 240);
    s.HidePane(1);
    EXPECT_EQ(s.GetPanePosition(1), 1);
}

TEST(ViewSplitterModel, LockKeepsTheBar) {
    CViewSplitterModel s;
    EXPECT_TRUE(s.AllowsSashMove());
    s.SetLocked(true);
    EXPECT_FALSE(s.AllowsSashMove());
    s.SetLocked(false);
    EXPECT_TRUE(s.AllowsSashMove());
}
