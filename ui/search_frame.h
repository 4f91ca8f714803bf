#pragma once
// The search pane, the navigator column's second alternative: a band with
// the "Search" text and the button that hides the pane again (it posts the
// main window's Search command), a row of two engine tabs that carry no
// action, and the search form.
#include <wx/panel.h>

#include "ui/view_search.h"

class wxBitmapButton;
class wxStaticText;

// The two engine tabs (SearchEngineTabCaptions): a click selects one, which
// changes nothing else.
class CSearchEngineTabs : public wxPanel {
public:
    // Their own id: the browser tab bar has 59394.
    static constexpr int kId = 3130;

    explicit CSearchEngineTabs(wxWindow* parent);
    int32_t Selection() const { return m_selection; }
    int32_t HitTest(const wxPoint& point) const;
    wxRect TabRect(int32_t tab) const;

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent& event);

    int32_t m_selection = 0;
};

class CSearchFrame : public wxPanel {
public:
    // The band's only button; it posts the Search command (kCmdToolbarSearch, as a wx
    // menu event of its WxId) to the top-level window.
    static constexpr int kCmdHidePane = 33319;

    CSearchFrame(wxWindow* parent, SearchViewCallbacks callbacks);

    CView_Search* View() const { return m_view; }
    CSearchEngineTabs* EngineTabs() const { return m_tabs; }
    wxBitmapButton* HideButton() const { return m_hide; }
    wxStaticText* BandText() const { return m_bandText; }
    // The band text again after a language change.
    void ReloadLanguage();

private:
    void OnHidePane();

    wxStaticText* m_bandText = nullptr;
    wxBitmapButton* m_hide = nullptr;
    CSearchEngineTabs* m_tabs = nullptr;
    CView_Search* m_view = nullptr;
};
