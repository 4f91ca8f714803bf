/*
 * Builds the whole dialog in its constructor: the version line, a two-column grid of labels and
 * links, and an OK button that wxDialog itself handles. Both links come from one home address, so
 * when that is empty the grid shows plain text in their place.
 */
#include "dialogs/dialog_about.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dialogs/hyperlink_static.h"
#include "dialogs/wx_text.h"
#include "shell/launcher.h"
#include "shell/web_addresses.h"

namespace {

constexpr const char* kVersionLine = "Halvern 1.1";

// Opened through the program's launcher (http and https only, no shell).
CHyperlinkStatic* Link(wxWindow* parent, const wxString& text, const std::string& address) {
    // The parent window destroys its children, so the returned pointer needs no owner.
    return new CHyperlinkStatic(parent, wxID_ANY, text, address);
}

}  // namespace

CDialogAbout::CDialogAbout(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString("About ") + kVersionLine) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, kVersionLine), 0, wxALL, 12);
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->Add(new wxStaticText(this, wxID_ANY, "Halvern Home Page:"), 0, wxALIGN_CENTER_VERTICAL);
    // The Home Page command's address, and the engine's page below it.
    const std::string home(WebHostAddress(WebHost::Home));
    if (home.empty()) {
        // No home page is built in.
        grid->Add(new wxStaticText(this, wxID_ANY, "(not set: HomePageUrl)"));
        grid->Add(new wxStaticText(this, wxID_ANY, "Core powered by:"), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(new wxStaticText(this, wxID_ANY, "Varnowen"));
    } else {
        grid->Add(Link(this, home, home));
        grid->Add(new wxStaticText(this, wxID_ANY, "Core powered by:"), 0, wxALIGN_CENTER_VERTICAL);
        // back() relies on the empty case having been taken above. A slash is added only when the
        // address does not end in one, so both spellings of the home address lead to the same
        // page.
        grid->Add(Link(this, "Varnowen", home + (home.back() == '/' ? "" : "/") + "varnowen/"));
    }
    top->Add(grid, 0, wxLEFT | wxRIGHT, 12);
    auto* ok = new wxButton(this, wxID_OK, LangWx(TextKey::Common_OK));
    ok->SetDefault();
    top->Add(ok, 0, wxALIGN_RIGHT | wxALL, 12);
    SetSizerAndFit(top);
    Centre();
}
