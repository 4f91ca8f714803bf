/*
 * Builds the two pages of the torrent maker and carries values between their controls and one
 * shared CMakerSheetModel. The General page opens the model and passes source, kind and output
 * changes on as they happen, then shows what the model answers. Trackers, piece size and the whole
 * Comment page are read only when OK is pressed. The sheet then takes the values of both pages
 * first and asks the model whether it may close.
 */
#include "dialogs/dialog_torrent_maker.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/sheet_dialog_run.h"
#include "dialogs/wx_text.h"

// The handlers are bound after the first fill, so filling the fields reports no edit to the model.
// ShowKind() comes last and sets the kind buttons, the output row and the enabling.
CDialogTorrentMaker::CDialogTorrentMaker(wxWindow* parent, CMakerSheetModel& model,
                                         COpenDialogSet& dialogs)
    : wxPanel(parent, wxID_ANY), m_model(model), m_dialogs(dialogs) {
    SetName("TorrentMakerGeneral");
    // Open() has to run before the controls below read texts, trackers and piece index. The sheet
    // builds the Comment page after this one, so that page reads the opened model too.
    m_model.Open();
    auto* top = new wxBoxSizer(wxVERTICAL);

    m_sourceBox = new wxStaticBox(this, wxID_ANY, ToWx(m_model.SourceGroupText()));
    auto* source = new wxStaticBoxSizer(m_sourceBox, wxVERTICAL);
    m_source = new wxTextCtrl(m_sourceBox, wxID_ANY, ToWx(m_model.SourceText()));
    m_source->SetName("source");
    m_sourceBrowse = new wxButton(m_sourceBox, wxID_ANY, LangWx(TextKey::Common_Browse));
    m_sourceBrowse->SetName("sourcebrowse");
    AddBrowseRow(source, m_source, m_sourceBrowse);
    auto* kinds = new wxBoxSizer(wxHORIZONTAL);
    // wxRB_GROUP starts a group here. The next two buttons join it because they lack the flag, so
    // choosing one clears the others.
    m_single = new wxRadioButton(m_sourceBox, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_SingleFile),
                                 wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_single->SetName("single");
    m_folder = new wxRadioButton(m_sourceBox, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_MultiFile));
    m_folder->SetName("directory");
    m_chat =
        new wxRadioButton(m_sourceBox, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_ChatRoomOnly));
    m_chat->SetName("chatroom");
    kinds->Add(m_single, 0, wxRIGHT, 10);
    kinds->Add(m_folder, 0, wxRIGHT, 10);
    kinds->Add(m_chat, 0);
    source->Add(kinds, 0, wxALL, 4);
    auto* pieceRow = new wxBoxSizer(wxHORIZONTAL);
    m_pieceLabel =
        new wxStaticText(m_sourceBox, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_PieceSize));
    m_piece = new wxChoice(m_sourceBox, wxID_ANY);
    m_piece->SetName("piecesize");
    // The position in the choice is the model's pieceIndex: with pieceIndex 3 the fourth item is
    // selected. Sorting the items here would break that in both directions, since TakeValues()
    // stores the position again.
    for (const std::string& item : MakerPieceSizeItems()) m_piece->Append(ToWx(item));
    m_piece->SetSelection(m_model.pieceIndex);
    pieceRow->Add(m_pieceLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    pieceRow->Add(m_piece, 0);
    source->Add(pieceRow, 0, wxALL, 4);
    top->Add(source, 0, wxEXPAND | wxALL, 6);

    top->Add(new wxStaticText(this, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_Tracker)), 0,
             wxLEFT | wxRIGHT, 6);
    m_trackers = new wxTextCtrl(this, wxID_ANY, ToWx(m_model.trackerText), wxDefaultPosition,
                                wxSize(-1, 100), wxTE_MULTILINE | wxHSCROLL);
    m_trackers->SetName("trackers");
    top->Add(m_trackers, 1, wxEXPAND | wxALL, 6);
    top->Add(new wxStaticText(this, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_TrackerHelper)), 0,
             wxLEFT | wxRIGHT, 6);

    auto* output = new wxStaticBoxSizer(wxVERTICAL, this, LangWx(TextKey::TorrentMakerDlg_Output));
    wxWindow* outputBox = output->GetStaticBox();
    m_outputTicked =
        new wxCheckBox(outputBox, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_OutputTorrent));
    m_outputTicked->SetName("outputticked");
    output->Add(m_outputTicked, 0, wxALL, 4);
    m_output = new wxTextCtrl(outputBox, wxID_ANY, wxString());
    m_output->SetName("output");
    m_outputBrowse = new wxButton(outputBox, wxID_ANY, LangWx(TextKey::Common_Browse));
    m_outputBrowse->SetName("outputbrowse");
    AddBrowseRow(output, m_output, m_outputBrowse);
    top->Add(output, 0, wxEXPAND | wxALL, 6);
    SetSizer(top);

    // The source goes to the model first, as the output text read next may depend on it.
    // ChangeValue() sends no wxEVT_TEXT, so the handler below doesn't run and the model's own
    // proposal isn't handed to SetOutputText() as if it had been typed.
    m_source->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        m_model.SetSourceText(FromWx(m_source->GetValue()));
        m_output->ChangeValue(ToWx(m_model.OutputText()));
    });
    m_output->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        m_model.SetOutputText(FromWx(m_output->GetValue()));
    });
    // Makes one click handler per kind. The inner lambda holds its own copies of this and kind, so
    // it stays valid after the constructor's locals are gone.
    auto kindClicked = [this](CMakerSheetModel::SourceKind kind) {
        return [this, kind](wxCommandEvent&) {
            m_model.SetKind(kind);
            ShowKind();
        };
    };
    m_single->Bind(wxEVT_RADIOBUTTON, kindClicked(CMakerSheetModel::SourceKind::kSingleFile));
    m_folder->Bind(wxEVT_RADIOBUTTON, kindClicked(CMakerSheetModel::SourceKind::kDirectory));
    m_chat->Bind(wxEVT_RADIOBUTTON, kindClicked(CMakerSheetModel::SourceKind::kChatRoom));
    m_outputTicked->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        m_model.SetOutputTicked(m_outputTicked->GetValue());
        ShowKind();
    });
    m_sourceBrowse->Bind(wxEVT_BUTTON, &CDialogTorrentMaker::OnSourceBrowse, this);
    m_outputBrowse->Bind(wxEVT_BUTTON, &CDialogTorrentMaker::OnOutputBrowse, this);
    ShowKind();
}

// Brings the controls that depend on the kind or the output tick in line with the model, at the
// end of the constructor and after each click on one of them. The setters used here send no
// command events, so it can't call itself through the handlers.
void CDialogTorrentMaker::ShowKind() {
    using Kind = CMakerSheetModel::SourceKind;
    m_single->SetValue(m_model.Kind() == Kind::kSingleFile);
    m_folder->SetValue(m_model.Kind() == Kind::kDirectory);
    m_chat->SetValue(m_model.Kind() == Kind::kChatRoom);
    m_sourceBox->SetLabel(ToWx(m_model.SourceGroupText()));
    const bool shows = m_model.ShowsSourceControls();
    m_sourceBrowse->Show(shows);
    m_pieceLabel->Show(shows);
    m_piece->Show(shows);
    m_outputTicked->SetValue(m_model.OutputTicked());
    m_output->ChangeValue(ToWx(m_model.OutputText()));
    m_output->Enable(m_model.OutputEnabled());
    m_outputBrowse->Enable(m_model.OutputBrowseAllowed());
    m_sourceBrowse->Enable(m_model.SourceBrowseAllowed());
    // Hidden windows take no room in a sizer, so the page is laid out again after Show().
    Layout();
}

// Picks a file for kSingleFile and a folder otherwise. A cancelled dialog returns before anything
// is changed.
void CDialogTorrentMaker::OnSourceBrowse(wxCommandEvent&) {
    if (!m_model.SourceBrowseAllowed()) return;
    const std::string current = FromWx(m_source->GetValue());
    std::string chosen;
    if (m_model.Kind() == CMakerSheetModel::SourceKind::kSingleFile) {
        wxFileDialog dialog(this, wxString(), wxString(), ToWx(current), "All Files (*.*)|*",
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (!current.empty()) dialog.SetPath(ToWx(current));
        if (RunSheetFileDialog(dialog, m_dialogs) != wxID_OK) return;
        chosen = FromWx(dialog.GetPath());
    } else if (!RunSheetFolderChooser(this, m_dialogs, CMakerSheetModel::SourceChooserTitle(),
                                      current, std::string(), chosen)) {
        return;
    }
    // SetValue() rather than ChangeValue(): its wxEVT_TEXT runs the source handler, which passes
    // the path to the model.
    m_source->SetValue(ToWx(chosen));  // refills the proposed output
}

void CDialogTorrentMaker::OnOutputBrowse(wxCommandEvent&) {
    if (!m_model.OutputBrowseAllowed()) return;
    const std::string current = FromWx(m_output->GetValue());
    wxFileDialog dialog(this, wxString(), wxString(), ToWx(current),
                        "BitTorrent File (*.torrent)|*.torrent", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!current.empty()) dialog.SetPath(ToWx(current));
    if (RunSheetFileDialog(dialog, m_dialogs) != wxID_OK) return;
    // The path goes through AcceptOutputBrowse(), not SetOutputText(). The field is then filled
    // from the model, so it shows the text the model holds even if that differs from the picked
    // path.
    m_model.AcceptOutputBrowse(FromWx(dialog.GetPath()));
    m_output->ChangeValue(ToWx(m_model.OutputText()));
}

// Trackers and piece size have no handlers and reach the model only here. The output text is
// stored once more, while source, kind and output tick are already there from their handlers. The
// piece index is -1 (wxNOT_FOUND) if nothing is selected.
void CDialogTorrentMaker::TakeValues() {
    m_model.SetOutputText(FromWx(m_output->GetValue()));
    m_model.trackerText = FromWx(m_trackers->GetValue());
    m_model.pieceIndex = m_piece->GetSelection();
}

// Reads the model once, on construction, and binds no handlers, so edits stay in the controls
// until TakeValues().
CDialogTorrentMakerComment::CDialogTorrentMakerComment(wxWindow* parent, CMakerSheetModel& model)
    : wxPanel(parent, wxID_ANY), m_model(model) {
    SetName("TorrentMakerComment");
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* comment =
        new wxStaticBoxSizer(wxVERTICAL, this, LangWx(TextKey::TorrentMakerDlg_Comment));
    m_comment = new wxTextCtrl(comment->GetStaticBox(), wxID_ANY, ToWx(m_model.comment),
                               wxDefaultPosition, wxSize(-1, 120), wxTE_MULTILINE);
    m_comment->SetName("comment");
    comment->Add(m_comment, 1, wxEXPAND | wxALL, 4);
    top->Add(comment, 1, wxEXPAND | wxALL, 6);

    auto* publisher =
        new wxStaticBoxSizer(wxVERTICAL, this, LangWx(TextKey::TorrentMakerDlg_PublisherInfo));
    wxWindow* box = publisher->GetStaticBox();
    auto* grid = new wxFlexGridSizer(2, wxSize(6, 4));
    grid->AddGrowableCol(1, 1);
    grid->Add(new wxStaticText(box, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_Publisher)), 0,
              wxALIGN_CENTER_VERTICAL);
    m_publisher = new wxTextCtrl(box, wxID_ANY, ToWx(m_model.publisher));
    m_publisher->SetName("publisher");
    grid->Add(m_publisher, 1, wxEXPAND);
    grid->Add(new wxStaticText(box, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_PublisherUrl)), 0,
              wxALIGN_CENTER_VERTICAL);
    m_publisherUrl = new wxTextCtrl(box, wxID_ANY, ToWx(m_model.publisherUrl));
    m_publisherUrl->SetName("publisherurl");
    grid->Add(m_publisherUrl, 1, wxEXPAND);
    publisher->Add(grid, 0, wxEXPAND | wxALL, 4);
    m_embedded = new wxCheckBox(box, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_PublisherEmbedded));
    m_embedded->SetName("embedded");
    m_embedded->SetValue(m_model.embedded);
    publisher->Add(m_embedded, 0, wxALL, 4);
    top->Add(publisher, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    SetSizer(top);
}

void CDialogTorrentMakerComment::TakeValues() {
    m_model.comment = FromWx(m_comment->GetValue());
    m_model.publisher = FromWx(m_publisher->GetValue());
    m_model.publisherUrl = FromWx(m_publisherUrl->GetValue());
    m_model.embedded = m_embedded->GetValue();
}

// The base is default-constructed and Create() makes the window, so it has to come before
// GetBookCtrl(). The pages are children of the book, which destroys them with itself; model and
// dialogs are held by reference and must outlive the sheet.
CDialogTorrentMakerSheet::CDialogTorrentMakerSheet(wxWindow* parent, CMakerSheetModel& model,
                                                   COpenDialogSet& dialogs)
    : m_model(model) {
    Create(parent, wxID_ANY, LangWx(TextKey::TorrentMakerDlg_Caption), wxDefaultPosition,
           wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    SetName("TorrentMakerSheet");
    CreateButtons(wxOK | wxCANCEL);
    wxBookCtrlBase* book = GetBookCtrl();
    m_general = new CDialogTorrentMaker(book, model, dialogs);
    m_comment = new CDialogTorrentMakerComment(book, model);
    book->AddPage(m_general, LangWx(TextKey::TorrentMakerDlg_TitleGeneral), true);
    book->AddPage(m_comment, LangWx(TextKey::TorrentMakerDlg_TitleComment), false);
    // LayoutDialog() fits the dialog to its pages, so it follows AddPage(), and the starting size
    // is set after it.
    LayoutDialog();
    SetSize(FromDIP(wxSize(500, 560)));
    Bind(wxEVT_BUTTON, &CDialogTorrentMakerSheet::OnOk, this, wxID_OK);
}

// Both pages are stored before Ok(), or it would run on old trackers, piece size and comment
// texts. If Ok() returns false the event isn't skipped and the default closing never runs; if
// true, the event goes on and closes the sheet.
void CDialogTorrentMakerSheet::OnOk(wxCommandEvent& event) {
    m_general->TakeValues();
    m_comment->TakeValues();
    // A refusal keeps the sheet open; the model has said why.
    if (m_model.Ok()) event.Skip();
}
