/*
 * Splits http and https addresses into scheme, host and port, and builds or checks the program's
 * web addresses on top of that. ParseWebOrigin is the base: the portal and search functions put
 * their setting through it and rebuild the text with OriginText, while the openable and torrent
 * checks use its verdict. The other hosts' settings are read as they stand, without parsing. An
 * unset address has a page of its own: UnsetSettingPage makes the page's address, and OwnPageHtml
 * finds the setting again through AddressSettingRows.
 */
#include "shell/web_addresses.h"

#include <array>

#include "core/settings.h"
#include "core/string_utils.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leaves out the port the scheme implies: http with 80 gets no port, http with 8080 ends in
// ":8080".
std::string OriginText(const WebOrigin& o) {
    const bool defaultPort =
        (o.scheme == "http" && o.port == 80) || (o.scheme == "https" && o.port == 443);
    std::string text = Concat(o.scheme, "://", o.host);
    if (!defaultPort) text += Concat(":", std::to_string(o.port));
    return text;
}

}  // namespace

// The origin is filled step by step, so after a false return it may hold a new scheme or port
// beside an old host. Use it only after true.
bool ParseWebOrigin(std::string_view address, WebOrigin& origin) {
    const size_t colon = address.find("://");
    if (colon == std::string_view::npos) return false;
    origin.scheme = ToLowerAscii(address.substr(0, colon));
    if (origin.scheme != "http" && origin.scheme != "https") return false;
    std::string_view rest = address.substr(colon + 3);
    // The host part ends at the first of these characters; with none, find_first_of gives npos and
    // substr keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials before the host are no part of the origin.
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string_view host = rest;
    origin.port = origin.scheme == "https" ? 443 : 80;
    size_t portColon = rest.rfind(':');
    // An IPv6 host has colons of its own, so the port's colon is looked for after the bracket.
    // "[::1]:8080" gives host "[::1]" and port 8080; "[::1]" alone keeps the scheme's port.
    if (!rest.empty() && rest.front() == '[') {  // IPv6 literal
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return false;
        portColon = rest.find(':', close);
    }
    if (portColon != std::string_view::npos) {
        host = rest.substr(0, portColon);
        const std::string_view digits = rest.substr(portColon + 1);
        // A colon with nothing after it keeps the scheme's port.
        if (!digits.empty()) {
            // Five digits reach at most 99999, so the sum below cannot overflow before the range
            // check.
            if (digits.size() > 5) return false;
            int32_t port = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return false;
                port = port * 10 + (c - '0');
            }
            if (port == 0 || port > 65535) return false;
            origin.port = port;
        }
    }
    if (host.empty()) return false;
    origin.host = ToLowerAscii(host);
    return true;
}

bool IsOpenableAddress(std::string_view address) {
    WebOrigin origin;
    return ParseWebOrigin(address, origin);
}

bool IsTorrentResponse(std::string_view mimeType, std::string_view address, bool browserShowsType) {
    if (!IsOpenableAddress(address)) return false;
    std::string type = ToLowerAscii(mimeType.substr(0, mimeType.find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type == "application/x-bittorrent") return true;
    // From here the address's ending decides, which counts only for a type the browser cannot
    // show.
    if (browserShowsType) return false;
    address = address.substr(0, address.find_first_of("?#"));
    // The search starts behind "://" so that its slashes are not taken for the path. The parse
    // above has made sure that "://" is there.
    const size_t slash = address.find('/', address.find("://") + 3);
    if (slash == std::string_view::npos) return false;  // a host, no file
    const std::string_view path = address.substr(slash);
    // The path includes its leading slash: "/a.torrent" has 10 characters and passes, "/.torrent"
    // has 9 and does not.
    return path.size() > 9 && ToLowerAscii(path.substr(path.size() - 8)) == ".torrent";
}

std::string PortalBase() {
    WebOrigin origin;
    if (!ParseWebOrigin(SettingString<Setting::PortalUrl>(), origin)) return std::string();
    return OriginText(origin);
}

std::string PortalPage(std::string_view path) {
    const std::string base = PortalBase();
    return base.empty() ? std::string() : base + std::string(path);
}

// Ports are filled in before the comparison, so an https address with ":443" and one without it
// match. A PortalUrl that does not parse matches nothing.
bool IsPortalAddress(std::string_view address) {
    WebOrigin portal, page;
    return ParseWebOrigin(SettingString<Setting::PortalUrl>(), portal) &&
           ParseWebOrigin(address, page) && page == portal;
}

// Any path in the setting is dropped, while a port other than the scheme's own is kept.
std::string SearchServiceBase() {
    WebOrigin origin;
    if (!ParseWebOrigin(SettingString<Setting::SearchDownloadUrl>(), origin)) return std::string();
    return OriginText(origin) + "/search/search/";
}

Setting WebHostSetting(WebHost host) {
    // The order must follow WebHost, since the enum value is the index. A host added without its
    // setting here would still compile and read a zero Setting.
    static constexpr std::array<Setting, size_t(WebHost::Count)> kSettings = {
        Setting::HomePageUrl, Setting::ForumUrl,     Setting::DocsUrl,
        Setting::ChatSiteUrl, Setting::WebSearchUrl, Setting::WebSearchChineseUrl,
    };
    const size_t i = size_t(host);
    // A negative value turns into a huge size_t, so this one bound catches both ends.
    return i < kSettings.size() ? kSettings[i] : Setting::StringSentry;
}

std::string WebHostAddress(WebHost host) {
    const Setting setting = WebHostSetting(host);
    if (setting == Setting::StringSentry) return std::string();
    return ReadSettingString(setting);
}

std::string DocPage(std::string_view name, std::string_view languageCode) {
    std::string host = WebHostAddress(WebHost::Docs);
    if (host.empty()) return host;
    // "https://docs.example/" and "https://docs.example" give the same page.
    if (host.back() == '/') host.pop_back();
    std::string page = host + "/doc/" + std::string(name);
    if (languageCode == "zh_cn") page += "-zh";
    return page + ".htm";
}

// The rows are static, so the span outlives the call. They also limit which keys OwnPageHtml
// answers: a setting without a row gets no page.
std::span<const AddressSettingRow> AddressSettingRows() {
    static constexpr AddressSettingRow kRows[] = {
        {Setting::PortalUrl, TextKey::Options_PortalUrl},
        {Setting::SearchDownloadUrl, TextKey::Options_SearchDownloadUrl},
        {Setting::SubmitServiceUrl, TextKey::Options_SubmitServiceUrl},
        {Setting::HomePageUrl, TextKey::Options_HomePageUrl},
        {Setting::ForumUrl, TextKey::Options_ForumUrl},
        {Setting::DocsUrl, TextKey::Options_DocsUrl},
        {Setting::ChatSiteUrl, TextKey::Options_ChatSiteUrl},
        {Setting::WebSearchUrl, TextKey::Options_WebSearchUrl},
        {Setting::WebSearchChineseUrl, TextKey::Options_WebSearchChineseUrl},
    };
    return kRows;
}

namespace {

constexpr std::string_view kOwnPagePrefix = "app:unset/";

// Works character by character, so the "&" of an entity just written is not escaped again.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

}  // namespace

std::string UnsetSettingPage(Setting setting) {
    return std::string(kOwnPagePrefix) + SettingKey(setting);
}

bool IsOwnPageAddress(std::string_view address) {
    return address.substr(0, kOwnPagePrefix.size()) == kOwnPagePrefix;
}

std::string OwnPageHtml(std::string_view address) {
    if (!IsOwnPageAddress(address)) return std::string();
    const std::string_view key = address.substr(kOwnPagePrefix.size());
    for (const AddressSettingRow& row : AddressSettingRows()) {
        // The key must match exactly, as anything appended to it finds no row. It only picks the
        // row; the texts on the page come from the row itself.
        if (key != SettingKey(row.setting)) continue;
        const std::string name = HtmlEscape(SettingKey(row.setting));
        const std::string label = HtmlEscape(LanguageText(row.label));
        const std::string options = HtmlEscape(LanguageText(TextKey::Options_TitleAdvanced));
        const std::string group = HtmlEscape(LanguageText(TextKey::Options_TitleWebAddresses));
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + name +
               " is not set</title></head><body style=\"font-family: sans-serif; margin: 2em\">"
               "<h2>No address for this page</h2>"
               "<p>This page lives on a web host the program has not been given: the setting <b>" +
               name + "</b> is empty.</p><p>Fill it in Options, page <b>" + options +
               "</b>, group <b>" + group + "</b>, row <b>" + label +
               "</b> (or in the settings file), then open the page again.</p></body></html>";
    }
    return std::string();
}

// The output is not scanned again, so "%2541" becomes "%41" and not "A".
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives "A", but a trailing "%4" is copied as
        // it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
