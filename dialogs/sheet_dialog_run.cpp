#include "dialogs/sheet_dialog_run.h"

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

#include <filesystem>

#include "dialogs/open_dialog_set_model.h"
#include "dialogs/wx_text.h"

namespace {

// A chooser in the set: a close of all dialogs ends it as Cancel.
class CChooserHandle : public IDialogHandle {
public:
    explicit CChooserHandle(wxDialog& dialog) : m_dialog(dialog) {}
    void CloseAsCancel() override {
        m_dialog.CallAfter([&dialog = m_dialog] {
            if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
        });
    }
    void Hide() override {}
    void Show() override {}

private:
    wxDialog& m_dialog;
};

bool FolderHasName(const std::string& folder, const std::string& name) {
    if (name.empty()) return true;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    return std::filesystem::exists(path, error) ||
           std::filesystem::exists(path.string() + ".vn!", error);
}

}  // namespace

int RunSheetFileDialog(wxDialog& dialog, COpenDialogSet& dialogs) {
    CChooserHandle handle(dialog);
    COpenDialogScope scope(dialogs, handle);
    return dialog.ShowModal();
}

bool RunSheetFolderChooser(wxWindow* parent, COpenDialogSet& dialogs, const std::string& title,
                           const std::string& start, const std::string& checkName,
                           std::string& chosen) {
    for (;;) {
        wxDirDialog dialog(parent, ToWx(title), ToWx(start), wxDD_DEFAULT_STYLE);
        if (RunSheetFileDialog(dialog, dialogs) != wxID_OK) return false;
        chosen = FromWx(dialog.GetPath());
        if (FolderHasName(chosen, checkName)) return true;
        wxMessageBox(ToWx(checkName), ToWx(title), wxOK | wxICON_WARNING, parent);
    }
}
