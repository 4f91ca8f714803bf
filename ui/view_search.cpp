/*
 * Collects a search text and a file catalog and hands the resulting address to the
 * openSearchResult callback; no page is opened here. InitialUpdate writes the remembered text and
 * the first catalog into the controls, and the constructor leaves the catalog list empty until it
 * has run. Search goes the other way: it stores what the controls hold, then asks SearchAddress
 * for the address.
 */
#include "ui/view_search.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/language.h"
#include "shell/search_pane_model.h"
#include "shell/web_addresses.h"

CView_Search::CView_Search(wxWindow* parent, SearchViewCallbacks callbacks)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_callbacks(std::move(callbacks)) {
    m_textBox = new wxTextCtrl(this, kIdText);
    m_catalogBox = new wxChoice(this, kIdCatalog);
    m_start = new wxButton(this, kIdStart, "&Start Search");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Type your search here:"), 0, wxLEFT | wxRIGHT | wxTOP, 6);
    sizer->Add(m_textBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    sizer->Add(new wxStaticText(this, wxID_ANY, "File catalog:"), 0, wxLEFT | wxRIGHT | wxTOP, 6);
    sizer->Add(m_catalogBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    sizer->Add(m_start, 0, wxALIGN_RIGHT | wxALL, 6);
    SetSizer(sizer);
    m_start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Search(); });
}

void CView_Search::InitialUpdate() {
    // Append adds to the entries already there, so a second filling would list the catalogs twice.
    if (!m_catalogsFilled) {
        for (const std::string& catalog : SearchCatalogs()) m_catalogBox->Append(wxString::FromUTF8(catalog));
        m_catalogsFilled = true;
    }
    m_catalog = SearchCatalogs().front();
    // m_text is what the last Search stored, so words typed since then without a search are
    // replaced here. ChangeValue sets the text without sending a text event.
    m_textBox->ChangeValue(wxString::FromUTF8(m_text));
    m_catalogBox->SetStringSelection(wxString::FromUTF8(m_catalog));
}

std::string CView_Search::SearchAddress() const {
    const std::string base = SearchServiceBase();
    if (base.empty()) return std::string();  // no usable SearchDownloadUrl
    const int selection = m_catalogBox->GetSelection();
    // With nothing selected, as before InitialUpdate has run, the first catalog stands in.
    const std::string catalog = selection == wxNOT_FOUND
                                    ? SearchCatalogs().front()
                                    : m_catalogBox->GetString(selection).utf8_string();
    return BuildSearchAddress(base, m_textBox->GetValue().utf8_string(), catalog, LanguageCode());
}

void CView_Search::Search() {
    const int selection = m_catalogBox->GetSelection();
    if (selection != wxNOT_FOUND) m_catalog = m_catalogBox->GetString(selection).utf8_string();
    m_text = m_textBox->GetValue().utf8_string();
    // The members are stored before this check, so the next InitialUpdate shows the last searched
    // text even if nothing was opened.
    if (!m_callbacks.openSearchResult) return;
    // No search service: the page that says which setting to fill.
    if (SearchServiceBase().empty()) {
        m_callbacks.openSearchResult(UnsetSettingPage(Setting::SearchDownloadUrl));
        return;
    }
    const std::string address = SearchAddress();
    if (!address.empty()) m_callbacks.openSearchResult(address);
}

std::string CView_Search::LanguageCode() const {
    if (m_callbacks.languageCode) return m_callbacks.languageCode();
    return g_language ? g_language->GetCode() : std::string();
}
