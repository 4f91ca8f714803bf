#pragma once
// Where the program's web pages live and which addresses it opens: the
// portal (setting PortalUrl), the search service (from SearchDownloadUrl),
// the other built-in hosts, and the checks on addresses that come from
// torrents, pages and favourites.
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "core/language.h"
#include "core/settings.h"

// Scheme, host and port of an http or https address; the port is filled in
// from the scheme when the address gives none. Scheme and host in lower case.
struct WebOrigin {
    std::string scheme;
    std::string host;
    int32_t port = 0;
    bool operator==(const WebOrigin&) const = default;
};

// False for anything but an http or https address with a host.
bool ParseWebOrigin(std::string_view address, WebOrigin& origin);
// Only http and https addresses are opened, in a tab or the user's browser.
bool IsOpenableAddress(std::string_view address);

// A browser's response that is a torrent for the program to add, not a
// page or a file to save: the torrent type (any parameters after ";"), or a
// type the browser cannot show whose address's path ends in ".torrent".
bool IsTorrentResponse(std::string_view mimeType, std::string_view address, bool browserShowsType);

// The portal's origin text ("https://host[:port]"), from PortalUrl.
std::string PortalBase();
// A page of the portal: PortalBase() + path ("/web.php").
std::string PortalPage(std::string_view path);
// Whether the address is of the portal's origin, scheme, host and port alike.
bool IsPortalAddress(std::string_view address);

// The search service: SearchDownloadUrl's scheme and host with "/search/search/".
std::string SearchServiceBase();

// The other hosts, each a setting of its own; none is built in.
enum class WebHost : int32_t { Home, Forum, Docs, ChatSite, WebSearch, WebSearchChinese, Count };
Setting WebHostSetting(WebHost host);
// The host's setting; "" while it is empty.
std::string WebHostAddress(WebHost host);

// A help page on the docs host: "/doc/<name>.htm", or "-zh" for "zh_cn";
// "" while DocsUrl is empty.
std::string DocPage(std::string_view name, std::string_view languageCode);

// The program's own page that says an address setting is empty and where
// it is filled in: "app:unset/<key>". The browser views serve it from
// memory; it reaches no network and gives no page command.
std::string UnsetSettingPage(Setting setting);
bool IsOwnPageAddress(std::string_view address);
// The page's HTML; "" for an address that is no such page (an unknown key
// included).
std::string OwnPageHtml(std::string_view address);
// The settings of the program's web addresses, as the Options sheet shows
// them, with the label of each row.
struct AddressSettingRow {
    Setting setting;
    TextKey label;
};
std::span<const AddressSettingRow> AddressSettingRows();

// "%XX" sequences decoded once; bad sequences stay as they are.
std::string PercentDecode(std::string_view text);
