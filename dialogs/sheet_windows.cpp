#include "dialogs/sheet_windows.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
// After the base class it derives from.
#include <wx/generic/msgdlgg.h>

#include "dialogs/dialog_torrent_maker.h"
#include "dialogs/dialog_torrent_sheet.h"
#include "dialogs/dialog_torrent_submit.h"
#include "dialogs/message_box.h"
#include "dialogs/wx_dialog_handle.h"
#include "dialogs/wx_text.h"

namespace {

// One modal wx dialog as the launchers run and the open-dialog set drives it.
class CSheetWindow : public ISheetWindow {
public:
    explicit CSheetWindow(wxDialog* dialog)
        : m_dialog(dialog), m_handle(std::make_unique<CWxDialogHandle>(*dialog)) {}
    // At once, as a dialog on the stack would go: the pages hold the
    // launcher's models, which end with this window, and a delayed
    // destruction would let their timers fire on them.
    ~CSheetWindow() override {
        m_handle.reset();
        delete m_dialog;
    }

    bool RunModal() override { return m_dialog->ShowModal() == wxID_OK; }
    void CloseAsCancel() override { m_handle->CloseAsCancel(); }
    void Hide() override { m_handle->Hide(); }
    void Show() override { m_handle->Show(); }

private:
    wxDialog* m_dialog;
    std::unique_ptr<CWxDialogHandle> m_handle;
};

wxWindow* ActiveWindow() {
    wxWindow* window = wxGetActiveWindow();
    return window ? window : (wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
}

}  // namespace

std::unique_ptr<ISheetWindow> CSheetWindows::MakeTaskSheet(CTorrentSheetModel& general,
                                                           CTorrentServerModel& advanced) {
    return std::make_unique<CSheetWindow>(
        new CDialogTorrentSheet(m_parent, general, advanced, m_dialogs));
}

std::unique_ptr<ISheetWindow> CSheetWindows::MakeMakerSheet(CMakerSheetModel& maker) {
    return std::make_unique<CSheetWindow>(new CDialogTorrentMakerSheet(m_parent, maker, m_dialogs));
}

std::unique_ptr<ISheetWindow> CSheetWindows::MakeSubmitDialog(CSubmitDialogModel& dialog) {
    return std::make_unique<CSheetWindow>(new CDialogTorrentSubmit(m_parent, dialog));
}

bool AskReplaceBox(const std::string& question) {
    // A wx dialog like the sheet under it, Yes and No its buttons.
    wxGenericMessageDialog box(ActiveWindow(), ToWx(question),
                               LangWx(TextKey::TorrentMakerDlg_Caption),
                               wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    box.SetName("ReplaceQuestion");
    return box.ShowModal() == wxID_YES;
}

void ShowRefusalBox(const std::string& text) {
    ShowNoticeBox(ActiveWindow(), LanguageText(TextKey::TorrentMakerDlg_Caption), text,
                  MessageBoxIcon::kWarning);
}
