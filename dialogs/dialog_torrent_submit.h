#pragma once
// The submission dialog: the task's catalog texts next to its name, size and
// info hash, over CSubmitDialogModel. OK moves the texts into the model.
#include <wx/dialog.h>

#include "dialogs/submit_dialog_model.h"

class wxChoice;
class wxComboBox;
class wxTextCtrl;

class CDialogTorrentSubmit : public wxDialog {
public:
    CDialogTorrentSubmit(wxWindow* parent, CSubmitDialogModel& model);

private:
    void OnOk(wxCommandEvent& event);

    CSubmitDialogModel& m_model;
    wxTextCtrl* m_publisher = nullptr;
    wxTextCtrl* m_publisherUrl = nullptr;
    wxComboBox* m_catalog = nullptr;
    wxChoice* m_rating = nullptr;
    wxTextCtrl* m_relatedUrl = nullptr;
    wxTextCtrl* m_comment = nullptr;
};
