// ctest-labels: gui
// ctest-serial
// ctest-timeout: 60
#include "dialogs/hyperlink_static.h"

#include <wx/frame.h>

#include "shell/launcher.h"
#include "tests/ui/ui_fixture.h"

namespace {

// Builds real link controls in a frame and checks what they derive from a label alone or an
// address alone, then follows a link through a substituted opener that only records the address.
// The second test needs no window, since the failure text comes from a static function of the
// result code.
TEST(HyperlinkStaticTest, TextAndAddressFillEachOtherAndAClickMarksItVisited) {
    uitest::StartWx();
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("links"));
    auto* fromText = new CHyperlinkStatic(frame, wxID_ANY, wxS("https://example.org/"));
    EXPECT_EQ(fromText->GetLinkAddress(), "https://example.org/");
    auto* fromAddress = new CHyperlinkStatic(frame, wxID_ANY, wxString(), "https://example.net/");
    EXPECT_EQ(fromAddress->GetLabel(), "https://example.net/");
    EXPECT_EQ(fromAddress->GetToolTipText(), "https://example.net/");
    EXPECT_EQ(fromText->GetForegroundColour(), CHyperlinkStatic::kLinkColour);
    // A lower bound only: a control left narrower than the bare scheme fails in whatever font is
    // used.
    EXPECT_GT(fromText->GetSize().x, fromText->GetTextExtent(wxS("https://")).x);

    std::vector<std::string> opened;
    fromText->SetOpener([&](const std::string& url) {
        opened.push_back(url);
        return kOpenSucceeded;
    });
    fromText->OpenLink();
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
    EXPECT_TRUE(fromText->IsVisited());
    EXPECT_EQ(fromText->GetForegroundColour(), CHyperlinkStatic::kVisitedColour);
    frame->Destroy();
}

TEST(HyperlinkStaticTest, FailureTextCarriesTheReason) {
    EXPECT_EQ(CHyperlinkStatic::FailureText(kOpenNoAssociation),
              "Unable to open hyperlink:\n\n" + OpenFailureReason(kOpenNoAssociation));
    // The comparison above would hold for any reason text, even an empty one; this pins words of
    // the reason itself.
    EXPECT_NE(CHyperlinkStatic::FailureText(kOpenNoAssociation).find("no application"),
              std::string::npos);
}

}  // namespace
