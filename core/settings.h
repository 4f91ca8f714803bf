#pragma once
// The store of the user's settings. Every setting is a named value of one of
// three types with a built-in default; the store keeps the current value, the
// default and a "changed" flag, and readers always get the effective value
// (the current one when changed, else the default). Only changed settings are
// written to the settings file, so a new default reaches every user who never
// touched that setting.
//
// Reading a setting: SettingInt<Setting::ListenPort>(),
// SettingString<Setting::DefaultDownloadPath>(); these read the program's
// store, or the key table's default while there is none. Read at each use;
// keep no copies. Integer settings may be read from any thread; strings and
// every setter belong to the user-interface thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class IPasswordProtector;

// The key tables: the one place a setting is declared. Each line gives the
// identifier, the key (also the element name in the settings file; spellings
// are kept as stored files have them), the default and, for integers, the
// floor that ClampSettings enforces. Defaults that depend on the machine are
// named by the helpers in settings.cpp.
#define HALVERN_STRING_SETTINGS(X)                                                      \
    X(ReportIP, "ReportIP", "")                                                         \
    X(Language, "Language", "")                                                         \
    X(DefaultDownloadPath, "DefaultDownloadPath", UserDownloads())                      \
    X(ProxyServer, "ProxyServer", BrowserProxyHost())                                   \
    X(ProxyUsername, "ProxyUsername", "")                                               \
    X(ProxyPassword, "ProxyPassword", "")                                               \
    X(WebsiteWelcome, "WebsiteWelcome", "")                                             \
    X(BackupTrackers, "BackupTrackers", "")                                             \
    X(UDPNatHelperTrackers, "UDPNatHelperTrackers", "")                                 \
    X(AutoUpdateVerDisableMsg, "AutoUpdateVerDisableMsg", "")                           \
    X(TrackerRulesHash, "TrackerRulesHash", "")                                         \
    X(FavouriteFileHash, "FavouriteFileHash", "")                                       \
    X(WeblinkFileHash, "WeblinkFileHash", "")                                           \
    X(LangFileHash, "LangFileHash", "")                                                 \
    X(DefaultLangFileHash, "DefaultLangFileHash", "")                                   \
    X(ChatNickName, "ChatNickName", "")                                                 \
    X(VarnowenSettingsFile, "VarnowenSettingsFile", InProfile(kSettingsFile))           \
    X(VarnowenDownloadsFile, "VarnowenDownloadsFile", InProfile(kDownloadsFile))        \
    X(VarnowenTorrentDirectory, "VarnowenTorrentDirectory", InProfile(kTorrentsFolder)) \
    X(LastMakerTracker, "LastMakerTracker", "")                                         \
    X(LastTorrentDirectory, "LastTorrentDirectory", "")                                 \
    X(LastSaveLocation, "LastSaveLocation", "")                                         \
    X(LastPublisher, "LastPublisher", "")                                               \
    X(LastPublisherUrl, "LastPublisherUrl", "http://")                                  \
    X(LastAutoupdatedWebsiteWelcome, "LastAutoupdatedWebsiteWelcome", "")               \
    X(TrackerRulesKey, "TrackerRulesKey", "hvTrkRul26")                                 \
    X(PartnerTrackerHost, "PartnerTrackerHost", "")                                     \
    X(PartnerTrackerProof, "PartnerTrackerProof", "HalvernPartnr")                      \
    X(SearchDownloadUrl, "SearchDownloadUrl", "")                                       \
    X(PortalUrl, "PortalUrl", "")                                                       \
    X(SubmitServiceUrl, "SubmitServiceUrl", "")                                         \
    X(SubmitServiceKey, "SubmitServiceKey", "hvSubmt")                                  \
    /* the shared constant of peer authentication (a setting, not built in) */          \
    X(PeerAuthKey, "PeerAuthKey", "HvPelAuth")                                          \
    /* the program's other web hosts; none is built in */                               \
    X(HomePageUrl, "HomePageUrl", "")                                                   \
    X(ForumUrl, "ForumUrl", "")                                                         \
    X(DocsUrl, "DocsUrl", "")                                                           \
    X(ChatSiteUrl, "ChatSiteUrl", "")                                                   \
    X(WebSearchUrl, "WebSearchUrl", "")                                                 \
    X(WebSearchChineseUrl, "WebSearchChineseUrl", "")

// Rates in bytes per second, sizes in MiB where the key says MB, times in
// milliseconds where it says Ms; a flag is 0 or 1.
#define HALVERN_INT_SETTINGS(X)                                                                   \
    X(EnableListeningTCP, "EnableListeningTCP", 1, kNoFloor)                                      \
    X(ListenPort, "ListenPort", 0, kNoFloor)                                                      \
    X(EnableListeningUDP, "EnableListeningUDP", 0, kNoFloor)                                      \
    X(ListenPortUDP, "ListenPortUDP", 0, kNoFloor)                                                \
    X(ProxyType, "ProxyType", 0, kNoFloor)                                                        \
    X(ProxyPort, "ProxyPort", BrowserProxyPort(), kNoFloor)                                       \
    X(ProxyAuth, "ProxyAuth", 0, kNoFloor)                                                        \
    X(ProxyForHttpOnly, "ProxyForHttpOnly", 0, kNoFloor)                                          \
    X(MaxDownloadingTask, "MaxDownloadingTask", 10, kNoFloor)                                     \
    X(HashCheckOnFinished, "HashCheckOnFinished", 0, kNoFloor)                                    \
    X(AutoStopWhenShareRatio, "AutoStopWhenShareRatio", 0, FloorUnlessZero(100))                  \
    X(NoAutoStopWhenFewSeed, "NoAutoStopWhenFewSeed", 5, Floor(1))                                \
    X(ShutdownWhenAllFinished, "ShutdownWhenAllFinished", 0, kNoFloor)                            \
    X(DefaultTaskAddPaused, "DefaultTaskAddPaused", 0, kNoFloor)                                  \
    X(NewTaskNoPrompt, "NewTaskNoPrompt", 0, kNoFloor)                                            \
    X(ConnectedPeersMax, "ConnectedPeersMax", 0, kNoFloor)                                        \
    X(ConnectedPeersKept, "ConnectedPeersKept", 0, kNoFloor)                                      \
    X(UploadSlotsMax, "UploadSlotsMax", 0, kNoFloor)                                              \
    X(UploadSlotsKept, "UploadSlotsKept", 0, kNoFloor)                                            \
    X(GlobalMaxUploadRate, "GlobalMaxUploadRate", 0, FloorUnlessZero(3072))                       \
    X(GlobalMaxDownloadRate, "GlobalMaxDownloadRate", 0, kNoFloor)                                \
    X(GlobalKeepDownloadRate, "GlobalKeepDownloadRate", 0, kNoFloor)                              \
    X(UpDownRatio, "UpDownRatio", 200, kNoFloor)                                                  \
    X(MinUploadRate, "MinUploadRate", 1024, kNoFloor)                                             \
    X(MaxUploadRatePerTask, "MaxUploadRatePerTask", 0, FloorUnlessZero(3072))                     \
    X(MinUploadRatePerTask, "MinUploadRatePerTask", 0, kNoFloor)                                  \
    X(MinUploadRatePerSeedTask, "MinUploadRatePerSeedTask", 3072, Floor(3072))                    \
    X(RecentUploadRatePeak, "RecentUploadRatePeak", 0, kNoFloor)                                  \
    X(RecentUploadRatePeakTime, "RecentUploadRatePeakTime", 0, kNoFloor)                          \
    X(SeedMaxSessionPerIP, "SeedMaxSessionPerIP", 1, kNoFloor)                                    \
    X(DownloadMaxSessionPerIP, "DownloadMaxSessionPerIP", 3, kNoFloor)                            \
    X(MaxSessionPerDownloader, "MaxSessionPerDownloader", 1, kNoFloor)                            \
    X(MaxSessionPerSeeder, "MaxSessionPerSeeder", 3, kNoFloor)                                    \
    X(EnableReportLanIp, "EnableReportLanIp", 1, kNoFloor)                                        \
    X(AllocateBeforeDownload, "AllocateBeforeDownload", 0, kNoFloor)                              \
    X(CopyTorrent, "CopyTorrent", 1, kNoFloor)                                                    \
    X(UnfinishedAddExtension, "UnfinishedAddExtension", 1, kNoFloor)                              \
    X(RemoveZeroFileOnDelete, "RemoveZeroFileOnDelete", 1, kNoFloor)                              \
    X(LogPeerCommLines, "LogPeerCommLines", 0, kNoFloor)                                          \
    X(LogGlobalLines, "LogGlobalLines", 100, Floor(0))                                            \
    X(DefaultBtClient, "DefaultBtClient", 1, kNoFloor)                                            \
    X(AddMakerToExplorer, "AddMakerToExplorer", 0, kNoFloor)                                      \
    X(AddMakerToExplorerRuntime, "AddMakerToExplorerRuntime", 0, kNoFloor)                        \
    X(AdvancedInterface, "AdvancedInterface", 0, kNoFloor)                                        \
    X(StartupAutoRunTask, "StartupAutoRunTask", 1, kNoFloor)                                      \
    X(StartupMinimized, "StartupMinimized", 0, kNoFloor)                                          \
    X(StartupWithWindows, "StartupWithWindows", 0, kNoFloor)                                      \
    X(EnableWebsiteWelcome, "EnableWebsiteWelcome", 1, kNoFloor)                                  \
    X(LastAdCacheClearDate, "LastAdCacheClearDate", 0, kNoFloor)                                  \
    X(NOAD1_1, "NOAD1.1", 0, kNoFloor)                                                            \
    X(MinimizeToTray, "MinimizeToTray", 1, kNoFloor)                                              \
    X(GuiRefreshInterval, "GuiRefreshInterval", 1000, kNoFloor)                                   \
    X(MaxDisplayPeers, "MaxDisplayPeers", 100, kNoFloor)                                          \
    X(TrayBalloonNotify, "TrayBalloonNotify", 1, kNoFloor)                                        \
    X(TrayBalloonTimeOut, "TrayBalloonTimeOut", 3, kNoFloor)                                      \
    X(AvoidEnterSuspendMode, "AvoidEnterSuspendMode", 1, kNoFloor)                                \
    X(CloseToTray, "CloseToTray", 0, kNoFloor)                                                    \
    X(ConfirmExit, "ConfirmExit", 1, kNoFloor)                                                    \
    X(UrlOpenInVN, "UrlOpenInVN", 1, kNoFloor)                                                    \
    X(ShowToolbarText, "ShowToolbarText", 1, kNoFloor)                                            \
    X(EnableSystemCache, "EnableSystemCache", 0, kNoFloor)                                        \
    X(DiskCacheMinSizeMB, "DiskCacheMinSizeMB", 6, kNoFloor)                                      \
    X(DiskCacheMaxSizeMB, "DiskCacheMaxSizeMB", 50, kNoFloor)                                     \
    X(MinFreePhysMemMB, "MinFreePhysMemMB", DefaultMinFreePhysMemMB(), kNoFloor)                  \
    X(EnableReadCache, "EnableReadCache", 1, kNoFloor)                                            \
    X(AutoResizeCache, "AutoResizeCache", 1, kNoFloor)                                            \
    X(DiskWriteVerify, "DiskWriteVerify", 0, kNoFloor)                                            \
    X(SendBufSize, "SendBufSize", 0, kNoFloor)                                                    \
    X(EnableUPnP, "EnableUPnP", 1, kNoFloor)                                                      \
    X(EnableICF, "EnableICF", 1, kNoFloor)                                                        \
    X(ReleasePortMappingOnExit, "ReleasePortMappingOnExit", 0, kNoFloor)                          \
    X(EnableIPFilter, "EnableIPFilter", 1, kNoFloor)                                              \
    X(SocketStartIntervalMs, "SocketStartIntervalMs", 300, kNoFloor)                              \
    X(MaxTcpConnectionAttempts, "MaxTcpConnectionAttempts", GetDefaultMaxTcpConnectionAttempts(), \
      FloorAlsoAtLoad(5))                                                                         \
    X(BackupTrackersActiveMinutes, "BackupTrackersActiveMinutes", 30, kNoFloor)                   \
    X(ProtocalExtension, "ProtocalExtension", 1, kNoFloor)                                        \
    X(EnableChat, "EnableChat", 0, kNoFloor)                                                      \
    X(EnableChatInclCompleteInfo, "EnableChatInclCompleteInfo", 1, kNoFloor)                      \
    X(AutoUpdateCheck, "AutoUpdateCheck", 1, kNoFloor)                                            \
    X(LastAutoUpdateCheckDate, "LastAutoUpdateCheckDate", 0, kNoFloor)                            \
    X(LastPublisherEmbedded, "LastPublisherEmbedded", 0, kNoFloor)                                \
    X(LastTrackerKey, "LastTrackerKey", 0, kNoFloor)                                              \
    X(HashThreadLowPriority, "HashThreadLowPriority", 1, kNoFloor)

#define HALVERN_INT64_SETTINGS(X)        \
    X(TotalUpload, "TotalUpload", 0)     \
    X(TotalDownload, "TotalDownload", 0) \
    X(LastExitTime, "LastExitTime", 0)

// A setting's index in the key table. Each block is closed by a marker entry
// (key "SENTRY") that is no setting.
enum class Setting : int {
#define HALVERN_SETTING_ENUM(name, ...) name,
    HALVERN_STRING_SETTINGS(HALVERN_SETTING_ENUM) StringSentry,
    HALVERN_INT_SETTINGS(HALVERN_SETTING_ENUM) IntSentry,
    HALVERN_INT64_SETTINGS(HALVERN_SETTING_ENUM) Int64Sentry,
#undef HALVERN_SETTING_ENUM
};

constexpr int kSettingStringCount = static_cast<int>(Setting::StringSentry);
constexpr int kSettingIntFirst = kSettingStringCount + 1;
constexpr int kSettingIntCount = static_cast<int>(Setting::IntSentry) - kSettingIntFirst;
constexpr int kSettingInt64First = static_cast<int>(Setting::IntSentry) + 1;
constexpr int kSettingInt64Count = static_cast<int>(Setting::Int64Sentry) - kSettingInt64First;
constexpr int kSettingKeyCount = static_cast<int>(Setting::Int64Sentry) + 1;
static_assert(kSettingStringCount == 39 && kSettingIntCount == 83 && kSettingInt64Count == 3);

// The key of a table entry ("SENTRY" for the markers); nullptr out of range.
const char* SettingKey(Setting n);
// The entry with that key (case-sensitive); false for unknown keys.
bool FindSetting(const std::string& key, Setting& n);

class CSettings {
public:
    // Every default; no setting changed. The proxy password is protected by
    // the store that CreatePasswordProtector picks for the profile folder.
    CSettings();
    explicit CSettings(std::shared_ptr<IPasswordProtector> protector);
    virtual ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // The effective value (effective false: the current value whatever the
    // flag). An index of another block gives "" or 0.
    std::string GetString(Setting n, bool effective = true) const;
    int32_t GetInt(Setting n) const;
    int64_t GetInt64(Setting n) const;
    const std::string& GetDefaultString(Setting n) const;
    int32_t GetDefaultInt(Setting n) const;
    bool IsChanged(Setting n) const;

    // current = value; changed = (value differs from the default).
    void SetString(Setting n, const std::string& value);
    void SetInt(Setting n, int32_t value);
    void SetInt64(Setting n, int64_t value);

    // Reads a settings file; false (store unchanged) when it cannot be
    // loaded. A file that exists but does not parse is kept as its ".bak"
    // by the first save of the run that would replace it.
    bool Load(const std::string& path);
    // SaveToFile with the effective VarnowenSettingsFile.
    bool Save();
    // Writes every changed setting, in key-table order, one tag per line.
    bool SaveToFile(const std::string& path);
    // Raises the integer settings below their floors to them.
    void Clamp();

private:
    static int StringSlot(Setting n);
    static int IntSlot(Setting n);
    static int Int64Slot(Setting n);
    void ApplyFloor(int slot, bool atLoadOnly);

    std::shared_ptr<IPasswordProtector> m_protector;
    std::array<std::string, kSettingStringCount> m_string;
    std::array<std::string, kSettingStringCount> m_stringDefault;
    std::array<bool, kSettingStringCount> m_stringChanged{};
    // Integers are read by worker threads: each setter stores the value before
    // the flag and each reader loads the flag first, so a reader sees the old
    // or the new effective value, never a mixture.
    std::array<std::atomic<int32_t>, kSettingIntCount> m_int{};
    std::array<int32_t, kSettingIntCount> m_intDefault{};
    std::array<std::atomic<bool>, kSettingIntCount> m_intChanged{};
    std::array<std::atomic<int64_t>, kSettingInt64Count> m_int64{};
    std::array<int64_t, kSettingInt64Count> m_int64Default{};
    std::array<std::atomic<bool>, kSettingInt64Count> m_int64Changed{};
    // The file Load found unparseable; the next save over it keeps a copy.
    std::string m_unparsedFile;
};

// The one store; created by the application before the engine, deleted after.
extern CSettings* g_settings;

// Clamps the one store (no-op without it).
void ClampSettings();

// The one way to read a setting from any layer: the effective value in the
// program's store, or the key table's default while there is no store
// (before the program makes it, after it deletes it, in tools without one).
// The compiler checks that the setting is of the type read.
constexpr bool IsStringSettingKey(Setting n) {
    return static_cast<int>(n) >= 0 && static_cast<int>(n) < kSettingStringCount;
}
constexpr bool IsIntSettingKey(Setting n) {
    return static_cast<int>(n) >= kSettingIntFirst && n < Setting::IntSentry;
}
constexpr bool IsInt64SettingKey(Setting n) {
    return static_cast<int>(n) >= kSettingInt64First && n < Setting::Int64Sentry;
}

// The same reads for a setting chosen at run time ("" or 0 for an index of
// another block).
int32_t ReadSettingInt(Setting n);
int64_t ReadSettingInt64(Setting n);
std::string ReadSettingString(Setting n);
int32_t ReadSettingDefaultInt(Setting n);
// A store that holds only the key table's defaults (never changed, loaded or
// saved; readable from any thread; never destroyed).
const CSettings& SettingDefaults();

template <Setting n>
int32_t SettingInt() {
    static_assert(IsIntSettingKey(n), "not an integer setting");
    return ReadSettingInt(n);
}
template <Setting n>
bool SettingFlag() {
    return SettingInt<n>() != 0;
}
template <Setting n>
int64_t SettingInt64() {
    static_assert(IsInt64SettingKey(n), "not a 64-bit setting");
    return ReadSettingInt64(n);
}
template <Setting n>
std::string SettingString() {
    static_assert(IsStringSettingKey(n), "not a string setting");
    return ReadSettingString(n);
}
// The key table's default, whatever the store holds.
template <Setting n>
int32_t SettingDefaultInt() {
    static_assert(IsIntSettingKey(n), "not an integer setting");
    return ReadSettingDefaultInt(n);
}

// Writes to the program's store; dropped while there is none.
void WriteSettingInt(Setting n, int32_t value);
template <Setting n>
void StoreSettingInt(int32_t value) {
    static_assert(IsIntSettingKey(n), "not an integer setting");
    WriteSettingInt(n, value);
}
// Writes the settings file now; false when there is no store or the file
// could not be written.
bool SaveSettingsNow();
