#pragma once
// The address bar's rules without its widgets: what Go makes of the typed
// text (an address, or a web search for plain words), the typed-address
// history (empty at start: nothing stores one here), auto-completion from
// it, and what a drop onto the box may put there.
#include <string>
#include <vector>

class CAddressBarModel {
public:
    // The address Go opens for the typed text: trimmed; a text with a byte
    // above 0x7F, or with neither ":" nor ".", becomes a web search with
    // its words percent-encoded. The result also goes into the history.
    std::string Go(const std::string& typed, bool simplifiedChinese);
    // Puts the text at the top unless it, or its variant with or without a
    // trailing "/", is there already (case-insensitive).
    void AddToHistory(const std::string& text);
    const std::vector<std::string>& History() const { return m_history; }
    // History entries that begin with the typed text, in list order.
    std::vector<std::string> Complete(const std::string& typed) const;
    // The text a drop puts into the box; false refuses it ("javascript:" in
    // any case).
    static bool AcceptDrop(const std::string& dropped, std::string& boxText);

private:
    bool InHistory(const std::string& text) const;

    std::vector<std::string> m_history;
};

// Blanks at both ends removed.
std::string TrimBlanks(const std::string& text);
