/*
 * Drives a status bar's pane model through its edits and checks the pane order, the attached
 * controls and the refused calls. A fresh model holds just the message pane, and within a test the
 * later steps depend on the state the earlier ones left.
 */
#include "shell/status_panes.h"

#include <gtest/gtest.h>

namespace {

std::vector<int> PaneIds(const CStatusPaneModel& model) {
    std::vector<int> ids;
    for (const StatusPane& pane : model.Panes()) ids.push_back(pane.id);
    return ids;
}

TEST(StatusPanesTest, InsertDeleteAndAttachRules) {
    CStatusPaneModel model;
    // The message pane alone: no lock-key indicators.
    EXPECT_EQ(model.Panes().size(), 1u);
    EXPECT_EQ(model.Panes()[0].id, kMessagePane);
    // With one pane, position 1 appends while -1 and 2 are out of range. A refused insert leaves
    // id 7 free for the good one.
    EXPECT_FALSE(model.InsertPane(7, -1));
    EXPECT_FALSE(model.InsertPane(7, 2));
    EXPECT_FALSE(model.InsertPane(0, 1));  // the id exists
    EXPECT_TRUE(model.InsertPane(7, 1));
    EXPECT_FALSE(model.AttachPaneControl(1, 8, true));
    EXPECT_TRUE(model.AttachPaneControl(1, 7, true));
    EXPECT_TRUE(model.DeletePane(7));
    // Deleting the pane also dropped the control attached to it.
    EXPECT_TRUE(model.Controls().empty());
    EXPECT_FALSE(model.DeletePane(7));
    EXPECT_FALSE(model.DeletePane(0));  // the only pane stays
}

TEST(StatusPanesTest, MakerPanesExistOnlyWhileShown) {
    CStatusPaneModel model;
    model.ShowMakerProgress(1, true, 250);
    EXPECT_EQ(PaneIds(model), (std::vector<int>{0, kMakerProgressPane, kMakerStopPane}));
    EXPECT_EQ(model.Panes()[1].width, kMakerProgressWidth);
    EXPECT_EQ(model.Panes()[2].width, kMakerStopWidth);
    EXPECT_EQ(model.Controls().size(), 2u);
    EXPECT_EQ(model.MakerProgress(), 250);
    model.ShowMakerProgress(1, true, 600);  // already there: only the position moves
    EXPECT_EQ(model.Panes().size(), 3u);
    EXPECT_EQ(model.MakerProgress(), 600);
    model.ShowMakerProgress(1, false, 0);
    EXPECT_EQ(PaneIds(model), (std::vector<int>{0}));
    EXPECT_TRUE(model.Controls().empty());
    EXPECT_FALSE(model.MakerProgressShown());

    std::string error;
    // Position 9 lies past the end: the error text is filled and no pane is left behind.
    model.ShowMakerProgress(9, true, 0, &error);
    EXPECT_EQ(error, kPaneInsertError);
    EXPECT_FALSE(model.MakerProgressShown());
    EXPECT_EQ(model.Panes().size(), 1u);
}

}  // namespace
