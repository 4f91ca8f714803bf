#pragma once
// The status bar: the message pane and the key indicators of the shell's
// pane model, and while the maker hashes its progress gauge (0-1000) and
// "Stop" button in the panes at position 1.
#include <wx/statusbr.h>

#include "shell/status_panes.h"

class wxButton;
class wxGauge;

class CMainStatusBar : public wxStatusBar {
public:
    explicit CMainStatusBar(wxWindow* parent);

    void ShowMakerProgress(int permille, bool show);
    // The message pane's text (the rates, each second).
    void SetMessage(const std::string& text);
    std::string GetMessage() const;
    bool IsMakerProgressShown() const { return m_model.MakerProgressShown(); }
    int GetMakerProgress() const;

private:
    void ApplyPanes();
    void PlaceControls();

    CStatusPaneModel m_model;
    wxGauge* m_gauge = nullptr;
    wxButton* m_stop = nullptr;
};
