#pragma once
// The Advanced page of the task property sheet without its window: the
// tracker list as text, the task's own upload limits, the chat and
// peer-exchange switches and the code page of the torrent's texts. No GUI
// header.
#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/torrent_sheet_model.h"

// The smallest limited upload rate a task keeps, bytes per second.
inline constexpr int32_t kMinTaskUploadRate = 3072;

// The encodings the combo offers: "Default" (0) and the code pages the
// system's converter accepts, in a fixed order.
struct EncodingItem {
    std::string text;
    uint32_t codePage = 0;
};
std::vector<EncodingItem> EncodingItems(bool utf8Names);

class CTorrentServerModel {
public:
    CTorrentServerModel(ISheetTask& task, CTorrentSheetModel& general);

    void Open();
    bool WasShown() const { return m_shown; }

    // --- what the window shows and edits ---
    std::string trackerText;
    bool taskSpecific = false;
    bool chat = false;
    bool peerExchange = false;
    int32_t keptKBs = 0;  // the rate edits' values, KB/s
    int32_t maxKBs = 0;

    bool RatesEnabled() const { return taskSpecific; }
    bool ChatVisible() const { return m_chatSetting; }
    bool PeerExchangeEnabled() const { return !m_banned; }
    // "TorrentPropertyDlg::EnablePeerInfoExchange", or its Banned form.
    std::string PeerExchangeLabel() const;
    const std::vector<EncodingItem>& Encodings() const { return m_encodings; }
    bool EncodingEnabled() const { return m_encodings.size() > 1; }
    int EncodingSelection() const { return m_encodingSelection; }

    // A new encoding: the texts and names re-read in its code page and the
    // General page refilled. The selection it compares with follows every
    // applied change, so going back to "Default" re-reads too.
    void SelectEncoding(int index);

    // OK, after the General page's, in the same two steps: the switches
    // into the sheet's copy, then (the copy handed back) the tracker text,
    // whose old rules may ban peer exchange over the copy's switch. Nothing
    // when never shown.
    void Ok(SheetTaskEdits& edits);
    void Apply();

private:
    ISheetTask& m_task;
    CTorrentSheetModel& m_general;
    bool m_shown = false;
    bool m_banned = false;
    bool m_chatSetting = false;
    std::vector<EncodingItem> m_encodings;
    int m_encodingSelection = 0;
    int m_appliedEncoding = 0;
};
