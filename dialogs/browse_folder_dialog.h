#pragma once
// The folder chooser of the task and maker pages: folders only, a New
// Folder button, a status line with the selected path, and OK allowed only
// when the folder holds the item the caller looks for.
#include <wx/dialog.h>

#include <string>

class wxGenericDirCtrl;
class wxStaticText;

class CBrowseFolderDialog : public wxDialog {
public:
    // An empty title reads "Current Selection"; an empty check name checks
    // nothing.
    CBrowseFolderDialog(wxWindow* parent, const std::string& initialFolder,
                        const std::string& title, const std::string& checkName, bool checkIsFolder);

    std::string Chosen() const { return m_chosen; }
    wxGenericDirCtrl* DirCtrl() const { return m_dirs; }
    std::string StatusText() const;
    // Makes a new folder in the selected one and starts renaming it.
    void NewFolder();

private:
    void OnSelection();

    wxGenericDirCtrl* m_dirs;
    wxStaticText* m_status;
    std::string m_chosen;
    std::string m_checkName;
    bool m_checkIsFolder;
};

// The chooser run modally, outside the open-dialog set; true with the chosen
// folder on OK.
bool RunBrowseFolderDialog(wxWindow* parent, const std::string& initialFolder,
                           const std::string& title, std::string& chosenFolder,
                           const std::string& checkName = {}, bool checkIsFolder = false);
