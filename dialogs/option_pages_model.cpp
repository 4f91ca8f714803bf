/*
 * Holds a working copy of one tree page's settings and writes it back on Ok. Fixed row tables
 * describe the pages; the constructor loads each row's setting into a check state or a text, and
 * the setters change only those copies, so a model dropped without Ok leaves the settings as they
 * were. Ok picks the page's own store routine, which may correct values and call the effects
 * interface, or else stores the rows one by one. Rates are held in KB/s and converted to and from
 * bytes per second only on loading and storing.
 */
#include "dialogs/option_pages_model.h"

#include <array>

#include "core/string_utils.h"
#include "shell/options_effects.h"

namespace {

using K = EntryKind;

// A list typed or stored with any of the usual separators, joined by one.
std::string JoinLines(const std::string& text, const std::string& separator) {
    // The separator goes in front of a piece only once out has text, so none leads or trails: "a
    // b;c" joined by ";" gives "a;b;c", and an empty text stays empty.
    std::string out;
    for (const std::string& piece : SplitAtAny(text, " \t\r\n;,")) {
        if (!out.empty()) out += separator;
        out += piece;
    }
    return out;
}

using T = TextKey;
using S = Setting;
// Fills the setting field of heading rows. RowOf skips headings, so a lookup cannot land on one
// through this value.
constexpr S kNone = S::StringSentry;

constexpr OptionRow Group(T text, int icon) {
    return {K::Group, text, icon, kNone, false, false, 0, 0};
}
// An icon of -1 means no picture, and equal spin bounds mean no arrows.
constexpr OptionRow Check(T text, S s, bool adv = false) {
    return {K::Check, text, -1, s, false, adv, 0, 0};
}
// A value row with the plain spin (0 to 100) and the number icon.
constexpr OptionRow Spin(K kind, T text, S s, bool adv = false, bool kbs = false) {
    // kbs marks a setting stored in bytes per second and shown in KB/s. It is separate from the
    // kind, so a plain Number row can be a rate too.
    return {kind, text, 2, s, kbs, adv, 0, 100};
}
// For texts, paths and combos: the equal bounds leave the row without arrows.
constexpr OptionRow Plain(K kind, T text, int icon, S s) {
    return {kind, text, icon, s, false, false, 0, 0};
}
constexpr OptionRow MB(T text, S s) {
    return {K::MB, text, 2, s, false, false, 0, 1000};
}

// The order here is the order on screen, and a heading gathers the rows up to the next one. The
// share-ratio row spins from 99 to 2001, one step beyond each end of the 100 to 2000 that
// EntryValue keeps, so stepping down from 100 gives 99, which reads 0 and shows the no-limit word.
// A row added here is saved only if OkTask names its setting as well.
constexpr std::array kTaskRows{
    Group(T::Options_TitleDownload, 9),
    Plain(K::Path, T::Options_Task_DefaultDownloadPath, 5, S::DefaultDownloadPath),
    Check(T::Options_Task_NewTaskNoPrompt, S::NewTaskNoPrompt),
    Check(T::Options_Task_AllocateFirst, S::AllocateBeforeDownload),
    Check(T::Options_Task_AddUnfinishedExtension, S::UnfinishedAddExtension),
    Check(T::Options_Task_DeleteZeroSizeFileOnTaskRemove, S::RemoveZeroFileOnDelete),
    Group(T::Options_Task_GroupWhenDownloadFinished, 9),
    Check(T::Options_Task_HashCheckOnFinished, S::HashCheckOnFinished),
    OptionRow{K::Percent, T::Options_Task_AutoStopTaskWhenShareRatio, 2, S::AutoStopWhenShareRatio,
              false, false, 99, 2001},
    Spin(K::Number, T::Options_Task_NoAutoStopTaskWhenFewSeed, S::NoAutoStopWhenFewSeed),
    Check(T::Options_Task_ShutdownWhenAllFinished, S::ShutdownWhenAllFinished),
    Group(T::Options_TitleUpload, 3),
    Spin(K::Rate, T::Options_Task_MaxUploadRatePerTask, S::MaxUploadRatePerTask, false, true),
    Spin(K::Rate, T::Options_Task_MinUploadRatePerTask, S::MinUploadRatePerTask, false, true),
    Spin(K::Rate, T::Options_Task_MinUploadRatePerSeedTask, S::MinUploadRatePerSeedTask, false,
         true),
};

// These rows are stored by the loop at the end of Ok, so a new one is saved without further code.
// The two counts are written out in full because Spin would give them the number icon.
constexpr std::array kAppearanceRows{
    Group(T::Options_Appearance_GroupStartup, 11),
    Check(T::Options_Appearance_StartupWithWindows, S::StartupWithWindows),
    Check(T::Options_Appearance_StartupAutoRunTask, S::StartupAutoRunTask),
    Check(T::Options_Appearance_StartupMinimized, S::StartupMinimized),
    Check(T::Options_Appearance_StartupShowWeb, S::EnableWebsiteWelcome),
    Plain(K::Text, T::Options_Appearance_StartupWelcomeURL, 2, S::WebsiteWelcome),
    Group(T::Options_Appearance_GroupRunning, 11),
    Check(T::Options_Appearance_MinimizeToTray, S::MinimizeToTray),
    Check(T::Options_Appearance_AvoidSuspendMode, S::AvoidEnterSuspendMode),
    Check(T::Options_Appearance_TrayBalloonNotify, S::TrayBalloonNotify),
    OptionRow{K::Number, T::Options_Appearance_TrayBalloonTimeOut, -1, S::TrayBalloonTimeOut, false,
              false, 0, 100},
    Check(T::Options_Appearance_AddMakerToExplorerRuntime, S::AddMakerToExplorerRuntime),
    OptionRow{K::Number, T::Options_Appearance_MaxDisplayPeers, -1, S::MaxDisplayPeers, false,
              false, 0, 100},
    Check(T::Options_Appearance_UrlOpenInVN, S::UrlOpenInVN),
    Check(T::Options_Appearance_ShowToolbarText, S::ShowToolbarText),
    Group(T::Options_Appearance_GroupExit, 11),
    Check(T::Options_Appearance_CloseToTray, S::CloseToTray),
    Check(T::Options_Appearance_ConfirmExit, S::ConfirmExit),
};

constexpr std::array kChatRows{
    Group(T::Options_TitleChat, 10),
    Check(T::Options_Chat_EnableChat, S::EnableChat),
    Plain(K::Text, T::Options_Chat_ChatNickName, -1, S::ChatNickName),
};

// The two multi-line rows load and store by different routes: BackupTrackers through the effects
// interface, UDPNatHelperTrackers as an ordinary string setting. A new row must also be named in
// OkAdvanced to be saved.
constexpr std::array kAdvancedRows{
    Group(T::Options_TitleAdvanced, 12),
    Check(T::Options_Task_DefaultBtClient, S::DefaultBtClient),
    Check(T::Options_HashThreadLowPriority, S::HashThreadLowPriority),
    OptionRow{K::Number, T::Options_BackupTrackersActiveTime, -1, S::BackupTrackersActiveMinutes,
              false, false, 0, 100},
    Plain(K::MultiLine, T::Options_BackupTrackers, -1, S::BackupTrackers),
    // No web host is built in; an empty one makes its pages say so.
    Group(T::Options_TitleWebAddresses, 12),
    Plain(K::Text, T::Options_PortalUrl, -1, S::PortalUrl),
    Plain(K::Text, T::Options_SearchDownloadUrl, -1, S::SearchDownloadUrl),
    Plain(K::Text, T::Options_SubmitServiceUrl, -1, S::SubmitServiceUrl),
    Plain(K::Text, T::Options_HomePageUrl, -1, S::HomePageUrl),
    Plain(K::Text, T::Options_ForumUrl, -1, S::ForumUrl),
    Plain(K::Text, T::Options_DocsUrl, -1, S::DocsUrl),
    Plain(K::Text, T::Options_ChatSiteUrl, -1, S::ChatSiteUrl),
    Plain(K::Text, T::Options_WebSearchUrl, -1, S::WebSearchUrl),
    Plain(K::Text, T::Options_WebSearchChineseUrl, -1, S::WebSearchChineseUrl),
    Plain(K::MultiLine, T::Options_NatHelperTrackers, -1, S::UDPNatHelperTrackers),
};

// The last three rows are for the advanced interface only. MinUploadRate is a Number with kbs set:
// it is converted like a rate, but shows neither a unit nor a no-limit word, so 0 reads "0".
constexpr std::array kAdvancedConnectionRows{
    Group(T::Options_TitleAdvancedConnection, 13),
    Check(T::Options_AdvConnection_EnableICSICF, S::EnableICF),
    Check(T::Options_AdvConnection_EnableUPnP, S::EnableUPnP),
    Check(T::Options_AdvConnection_ReleasePortOnExit, S::ReleasePortMappingOnExit),
    Spin(K::Auto, T::Options_AdvConnection_ConnectionPerTaskMax, S::ConnectedPeersMax),
    Spin(K::Auto, T::Options_AdvConnection_ConnectionPerTaskKept, S::ConnectedPeersKept),
    Spin(K::Auto, T::Options_AdvConnection_GlobalUploadSlotsMax, S::UploadSlotsMax),
    Spin(K::Auto, T::Options_AdvConnection_GlobalUploadSlotsKept, S::UploadSlotsKept),
    Plain(K::SendBuffer, T::Options_AdvConnection_SendBufferSize, 2, S::SendBufSize),
    Spin(K::Number, T::Options_AdvConnection_SocketStartIntervalms, S::SocketStartIntervalMs),
    Spin(K::Number, T::Options_AdvConnection_MaxTcpConnectionAttempts, S::MaxTcpConnectionAttempts),
    Plain(K::Enable, T::Options_AdvConnection_EnableNATPassthrough, 2, S::EnableListeningUDP),
    Spin(K::Number, T::Options_AdvConnection_PeerLogSize, S::LogPeerCommLines, true),
    Spin(K::Number, T::Options_AdvConnection_UpDownRatio, S::UpDownRatio, true),
    Spin(K::Number, T::Options_AdvConnection_MinUploadRate, S::MinUploadRate, true, true),
};

constexpr std::array kAdvancedIpRows{
    Group(T::Options_TitleAdvancedIP, 15),
    Check(T::Options_IP_EnableReportLanIp, S::EnableReportLanIp),
    Check(T::Options_IP_EnableIPFilterFile, S::EnableIPFilter),
    Spin(K::Number, T::Options_IP_MaxSessionPerIpAsDownloader, S::DownloadMaxSessionPerIP),
    Spin(K::Number, T::Options_IP_MaxSessionPerIpAsSeeder, S::SeedMaxSessionPerIP),
};

// The minimum and maximum are loaded and edited independently; OkDiskCache brings them into line
// when they are stored.
constexpr std::array kDiskCacheRows{
    Group(T::Options_TitleAdvancedDiskCache, 14),
    Check(T::Options_DiskCache_EnableSystemCache, S::EnableSystemCache),
    MB(T::Options_DiskCache_MinCacheSize, S::DiskCacheMinSizeMB),
    MB(T::Options_DiskCache_MaxCacheSize, S::DiskCacheMaxSizeMB),
    MB(T::Options_DiskCache_MinFreePhysMem, S::MinFreePhysMemMB),
    Check(T::Options_DiskCache_AutoResizeCache, S::AutoResizeCache),
    Check(T::Options_DiskCache_EnableReadCache, S::EnableReadCache, true),
};

constexpr std::array<OptionsPageInfo, kOptionsPageCount> kPages{{
    {OptionsPage::Connection, T::Options_TitleConnection, -1, 7},
    {OptionsPage::Proxy, T::Options_TitleConnectionProxy, 0, 8},
    {OptionsPage::Task, T::Options_TitleTask, -1, 9},
    {OptionsPage::Appearance, T::Options_TitleAppearance, -1, 11},
    {OptionsPage::Chat, T::Options_TitleChat, -1, 10},
    {OptionsPage::Advanced, T::Options_TitleAdvanced, -1, 12},
    {OptionsPage::AdvancedConnection, T::Options_TitleAdvancedConnection, 5, 13},
    {OptionsPage::AdvancedIP, T::Options_TitleAdvancedIP, 5, 15},
    {OptionsPage::AdvancedDiskCache, T::Options_TitleAdvancedDiskCache, 5, 14},
}};

// String settings are numbered before the others, so the count of strings is the first number that
// is not one.
bool IsStringSetting(Setting s) {
    return static_cast<int>(s) < kSettingStringCount;
}

}  // namespace

std::span<const OptionsPageInfo> OptionsPages() {
    return kPages;
}

// Has to agree with OptionRows, which gives an empty span for the two pages refused here.
bool IsTreePage(OptionsPage page) {
    return page != OptionsPage::Connection && page != OptionsPage::Proxy;
}

std::span<const OptionRow> OptionRows(OptionsPage page) {
    switch (page) {
        case OptionsPage::Task:
            return kTaskRows;
        case OptionsPage::Appearance:
            return kAppearanceRows;
        case OptionsPage::Chat:
            return kChatRows;
        case OptionsPage::Advanced:
            return kAdvancedRows;
        case OptionsPage::AdvancedConnection:
            return kAdvancedConnectionRows;
        case OptionsPage::AdvancedIP:
            return kAdvancedIpRows;
        case OptionsPage::AdvancedDiskCache:
            return kDiskCacheRows;
        default:
            return {};
    }
}

COptionsTreePageModel::COptionsTreePageModel(OptionsPage page, IOptionsEffects& effects)
    : m_page(page), m_effects(effects), m_advanced(SettingFlag<Setting::AdvancedInterface>()) {
    const auto rows = Rows();
    // Both arrays run parallel to the row table and share its indices. A row uses one of the two
    // and leaves its entry in the other at 0 or empty.
    m_checked.assign(rows.size(), 0);
    m_texts.assign(rows.size(), std::string());
    for (size_t i = 0; i < rows.size(); ++i) {
        const OptionRow& r = rows[i];
        switch (r.kind) {
            case EntryKind::Group:
                break;
            case EntryKind::Check:
                // Brought to 0 or 1, so a stored 2 counts as checked and is written back as 1.
                m_checked[i] = ReadSettingInt(r.setting) != 0 ? 1 : 0;
                break;
            case EntryKind::Text:
            case EntryKind::Path:
                m_texts[i] = ReadSettingString(r.setting);
                break;
            case EntryKind::MultiLine:
                // The backup list is the tracker rules'; the others are a
                // setting's list. Either is shown one URL a line.
                m_texts[i] = r.setting == Setting::BackupTrackers
                                 ? m_effects.GetBackupTrackersText("\r\n")
                                 : JoinLines(ReadSettingString(r.setting), "\r\n");
                break;
            default: {
                // A kbs setting of 20480 becomes 20, shown as "20 KB/s" in a Rate row and "20" in
                // a Number row.
                const int32_t v = ReadSettingInt(r.setting);
                m_texts[i] = EntryText(r.kind, r.kbs ? RateSettingToKBs(v) : v);
            }
        }
    }
}

COptionsTreePageModel::~COptionsTreePageModel() = default;

// Gives indices into the full table, with gaps where advanced rows are hidden. They can be passed
// to RowEnabled or used on Rows() directly.
std::vector<int> COptionsTreePageModel::ShownRows() const {
    std::vector<int> out;
    const auto rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].advancedOnly || m_advanced) out.push_back(static_cast<int>(i));
    }
    return out;
}

// The EnableICF row is shown but cannot be changed; an index outside the table also counts as
// disabled.
bool COptionsTreePageModel::RowEnabled(int row) const {
    const auto rows = Rows();
    return row >= 0 && static_cast<size_t>(row) < rows.size() &&
           rows[row].setting != Setting::EnableICF;
}

// Gives -1 when the page has no row for the setting, which callers must test before indexing.
// Headings are passed over because they share one placeholder setting.
int COptionsTreePageModel::RowOf(Setting setting) const {
    const auto rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != EntryKind::Group && rows[i].setting == setting)
            return static_cast<int>(i);
    }
    return -1;
}

bool COptionsTreePageModel::IsChecked(Setting setting) const {
    const int row = RowOf(setting);
    return row >= 0 && m_checked[row] != 0;
}

void COptionsTreePageModel::SetChecked(Setting setting, bool checked) {
    const int row = RowOf(setting);
    // The disabled row is refused here too, so its loaded state survives whatever the window
    // sends.
    if (row >= 0 && RowEnabled(row)) m_checked[row] = checked ? 1 : 0;
}

const std::string& COptionsTreePageModel::Text(Setting setting) const {
    // The function returns a reference, so a setting without a row needs a string that outlives
    // the call.
    static const std::string kEmpty;
    const int row = RowOf(setting);
    return row >= 0 ? m_texts[row] : kEmpty;
}

void COptionsTreePageModel::SetText(Setting setting, const std::string& text) {
    const int row = RowOf(setting);
    if (row < 0) return;
    EntryReformat r = ReformatEntry(Rows()[row].kind, text);
    // When nothing changed, r.text is empty, so the text passed in has to be used. In an MB row
    // "7" is kept as "7 MB", and "7 MB" is kept as it is.
    m_texts[row] = r.changed ? r.text : text;
}

// The number in the unit the row shows: KB/s for a kbs row, not the stored bytes per second. A
// check gives 0 or 1, and a setting without a row gives 0.
int32_t COptionsTreePageModel::Value(Setting setting) const {
    const int row = RowOf(setting);
    if (row < 0) return 0;
    const OptionRow& r = Rows()[row];
    if (r.kind == EntryKind::Check) return m_checked[row];
    return EntryValue(r.kind, m_texts[row]);
}

// Name only settings that have a row on this page: for others IsChecked gives false and 0 would be
// written over the stored value. StoreTexts and StoreValues would likewise write an empty text or
// 0.
void COptionsTreePageModel::StoreChecks(std::initializer_list<Setting> settings) {
    for (Setting s : settings) g_settings->SetInt(s, IsChecked(s) ? 1 : 0);
}

void COptionsTreePageModel::StoreTexts(std::initializer_list<Setting> settings) {
    for (Setting s : settings) g_settings->SetString(s, Text(s));
}

void COptionsTreePageModel::StoreValues(std::initializer_list<Setting> settings) {
    for (Setting s : settings) {
        const int row = RowOf(s);
        const int32_t v = Value(s);
        // A kbs row goes back to bytes per second: "20 KB/s" reads 20 and is stored as 20480.
        g_settings->SetInt(s, row >= 0 && Rows()[row].kbs ? RateKBsToSetting(v) : v);
    }
}

void COptionsTreePageModel::Ok() {
    switch (m_page) {
        case OptionsPage::Task:
            OkTask();
            return;
        case OptionsPage::Advanced:
            OkAdvanced();
            return;
        case OptionsPage::AdvancedConnection:
            OkAdvancedConnection();
            return;
        case OptionsPage::AdvancedIP:
            OkAdvancedIP();
            return;
        case OptionsPage::AdvancedDiskCache:
            OkDiskCache();
            return;
        default:
            break;
    }
    // Appearance and Chat store every row as it stands; the window, tray and
    // chat read them when they next act.
    const auto rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const OptionRow& r = rows[i];
        if (r.kind == EntryKind::Group) continue;
        if (r.kind == EntryKind::Check) {
            g_settings->SetInt(r.setting, m_checked[i]);
        } else if (IsStringSetting(r.setting)) {
            g_settings->SetString(r.setting, m_texts[i]);
        } else {
            // No row of these two tables has kbs set, so the number is stored without the × 1024
            // step.
            g_settings->SetInt(r.setting, EntryValue(r.kind, m_texts[i]));
        }
    }
}

void COptionsTreePageModel::OkTask() {
    // A path that differs only by a trailing "/" is still a new path: stored,
    // and the folder made if it can be.
    const std::string& path = Text(Setting::DefaultDownloadPath);
    // Compared with the saved setting, so confirming the sheet with the same path asks for no
    // folder.
    if (path != SettingString<Setting::DefaultDownloadPath>()) {
        g_settings->SetString(Setting::DefaultDownloadPath, path);
        m_effects.CreateFolder(path);
    }
    StoreChecks({Setting::NewTaskNoPrompt, Setting::AllocateBeforeDownload,
                 Setting::UnfinishedAddExtension, Setting::RemoveZeroFileOnDelete,
                 Setting::HashCheckOnFinished});
    StoreValues({Setting::AutoStopWhenShareRatio, Setting::NoAutoStopWhenFewSeed});
    StoreChecks({Setting::ShutdownWhenAllFinished});

    const Setting perTask[] = {Setting::MinUploadRatePerTask, Setting::MaxUploadRatePerTask,
                               Setting::MinUploadRatePerSeedTask};
    int32_t before[3];
    // Must be read before StoreValues overwrites them. The comparison afterwards uses the stored
    // numbers, so typing a rate differently but with the same value does not count as a change.
    for (int i = 0; i < 3; ++i) before[i] = ReadSettingInt(perTask[i]);
    StoreValues({Setting::MinUploadRatePerTask, Setting::MaxUploadRatePerTask,
                 Setting::MinUploadRatePerSeedTask});
    bool changed = false;
    for (int i = 0; i < 3; ++i) changed |= ReadSettingInt(perTask[i]) != before[i];
    // One call covers the three rates, however many of them changed.
    if (changed) m_effects.InvalidateAllTasks();
}

void COptionsTreePageModel::OkAdvanced() {
    StoreChecks({Setting::DefaultBtClient});
    StoreValues({Setting::BackupTrackersActiveMinutes});
    StoreChecks({Setting::HashThreadLowPriority});
    // The text uses the line ends it was loaded with, and the separators passed here also accept
    // lists typed with semicolons. This list goes to the effects interface and not to the settings
    // object.
    m_effects.SetBackupTrackers(Text(Setting::BackupTrackers), ";\r\n");
    StoreTexts({Setting::PortalUrl, Setting::SearchDownloadUrl, Setting::SubmitServiceUrl,
                Setting::HomePageUrl, Setting::ForumUrl, Setting::DocsUrl, Setting::ChatSiteUrl,
                Setting::WebSearchUrl, Setting::WebSearchChineseUrl});
    // Shown one address a line but stored on a single line: "a\r\nb" becomes "a;b". The
    // constructor splits it again on loading.
    g_settings->SetString(Setting::UDPNatHelperTrackers,
                          JoinLines(Text(Setting::UDPNatHelperTrackers), ";"));
}

void COptionsTreePageModel::OkAdvancedConnection() {
    const int interval = RowOf(Setting::SocketStartIntervalMs);
    // The cap is put into the row's text because StoreValues reads from there: 15000 becomes 10000
    // before it is stored. If the row were absent, Value would give 0 and the index of -1 would
    // not be used.
    if (Value(Setting::SocketStartIntervalMs) > 10000) m_texts[interval] = "10000";
    // EnableICF cannot be edited, so what is written for it is its loaded state as 0 or 1.
    StoreChecks({Setting::EnableUPnP, Setting::EnableICF, Setting::ReleasePortMappingOnExit});
    // The hidden advanced rows are written too, with their loaded values.
    StoreValues({Setting::SendBufSize, Setting::LogPeerCommLines, Setting::UpDownRatio,
                 Setting::MinUploadRate, Setting::SocketStartIntervalMs,
                 Setting::MaxTcpConnectionAttempts, Setting::EnableListeningUDP,
                 Setting::ConnectedPeersMax, Setting::ConnectedPeersKept, Setting::UploadSlotsMax,
                 Setting::UploadSlotsKept});
}

void COptionsTreePageModel::OkAdvancedIP() {
    // The ranges must be there before the filter is switched on.
    if (!SettingFlag<Setting::EnableIPFilter>() && IsChecked(Setting::EnableIPFilter)) {
        m_effects.LoadIpFilter();
    }
    StoreChecks({Setting::EnableReportLanIp, Setting::EnableIPFilter});
    StoreValues({Setting::DownloadMaxSessionPerIP, Setting::SeedMaxSessionPerIP});
}

void COptionsTreePageModel::OkDiskCache() {
    int32_t min = Value(Setting::DiskCacheMinSizeMB);
    int32_t max = Value(Setting::DiskCacheMaxSizeMB);
    const int32_t free = Value(Setting::MinFreePhysMemMB);
    // The minimum is raised to 4 first and the maximum then follows it, so the stored pair is
    // always in order: 2 and 3 become 4 and 4, while 64 and 32 become 64 and 64. In the other
    // order, a maximum of 3 could end up below the raised minimum.
    if (min <= 4) min = 4;
    if (max < min) max = min;
    StoreChecks({Setting::EnableSystemCache});
    // Stored from the corrected numbers. StoreValues would read the row texts again and write what
    // was typed.
    g_settings->SetInt(Setting::DiskCacheMinSizeMB, min);
    g_settings->SetInt(Setting::DiskCacheMaxSizeMB, max);
    g_settings->SetInt(Setting::MinFreePhysMemMB, free);
    StoreChecks({Setting::EnableReadCache, Setting::AutoResizeCache});
    // Called last, with the new limits already in the settings, and on each Ok whether or not a
    // size changed.
    m_effects.ShrinkDiskCache();
}
