/*
 * Builds the query address for a search and works out the navigator column's next state; the
 * caller stores that state.
 */
#include "shell/search_pane_model.h"

#include "core/encoding.h"

const std::vector<std::string>& SearchCatalogs() {
    static const std::vector<std::string> kCatalogs = {"Any File Type", "Movie", "Software",
                                                       "Game",          "Music", "Cartoon"};
    return kCatalogs;
}

const std::vector<std::string>& SearchEngineTabCaptions() {
    static const std::vector<std::string> kCaptions = {"Halvern", "Web"};
    return kCaptions;
}

std::string BuildSearchAddress(const std::string& base, const std::string& text,
                               const std::string& catalog, const std::string& languageCode) {
    if (text.empty()) return std::string();
    std::string plus = text;
    for (char& c : plus)
        if (c == ' ') c = '+';
    // The match is on the displayed caption, so changing the first list entry changes what is
    // recognised here, while "Any" is still sent.
    const std::string sent = catalog == SearchCatalogs().front() ? "Any" : catalog;
    return base + "?q=" + UrlEncode(plus) + "&catalog=" + UrlEncode(sent) + "&ver=1.1" +
           "&lang=" + languageCode;
}

// From the tree (0) or hidden (2) this gives the search pane (1); from the search pane it gives
// hidden.
int32_t ToggleSearchPane(int32_t state) {
    return state == kColumnSearch ? kColumnHidden : kColumnSearch;
}

int32_t ToggleNavigatorTree(int32_t state) {
    return state == kColumnTree ? kColumnHidden : kColumnTree;
}
