#pragma once
// The search form of the navigator column: the search text, the file
// catalog and Start Search, which builds the search service's query address
// and hands it on to be opened as a search result.
#include <wx/panel.h>

#include <functional>
#include <string>

class wxButton;
class wxChoice;
class wxTextCtrl;

struct SearchViewCallbacks {
    // Opens the address in web mode, in a tab with the search mark.
    std::function<void(const std::string&)> openSearchResult;
    // The current language code (g_language's when not given).
    std::function<std::string()> languageCode;
};

class CView_Search : public wxPanel {
public:
    static constexpr int kIdCatalog = 1121, kIdText = 1123, kIdStart = 1125;

    CView_Search(wxWindow* parent, SearchViewCallbacks callbacks);

    // Fills the catalog list the first time; every time the catalog goes
    // back to "Any File Type" and the controls show the members.
    void InitialUpdate();
    // Start Search: nothing for an empty text.
    void Search();
    // The address a search of the controls' text and catalog opens, "" for none.
    std::string SearchAddress() const;

    wxTextCtrl* TextBox() const { return m_textBox; }
    wxChoice* CatalogBox() const { return m_catalogBox; }
    wxButton* StartButton() const { return m_start; }

private:
    std::string LanguageCode() const;

    SearchViewCallbacks m_callbacks;
    wxTextCtrl* m_textBox = nullptr;
    wxChoice* m_catalogBox = nullptr;
    wxButton* m_start = nullptr;
    bool m_catalogsFilled = false;
    std::string m_catalog;
    std::string m_text;
};
