/*
 * Keeps a clickable text in step with two flags, hover and visited. Mouse enter and leave set the
 * first, a click sets the second from the opener's result, and ApplyLook turns both into colour
 * and underline, so it has to run after each change of a flag.
 */
#include "dialogs/hyperlink_static.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "dialogs/message_box.h"
#include "shell/launcher.h"

const wxColour CHyperlinkStatic::kLinkColour(0, 0, 238);
const wxColour CHyperlinkStatic::kVisitedColour(85, 26, 139);
const wxColour CHyperlinkStatic::kHoverColour(255, 0, 0);

CHyperlinkStatic::CHyperlinkStatic(wxWindow* parent, wxWindowID id, const wxString& text,
                                   const std::string& address, const wxPoint& pos, long style)
    : wxStaticText(parent, id, text, pos, wxDefaultSize, style),
      m_address(address),
      m_opener([](const std::string& url) { return OpenUrl(url); }) {
    // Only a missing address is taken from the label, and only a missing label from the address;
    // with both empty, both stay empty.
    if (m_address.empty()) m_address = GetLabel().utf8_string();
    if (GetLabel().empty()) SetLabel(wxString::FromUTF8(m_address));
    SetCursor(wxCursor(wxCURSOR_HAND));
    SetToolTip(wxString::FromUTF8(m_address));
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        m_hovering = true;
        ApplyLook();
        event.Skip();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        m_hovering = false;
        ApplyLook();
        event.Skip();
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OpenLink(); });
    ApplyLook();
    SizeToText();
}

void CHyperlinkStatic::ApplyLook() {
    // Hover outranks visited, so a visited link still turns red under the mouse.
    SetForegroundColour(m_hovering ? kHoverColour : m_visited ? kVisitedColour : kLinkColour);
    wxFont font = GetFont();
    font.SetUnderlined(m_hovering);
    SetFont(font);
    Refresh();
}

void CHyperlinkStatic::SizeToText() {
    // Measured underlined, as it is drawn under the mouse.
    wxFont font = GetFont();
    font.SetUnderlined(true);
    const wxSize text = GetTextExtent(GetLabel());
    SetInitialSize(text + (GetSize() - GetClientSize()));
}

void CHyperlinkStatic::SetLinkAddress(const std::string& address) {
    m_address = address;
    SetToolTip(wxString::FromUTF8(address));
    SizeToText();
}

std::string CHyperlinkStatic::FailureText(int result) {
    return "Unable to open hyperlink:\n\n" + OpenFailureReason(result);
}

void CHyperlinkStatic::OpenLink() {
    // An empty address makes the click do nothing, without a bell or a notice.
    if (m_address.empty()) return;
    // Cleared before the look is redrawn, or the hover colour would hide the visited colour until
    // the mouse leaves.
    m_hovering = false;
    const int result = m_opener(m_address);
    // Only a result above 32 counts as opened: 33 marks the link visited, 32 leads to the notice.
    // A failed retry also clears an earlier visited mark.
    m_visited = result > 32;
    ApplyLook();
    if (!m_visited) {
        wxBell();
        ShowNoticeBox(wxGetTopLevelParent(this), "Halvern", FailureText(result),
                      MessageBoxIcon::kWarning);
    }
}
