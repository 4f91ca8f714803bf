// ctest-labels: gui
// ctest-serial
// ctest-timeout: 120
// Every text the task list and the detail list show is shown whole, at
// 800x600 and at the screen's whole size: each column is at least as wide
// as its widest text, measured with the list's own font.
#include <wx/dataview.h>

#include <string>

#include "engine/add_flow.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/main_frame.h"
#include "ui/view_detail_list.h"
#include "ui/view_navigators.h"
#include "ui/view_torrent_list.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

// The cells of each shown text column that are wider than the column.
std::string CutTexts(const wxDataViewCtrl& list, int rows,
                     const std::function<std::string(int, int)>& cell,
                     const std::function<bool(unsigned)>& skip) {
    std::string cut;
    for (unsigned i = 0; i < list.GetColumnCount(); ++i) {
        const wxDataViewColumn* column = list.GetColumn(i);
        const unsigned model = column->GetModelColumn();
        if (column->IsHidden() || skip(model)) continue;
        for (int row = 0; row < rows; ++row) {
            const std::string text = cell(row, int(model));
            const int width = list.GetTextExtent(wxString::FromUTF8(text)).x;
            if (width >= column->GetWidth())
                cut += "\"" + text + "\" (" + std::to_string(width) + " in " +
                       std::to_string(column->GetWidth()) + ")\n";
        }
    }
    return cut;
}

class ListColumnWidthsTest : public uitest::MainFrameTest {};

TEST_F(ListColumnWidthsTest, EveryCellTextFitsItsColumn) {
    PlaceWindow(800, 600);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // A running task whose tracker is a closed port: it looks for peers.
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrent(WriteTorrent("wide.torrent", "wide-file.bin"), options));
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    list->SelectTask(0);
    CView_DetailList* details = frame->GetDetailList();
    ASSERT_TRUE(RunUntil([&] {
        return details->GetMode() == CDetailListPresenter::kSummary && details->GetRowCount() > 5;
    }));
    frame->GetController()->PostUpdateAllViews();
    RunFor(1500);

    const auto taskCell = [&](int row, int column) { return list->GetCellText(row, column); };
    const auto detailCell = [&](int row, int column) { return details->GetCellText(row, column); };
    const auto drawnByItself = [](unsigned column) { return column == 0 || column == 2; };
    for (const wxSize size : {wxSize(800, 600), wxGetDisplaySize()}) {
        frame->SetSize(size);
        EXPECT_TRUE(RunUntil([&] { return frame->GetSize() == size; }));
        RunFor(300);
        EXPECT_EQ(CutTexts(*list, list->GetRowCount(), taskCell, drawnByItself), "")
            << "task list at " << size.x << "x" << size.y;
        EXPECT_EQ(CutTexts(*details, details->GetRowCount(), detailCell,
                           [](unsigned) { return false; }),
                  "")
            << "summary at " << size.x << "x" << size.y;
    }
    uitest::TakeScreenshot("list_column_widths");
    CloseApp(app);
}

}  // namespace
