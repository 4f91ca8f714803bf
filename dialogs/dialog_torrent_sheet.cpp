/*
 * Joins the General and Advanced pages in one dialog and links them: switching to the Advanced
 * page opens it, an encoding change there refreshes the General page, and OK stores both.
 */
#include "dialogs/dialog_torrent_sheet.h"

#include <wx/bookctrl.h>

#include "dialogs/dialog_torrent.h"
#include "dialogs/dialog_torrent_server.h"
#include "dialogs/wx_text.h"

CDialogTorrentSheet::CDialogTorrentSheet(wxWindow* parent, CTorrentSheetModel& general,
                                         CTorrentServerModel& advanced, COpenDialogSet& dialogs) {
    Create(parent, wxID_ANY, LangWx(TextKey::TorrentPropertyDlg_Caption), wxDefaultPosition,
           wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    SetName("TorrentPropertySheet");
    CreateButtons(wxOK | wxCANCEL);
    wxBookCtrlBase* book = GetBookCtrl();
    m_general = new CDialogTorrent(book, general, dialogs);
    // The lambda reads m_general when it is called, not when it is made, so it needs this sheet to
    // be alive.
    m_advanced = new CDialogTorrentServer(book, advanced, [this] { m_general->ShowModel(); });
    book->AddPage(m_general, LangWx(TextKey::TorrentPropertyDlg_TitleGeneral), true);
    book->AddPage(m_advanced, LangWx(TextKey::TorrentPropertyDlg_TitleAdvanced), false);
    // The Advanced page reads the task only once it is shown: a page never
    // shown applies nothing.
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this, book](wxBookCtrlEvent& event) {
        // Pages are compared by pointer, so the order of the tabs can change without breaking
        // this.
        if (book->GetPage(event.GetSelection()) == m_advanced) m_advanced->Open();
        event.Skip();
    });
    LayoutDialog();
    SetSize(FromDIP(wxSize(520, 600)));
    SetMinSize(FromDIP(wxSize(420, 480)));
    Bind(wxEVT_BUTTON, &CDialogTorrentSheet::OnOk, this, wxID_OK);
}

// Skip() passes the click on to the default handling, which closes the sheet with wxID_OK.
void CDialogTorrentSheet::OnOk(wxCommandEvent& event) {
    m_general->TakeChoices();
    m_advanced->TakeValues();
    event.Skip();
}
