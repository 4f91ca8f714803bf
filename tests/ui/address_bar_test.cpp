// ctest-labels: gui
// ctest-timeout: 60
// The address bar's window: Go opens what the rules make of the typed text
// and lists it; a drop fills the box and opens nothing.
#include <wx/combobox.h>
#include <wx/frame.h>

#include "core/settings.h"
#include "tests/ui/ui_fixture.h"
#include "ui/address_bar.h"

namespace {

// Puts a real address bar in a frame of its own and collects in `opened` each address the bar asks
// to open, so the tests compare typed or dropped text with what came out, with no browser behind
// it.
class AddressBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::StartWx();
        g_settings = &settings;
        settings.SetString(Setting::WebSearchUrl, "https://websearch.example/search?q=");
        frame = new wxFrame(nullptr, wxID_ANY, "Address", wxPoint(0, 0), wxSize(500, 60));
        bar = new CAddressBar(frame);
        bar->onOpen = [this](const std::string& a) { opened.push_back(a); };
        frame->Show();
        uitest::RunFor(100);
    }
    void TearDown() override {
        frame->Destroy();
        // Destroy only queues a top-level window for deletion, so the loop runs a little to carry
        // it out while g_settings still points at the store.
        uitest::RunFor(50);
        g_settings = nullptr;
    }
    CSettings settings{nullptr};
    wxFrame* frame = nullptr;
    CAddressBar* bar = nullptr;
    std::vector<std::string> opened;
};

TEST_F(AddressBarTest, GoOpensAndListsTheAddress) {
    bar->SetText("  example.com ");
    bar->Go();
    bar->SetText("two words");
    bar->Go();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "example.com");
    // The search address is not pinned down whole: it must hold no raw space and still carry the
    // first word.
    EXPECT_EQ(opened[1].find(' '), std::string::npos) << opened[1];
    EXPECT_NE(opened[1].find("two"), std::string::npos);
    ASSERT_EQ(bar->Box()->GetCount(), 2u);
    // The newest address is listed first, so entry 0 is the second one opened.
    EXPECT_EQ(bar->Box()->GetString(0).utf8_string(), opened[1]);
    EXPECT_EQ(bar->Text(), opened[1]);
    bar->SetText("   ");
    bar->Go();
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(AddressBarTest, DropFillsTheBoxAndRefusesScript) {
    EXPECT_TRUE(bar->DropText("http://127.0.0.1/page"));
    EXPECT_EQ(bar->Text(), "http://127.0.0.1/page");
    // The scheme is refused whatever its letter case, and a refused drop leaves the earlier text
    // in the box.
    EXPECT_FALSE(bar->DropText("JavaScript:alert(1)"));
    EXPECT_EQ(bar->Text(), "http://127.0.0.1/page");
    EXPECT_TRUE(opened.empty());
}

}  // namespace
