#pragma once
// The Advanced page of the task property sheet over CTorrentServerModel:
// trackers, the task's own upload limits, chat and peer exchange, and the
// code page of the torrent's texts.
#include <wx/panel.h>

#include <functional>

#include "dialogs/torrent_server_model.h"

class CRateEdit;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

class CDialogTorrentServer : public wxPanel {
public:
    // generalChanged: the General page shows its model again after a
    // code-page change refilled it.
    CDialogTorrentServer(wxWindow* parent, CTorrentServerModel& model,
                         std::function<void()> generalChanged);

    // The page is shown the first time: the model opens and fills it.
    void Open();
    // The controls into the model, before its OK.
    void TakeValues();

private:
    static void ShowRate(CRateEdit& edit, int32_t kbs);
    void ShowEnabling();

    CTorrentServerModel& m_model;
    std::function<void()> m_generalChanged;
    wxTextCtrl* m_trackers = nullptr;
    wxCheckBox* m_taskSpecific = nullptr;
    wxCheckBox* m_chat = nullptr;
    wxCheckBox* m_peerExchange = nullptr;
    CRateEdit* m_kept = nullptr;
    CRateEdit* m_max = nullptr;
    wxStaticText* m_keptLabel = nullptr;
    wxStaticText* m_maxLabel = nullptr;
    wxChoice* m_encoding = nullptr;
};
