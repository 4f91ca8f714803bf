#pragma once
// The task property sheet: the General and Advanced pages in a notebook,
// resizable and with a maximise box.
#include <wx/propdlg.h>

#include "dialogs/torrent_server_model.h"
#include "dialogs/torrent_sheet_model.h"

class COpenDialogSet;
class CDialogTorrent;
class CDialogTorrentServer;

class CDialogTorrentSheet : public wxPropertySheetDialog {
public:
    CDialogTorrentSheet(wxWindow* parent, CTorrentSheetModel& general,
                        CTorrentServerModel& advanced, COpenDialogSet& dialogs);

private:
    void OnOk(wxCommandEvent& event);

    CDialogTorrent* m_general = nullptr;
    CDialogTorrentServer* m_advanced = nullptr;
};
