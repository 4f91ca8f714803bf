/*
 * Keeps the settings in three typed blocks whose order comes from the key tables in the header. A
 * Setting is an index over all the blocks, and the slot functions turn it into an index within one
 * block's arrays. The constructor fills in the defaults, Load lays a file's values over them, the
 * setters work out the changed flags, and SaveToFile writes the flagged values back. The free
 * functions at the end go through g_settings, and reads fall back to a store of pure defaults
 * while there is none.
 */
#include "core/settings.h"

#include <cstring>
#include <unordered_map>

#include "core/engine_log.h"
#include "core/password_protector.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "core/system_info.h"
#include "core/xml_document.h"
#include "platform/atomic_file.h"
#include "platform/profile.h"

CSettings* g_settings = nullptr;

namespace {

// Names the default expressions of the key tables use.
constexpr const char* kSettingsFile = platform::kSettingsFileName;
constexpr const char* kDownloadsFile = platform::kDownloadsFileName;
constexpr const char* kTorrentsFolder = platform::kTorrentsFolderName;

std::string InProfile(const char* name) {
    return JoinPath(GetProgramDirectory(), name);
}

// New tasks go where the desktop keeps downloads, not into the hidden
// profile folder; the profile's own "Downloads" only when there is no home.
std::string UserDownloads() {
    std::string folder = platform::UserDownloadDirectory();
    return folder.empty() ? InProfile("Downloads") : folder;
}

// The browser's proxy as "host:port"; the host is the text before the first
// ":" and the port the number after it.
std::string BrowserProxyText() {
    return GetBrowserProxySetting();
}
std::string BrowserProxyHost() {
    const std::string text = BrowserProxyText();
    // "proxy:8080" gives the host "proxy" here and the port 8080 in BrowserProxyPort; a text
    // without a colon gives an empty host and port 0.
    const size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(0, colon);
}
int32_t BrowserProxyPort() {
    const std::string text = BrowserProxyText();
    const size_t colon = text.find(':');
    return colon == std::string::npos ? 0 : StringToInt(text.substr(colon + 1));
}

int32_t DefaultMinFreePhysMemMB() {
    // The border is 200 MiB: a machine below it keeps 20 MB free, one with exactly 200 MiB or more
    // keeps 50.
    return GetTotalPhysicalMemory() < 209715200ull ? 20 : 50;
}

// How ClampSettings treats an integer setting.
struct FloorRule {
    // kAlways raises whatever lies below the floor. kUnlessZero spares an exact 0: with a floor of
    // 3072, 1000 becomes 3072 and 0 stays, but -1 is raised too.
    enum Kind { kNone, kAlways, kUnlessZero } kind = kNone;
    int32_t floor = 0;
    bool atLoad = false;  // also applied when the file is loaded
};
constexpr FloorRule kNoFloor{};
constexpr FloorRule Floor(int32_t f) {
    return {FloorRule::kAlways, f, false};
}
constexpr FloorRule FloorUnlessZero(int32_t f) {
    return {FloorRule::kUnlessZero, f, false};
}
// Used for MaxTcpConnectionAttempts, so a 2 in the settings file is already 5 when Load returns.
constexpr FloorRule FloorAlsoAtLoad(int32_t f) {
    return {FloorRule::kAlways, f, true};
}

// Indexed by the Setting value itself, so the "SENTRY" entries must stand exactly where the enum
// has its markers: strings take 0 to 38, the marker 39, and the integers start at 40.
constexpr const char* kKeys[kSettingKeyCount] = {
#define HALVERN_SETTING_KEY(name, key, ...) key,
    HALVERN_STRING_SETTINGS(HALVERN_SETTING_KEY) "SENTRY",
    HALVERN_INT_SETTINGS(HALVERN_SETTING_KEY) "SENTRY",
    HALVERN_INT64_SETTINGS(HALVERN_SETTING_KEY) "SENTRY",
#undef HALVERN_SETTING_KEY
};

// Indexed by integer slot, not by Setting: there are no marker entries here, and entry 0 belongs
// to the first integer setting.
constexpr FloorRule kFloors[kSettingIntCount] = {
#define HALVERN_SETTING_FLOOR(name, key, def, floor) floor,
    HALVERN_INT_SETTINGS(HALVERN_SETTING_FLOOR)
#undef HALVERN_SETTING_FLOOR
};

const char kSettingsPath[] = "//Varnowen[0]/Settings[0]/";

// GetDefaultString returns a reference, so its answer for a wrong index needs an object that
// outlives the call.
const std::string kEmpty;

}  // namespace

const char* SettingKey(Setting n) {
    const int i = static_cast<int>(n);
    return i >= 0 && i < kSettingKeyCount ? kKeys[i] : nullptr;
}

bool FindSetting(const std::string& key, Setting& n) {
    // Built once, on the first call. The markers share one key and are no settings, so they are
    // left out and looking up "SENTRY" fails.
    static const std::unordered_map<std::string, int> index = [] {
        std::unordered_map<std::string, int> map;
        for (int i = 0; i < kSettingKeyCount; ++i) {
            if (std::strcmp(kKeys[i], "SENTRY") != 0) map.emplace(kKeys[i], i);
        }
        return map;
    }();
    const auto it = index.find(key);
    if (it == index.end()) return false;
    n = static_cast<Setting>(it->second);
    return true;
}

CSettings::CSettings() : CSettings(CreatePasswordProtector(GetProgramDirectory())) {}

CSettings::CSettings(std::shared_ptr<IPasswordProtector> protector)
    : m_protector(std::move(protector)) {
    // The log reads its limit from whichever store is installed, through here.
    EngineLog().SetLineLimitSource([] { return SettingInt<Setting::LogGlobalLines>(); });
    // The counter follows table order, which is also slot order, and restarts for each block. The
    // default expressions run here, so the profile folder, browser proxy and memory size are
    // sampled once per store and stay fixed for its life.
    int i = 0;
#define HALVERN_SETTING_STRING_DEFAULT(name, key, def) m_stringDefault[i++] = def;
    HALVERN_STRING_SETTINGS(HALVERN_SETTING_STRING_DEFAULT)
#undef HALVERN_SETTING_STRING_DEFAULT
    i = 0;
#define HALVERN_SETTING_INT_DEFAULT(name, key, def, floor) m_intDefault[i++] = def;
    HALVERN_INT_SETTINGS(HALVERN_SETTING_INT_DEFAULT)
#undef HALVERN_SETTING_INT_DEFAULT
    i = 0;
#define HALVERN_SETTING_INT64_DEFAULT(name, key, def) m_int64Default[i++] = def;
    HALVERN_INT64_SETTINGS(HALVERN_SETTING_INT64_DEFAULT)
#undef HALVERN_SETTING_INT64_DEFAULT
}

CSettings::~CSettings() = default;

int CSettings::StringSlot(Setting n) {
    const int i = static_cast<int>(n);
    return i >= 0 && i < kSettingStringCount ? i : -1;
}

int CSettings::IntSlot(Setting n) {
    // Subtracting the block's start also rejects its neighbours: the string marker 39 gives -1,
    // and the integer marker 123 gives 83, which equals the count.
    const int i = static_cast<int>(n) - kSettingIntFirst;
    return i >= 0 && i < kSettingIntCount ? i : -1;
}

int CSettings::Int64Slot(Setting n) {
    const int i = static_cast<int>(n) - kSettingInt64First;
    return i >= 0 && i < kSettingInt64Count ? i : -1;
}

std::string CSettings::GetString(Setting n, bool effective) const {
    const int s = StringSlot(n);
    if (s < 0) return {};
    // With `effective` false an untouched setting yields the empty string it was created with, not
    // its default.
    return effective && !m_stringChanged[s] ? m_stringDefault[s] : m_string[s];
}

int32_t CSettings::GetInt(Setting n) const {
    const int s = IntSlot(n);
    if (s < 0) return 0;
    // The acquire load pairs with the release store in SetInt: a reader that sees the flag set
    // also sees the value stored before it. Loading the value first could return a stale number
    // under a new flag.
    return m_intChanged[s].load(std::memory_order_acquire)
               ? m_int[s].load(std::memory_order_relaxed)
               : m_intDefault[s];
}

int64_t CSettings::GetInt64(Setting n) const {
    const int s = Int64Slot(n);
    if (s < 0) return 0;
    return m_int64Changed[s].load(std::memory_order_acquire)
               ? m_int64[s].load(std::memory_order_relaxed)
               : m_int64Default[s];
}

const std::string& CSettings::GetDefaultString(Setting n) const {
    const int s = StringSlot(n);
    return s < 0 ? kEmpty : m_stringDefault[s];
}

int32_t CSettings::GetDefaultInt(Setting n) const {
    const int s = IntSlot(n);
    return s < 0 ? 0 : m_intDefault[s];
}

bool CSettings::IsChanged(Setting n) const {
    // The blocks do not overlap, so at most one slot lookup succeeds; a marker or an index out of
    // range falls through to false.
    if (const int s = StringSlot(n); s >= 0) return m_stringChanged[s];
    if (const int s = IntSlot(n); s >= 0) return m_intChanged[s].load();
    if (const int s = Int64Slot(n); s >= 0) return m_int64Changed[s].load();
    return false;
}

void CSettings::SetString(Setting n, const std::string& value) {
    const int s = StringSlot(n);
    if (s < 0) return;
    m_string[s] = value;
    // Setting a value equal to the default clears the flag again, so the next save leaves the
    // setting out.
    m_stringChanged[s] = value != m_stringDefault[s];
}

void CSettings::SetInt(Setting n, int32_t value) {
    const int s = IntSlot(n);
    if (s < 0) return;
    // The value must be stored before the flag, or a worker could see "changed" and read the
    // previous number. For MaxDownloadingTask, 12 sets the flag and 10, its default, clears it.
    m_int[s].store(value, std::memory_order_relaxed);
    m_intChanged[s].store(value != m_intDefault[s], std::memory_order_release);
}

void CSettings::SetInt64(Setting n, int64_t value) {
    const int s = Int64Slot(n);
    if (s < 0) return;
    m_int64[s].store(value, std::memory_order_relaxed);
    m_int64Changed[s].store(value != m_int64Default[s], std::memory_order_release);
}

void CSettings::ApplyFloor(int slot, bool atLoadOnly) {
    const FloorRule rule = kFloors[slot];
    if (rule.kind == FloorRule::kNone || (atLoadOnly && !rule.atLoad)) return;
    const Setting n = static_cast<Setting>(kSettingIntFirst + slot);
    // This is the effective value, so an untouched setting is judged by its default.
    const int32_t value = GetInt(n);
    if (value >= rule.floor) return;
    if (rule.kind == FloorRule::kUnlessZero && value == 0) return;
    // Going through SetInt keeps the flag right: MinUploadRatePerSeedTask at 1000 becomes 3072,
    // which is its default, and so counts as unchanged afterwards.
    SetInt(n, rule.floor);
}

void CSettings::Clamp() {
    for (int s = 0; s < kSettingIntCount; ++s) ApplyFloor(s, false);
}

bool CSettings::Load(const std::string& path) {
    CXmlDocument doc;
    // No value has been touched yet at this point, so a failed load leaves the settings as they
    // were. A path where nothing exists, as on a first run, is neither logged nor marked for a
    // backup.
    if (!doc.Load(path)) {
        // Kept for the first save: that save must not destroy what the user
        // had, even when it cannot be read today.
        if (doc.GetLastLoadError() != XmlLoadError::CannotRead || FileExists(path)) {
            m_unparsedFile = path;
            // No message box here: the log is where the user can learn why
            // the port, the folders and the auto-run went back to defaults.
            // The next save keeps the file as its backup, unless the backup
            // is a copy that still loads (then that one stays).
            const std::string backup = platform::BackupPathFor(path);
            // This trial load only chooses the wording of the message; nothing is taken from the
            // backup.
            CXmlDocument probe;
            AppendEngineLog("Settings file " + path +
                            " cannot be read: the default settings are used, and " +
                            (probe.Load(backup) ? "its last good copy stays as " + backup
                                                : "the file is kept as " + backup) +
                            ".");
        } else if (DirectoryExists(path)) {
            AppendEngineLog("Settings file " + path +
                            " is a folder: the default settings are used.");
        }
        return false;
    }
    // Takes an index into kKeys, not a slot, which is why the integer loops add their block's
    // start. When it returns false the setting is skipped and keeps what the store already holds.
    auto textOf = [&](int index, std::string& text) {
        XmlNode node;
        return doc.SelectSingleNode(kSettingsPath + std::string(kKeys[index]), node) &&
               XmlGetText(node, text);
    };
    std::string text;
    for (int s = 0; s < kSettingStringCount; ++s) {
        if (!textOf(s, text)) continue;
        const Setting n = static_cast<Setting>(s);
        std::string password;
        // A text that does not unprotect is taken as the password itself (a
        // password typed into the file by hand).
        if (n == Setting::ProxyPassword && m_protector && m_protector->Unprotect(text, password))
            text = std::move(password);
        SetString(n, text);
    }
    for (int s = 0; s < kSettingIntCount; ++s) {
        if (textOf(kSettingIntFirst + s, text))
            SetInt(static_cast<Setting>(kSettingIntFirst + s), StringToInt(text));
    }
    for (int s = 0; s < kSettingInt64Count; ++s) {
        if (textOf(kSettingInt64First + s, text))
            SetInt64(static_cast<Setting>(kSettingInt64First + s), StringToInt64(text));
    }
    // Has to follow the loop that reads the integers. Only floors marked for loading apply here: a
    // GlobalMaxUploadRate of 1000 stays 1000 until Clamp runs.
    for (int s = 0; s < kSettingIntCount; ++s) ApplyFloor(s, true);
    return true;
}

bool CSettings::Save() {
    // The path is itself a setting, so a changed VarnowenSettingsFile sends the save to that file.
    return SaveToFile(GetString(Setting::VarnowenSettingsFile));
}

bool CSettings::SaveToFile(const std::string& path) {
    CXmlDocument doc;
    // Each save starts from this empty skeleton, not from the old file, so settings back at their
    // defaults, and elements the key tables do not know, disappear from it.
    if (!doc.LoadXml("<?xml version='1.0' ?>\n"
                     "<Varnowen Author=\"Pelladyn\" Version=\"0.1\">\n\t<Settings>\n\t</Settings>\n"
                     "</Varnowen>"))
        return false;
    XmlNode settings, element;
    if (!doc.SelectSingleNode("//Varnowen[0]/Settings", settings)) return false;
    for (int s = 0; s < kSettingStringCount; ++s) {
        if (!m_stringChanged[s]) continue;
        std::string text = m_string[s];
        if (static_cast<Setting>(s) == Setting::ProxyPassword) {
            // Never in the clear: without a protected form the password is
            // not saved at all.
            if (!m_protector || !m_protector->Protect(m_string[s], text)) continue;
        }
        doc.AppendTextElement(element, settings, kKeys[s], text);
    }
    for (int s = 0; s < kSettingIntCount; ++s) {
        if (m_intChanged[s].load())
            doc.AppendIntElement(element, settings, kKeys[kSettingIntFirst + s], m_int[s].load());
    }
    for (int s = 0; s < kSettingInt64Count; ++s) {
        if (m_int64Changed[s].load())
            doc.AppendInt64Element(element, settings, kKeys[kSettingInt64First + s],
                                   m_int64[s].load());
    }
    // The backup is asked for only when saving over the very file that Load could not read; a save
    // to another path leaves the mark in place.
    const bool keepBackup = !m_unparsedFile.empty() && m_unparsedFile == path;
    if (!doc.SaveFormatted(path, keepBackup)) return false;
    // Cleared only after the write has succeeded, so a failed save still asks for the backup at
    // the next try.
    if (keepBackup) m_unparsedFile.clear();
    return true;
}

void ClampSettings() {
    if (g_settings) g_settings->Clamp();
}

const CSettings& SettingDefaults() {
    // Workers may read settings while the process ends, so it is never
    // destroyed; it needs no password protector as it is never saved.
    static const CSettings* const defaults = new CSettings(std::shared_ptr<IPasswordProtector>());
    return *defaults;
}

namespace {

// The store to read: the program's, else the defaults.
const CSettings& Reader() {
    // Decided at each read, so a caller that got defaults early sees the program's store as soon
    // as it is installed.
    return g_settings ? *g_settings : SettingDefaults();
}

}  // namespace

int32_t ReadSettingInt(Setting n) {
    return Reader().GetInt(n);
}

int64_t ReadSettingInt64(Setting n) {
    return Reader().GetInt64(n);
}

std::string ReadSettingString(Setting n) {
    return Reader().GetString(n);
}

int32_t ReadSettingDefaultInt(Setting n) {
    // Asks the defaults store even when g_settings is set; machine-dependent defaults are
    // therefore those sampled when that store was first used.
    return SettingDefaults().GetDefaultInt(n);
}

void WriteSettingInt(Setting n, int32_t value) {
    // Changes memory only; the file follows at the next save.
    if (g_settings) g_settings->SetInt(n, value);
}

bool SaveSettingsNow() {
    return g_settings && g_settings->Save();
}
