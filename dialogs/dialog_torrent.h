#pragma once
// The General page of the task property sheet over CTorrentSheetModel: where
// the data goes, the task and start modes, the torrent's texts and the file
// list with its check boxes and the selected size.
#include <wx/panel.h>
#include <wx/timer.h>

#include "dialogs/torrent_sheet_model.h"

class COpenDialogSet;
class wxButton;
class wxChoice;
class wxComboBox;
class CHyperlinkStatic;
class wxListCtrl;
class wxListEvent;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class CDialogTorrent : public wxPanel {
public:
    CDialogTorrent(wxWindow* parent, CTorrentSheetModel& model, COpenDialogSet& dialogs);

    // The model's texts, rows and marks into the controls (after Open and
    // after a code-page change refilled the model).
    void ShowModel();
    // The controls' choices into the model, before its OK.
    void TakeChoices();

private:
    void ShowRows();
    void ShowSizeLabel();
    void OnLocationText(wxCommandEvent& event);
    void OnChecked(wxListEvent& event, bool checked);
    void OnSelected(wxListEvent& event, bool selected);
    void OnListKey(wxKeyEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnDefault(wxCommandEvent& event);
    void ShowFilePopup();
    void OnTimer(wxTimerEvent& event);

    CTorrentSheetModel& m_model;
    COpenDialogSet& m_dialogs;
    bool m_showing = false;  // controls being set from the model: no events back
    wxStaticBox* m_locationBox = nullptr;
    wxComboBox* m_location = nullptr;
    wxButton* m_browse = nullptr;
    wxChoice* m_taskMode = nullptr;
    wxChoice* m_startMode = nullptr;
    wxStaticText* m_name = nullptr;
    wxTextCtrl* m_comment = nullptr;
    CHyperlinkStatic* m_publisher = nullptr;
    wxListCtrl* m_files = nullptr;
    wxButton* m_selectFiles = nullptr;
    wxStaticText* m_sizeLabel = nullptr;
    wxTimer m_fast;
    wxTimer m_slow;
};
