/*
 * Shows a modal folder chooser: a directory tree, a status line above it and a button that makes a
 * new folder. Each selection change passes through OnSelection, which stores the path, refreshes
 * the status and, when a name to check was given, decides whether OK is enabled.
 * RunBrowseFolderDialog wraps construction, display and result in one call.
 */
#include "dialogs/browse_folder_dialog.h"

#include <sys/stat.h>
#include <wx/button.h>
#include <wx/dirctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/treectrl.h>

#include "dialogs/browse_folder_model.h"
#include "dialogs/wx_text.h"

CBrowseFolderDialog::CBrowseFolderDialog(wxWindow* parent, const std::string& initialFolder,
                                         const std::string& title, const std::string& checkName,
                                         bool checkIsFolder)
    : wxDialog(parent, wxID_ANY, ToWx(title.empty() ? "Current Selection" : title),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_checkName(checkName),
      m_checkIsFolder(checkIsFolder) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_status = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    top->Add(m_status, 0, wxEXPAND | wxALL, 8);
    const std::string start = NearestExistingFolder(initialFolder);
    m_dirs =
        new wxGenericDirCtrl(this, wxID_ANY, ToWx(start.empty() ? "/" : start), wxDefaultPosition,
                             FromDIP(wxSize(380, 320)), wxDIRCTRL_DIR_ONLY | wxDIRCTRL_EDIT_LABELS);
    top->Add(m_dirs, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* newFolder = new wxButton(this, wxID_ANY, "New Folder");
    newFolder->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { NewFolder(); });
    buttons->Add(newFolder);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK), 0, wxRIGHT, 6);
    buttons->Add(new wxButton(this, wxID_CANCEL));
    top->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);

    m_dirs->Bind(wxEVT_DIRCTRL_SELECTIONCHANGED, [this](wxTreeEvent&) { OnSelection(); });
    // Called by hand because the tree took its starting selection before the handler was bound. It
    // must follow the creation of the buttons, or FindWindow would find no OK button to enable or
    // disable.
    OnSelection();
    Centre();
}

std::string CBrowseFolderDialog::StatusText() const {
    return FromWx(m_status->GetLabel());
}

void CBrowseFolderDialog::OnSelection() {
    m_chosen = FromWx(m_dirs->GetPath());
    m_status->SetLabel(ToWx(FolderStatusText(m_chosen)));
    if (!m_checkName.empty()) {
        if (wxWindow* ok = FindWindow(wxID_OK))
            ok->Enable(FolderCheckAllowsOk(m_chosen, m_checkName, m_checkIsFolder));
    }
}

void CBrowseFolderDialog::NewFolder() {
    const std::string base = FromWx(m_dirs->GetPath());
    if (base.empty()) return;
    std::string path;
    for (int n = 1; n < 100; ++n) {
        // Tries "New Folder", then "New Folder (2)" up to "New Folder (99)". The slash test keeps
        // the root folder from giving "//New Folder".
        path = base + (base.back() == '/' ? "" : "/") + "New Folder" +
               (n > 1 ? " (" + std::to_string(n) + ")" : "");
        if (mkdir(path.c_str(), 0777) == 0) break;
        // A taken name leads to the next number; other errors, such as a missing permission, would
        // recur, so they end the attempt.
        if (errno != EEXIST) return;
        // Marks this name as taken, so that path is empty if all 99 names fail.
        path.clear();
    }
    if (path.empty()) return;
    // The tree does not know about a folder made with mkdir, so it is rebuilt before the new path
    // can be expanded and its label opened for renaming.
    m_dirs->ReCreateTree();
    m_dirs->ExpandPath(ToWx(path));
    OnSelection();
    wxTreeCtrl* tree = m_dirs->GetTreeCtrl();
    if (tree && tree->GetSelection().IsOk()) tree->EditLabel(tree->GetSelection());
}

bool RunBrowseFolderDialog(wxWindow* parent, const std::string& initialFolder,
                           const std::string& title, std::string& chosenFolder,
                           const std::string& checkName, bool checkIsFolder) {
    CBrowseFolderDialog dialog(parent, initialFolder, title, checkName, checkIsFolder);
    // On cancel or an empty choice chosenFolder keeps its old value.
    if (dialog.ShowModal() != wxID_OK || dialog.Chosen().empty()) return false;
    chosenFolder = dialog.Chosen();
    return true;
}
