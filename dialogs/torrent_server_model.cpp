/*
 * Moves the Advanced page's values between the task and the window. Open must run first: it loads
 * the fields and marks the page shown, and without that Ok and Apply do nothing. Ok writes the
 * switches into the caller's copy, while Apply sends the tracker text straight to the task. An
 * encoding change acts at once, without waiting for OK.
 */
#include "dialogs/torrent_server_model.h"

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/option_entry_model.h"
#include "platform/text_codec.h"

namespace {

bool CodePageAccepted(uint32_t codePage) {
    std::u16string out;
    return platform::MultiByteToUtf16("a", codePage, out);
}

// Zero passes through unchanged; any other rate below the minimum is raised, so 2048 becomes 3072.
int32_t FloorRate(int32_t bytesPerSecond) {
    return bytesPerSecond != 0 && bytesPerSecond < kMinTaskUploadRate ? kMinTaskUploadRate
                                                                      : bytesPerSecond;
}

}  // namespace

std::vector<EncodingItem> EncodingItems(bool utf8Names) {
    // A single item also leaves the combo disabled, as EncodingEnabled needs two.
    if (utf8Names) return {{"UTF-8", platform::kCodePageUtf8}};
    std::vector<EncodingItem> items{{"Default", 0}};
    const EncodingItem candidates[] = {{"Chinese GB", 936},
                                       {"Chinese TW", 950},
                                       {"Japanese", 932},
                                       {"Korean", 949},
                                       {"UTF-8", platform::kCodePageUtf8}};
    for (const EncodingItem& item : candidates) {
        if (CodePageAccepted(item.codePage)) items.push_back(item);
    }
    return items;
}

CTorrentServerModel::CTorrentServerModel(ISheetTask& task, CTorrentSheetModel& general)
    : m_task(task), m_general(general) {}

void CTorrentServerModel::Open() {
    m_shown = true;
    trackerText = m_task.GetTrackerText();
    const SheetTaskSwitches s = m_task.GetEdits().switches;
    keptKBs = RateSettingToKBs(s.uploadRateKept);
    maxKBs = RateSettingToKBs(s.uploadRateMax);
    m_chatSetting = SettingFlag<Setting::EnableChat>();
    peerExchange = s.peerExchangeEnabled;
    chat = s.chatEnabled && m_chatSetting;
    taskSpecific = s.taskSpecConfig;
    m_banned = s.peerExchangeBanned;
    if (m_banned) peerExchange = false;
    m_encodings = EncodingItems(m_task.HasUtf8Names());
    m_encodingSelection = m_appliedEncoding = 0;
}

std::string CTorrentServerModel::PeerExchangeLabel() const {
    return LanguageText(m_banned ? TextKey::TorrentPropertyDlg_EnablePeerInfoExchangeBanned
                                 : TextKey::TorrentPropertyDlg_EnablePeerInfoExchange);
}

void CTorrentServerModel::SelectEncoding(int index) {
    if (index < 0 || size_t(index) >= m_encodings.size()) return;
    m_encodingSelection = index;
    if (index == m_appliedEncoding) return;
    m_appliedEncoding = index;
    // The reload must come before Fill, which reads the texts back from the task.
    m_task.ReloadCommentAndPublisher(m_encodings[size_t(index)].codePage);
    m_general.Fill();
}

void CTorrentServerModel::Ok(SheetTaskEdits& edits) {
    if (!m_shown) return;
    SheetTaskSwitches& s = edits.switches;
    // With chat off in the settings, Open cleared the box whatever the task held, so the stored
    // switch is left alone.
    if (m_chatSetting) s.chatEnabled = chat;
    s.taskSpecConfig = taskSpecific;
    // The ban is read from the copy being written, not from the flag Open kept.
    s.peerExchangeEnabled = s.peerExchangeBanned ? false : peerExchange;
    s.uploadRateKept = FloorRate(RateKBsToSetting(keptKBs));
    s.uploadRateMax = FloorRate(RateKBsToSetting(maxKBs));
}

void CTorrentServerModel::Apply() {
    if (!m_shown) return;
    m_task.SetTrackerText(trackerText);
}
