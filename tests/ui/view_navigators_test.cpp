// ctest-labels: gui
// ctest-serial
// ctest-timeout: 180
// The detail tree's tips: the toolkit shows one below the pointer, over the
// next row, and a quick click on that row still selects it.
#include <gtk/gtk.h>
#include <wx/treectrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/required_tool.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/main_frame.h"
#include "ui/view_navigators.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

bool TipShown() {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next) {
        GtkWindow* window = GTK_WINDOW(each->data);
        if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
            gtk_widget_get_mapped(GTK_WIDGET(window)))
            shown = true;
    }
    g_list_free(windows);
    return shown;
}

bool Xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments).c_str()) == 0;
}

class NavigatorTipsTest : public uitest::MainFrameTest {};

TEST_F(NavigatorTipsTest, AClickSoonAfterATipSelectsTheRowUnderThePointer) {
    HALVERN_REQUIRE_TOOL(xdotool, "xdotool");
    PlaceWindow(800, 600);
    auto app = StartApp();
    wxTreeCtrl& tree = *app->GetFrame()->GetDetailTree();
    std::vector<wxTreeItemId> items;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree.GetFirstChild(tree.GetRootItem(), cookie); item.IsOk();
         item = tree.GetNextChild(tree.GetRootItem(), cookie))
        items.push_back(item);
    ASSERT_GE(items.size(), 3u);
    auto middle = [&](const wxTreeItemId& item) {
        wxRect rect;
        EXPECT_TRUE(tree.GetBoundingRect(item, rect, true));
        return tree.ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
    };
    int selected = 0;
    for (int round = 0; round < 20; ++round) {
        const size_t from = size_t(round) % (items.size() - 1);
        const wxTreeItemId below = items[from + 1];
        // Away from the tree, then onto a row until its tip shows.
        ASSERT_TRUE(Xdotool("mousemove --sync 700 5"));
        EXPECT_TRUE(RunUntil([] { return !TipShown(); }));
        // GTK starts a tip's timer on a motion over the row; on a busy machine
        // the one motion can reach it before the tree knows the pointer left,
        // and no tip comes: a pixel's move gives it another, until one shows.
        const wxPoint over = middle(items[from]);
        bool tip = false;
        for (int nudge = 0; nudge < 10 && !tip; ++nudge) {
            ASSERT_TRUE(Xdotool("mousemove --sync " + std::to_string(over.x + nudge % 2) + " " +
                                std::to_string(over.y)));
            tip = static_cast<bool>(RunUntil(TipShown, 2000));
        }
        ASSERT_TRUE(tip) << "hang guard: no tip in round " << round << " after 10 motions";
        RunFor(100);
        // The row below, where the tip lies, clicked at once.
        const wxPoint target = middle(below);
        ASSERT_TRUE(Xdotool("mousemove --sync " + std::to_string(target.x) + " " +
                            std::to_string(target.y) + " click 1"));
        // The hang guard's bound: a click that never selects is what counts.
        if (RunUntil([&] { return tree.GetSelection() == below; })) ++selected;
    }
    EXPECT_EQ(selected, 20);
    CloseApp(app);
}

}  // namespace
