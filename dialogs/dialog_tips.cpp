/*
 * Reads the tips text and shows it in one of two views, chosen once in the constructor from how
 * the text begins. The caller reads the file first and hands the content in; a failed read gives
 * an empty string, which ends up as an empty plain-text box.
 */
#include "dialogs/dialog_tips.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <cctype>

#include "core/paths.h"
#include "dialogs/wx_text.h"

std::string ReadTipsFile() {
    std::string content;
    if (!ReadFileToString(JoinPath(GetProgramDirectory(), "ad_mail.rtf"), content)) return {};
    return content;
}

bool LooksLikeHtml(const std::string& content) {
    size_t i = 0;
    // A UTF-8 byte order mark is stepped over first, so that blanks and the tag are looked for
    // after it. Content shorter than three bytes does not match.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i]))) ++i;
    static const char kTag[] = "<html";
    // The bound leaves out the terminating zero, so five characters are compared. Only the content
    // is lowered, so kTag must stay in lower case. "<HTML>" matches; "<htm" runs out at the fifth
    // character and does not.
    for (size_t k = 0; k + 1 < sizeof kTag; ++k, ++i) {
        if (i >= content.size() || std::tolower(static_cast<unsigned char>(content[i])) != kTag[k])
            return false;
    }
    return true;
}

CDialogTips::CDialogTips(wxWindow* parent, const std::string& content)
    : wxDialog(parent, wxID_ANY, "Halvern Tips", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_html(LooksLikeHtml(content)) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The size is in device-independent pixels, converted for the scale of the screen.
    const wxSize size = FromDIP(wxSize(460, 300));
    if (m_html) {
        auto* html = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, size);
        // The page is only read: a link in it goes nowhere.
        html->Bind(wxEVT_HTML_LINK_CLICKED, [](wxHtmlLinkEvent&) {});
        html->SetPage(ToWx(content));
        top->Add(html, 1, wxEXPAND | wxALL, 8);
    } else {
        auto* text = new wxTextCtrl(this, wxID_ANY, ToWx(content), wxDefaultPosition, size,
                                    wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
        top->Add(text, 1, wxEXPAND | wxALL, 8);
    }
    // The box is shown as the dialog always had it; nothing reads it.
    top->Add(new wxCheckBox(this, wxID_ANY, LangWx(TextKey::TipsDlg_DontShowAgain)), 0,
             wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, "&OK"), 0, wxRIGHT, 6);
    buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel"));
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);
    Centre();
}
