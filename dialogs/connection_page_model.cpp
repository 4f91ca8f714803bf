/*
 * Loads settings into editable texts at construction and writes them back in Ok, which checks the
 * port first and returns with nothing written when it is refused. The connection page asks for
 * listening to start only when the port or the choice has changed. The proxy page blanks the
 * fields its chosen type does not use and keeps their last texts aside. Its serverEnabled and
 * credentialsEnabled flags also record whether those fields now hold real texts or blanks, so the
 * save and restore steps depend on them.
 */
#include "dialogs/connection_page_model.h"

#include <algorithm>

#include "core/settings.h"
#include "dialogs/option_entry_model.h"
#include "shell/options_effects.h"

namespace {

void Wipe(std::string& secret) {
    // The characters are overwritten before the length drops, because clear() alone would leave
    // them in the buffer.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

std::string CheckPortText(const std::string& text, int32_t min, int32_t& port) {
    const std::string message =
        "Please enter an integer between " + std::to_string(min) + " and 65535.";
    size_t from = text.find_first_not_of(' ');
    size_t to = text.find_last_not_of(' ');
    if (from == std::string::npos) return message;
    const std::string digits = text.substr(from, to - from + 1);
    // Five digits at most keep stoi in range: 99999 still parses and is refused below. A sign or
    // an inner blank is refused here.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return message;
    }
    // port is assigned before the range test, so it can hold a refused number such as 70000;
    // callers use it only when the message is empty.
    port = std::stoi(digits);
    return port < min || port > 65535 ? message : std::string();
}

CConnectionPageModel::CConnectionPageModel()
    : listeningChoice(SettingFlag<Setting::EnableListeningTCP>() ? 0 : 1),
      portText(std::to_string(SettingInt<Setting::ListenPort>())),
      uploadText(EntryText(EntryKind::RateEdit,
                           RateSettingToKBs(SettingInt<Setting::GlobalMaxUploadRate>()))),
      downloadText(EntryText(EntryKind::RateEdit,
                             RateSettingToKBs(SettingInt<Setting::GlobalMaxDownloadRate>()))),
      keepDownloadText(EntryText(EntryKind::RateEdit,
                                 RateSettingToKBs(SettingInt<Setting::GlobalKeepDownloadRate>()))),
      taskLimitText(std::to_string(SettingInt<Setting::MaxDownloadingTask>())) {}

void CConnectionPageModel::ChooseRandomPort(int random) {
    // The cast turns a negative random into a large unsigned value, so the remainder stays within
    // 0 to 20766 and the port within 7000 to 27766. For example, 20768 leaves 1 and gives 7001.
    portText = std::to_string(7000u + static_cast<unsigned>(random) % 20767u);
}

std::string CConnectionPageModel::Validate() const {
    int32_t port = 0;
    return CheckPortText(portText, 1, port);
}

void CConnectionPageModel::Ok(IOptionsEffects& effects) {
    int32_t port = 0;
    if (!CheckPortText(portText, 1, port).empty()) return;
    const bool listening = listeningChoice == 0;
    if (listening != SettingFlag<Setting::EnableListeningTCP>() ||
        port != SettingInt<Setting::ListenPort>()) {
        g_settings->SetInt(Setting::EnableListeningTCP, listening ? 1 : 0);
        g_settings->SetInt(Setting::ListenPort, port);
        effects.StartListening();
    }
    g_settings->SetInt(Setting::GlobalMaxUploadRate,
                       RateKBsToSetting(EntryValue(EntryKind::RateEdit, uploadText)));
    g_settings->SetInt(Setting::GlobalMaxDownloadRate,
                       RateKBsToSetting(EntryValue(EntryKind::RateEdit, downloadText)));
    g_settings->SetInt(Setting::GlobalKeepDownloadRate,
                       RateKBsToSetting(EntryValue(EntryKind::RateEdit, keepDownloadText)));
    // May cap the download rate and the task limit on a restricted network.
    effects.ApplyNetworkPolicy();
    // The comparison below uses the setting as it stands after the network policy ran, not as it
    // was when the page opened.
    const int32_t limit = LeadingNumber(taskLimitText);
    if (limit != SettingInt<Setting::MaxDownloadingTask>()) {
        g_settings->SetInt(Setting::MaxDownloadingTask, limit);
        effects.ApplyMaxDownloadingTask();
    }
}

const char* CProxyPageModel::TypeName(int type) {
    static const char* const kNames[kTypeCount] = {"No Proxy", "Socks4", "Socks4a", "Socks5",
                                                   "HTTP1.1"};
    return type >= 0 && type < kTypeCount ? kNames[type] : kNames[0];
}

CProxyPageModel::CProxyPageModel()
    : server(SettingString<Setting::ProxyServer>()),
      portText(std::to_string(SettingInt<Setting::ProxyPort>())),
      username(SettingString<Setting::ProxyUsername>()),
      password(SettingString<Setting::ProxyPassword>()),
      auth(SettingFlag<Setting::ProxyAuth>()),
      httpOnly(SettingFlag<Setting::ProxyForHttpOnly>()) {
    const int stored = SettingInt<Setting::ProxyType>();
    m_type = stored >= 0 && stored < kTypeCount ? stored : kNoProxy;
    m_savedServer = server;
    m_savedPort = portText;
    m_savedUsername = username;
    m_savedPassword = password;
    // The enabled flags start as true, meaning the fields hold real texts, so a stored type of no
    // proxy saves the loaded server and port before blanking them.
    ApplyEnablingRules();
}

CProxyPageModel::~CProxyPageModel() {
    Wipe(password);
    Wipe(m_savedPassword);
}

void CProxyPageModel::SelectType(int type) {
    m_type = type >= 0 && type < kTypeCount ? type : kNoProxy;
    ApplyEnablingRules();
}

void CProxyPageModel::SetAuth(bool checked) {
    auth = checked;
    ApplyCredentialRules();
}

void CProxyPageModel::ApplyEnablingRules() {
    if (m_type == kNoProxy) {
        authEnabled = false;
        httpOnlyEnabled = false;
        // Saved only while shown, so choosing "No Proxy" twice keeps them.
        if (serverEnabled) {
            m_savedServer = server;
            m_savedPort = portText;
        }
        server.clear();
        // Validate accepts 0 on this page, so the blanked port does not block OK.
        portText.assign(1, '0');
        serverEnabled = false;
    } else {
        authEnabled = m_type == kSocks5 || m_type == kHttp11;
        httpOnlyEnabled = true;
        // Restored only on the way back from no proxy; a change from Socks4 to Socks5 keeps what
        // the user has typed since.
        if (!serverEnabled) {
            server = m_savedServer;
            portText = m_savedPort;
        }
        serverEnabled = true;
    }
    ApplyCredentialRules();
}

void CProxyPageModel::ApplyCredentialRules() {
    if ((m_type == kSocks5 || m_type == kHttp11) && auth) {
        if (!credentialsEnabled) {
            username = m_savedUsername;
            password = m_savedPassword;
        }
        credentialsEnabled = true;
    } else {
        // Going from Socks5 with authentication on to Socks4 saves both texts once and blanks
        // them; going back to Socks5 or HTTP1.1 restores them. Without this test a second pass
        // would save the blanks over them.
        if (credentialsEnabled) {
            m_savedUsername = username;
            m_savedPassword = password;
        }
        username.clear();
        Wipe(password);
        credentialsEnabled = false;
    }
}

std::string CProxyPageModel::Validate() const {
    int32_t port = 0;
    return CheckPortText(portText, 0, port);
}

void CProxyPageModel::Ok() {
    int32_t port = 0;
    if (!CheckPortText(portText, 0, port).empty()) return;
    g_settings->SetInt(Setting::ProxyType, m_type >= 1 && m_type <= 4 ? m_type : 0);
    // An empty server or port 0 leaves the stored value in place, so OK with no proxy chosen keeps
    // both for a later visit.
    if (!server.empty()) g_settings->SetString(Setting::ProxyServer, server);
    if (port != 0) g_settings->SetInt(Setting::ProxyPort, port);
    g_settings->SetInt(Setting::ProxyAuth, auth ? 1 : 0);
    // Always written: empty while the fields are blanked.
    g_settings->SetString(Setting::ProxyUsername, username);
    g_settings->SetString(Setting::ProxyPassword, password);
    g_settings->SetInt(Setting::ProxyForHttpOnly, httpOnly ? 1 : 0);
}
