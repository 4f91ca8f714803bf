// ctest-labels: gui
// ctest-timeout: 120
// The chat view's window: the output takes new lines while the user reads
// further up with a selection, moving neither; the layout of the Part's
// controls; the input's limit; the member list's names shown whole.
#include <gtk/gtk.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "tests/ui/ui_fixture.h"
#include "ui/view_chat.h"

namespace {

class NoTaskSource : public IChatViewSource {
public:
    bool HasSelection() override { return false; }
    const void* GetSelectedTask() override { return nullptr; }
    bool IsTaskChatEnabled() override { return true; }
    bool IsTaskRunning() override { return false; }
    std::string GetTaskComment() override { return {}; }
    int64_t GetTaskTotalSize() override { return 0; }
    CChatRoom* GetLiveRoom() override { return nullptr; }
    std::string GetChatLogPath() override { return {}; }
    bool SendChat(const std::string&, const PeerId*) override { return false; }
    bool IsChatEnabled() override { return true; }
    std::string GetNick() override { return "me"; }
    void SetNick(const std::string&) override {}
    PeerId GetOwnPeerId() override { return PeerId{}; }
    uint32_t NowMs() override { return 100000; }
};

GtkAdjustment* Scroll(wxTextCtrl* output) {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(output->GetHandle()));
    return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
}

class ChatViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::StartWx();
        frame = new wxFrame(nullptr, wxID_ANY, "Chat", wxPoint(0, 0), wxSize(640, 420));
        view = new CView_Chat(frame, source);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        uitest::RunFor(200);
    }
    void TearDown() override {
        frame->Destroy();
        uitest::RunFor(50);
    }
    NoTaskSource source;
    wxFrame* frame = nullptr;
    CView_Chat* view = nullptr;
};

TEST_F(ChatViewTest, NewLinesArriveWithoutMovingTheReadersScrollOrSelection) {
    wxTextCtrl* output = view->Output();
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\r\n";
    view->AppendOutput(lines);
    ASSERT_TRUE(uitest::RunUntil([&] { return output->GetValue().Contains("line 199"); }));
    // At the end, it followed the text (the view scrolls once laid out).
    GtkAdjustment* adj = Scroll(output);
    EXPECT_TRUE(uitest::RunUntil([&] {
        return gtk_adjustment_get_upper(adj) > gtk_adjustment_get_page_size(adj) &&
               gtk_adjustment_get_value(adj) >=
                   gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj) - 1;
    }));

    // The reader scrolls up and selects a word.
    output->SetFocus();
    gtk_adjustment_set_value(adj, 200);
    uitest::RunFor(100);
    const long selStart = output->XYToPosition(0, 20), selEnd = output->XYToPosition(6, 21);
    output->SetSelection(selStart, selEnd);
    gtk_adjustment_set_value(adj, 200);
    uitest::RunFor(200);
    const double scrolled = gtk_adjustment_get_value(adj);
    ASSERT_GT(gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj), scrolled + 50);

    // Held for the reader, then inserted by the flush timer (its period is the
    // buffer's, tested without the window): only a hang lets the bound pass.
    view->AppendOutput("bob: a new line\r\n");
    ASSERT_TRUE(uitest::RunUntil([&] { return output->GetValue().Contains("a new line"); }));
    long from = 0, to = 0;
    output->GetSelection(&from, &to);
    EXPECT_EQ(from, selStart);
    EXPECT_EQ(to, selEnd);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(adj), scrolled);
    uitest::RunFor(200);
    EXPECT_TRUE(uitest::TakeScreenshot("chat_view"));
}

TEST_F(ChatViewTest, ControlsFollowTheLayoutAndTheInputKeepsItsLimit) {
    const wxSize r = view->GetClientSize();
    const wxRect out = view->Output()->GetRect();
    EXPECT_EQ(out.GetRight() + 1, r.x - view->MemberListWidth());
    EXPECT_EQ(out.GetBottom() + 1, r.y - 60);
    const wxRect members = view->Members()->GetRect();
    EXPECT_EQ(members.x, out.GetRight() + 1 + 3);
    EXPECT_EQ(view->Input()->GetRect().y, out.GetBottom() + 1 + 23);

    view->Input()->ChangeValue(wxString(5120, 'x'));
    view->Input()->SetInsertionPointEnd();
    view->Input()->WriteText("y");
    EXPECT_EQ(view->Input()->GetValue().length(), 5120u);  // typing past the limit is refused
}

TEST_F(ChatViewTest, AMembersNameAndShareAreShownWhole) {
    const std::string wide = "tester1[100%]";
    view->SetMemberRows({{"me[0%]", true}, {wide, true}});
    uitest::RunFor(100);
    wxDataViewColumn* names = view->Members()->GetColumn(1);
    ASSERT_NE(names, nullptr);
    EXPECT_GT(names->GetWidth(), view->Members()->GetTextExtent(wxString::FromUTF8(wide)).x);
}

}  // namespace
