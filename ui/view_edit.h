#pragma once
// The log and statistics pane: a read-only text control whose text the
// presenter builds. A new text replaces the old one frozen (no flicker) and
// the selection stays where it was.
#include <wx/textctrl.h>

#include "shell/edit_view_presenter.h"

class CView_Edit : public wxTextCtrl {
public:
    explicit CView_Edit(wxWindow* parent);

    void SetMode(int32_t mode) { m_presenter.SetMode(mode); }
    int32_t GetMode() const { return m_presenter.GetMode(); }
    void OnUpdate();

private:
    CEngineEditViewSource m_source;
    CEditViewPresenter m_presenter;
};
