/*
 * Shows a task's advanced settings and fills them late. The constructor makes unfilled controls;
 * Open() loads the model and fills them when the page is first shown, and TakeValues() copies them
 * back before OK. The model's WasShown() guards both, in opposite senses. Two controls act at once
 * instead of waiting for OK: the task-specific tick switches the rate fields, and a new encoding
 * makes the General page show its model again.
 */
#include "dialogs/dialog_torrent_server.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/option_controls.h"
#include "dialogs/option_entry_model.h"
#include "dialogs/wx_text.h"

CDialogTorrentServer::CDialogTorrentServer(wxWindow* parent, CTorrentServerModel& model,
                                           std::function<void()> generalChanged)
    : wxPanel(parent, wxID_ANY), m_model(model), m_generalChanged(std::move(generalChanged)) {
    SetName("TorrentAdvanced");
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_TrackerList)), 0,
             wxLEFT | wxRIGHT | wxTOP, 6);
    m_trackers = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 120),
                                wxTE_MULTILINE | wxHSCROLL);
    m_trackers->SetName("trackers");
    top->Add(m_trackers, 1, wxEXPAND | wxALL, 6);
    top->Add(new wxStaticText(this, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_TrackerHelper)), 0,
             wxLEFT | wxRIGHT, 6);
    m_peerExchange = new wxCheckBox(this, wxID_ANY, wxString());
    m_peerExchange->SetName("peerexchange");
    top->Add(m_peerExchange, 0, wxALL, 6);
    m_chat = new wxCheckBox(this, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_EnableChatting));
    m_chat->SetName("chat");
    top->Add(m_chat, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);

    auto* specific = new wxStaticBoxSizer(wxVERTICAL, this,
                                          LangWx(TextKey::TorrentPropertyDlg_TaskSpecSettings));
    wxWindow* box = specific->GetStaticBox();
    m_taskSpecific =
        new wxCheckBox(box, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_EnableSpecSettings));
    m_taskSpecific->SetName("taskspecific");
    specific->Add(m_taskSpecific, 0, wxALL, 4);
    // Three columns: label, rate edit and the edit's spin, which is a control of its own and has
    // to be added separately.
    auto* rates = new wxFlexGridSizer(3, wxSize(6, 4));
    m_keptLabel =
        new wxStaticText(box, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_UploadRateKept));
    rates->Add(m_keptLabel, 0, wxALIGN_CENTER_VERTICAL);
    m_kept = new CRateEdit(box, wxID_ANY);
    m_kept->SetName("ratekept");
    rates->Add(m_kept, 0);
    rates->Add(m_kept->Spin(), 0, wxEXPAND);
    m_maxLabel = new wxStaticText(box, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_UploadRateMax));
    rates->Add(m_maxLabel, 0, wxALIGN_CENTER_VERTICAL);
    m_max = new CRateEdit(box, wxID_ANY);
    m_max->SetName("ratemax");
    rates->Add(m_max, 0);
    rates->Add(m_max->Spin(), 0, wxEXPAND);
    specific->Add(rates, 0, wxALL, 4);
    top->Add(specific, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);

    auto* encodingRow = new wxBoxSizer(wxHORIZONTAL);
    encodingRow->Add(new wxStaticText(this, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_Encoding)),
                     0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_encoding = new wxChoice(this, wxID_ANY);
    m_encoding->SetName("encoding");
    encodingRow->Add(m_encoding, 0);
    top->Add(encodingRow, 0, wxALL, 6);
    SetSizer(top);

    // The tick is stored first because ShowEnabling() asks the model, not the check box.
    m_taskSpecific->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        m_model.taskSpecific = m_taskSpecific->GetValue();
        ShowEnabling();
    });
    // The encoding goes to the model on selection, so TakeValues() leaves it out. The callback is
    // tested because calling an empty std::function throws.
    m_encoding->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        m_model.SelectEncoding(m_encoding->GetSelection());
        if (m_generalChanged) m_generalChanged();
    });
}

void CDialogTorrentServer::ShowRate(CRateEdit& edit, int32_t kbs) {
    // SetValue, so the spin follows the text.
    edit.SetValue(ToWx(EntryText(EntryKind::RateEdit, kbs)));
}

// Returns at once when WasShown() is true, so coming back from the General page doesn't overwrite
// what the user has typed.
void CDialogTorrentServer::Open() {
    if (m_model.WasShown()) return;
    m_model.Open();
    m_trackers->ChangeValue(ToWx(m_model.trackerText));
    m_taskSpecific->SetValue(m_model.taskSpecific);
    m_chat->SetValue(m_model.chat);
    m_chat->Show(m_model.ChatVisible());
    m_peerExchange->SetLabel(ToWx(m_model.PeerExchangeLabel()));
    m_peerExchange->SetValue(m_model.peerExchange);
    m_peerExchange->Enable(m_model.PeerExchangeEnabled());
    ShowRate(*m_kept, m_model.keptKBs);
    ShowRate(*m_max, m_model.maxKBs);
    // The old items go first so that none appear twice, and the new ones must be in place before
    // SetSelection(), which takes an index into them.
    m_encoding->Clear();
    for (const EncodingItem& item : m_model.Encodings()) m_encoding->Append(ToWx(item.text));
    m_encoding->SetSelection(m_model.EncodingSelection());
    m_encoding->Enable(m_model.EncodingEnabled());
    ShowEnabling();
    // The chat box may have been hidden and the peer exchange label has been filled in, so
    // positions are worked out again.
    Layout();
}

void CDialogTorrentServer::ShowEnabling() {
    const bool rates = m_model.RatesEnabled();
    // A rate edit enables its spin with itself.
    m_kept->Enable(rates);
    m_max->Enable(rates);
    m_keptLabel->Enable(rates);
    m_maxLabel->Enable(rates);
}

// Without Open() the controls still hold their blank starting state, and copying them would
// replace the model's trackers with an empty text and clear its ticks.
void CDialogTorrentServer::TakeValues() {
    if (!m_model.WasShown()) return;
    m_model.trackerText = FromWx(m_trackers->GetValue());
    m_model.taskSpecific = m_taskSpecific->GetValue();
    m_model.chat = m_chat->GetValue();
    m_model.peerExchange = m_peerExchange->GetValue();
    m_model.keptKBs = m_kept->GetRate();
    m_model.maxKBs = m_max->GetRate();
}
