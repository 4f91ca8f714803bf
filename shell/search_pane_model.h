#pragma once
// The search pane's rules without its widgets: the query address for the
// search service, the catalog list, and the navigator column's states that
// the Search and Favourites commands switch between.
#include <cstdint>
#include <string>
#include <vector>

// The catalogs in list order; the first is sent as "Any".
const std::vector<std::string>& SearchCatalogs();
// base + "?q=" + the text (blanks as "+", then every byte but letters and
// digits escaped, so a blank goes as "%2B") + "&catalog=" + "&ver=1.1" +
// "&lang=" + the language code. Empty for an empty text.
std::string BuildSearchAddress(const std::string& base, const std::string& text,
                               const std::string& catalog, const std::string& languageCode);

// The captions of the search pane's two engine tabs, in tab order: the
// engine's own search and the web.
const std::vector<std::string>& SearchEngineTabCaptions();

// The navigator column: 0 the navigator tree, 1 the search pane, 2 hidden.
enum NavigatorColumnState : int32_t { kColumnTree = 0, kColumnSearch = 1, kColumnHidden = 2 };
// kCmdToolbarSearch (Search), and the search frame's own button that posts it.
int32_t ToggleSearchPane(int32_t state);
// kCmdViewFavorite (Favourites): the same towards the tree.
int32_t ToggleNavigatorTree(int32_t state);
inline bool IsSearchButtonChecked(int32_t state) {
    return state == kColumnSearch;
}
// The search frame's spacer: its client width less 60, not below 0.
inline int32_t SearchSpacerWidth(int32_t clientWidth) {
    return clientWidth > 60 ? clientWidth - 60 : 0;
}
