/*
 * Builds the option pages' controls and carries values between them and the page models. A page
 * fills its controls from its model when constructed, and CommitEdits copies what was typed back,
 * so the model is current only after that call. The proxy page also commits and redraws itself
 * whenever a choice changes which fields are enabled. The tree page instead writes each row to the
 * model as the grid reports it changed, and its CommitEdits merely closes the open editor so that
 * the last change is reported too.
 */
#include "dialogs/option_pages.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include <random>

#include "core/language.h"
#include "dialogs/option_controls.h"

namespace {

wxString Text(TextKey key) {
    return ToWx(LanguageText(key));
}

// The validator filters typed characters only and is given no string to transfer to, so the pages
// read the text back themselves in CommitEdits.
wxTextCtrl* DigitsEdit(wxWindow* parent, const std::string& text) {
    return new wxTextCtrl(parent, wxID_ANY, ToWx(text), wxDefaultPosition, wxDefaultSize, 0,
                          wxTextValidator(wxFILTER_DIGITS));
}

// A label and an edit (with its spin when it has one) on one grid line.
void AddRow(wxWindow* parent, wxFlexGridSizer* grid, TextKey label, wxWindow* edit,
            wxWindow* spin = nullptr) {
    // The label and the box holding the edit are two grid items, which fills exactly one line of
    // FormGrid's two columns. An edit and its spin therefore have to share the inner box.
    grid->Add(new wxStaticText(parent, wxID_ANY, Text(label)), 0, wxALIGN_CENTER_VERTICAL);
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(edit, 1, wxALIGN_CENTER_VERTICAL);
    if (spin) line->Add(spin, 0, wxEXPAND);
    grid->Add(line, 1, wxEXPAND);
}

wxFlexGridSizer* FormGrid() {
    // Two columns with a 6-pixel gap between lines and 8 between columns; the edit column takes
    // the spare width and the labels keep theirs.
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    return grid;
}

}  // namespace

CConnectionPageWindow::CConnectionPageWindow(wxWindow* parent, CConnectionPageModel& model)
    : COptionsPageWindow(parent), m_model(model) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* general =
        new wxStaticBoxSizer(wxVERTICAL, this, Text(TextKey::Options_Connection_GroupGeneral));
    // The group's controls are children of its static box, not of the page, so box is pointed at
    // the next group before that group's controls are made.
    wxWindow* box = general->GetStaticBox();
    m_download = new CRateEdit(box, wxID_ANY);
    m_upload = new CRateEdit(box, wxID_ANY);
    auto* rates = FormGrid();
    AddRow(box, rates, TextKey::Options_Connection_GlobalMaxDownloadRate, m_download,
           m_download->Spin());
    AddRow(box, rates, TextKey::Options_Connection_GlobalMaxUploadRate, m_upload, m_upload->Spin());
    general->Add(rates, 0, wxEXPAND | wxALL, 6);
    general->Add(new wxStaticText(box, wxID_ANY, Text(TextKey::Options_Connection_RateNotice)), 0,
                 wxLEFT | wxRIGHT | wxBOTTOM, 6);
    top->Add(general, 0, wxEXPAND | wxALL, 6);

    auto* schedule =
        new wxStaticBoxSizer(wxVERTICAL, this, Text(TextKey::Options_Connection_GroupSchedule));
    box = schedule->GetStaticBox();
    m_taskLimit = DigitsEdit(box, model.taskLimitText);
    m_taskLimitSpin = new wxSpinButton(box, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxSP_VERTICAL | wxSP_ARROW_KEYS);
    m_taskLimitSpin->SetRange(0, 9999);
    // Only the spin is capped: a stored "20000" stays in the edit while the spin starts at 9999.
    // LeadingNumber is never negative, so the lower end needs no check.
    m_taskLimitSpin->SetValue(std::min<int32_t>(9999, LeadingNumber(model.taskLimitText)));
    m_taskLimitSpin->Bind(wxEVT_SPIN, [this](wxSpinEvent& e) {
        m_taskLimit->ChangeValue(wxString::Format("%d", e.GetPosition()));
    });
    m_keepDownload = new CRateEdit(box, wxID_ANY);
    auto* sched = FormGrid();
    AddRow(box, sched, TextKey::Options_Connection_MaxDownloadingTask, m_taskLimit,
           m_taskLimitSpin);
    AddRow(box, sched, TextKey::Options_Connection_RunNewTaskWhenDlBelow, m_keepDownload,
           m_keepDownload->Spin());
    schedule->Add(sched, 0, wxEXPAND | wxALL, 6);
    // No top border here or on the group below, since the group above already leaves 6 pixels
    // under itself.
    top->Add(schedule, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

    auto* listen =
        new wxStaticBoxSizer(wxVERTICAL, this, Text(TextKey::Options_Connection_GroupListenPort));
    box = listen->GetStaticBox();
    // wxRB_GROUP opens the group and the next radio button joins it, so no other radio button may
    // be created between the two.
    m_listen = new wxRadioButton(box, wxID_ANY, Text(TextKey::Options_Connection_ListeningMode),
                                 wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_noListen =
        new wxRadioButton(box, wxID_ANY, Text(TextKey::Options_Connection_NoListeningMode));
    (model.listeningChoice == 0 ? m_listen : m_noListen)->SetValue(true);
    m_port = DigitsEdit(box, model.portText);
    auto* random = new wxButton(box, wxID_ANY, Text(TextKey::Options_Connection_ChooseRandomPort));
    random->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        std::random_device random;
        // The mask drops the top bit, so the conversion to int cannot give a negative seed. The
        // model leaves its choice in portText, from where the edit is refreshed.
        m_model.ChooseRandomPort(static_cast<int>(random() & 0x7fffffff));
        m_port->ChangeValue(ToWx(m_model.portText));
    });
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(m_listen, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    line->Add(m_port, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    line->Add(random, 0, wxALIGN_CENTER_VERTICAL);
    listen->Add(line, 0, wxEXPAND | wxALL, 6);
    listen->Add(m_noListen, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    top->Add(listen, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

    // Set after the spins exist, so each edit's re-format shows "No Limit"
    // for 0 at once.
    m_download->SetValue(ToWx(model.downloadText));
    // SetValue sends a text event and ChangeValue does not; the re-format on loading depends on
    // that event.
    m_upload->SetValue(ToWx(model.uploadText));
    m_keepDownload->SetValue(ToWx(model.keepDownloadText));
    SetSizer(top);
}

void CConnectionPageWindow::CommitEdits() {
    // The same 0 and 1 the constructor reads to pick the button. The texts below are handed over
    // as shown, "No Limit" word included, so turning them into numbers is left to the model.
    m_model.listeningChoice = m_listen->GetValue() ? 0 : 1;
    m_model.portText = FromWx(m_port->GetValue());
    m_model.uploadText = FromWx(m_upload->GetValue());
    m_model.downloadText = FromWx(m_download->GetValue());
    m_model.keepDownloadText = FromWx(m_keepDownload->GetValue());
    m_model.taskLimitText = FromWx(m_taskLimit->GetValue());
}

CProxyPageWindow::CProxyPageWindow(wxWindow* parent, CProxyPageModel& model)
    : COptionsPageWindow(parent), m_model(model) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* proxy = new wxStaticBoxSizer(wxVERTICAL, this, Text(TextKey::Options_Proxy_GroupProxy));
    wxWindow* box = proxy->GetStaticBox();
    m_type = new wxChoice(box, wxID_ANY);
    // Appended in type order, so the selected index is the type number that SelectType takes and
    // Type() returns.
    for (int t = 0; t < CProxyPageModel::kTypeCount; ++t)
        m_type->Append(CProxyPageModel::TypeName(t));
    m_server = new wxTextCtrl(box, wxID_ANY);
    m_port = new wxTextCtrl(box, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0,
                            wxTextValidator(wxFILTER_DIGITS));
    m_httpOnly = new wxCheckBox(box, wxID_ANY, Text(TextKey::Options_Proxy_ProxyForHttpOnly));
    auto* form = FormGrid();
    AddRow(box, form, TextKey::Options_Proxy_ProxyType, m_type);
    AddRow(box, form, TextKey::Options_Proxy_ProxyServer, m_server);
    AddRow(box, form, TextKey::Options_Proxy_ProxyPort, m_port);
    proxy->Add(form, 0, wxEXPAND | wxALL, 6);
    proxy->Add(m_httpOnly, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    top->Add(proxy, 0, wxEXPAND | wxALL, 6);

    auto* auth =
        new wxStaticBoxSizer(wxVERTICAL, this, Text(TextKey::Options_Proxy_GroupProxyAuth));
    box = auth->GetStaticBox();
    m_auth = new wxCheckBox(box, wxID_ANY, Text(TextKey::Options_Proxy_ProxyAuthRequired));
    m_username = new wxTextCtrl(box, wxID_ANY);
    m_password = new wxTextCtrl(box, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    auto* creds = FormGrid();
    AddRow(box, creds, TextKey::Options_Proxy_ProxyUsername, m_username);
    AddRow(box, creds, TextKey::Options_Proxy_ProxyPassword, m_password);
    auth->Add(m_auth, 0, wxALL, 6);
    auth->Add(creds, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    top->Add(auth, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    SetSizer(top);

    m_type->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // Committed first because ShowModel rewrites every edit from the model; without this, a
        // server name typed just before changing the type would be lost.
        CommitEdits();
        m_model.SelectType(m_type->GetSelection());
        ShowModel();
    });
    m_auth->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        // As for the type: what was typed has to reach the model before ShowModel overwrites the
        // edits.
        CommitEdits();
        m_model.SetAuth(m_auth->GetValue());
        ShowModel();
    });
    // The controls were created empty; this gives them their first values and enabled states.
    ShowModel();
}

CProxyPageWindow::~CProxyPageWindow() {
    // The edit still exists here, as child windows are destroyed by the base class after this body
    // has run.
    m_password->ChangeValue(wxString());
}

// Neither ChangeValue nor the SetSelection and SetValue calls used here send events, so the
// handlers that call this are not entered again. The model decides what is enabled; the page only
// mirrors its flags.
void CProxyPageWindow::ShowModel() {
    m_type->SetSelection(m_model.Type());
    m_server->ChangeValue(ToWx(m_model.server));
    m_port->ChangeValue(ToWx(m_model.portText));
    m_username->ChangeValue(ToWx(m_model.username));
    m_password->ChangeValue(ToWx(m_model.password));
    m_auth->SetValue(m_model.auth);
    m_httpOnly->SetValue(m_model.httpOnly);
    m_server->Enable(m_model.serverEnabled);
    m_port->Enable(m_model.serverEnabled);
    m_auth->Enable(m_model.authEnabled);
    m_httpOnly->Enable(m_model.httpOnlyEnabled);
    m_username->Enable(m_model.credentialsEnabled);
    m_password->Enable(m_model.credentialsEnabled);
}

// The type is not copied here: it reaches the model through SelectType alone. Disabled edits are
// read as well, so their text is kept.
void CProxyPageWindow::CommitEdits() {
    m_model.server = FromWx(m_server->GetValue());
    m_model.portText = FromWx(m_port->GetValue());
    m_model.username = FromWx(m_username->GetValue());
    m_model.password = FromWx(m_password->GetValue());
    m_model.auth = m_auth->GetValue();
    m_model.httpOnly = m_httpOnly->GetValue();
}

namespace {

// Creates the grid row for one table row, filled with the model's present value. Headings and
// checks are handled first because they have no text to fetch. The caller hands the result to the
// grid, which then owns it.
wxPGProperty* MakeRowProperty(const COptionsTreePageModel& model, const OptionRow& row,
                              const wxString& name) {
    const wxString label = Text(row.text);
    if (row.kind == EntryKind::Group) return new wxPropertyCategory(label, name);
    if (row.kind == EntryKind::Check) {
        auto* p = new wxBoolProperty(label, name, model.IsChecked(row.setting));
        p->SetAttribute(wxPG_BOOL_USE_CHECKBOX, true);
        return p;
    }
    const wxString text = ToWx(model.Text(row.setting));
    switch (row.kind) {
        case EntryKind::Path:
            return new wxDirProperty(label, name, text);
        case EntryKind::MultiLine:
            return new wxLongStringProperty(label, name, text);
        case EntryKind::Text:
            return new wxStringProperty(label, name, text);
        case EntryKind::Auto:
            return new CTreeOptionsEditAuto(label, name, text, row.spinMin, row.spinMax);
        case EntryKind::Rate:
            return new CTreeOptionsEditRate(label, name, text, row.spinMin, row.spinMax);
        case EntryKind::MB:
            return new CTreeOptionsEditMB(label, name, text, row.spinMin, row.spinMax);
        case EntryKind::Percent:
            return new CTreeOptionsEditPercent(label, name, text, row.spinMin, row.spinMax);
        case EntryKind::Enable:
            return new CTreeOptionsComboEnable(label, name, text);
        case EntryKind::SendBuffer:
            return new CSendBufferBox(label, name, text);
        default:
            // Number rows end up here. ReformatEntry leaves that kind alone, so their text stays
            // as typed.
            return new CTreeOptionsEdit(row.kind, label, name, text, row.spinMin, row.spinMax);
    }
}

}  // namespace

CTreeOptionsPageWindow::CTreeOptionsPageWindow(wxWindow* parent, COptionsTreePageModel& model)
    : COptionsPageWindow(parent), m_model(model) {
    m_grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxPG_SPLITTER_AUTO_CENTER | wxPG_BOLD_MODIFIED);
    m_grid->SetExtraStyle(wxPG_EX_HELP_AS_TOOLTIPS);
    const auto rows = model.Rows();
    wxPGProperty* group = nullptr;
    for (int i : model.ShownRows()) {
        const OptionRow& row = rows[i];
        wxPGProperty* p = MakeRowProperty(model, row, wxString::Format("row%d", i));
        // i is the row's index in the full table, not its place among the shown rows, so it stays
        // right when advanced rows are left out. Row 0 is stored as a null pointer, which
        // OnChanged must not take for a missing value.
        p->SetClientData(reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        // A row that comes before the first heading has no group to go into and is added at the
        // top level.
        if (row.kind == EntryKind::Group || !group) {
            m_grid->Append(p);
            if (row.kind == EntryKind::Group) group = p;
        } else {
            m_grid->AppendIn(group, p);
        }
        // Column 0 is the label column; wxPG_LABEL keeps the property's own label beside the
        // picture.
        if (row.icon >= 0) m_grid->SetPropertyCell(p, 0, wxPG_LABEL, OptionImage(row.icon));
        if (!model.RowEnabled(i)) p->Enable(false);
    }
    m_grid->ExpandAll();
    m_grid->Bind(wxEVT_PG_CHANGED, &CTreeOptionsPageWindow::OnChanged, this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_grid, 1, wxEXPAND);
    SetSizer(sizer);
}

int CTreeOptionsPageWindow::LabelColumnWidth() const {
    // The grid's own fit leaves out the icons drawn before a label.
    const int gap = FromDIP(6);
    int widest = 0;
    const wxFont bold = m_grid->GetFont().Bold();
    for (wxPropertyGridIterator it = m_grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        const wxPGProperty* property = *it;
        int width = 0;
        // Bold for every row: a changed row is drawn bold (wxPG_BOLD_MODIFIED).
        m_grid->GetTextExtent(property->GetLabel(), &width, nullptr, nullptr, nullptr, &bold);
        const wxBitmapBundle& icon = property->GetCell(0).GetBitmap();
        if (icon.IsOk()) width += icon.GetDefaultSize().x + gap;
        widest = std::max(widest, width);
    }
    // For example, with a margin of 16, a label of 120, an icon of 20 and a gap of 6, the widest
    // row is 146 and the column becomes 16 + 146 + 12 = 174.
    return m_grid->GetMarginWidth() + widest + 2 * gap;
}

void CTreeOptionsPageWindow::Shown() {
    m_grid->SetSplitterLeft();
    const int needed = LabelColumnWidth();
    // The grid's own fit stands when it is wide enough; the splitter is only ever moved to the
    // right of it.
    if (m_grid->GetSplitterPosition() < needed) m_grid->SetSplitterPosition(needed);
}

void CTreeOptionsPageWindow::OnChanged(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (!p) return;
    // Undoes the cast made when the row was added.
    const int i = static_cast<int>(reinterpret_cast<intptr_t>(p->GetClientData()));
    const OptionRow& row = m_model.Rows()[i];
    if (row.kind == EntryKind::Group) return;
    if (row.kind == EntryKind::Check) {
        m_model.SetChecked(row.setting, p->GetValue().GetBool());
        return;
    }
    m_model.SetText(row.setting, FromWx(p->GetValueAsString()));
    // Committed text goes through the same re-format as typing.
    if (dynamic_cast<CTreeOptionsEdit*>(p)) {
        // SetText may have stored another text than the one committed: "25" in a Rate row becomes
        // "25 KB/s". The row is set to the model's text so the two agree. Combos and plain text
        // rows are not CTreeOptionsEdit and skip this.
        const wxString shown = ToWx(m_model.Text(row.setting));
        if (shown != p->GetValueAsString()) p->SetValueFromString(shown);
    }
}

void CTreeOptionsPageWindow::CommitEdits() {
    // Committing a changed text raises wxEVT_PG_CHANGED, and OnChanged passes it to the model
    // before this call returns.
    m_grid->CommitChangesFromEditor();
}
