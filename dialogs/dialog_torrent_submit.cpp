/*
 * Lays out a form in a two-column grid, label left and value right, and fills it from
 * CSubmitDialogModel. Name, size, info hash and state are plain text; the other fields can be
 * edited. Edits stay in the controls until OnOk() copies them to the model, so Cancel leaves the
 * model as it was.
 */
#include "dialogs/dialog_torrent_submit.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/wx_text.h"

CDialogTorrentSubmit::CDialogTorrentSubmit(wxWindow* parent, CSubmitDialogModel& model)
    : wxDialog(parent, wxID_ANY, LangWx(TextKey::TorrentSubmitDlg_Caption), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_model(model) {
    SetName("TorrentSubmitDlg");
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
    grid->AddGrowableCol(1, 1);
    // Fills one cell of the two-column grid, so each call must be followed by adding one control,
    // or the later rows shift sideways.
    auto label = [&](TextKey key) {
        grid->Add(new wxStaticText(this, wxID_ANY, LangWx(key)), 0, wxALIGN_CENTER_VERTICAL);
    };
    auto shown = [&](TextKey key, const std::string& text, const char* name) {
        label(key);
        auto* value = new wxStaticText(this, wxID_ANY, ToWx(text));
        value->SetName(name);
        grid->Add(value, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    };
    // Returns the control so that OnOk() can read it back; shown() returns nothing, as its texts
    // aren't read again.
    auto edit = [&](TextKey key, const std::string& text, const char* name) {
        label(key);
        auto* control = new wxTextCtrl(this, wxID_ANY, ToWx(text));
        control->SetName(name);
        grid->Add(control, 1, wxEXPAND);
        return control;
    };
    shown(TextKey::TorrentSubmitDlg_TaskName, m_model.NameText(), "name");
    shown(TextKey::TorrentSubmitDlg_TaskSize, m_model.SizeText(), "size");
    shown(TextKey::TorrentSubmitDlg_InfoHash, m_model.InfoHashText(), "infohash");
    shown(TextKey::TorrentSubmitDlg_SubmitState, m_model.StateText(), "state");
    m_publisher = edit(TextKey::TorrentMakerDlg_Publisher, m_model.publisher, "publisher");
    m_publisherUrl =
        edit(TextKey::TorrentMakerDlg_PublisherUrl, m_model.publisherUrl, "publisherurl");

    label(TextKey::TorrentSubmitDlg_Catalog);
    wxArrayString catalogs;
    for (const std::string& item : SubmitCatalogItems()) catalogs.Add(ToWx(item));
    // Without wxCB_READONLY the user may type a catalog that isn't in the list, and the model's
    // text is shown even if it isn't there either.
    m_catalog = new wxComboBox(this, wxID_ANY, ToWx(m_model.catalog), wxDefaultPosition,
                               wxDefaultSize, catalogs, wxCB_DROPDOWN);
    m_catalog->SetName("catalog");
    grid->Add(m_catalog, 1, wxEXPAND);

    label(TextKey::TorrentSubmitDlg_Rating);
    wxArrayString ratings;
    for (const std::string& item : SubmitRatingItems()) ratings.Add(ToWx(item));
    m_rating = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, ratings);
    m_rating->SetName("rating");
    // FindString() gives wxNOT_FOUND (-1) for a rating that isn't in the list, and index 2, the
    // third item, is selected instead. OnOk() stores the selected text, so after OK the model
    // holds that item's text, not the unknown one.
    const int rating = m_rating->FindString(ToWx(m_model.rating));
    m_rating->SetSelection(rating == wxNOT_FOUND ? 2 : rating);
    grid->Add(m_rating, 0);

    m_relatedUrl = edit(TextKey::TorrentSubmitDlg_RelatedUrl, m_model.relatedUrl, "relatedurl");

    label(TextKey::TorrentSubmitDlg_Comment);
    m_comment = new wxTextCtrl(this, wxID_ANY, ToWx(m_model.comment), wxDefaultPosition,
                               wxSize(-1, 90), wxTE_MULTILINE);
    m_comment->SetName("comment");
    grid->Add(m_comment, 1, wxEXPAND);
    // Rows count from 0 and the comment is in the last: the ten rows added above give index 9.
    // This has to follow the last Add(), or another row would stretch.
    grid->AddGrowableRow(grid->GetEffectiveRowsCount() - 1, 1);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, LangWx(TextKey::TorrentSubmitDlg_Submit)), 0, wxRIGHT,
                 6);
    buttons->Add(new wxButton(this, wxID_CANCEL, LangWx(TextKey::TorrentSubmitDlg_Cancel)));

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 1, wxEXPAND | wxALL, 10);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    // Widens a narrow fit: a width of 380 becomes 460, while 520 stays 520. The fitted height is
    // kept.
    SetSize(wxSize(std::max(GetSize().GetWidth(), 460), GetSize().GetHeight()));
    Bind(wxEVT_BUTTON, &CDialogTorrentSubmit::OnOk, this, wxID_OK);
}

// The rating is stored as its text, not its index, which is what the constructor looks up with
// FindString().
void CDialogTorrentSubmit::OnOk(wxCommandEvent& event) {
    m_model.publisher = FromWx(m_publisher->GetValue());
    m_model.publisherUrl = FromWx(m_publisherUrl->GetValue());
    m_model.catalog = FromWx(m_catalog->GetValue());
    m_model.rating = FromWx(m_rating->GetStringSelection());
    m_model.relatedUrl = FromWx(m_relatedUrl->GetValue());
    m_model.comment = FromWx(m_comment->GetValue());
    event.Skip();  // the default handler ends the modal loop with OK
}
