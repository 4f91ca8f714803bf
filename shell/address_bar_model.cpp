/*
 * Turns typed or dropped text into what the address bar opens, shows or suggests. Go trims the
 * text, decides between address and search, and records the result in a newest-first history held
 * in memory. AddToHistory keeps near-duplicates out of that list, and Complete matches prefixes
 * against it, both ignoring case.
 */
#include "shell/address_bar_model.h"

#include "core/encoding.h"
#include "core/string_utils.h"
#include "shell/web_addresses.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// "example.com" and "about:blank" pass as addresses, while "localhost" and an empty text count as
// searches.
bool NeedsSearch(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return true;
    return text.find(':') == std::string::npos && text.find('.') == std::string::npos;
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string CAddressBarModel::Go(const std::string& typed, bool simplifiedChinese) {
    std::string text = TrimBlanks(typed);
    if (NeedsSearch(text)) {
        const WebHost service = simplifiedChinese ? WebHost::WebSearchChinese : WebHost::WebSearch;
        const std::string base = WebHostAddress(service);
        // No search service: the page that says which setting to fill, kept
        // out of the history.
        if (base.empty()) return UnsetSettingPage(WebHostSetting(service));
        // The history therefore receives the full search address, not the words that were typed.
        text = base + UrlEncode(text);
    }
    AddToHistory(text);
    return text;
}

bool CAddressBarModel::InHistory(const std::string& text) const {
    const std::string wanted = ToLowerAscii(text);
    for (const std::string& entry : m_history)
        if (ToLowerAscii(entry) == wanted) return true;
    return false;
}

void CAddressBarModel::AddToHistory(const std::string& text) {
    if (text.empty() || InHistory(text)) return;
    const bool slash = text.back() == '/';
    const std::string variant = slash ? text.substr(0, text.size() - 1) : text + "/";
    if (!variant.empty() && InHistory(variant)) return;
    m_history.insert(m_history.begin(), text);
}

std::vector<std::string> CAddressBarModel::Complete(const std::string& typed) const {
    std::vector<std::string> matches;
    // An empty prefix would match the whole history.
    if (typed.empty()) return matches;
    const std::string prefix = ToLowerAscii(typed);
    for (const std::string& entry : m_history)
        if (ToLowerAscii(entry).compare(0, prefix.size(), prefix) == 0) matches.push_back(entry);
    return matches;
}

bool CAddressBarModel::AcceptDrop(const std::string& dropped, std::string& boxText) {
    // Browsers ignore leading blanks and controls before a scheme.
    size_t start = 0;
    while (start < dropped.size() && static_cast<unsigned char>(dropped[start]) <= ' ') ++start;
    // The scheme with its colon is 11 characters long. For a drop of nothing but blanks, start
    // equals the size, which substr accepts, and the empty piece is not refused.
    if (ToLowerAscii(std::string_view(dropped).substr(start, 11)) == "javascript:") return false;
    boxText = TrimBlanks(dropped);
    return true;
}
