/*
 * Shows a torrent's task page and turns its control events into calls on the sheet model, which
 * holds the state. ShowModel, ShowRows and ShowSizeLabel carry data from the model to the
 * controls; the event handlers and TakeChoices carry it back. While the page fills its own
 * controls m_showing is set, and the handlers for location text, checks and row selection then
 * ignore events, so the page's changes are not taken for the user's. Two timers pass ticks to the
 * model and refresh the size label.
 */
#include "dialogs/dialog_torrent.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/language.h"
#include "dialogs/hyperlink_static.h"
#include "dialogs/sheet_dialog_run.h"
#include "dialogs/wx_text.h"
#include "shell/list_columns.h"
#include "shell/xml_menu.h"

namespace {

// The two timer ids tell OnTimer which timer fired. The others are menu commands, compared with
// what a popup returns, so they must stay distinct within a menu.
enum : int {
    kTimerFast = 1,
    kTimerSlow = 2,
    kSelect = 32820,
    kUnSelect = 32821,
    kSelectAll = 32822,
    kUnSelectAll = 32823,
    kSetAsDefault = 32786,
};

// The file popup from the layout document, or its built-in items.
MenuModel FilePopupModel() {
    XmlMenuItemMap items = {
        {"Select", {"&Select", 0, kSelect}},
        {"UnSelect", {"&Unselect", 0, kUnSelect}},
        {"SelectAll", {"Select All", 0, kSelectAll}},
        {"UnSelectAll", {"Unselect All", 0, kUnSelectAll}},
    };
    MenuModel menu;
    if (g_language) {
        XmlMenu::LoadFromXml(menu, "//Varnowen[0]/TorrentDlgPopUp[0]/*", items,
                             g_language->GetDocument());
    }
    // Reached with no items when there is no language object or the layout gives none. The outer
    // loop over the ids fixes the order as Select, Unselect, Select All, Unselect All, in whatever
    // order the map is walked.
    if (menu.items.empty()) {
        for (const int id : {kSelect, kUnSelect, kSelectAll, kUnSelectAll}) {
            for (const auto& [name, builtIn] : items) {
                if (builtIn.commandId != id) continue;
                MenuItem item;
                item.commandId = id;
                item.caption = builtIn.defaultCaption;
                menu.items.push_back(item);
            }
        }
    }
    return menu;
}

// Carries over separators and plain strings; an item of another kind is left out.
void AppendItems(wxMenu& menu, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::kSeparator) {
            menu.AppendSeparator();
        } else if (item.kind == MenuItem::Kind::kString) {
            menu.Append(item.commandId, ToWx(item.caption));
        }
    }
}

}  // namespace

CDialogTorrent::CDialogTorrent(wxWindow* parent, CTorrentSheetModel& model, COpenDialogSet& dialogs)
    : wxPanel(parent, wxID_ANY),
      m_model(model),
      m_dialogs(dialogs),
      m_fast(this, kTimerFast),
      m_slow(this, kTimerSlow) {
    SetName("TorrentGeneral");
    // The model is opened before the page is filled, because ShowModel takes the candidates,
    // choices and rows from it.
    m_model.Open();

    auto* top = new wxBoxSizer(wxVERTICAL);

    // Save location, Browse, task mode, start mode and Default.
    m_locationBox = new wxStaticBox(this, wxID_ANY, wxString());
    auto* location = new wxStaticBoxSizer(m_locationBox, wxVERTICAL);
    // The controls of this group are children of the static box, not of the panel, as wxWidgets
    // advises for a wxStaticBoxSizer.
    m_location = new wxComboBox(m_locationBox, wxID_ANY);
    m_location->SetName("location");
    m_browse = new wxButton(m_locationBox, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_Browse));
    m_browse->SetName("browse");
    AddBrowseRow(location, m_location, m_browse);
    auto* modeRow = new wxBoxSizer(wxHORIZONTAL);
    modeRow->Add(
        new wxStaticText(m_locationBox, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_TaskMode)), 0,
        wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_taskMode = new wxChoice(m_locationBox, wxID_ANY);
    m_taskMode->SetName("taskmode");
    m_startMode = new wxChoice(m_locationBox, wxID_ANY);
    m_startMode->SetName("startmode");
    auto* defaults =
        new wxButton(m_locationBox, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_TaskDefault));
    modeRow->Add(m_taskMode, 0, wxRIGHT, 6);
    modeRow->Add(m_startMode, 0, wxRIGHT, 6);
    modeRow->AddStretchSpacer();
    modeRow->Add(defaults, 0);
    location->Add(modeRow, 0, wxEXPAND | wxALL, 4);
    top->Add(location, 0, wxEXPAND | wxALL, 6);

    // The torrent's name, comment and publisher.
    auto* content =
        new wxStaticBoxSizer(wxVERTICAL, this, LangWx(TextKey::TorrentPropertyDlg_TorrentContent));
    wxWindow* contentBox = content->GetStaticBox();
    auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
    nameRow->Add(new wxStaticText(contentBox, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_Name)),
                 0, wxRIGHT, 6);
    m_name = new wxStaticText(contentBox, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxST_ELLIPSIZE_END);
    m_name->SetName("name");
    nameRow->Add(m_name, 1);
    content->Add(nameRow, 0, wxEXPAND | wxALL, 4);
    content->Add(
        new wxStaticText(contentBox, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_Comment)), 0,
        wxLEFT | wxRIGHT, 4);
    m_comment = new wxTextCtrl(contentBox, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 54),
                               wxTE_MULTILINE | wxTE_READONLY);
    m_comment->SetName("comment");
    content->Add(m_comment, 0, wxEXPAND | wxALL, 4);
    auto* publisherRow = new wxBoxSizer(wxHORIZONTAL);
    publisherRow->Add(
        new wxStaticText(contentBox, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_PublisherInfo)),
        0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // Opened by the model, which hands on web addresses only.
    m_publisher = new CHyperlinkStatic(contentBox, wxID_ANY, " ", " ");
    m_publisher->SetName("publisher");
    publisherRow->Add(m_publisher, 1);
    content->Add(publisherRow, 0, wxEXPAND | wxALL, 4);
    top->Add(content, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

    // The files.
    auto* files = new wxBoxSizer(wxVERTICAL);
    wxWindow* filesBox = this;
    m_files = new wxListCtrl(filesBox, wxID_ANY, wxDefaultPosition, wxSize(-1, 150), wxLC_REPORT);
    m_files->SetName("files");
    m_files->EnableCheckBoxes(true);
    // Each header shown whole, in whatever language it comes.
    const auto column = [this](TextKey header, wxListColumnFormat format, int width) {
        const wxString text = LangWx(header);
        m_files->AppendColumn(text, format, FitColumnWidth(width, m_files->GetTextExtent(text).x));
    };
    column(TextKey::TorrentPropertyDlg_FileListName, wxLIST_FORMAT_LEFT, 210);
    column(TextKey::TorrentPropertyDlg_FileListSize, wxLIST_FORMAT_RIGHT, 100);
    column(TextKey::TorrentPropertyDlg_FileListProcess, wxLIST_FORMAT_RIGHT, 70);
    files->Add(m_files, 1, wxEXPAND | wxALL, 4);
    auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
    m_sizeLabel = new wxStaticText(filesBox, wxID_ANY, wxString());
    m_sizeLabel->SetName("size");
    m_selectFiles =
        new wxButton(filesBox, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_FileSelection));
    sizeRow->Add(m_sizeLabel, 1, wxALIGN_CENTER_VERTICAL);
    sizeRow->Add(m_selectFiles, 0);
    files->Add(sizeRow, 0, wxEXPAND | wxALL, 4);
    top->Add(files, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    SetSizer(top);

    // Typing raises the text event and picking from the list the combobox event. Where a pick
    // raises both, the model is just given the same text twice.
    m_location->Bind(wxEVT_TEXT, &CDialogTorrent::OnLocationText, this);
    m_location->Bind(wxEVT_COMBOBOX, &CDialogTorrent::OnLocationText, this);
    m_taskMode->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // For a chat room the pick is not passed on, and ShowModel keeps the choice on its first
        // item.
        if (!m_model.IsChatRoom()) m_model.SetTaskMode(m_taskMode->GetSelection());
    });
    m_startMode->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        m_model.SetStartModeSelection(m_startMode->GetSelection());
    });
    m_browse->Bind(wxEVT_BUTTON, &CDialogTorrent::OnBrowse, this);
    defaults->Bind(wxEVT_BUTTON, &CDialogTorrent::OnDefault, this);
    // The address the control passes is ignored, so what is opened does not depend on the link's
    // stored target.
    m_publisher->SetOpener([this](const std::string&) { return m_model.OpenPublisher(); });
    m_files->Bind(wxEVT_LIST_ITEM_CHECKED, [this](wxListEvent& e) { OnChecked(e, true); });
    m_files->Bind(wxEVT_LIST_ITEM_UNCHECKED, [this](wxListEvent& e) { OnChecked(e, false); });
    m_files->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) { OnSelected(e, true); });
    m_files->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent& e) { OnSelected(e, false); });
    m_files->Bind(wxEVT_KEY_DOWN, &CDialogTorrent::OnListKey, this);
    m_files->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent&) { ShowFilePopup(); });
    m_selectFiles->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowFilePopup(); });
    Bind(wxEVT_TIMER, &CDialogTorrent::OnTimer, this);

    // Every control must exist by now, since ShowModel writes to them all without testing for
    // null. The timers follow, as their ticks write to the size label.
    ShowModel();
    m_fast.Start(500);
    m_slow.Start(2000);
}

void CDialogTorrent::ShowModel() {
    // Clearing and filling a combo box can raise text events on some platforms. Without the flag
    // OnLocationText would pass such a text to the model before LocationText() is read below.
    m_showing = true;
    m_locationBox->SetLabel(ToWx(m_model.LocationGroupText()));
    m_location->Clear();
    for (const std::string& candidate : m_model.Candidates()) m_location->Append(ToWx(candidate));
    // Set after the list is refilled, because Clear also empties the text. ChangeValue, unlike
    // SetValue, sends no text event.
    m_location->ChangeValue(ToWx(m_model.LocationText()));
    m_taskMode->Clear();
    for (const std::string& item : m_model.TaskModeItems()) m_taskMode->Append(ToWx(item));
    m_taskMode->SetSelection(m_model.IsChatRoom() ? 0 : m_model.TaskModeSelection());
    m_startMode->Clear();
    for (const std::string& item : m_model.StartModeItems()) m_startMode->Append(ToWx(item));
    m_startMode->SetSelection(m_model.StartModeSelection());
    const bool combos = m_model.CombosEnabled();
    m_location->Enable(combos);
    m_taskMode->Enable(combos);
    m_startMode->Enable(combos);
    const bool files = m_model.ShowsFileControls();
    m_browse->Show(files);
    m_selectFiles->Show(files);
    m_sizeLabel->Show(files);
    m_name->SetLabel(ToWx(m_model.NameLabel()));
    m_comment->ChangeValue(ToWx(m_model.CommentText()));
    m_publisher->SetLabel(m_model.PublisherText().empty() ? wxString(" ")
                                                          : ToWx(m_model.PublisherText()));
    m_publisher->SetLinkAddress(m_model.PublisherTarget());
    m_publisher->Show(!m_model.PublisherText().empty());
    // Cleared before ShowRows, which sets and clears the same flag. It is a plain bool, not a
    // count, so a call made inside the guarded part would end the guard early.
    m_showing = false;
    ShowRows();
    ShowSizeLabel();
    // Showing and hiding controls changes the room they need, so the sizers have to run again.
    Layout();
}

// Brings the list in line with the model in place instead of rebuilding it, which keeps the scroll
// position and focus where possible. Rows are dropped from or added at the end: with five items
// and three model rows, items 4 and 3 go. List item i then stands for model row i, which the
// handlers rely on when they pass an event's index to the model.
void CDialogTorrent::ShowRows() {
    m_showing = true;
    const auto& rows = m_model.Rows();
    while (m_files->GetItemCount() > static_cast<int>(rows.size())) {
        m_files->DeleteItem(m_files->GetItemCount() - 1);
    }
    while (m_files->GetItemCount() < static_cast<int>(rows.size())) {
        m_files->InsertItem(m_files->GetItemCount(), wxString());
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const long item = static_cast<long>(i);
        if (m_files->GetItemText(item, 0) != ToWx(rows[i].name)) {
            m_files->SetItem(item, 0, ToWx(rows[i].name));
        }
        m_files->SetItem(item, 1, ToWx(rows[i].size));
        m_files->SetItem(item, 2, ToWx(rows[i].progress));
        // Checking or selecting a row from code can raise the same events as a click. Only
        // differences are written, and m_showing keeps OnChecked and OnSelected from sending them
        // back to the model.
        if (m_files->IsItemChecked(item) != rows[i].checked)
            m_files->CheckItem(item, rows[i].checked);
        const bool selected = m_files->GetItemState(item, wxLIST_STATE_SELECTED) != 0;
        if (selected != rows[i].selected) {
            // The last argument is a mask: only the selected bit changes, and the focus stays as
            // it is.
            m_files->SetItemState(item, rows[i].selected ? wxLIST_STATE_SELECTED : 0,
                                  wxLIST_STATE_SELECTED);
        }
    }
    m_showing = false;
}

void CDialogTorrent::ShowSizeLabel() {
    const wxString text = ToWx(m_model.SizeLabel());
    // This runs on every tick of both timers, so the label is set only when its text differs,
    // which spares needless repainting.
    if (m_sizeLabel->GetLabel() != text) m_sizeLabel->SetLabel(text);
}

// Brings the model up to date with the controls before a browse or Set as Default uses it, so
// neither depends on an earlier change event. wxNOT_FOUND means nothing is chosen, and the model's
// own mode is then kept.
void CDialogTorrent::TakeChoices() {
    m_model.SetLocationText(FromWx(m_location->GetValue()));
    if (!m_model.IsChatRoom() && m_taskMode->GetSelection() != wxNOT_FOUND) {
        m_model.SetTaskMode(m_taskMode->GetSelection());
    }
    if (m_startMode->GetSelection() != wxNOT_FOUND) {
        m_model.SetStartModeSelection(m_startMode->GetSelection());
    }
}

void CDialogTorrent::OnLocationText(wxCommandEvent& event) {
    if (m_showing) return;
    m_model.SetLocationText(FromWx(event.GetString()));
    ShowSizeLabel();
}

void CDialogTorrent::OnChecked(wxListEvent& event, bool checked) {
    if (m_showing) return;
    m_model.SetRowChecked(static_cast<size_t>(event.GetIndex()), checked);
    // All rows are shown again, as the model may settle on other checks than the click asked for.
    ShowRows();
    ShowSizeLabel();
}

void CDialogTorrent::OnSelected(wxListEvent& event, bool selected) {
    if (m_showing) return;
    // Nothing is redrawn here: the list already shows the selection, and the model only has to
    // learn of it.
    m_model.SetRowSelected(static_cast<size_t>(event.GetIndex()), selected);
}

void CDialogTorrent::OnListKey(wxKeyEvent& event) {
    // The modifiers are compared as a whole, so Ctrl+Shift+A does not match. A matched key is
    // consumed; others go on to the list through Skip, which keeps its arrow keys working.
    if (event.GetKeyCode() == 'A' && event.GetModifiers() == wxMOD_CONTROL) {
        m_model.SelectEveryRow();
        ShowRows();
        return;
    }
    event.Skip();
}

void CDialogTorrent::ShowFilePopup() {
    if (m_model.IsChatRoom()) return;
    wxMenu menu;
    // The menu is built anew each time, so it follows the language document as it is at that
    // moment.
    AppendItems(menu, FilePopupModel().items);
    // Blocks until the user picks or dismisses. A dismissed menu gives wxID_NONE, which takes the
    // default branch and leaves the rows alone.
    const int command = GetPopupMenuSelectionFromUser(menu);
    switch (command) {
        case kSelect:
            m_model.Select();
            break;
        case kUnSelect:
            m_model.UnSelect();
            break;
        case kSelectAll:
            m_model.SelectAll();
            break;
        case kUnSelectAll:
            m_model.UnSelectAll();
            break;
        default:
            return;
    }
    ShowRows();
    ShowSizeLabel();
}

void CDialogTorrent::OnDefault(wxCommandEvent&) {
    if (m_model.IsChatRoom()) return;
    wxMenu menu;
    menu.Append(kSetAsDefault, LangWx(TextKey::TorrentPropertyDlg_SetAsDefault));
    // A dismissed menu gives another id, and the stored defaults then stay as they are.
    if (GetPopupMenuSelectionFromUser(menu) != kSetAsDefault) return;
    TakeChoices();
    m_model.SetAsDefault();
}

// The model decides which chooser fits. Each branch either fills chosen or returns, so
// AcceptBrowse runs only after the user has confirmed a path.
void CDialogTorrent::OnBrowse(wxCommandEvent&) {
    TakeChoices();
    const std::string current = m_model.LocationText();
    std::string chosen;
    switch (m_model.GetBrowseKind()) {
        case CTorrentSheetModel::BrowseKind::kOpenFile:
        case CTorrentSheetModel::BrowseKind::kSaveFile: {
            const bool open = m_model.GetBrowseKind() == CTorrentSheetModel::BrowseKind::kOpenFile;
            wxFileDialog dialog(this, wxString(), wxString(), ToWx(current), "All Files (*.*)|*",
                                open ? (wxFD_OPEN | wxFD_FILE_MUST_EXIST) : wxFD_SAVE);
            // SetPath sets both the folder and the file name, so the dialog starts where the
            // current location points.
            dialog.SetPath(ToWx(current));
            if (RunSheetFileDialog(dialog, m_dialogs) != wxID_OK) return;
            chosen = FromWx(dialog.GetPath());
            break;
        }
        case CTorrentSheetModel::BrowseKind::kFolderForDownload:
        case CTorrentSheetModel::BrowseKind::kFolderToContinue: {
            const bool download =
                m_model.GetBrowseKind() == CTorrentSheetModel::BrowseKind::kFolderForDownload;
            // The title tells the three uses apart: a folder to download into, one to seed from,
            // or one to continue in.
            TextKey title = TextKey::TorrentPropertyDlg_ToDownloadTitle;
            if (!download) {
                title = m_model.TaskModeSelection() == CTorrentSheetModel::kSeed
                            ? TextKey::TorrentPropertyDlg_ToSeedTitle
                            : TextKey::TorrentPropertyDlg_ToContinueTitle;
            }
            // A download passes an empty check name, so nothing is looked for in the folder;
            // seeding and continuing pass the model's name for the item.
            if (!RunSheetFolderChooser(
                    this, m_dialogs, LanguageText(title), m_model.BrowseStartFolder(),
                    download ? std::string() : m_model.BrowseCheckName(), chosen)) {
                return;
            }
            break;
        }
        case CTorrentSheetModel::BrowseKind::kNone:
            return;
    }
    m_model.AcceptBrowse(chosen);
    m_showing = true;
    // The text is read back from the model, not copied from chosen, because the model may have
    // adapted the path.
    m_location->ChangeValue(ToWx(m_model.LocationText()));
    m_showing = false;
    ShowSizeLabel();
}

void CDialogTorrent::OnTimer(wxTimerEvent& event) {
    // The fast timer fires every 500 ms and the slow one every 2000 ms, so about four fast ticks
    // come to one slow tick. Anything but the fast id counts as slow.
    if (event.GetId() == kTimerFast) {
        m_model.OnFastTick();
    } else {
        m_model.OnSlowTick();
    }
    ShowSizeLabel();
}
