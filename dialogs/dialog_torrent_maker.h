/*
 * Declares two pages and the sheet that holds them, all three working on one CMakerSheetModel held
 * by reference. The sheet calls TakeValues() on both pages before it asks the model for its OK.
 */
#pragma once
// The torrent maker sheet over CMakerSheetModel: the General page (source,
// piece size, trackers, output) and the Comment page (comment and
// publisher). OK asks the model, which keeps the sheet open on a refusal.
#include <wx/panel.h>
#include <wx/propdlg.h>

#include "dialogs/maker_sheet_model.h"

class COpenDialogSet;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class CDialogTorrentMaker : public wxPanel {
public:
    CDialogTorrentMaker(wxWindow* parent, CMakerSheetModel& model, COpenDialogSet& dialogs);
    // Must be called before the model's Ok(), since trackers and piece size are stored nowhere
    // else.
    void TakeValues();

private:
    // Sets the controls from the model after a change of kind or output tick.
    void ShowKind();
    void OnSourceBrowse(wxCommandEvent& event);
    void OnOutputBrowse(wxCommandEvent& event);

    CMakerSheetModel& m_model;
    COpenDialogSet& m_dialogs;
    // Kept as a member because ShowKind() fetches its caption from the model again.
    wxStaticBox* m_sourceBox = nullptr;
    wxTextCtrl* m_source = nullptr;
    wxButton* m_sourceBrowse = nullptr;
    wxRadioButton* m_single = nullptr;
    wxRadioButton* m_folder = nullptr;
    wxRadioButton* m_chat = nullptr;
    wxStaticText* m_pieceLabel = nullptr;
    wxChoice* m_piece = nullptr;
    wxTextCtrl* m_trackers = nullptr;
    wxCheckBox* m_outputTicked = nullptr;
    wxTextCtrl* m_output = nullptr;
    wxButton* m_outputBrowse = nullptr;
};

class CDialogTorrentMakerComment : public wxPanel {
public:
    CDialogTorrentMakerComment(wxWindow* parent, CMakerSheetModel& model);
    // Copies all four fields; until then edits live in the controls alone.
    void TakeValues();

private:
    CMakerSheetModel& m_model;
    wxTextCtrl* m_comment = nullptr;
    wxTextCtrl* m_publisher = nullptr;
    wxTextCtrl* m_publisherUrl = nullptr;
    wxCheckBox* m_embedded = nullptr;
};

class CDialogTorrentMakerSheet : public wxPropertySheetDialog {
public:
    CDialogTorrentMakerSheet(wxWindow* parent, CMakerSheetModel& model, COpenDialogSet& dialogs);

private:
    void OnOk(wxCommandEvent& event);

    CMakerSheetModel& m_model;
    // Both pages belong to the book control, their parent window, and aren't deleted here.
    CDialogTorrentMaker* m_general = nullptr;
    CDialogTorrentMakerComment* m_comment = nullptr;
};
