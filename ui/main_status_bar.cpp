/*
 * Turns the pane model into wx status fields and lays two child windows, the gauge and the button,
 * over fields of their own. ApplyPanes rebuilds the fields from the model and ends in
 * PlaceControls, which also runs on each resize because the child windows do not follow the fields
 * by themselves. ShowMakerProgress changes the model first and rebuilds only when the shown state
 * flips, so an ordinary progress step moves just the gauge.
 */
#include "ui/main_status_bar.h"

#include <wx/button.h>
#include <wx/gauge.h>

#include <vector>

#include "shell/shell_controller.h"
#include "ui/menu_builder.h"

CMainStatusBar::CMainStatusBar(wxWindow* parent) : wxStatusBar(parent, wxID_ANY) {
    m_gauge = new wxGauge(this, wxID_ANY, kMakerProgressRange, wxDefaultPosition, wxDefaultSize,
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_stop = new wxButton(this, kCmdStopMaker, wxS("Stop"), wxDefaultPosition, wxDefaultSize,
                          wxBU_EXACTFIT);
    m_gauge->Hide();
    m_stop->Hide();
    // The button's command goes to the frame, which asks the controller.
    m_stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxCommandEvent command(wxEVT_MENU, kCmdStopMaker);
        wxPostEvent(GetParent(), command);
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        PlaceControls();
        event.Skip();
    });
    ApplyPanes();
}

void CMainStatusBar::ApplyPanes() {
    const auto& panes = m_model.Panes();
    // Read before the fields are rebuilt; a bar without fields gives an empty message.
    const std::string message = GetFieldsCount() > 0 ? GetMessage() : std::string();
    std::vector<int> widths;
    for (const StatusPane& pane : panes) {
        // The message pane takes what is left.
        widths.push_back(pane.id == kMessagePane ? -1 : std::max(pane.width, int32_t(40)));
    }
    SetFieldsCount(int(widths.size()), widths.data());
    // The panes moved: the message goes back to its own.
    SetMessage(message);
    PlaceControls();
}

// Takes its rectangles from the fields, so these must already match the model.
void CMainStatusBar::PlaceControls() {
    const bool shown = m_model.MakerProgressShown();
    m_gauge->Show(shown);
    m_stop->Show(shown);
    if (!shown) return;
    wxRect rect;
    if (GetFieldRect(m_model.IndexOf(kMakerProgressPane), rect)) m_gauge->SetSize(rect);
    if (GetFieldRect(m_model.IndexOf(kMakerStopPane), rect)) m_stop->SetSize(rect);
}

void CMainStatusBar::ShowMakerProgress(int permille, bool show) {
    const bool wasShown = m_model.MakerProgressShown();
    m_model.ShowMakerProgress(1, show, permille);
    if (wasShown != m_model.MakerProgressShown()) ApplyPanes();
    // The gauge takes only values in its range: -5 shows as 0. Hiding leaves the last value, which
    // GetMakerProgress still returns.
    if (show) m_gauge->SetValue(std::clamp(permille, 0, int(kMakerProgressRange)));
}

void CMainStatusBar::SetMessage(const std::string& text) {
    const int pane = m_model.IndexOf(kMessagePane);
    if (pane >= 0 && GetStatusText(pane) != wxString::FromUTF8(text))
        SetStatusText(wxString::FromUTF8(text), pane);
}

std::string CMainStatusBar::GetMessage() const {
    const int pane = m_model.IndexOf(kMessagePane);
    return pane >= 0 ? GetStatusText(pane).utf8_string() : std::string();
}

int CMainStatusBar::GetMakerProgress() const {
    return m_gauge->GetValue();
}
