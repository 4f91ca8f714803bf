#pragma once
// The main toolbar: the buttons of the task or web layout, texts under them
// while ShowToolbarText is on, the Delete button opening its menu and the
// Web button's arrow posting the links popup command.
#include <wx/toolbar.h>

#include "shell/main_toolbar_layout.h"

class CMainToolBar : public wxToolBar {
public:
    explicit CMainToolBar(wxWindow* parent);

    // Makes the buttons of the layout again (after Options or a mode change).
    void RebuildButtons(ToolbarMode mode);
    ToolbarMode GetMode() const { return m_mode; }
    // A drop-down tool takes no check of the toolkit's: its button is drawn
    // checked (pressed in) as a check tool would be.
    void DrawDropDownChecked(int toolId, bool checked);
    bool IsDropDownDrawnChecked(int toolId) const;
    // The update events also check the drop-down tools.
    void UpdateWindowUI(long flags = wxUPDATE_UI_NONE) override;

private:
    void OnDropDown(wxCommandEvent& event);
    void OnTool(wxCommandEvent& event);
    void ShowDeleteMenu();

    ToolbarMode m_mode = ToolbarMode::kTask;
};

// The theme's icon for a button image, else one drawn here.
wxBitmap ToolbarImage(int image, const wxSize& size);
