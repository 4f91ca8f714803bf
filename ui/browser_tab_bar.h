#pragma once
// The browser tabs on the window: a one-row tab strip drawn over the tabs
// model's items, and the pane that holds the views in a wxSimplebook and
// does what the model asks (create, navigate, show, destroy views).
#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/weakref.h>

#include <functional>
#include <map>
#include <string>

#include "shell/browser_tabs_model.h"

class CView_HTML;
class wxFindReplaceDialog;
class wxFindDialogEvent;

// The tab strip: click selects and activates, double click closes, right
// click opens the tab menu, a drag onto another tab moves it there.
class CBrowserTabBar : public wxPanel {
public:
    CBrowserTabBar(wxWindow* parent, CBrowserTabsModel& tabs);
    // The tab under the point, -1 for none.
    int32_t HitTest(const wxPoint& point) const;
    wxRect TabRect(int32_t tab) const;
    // The tab menu's commands go to this (command id, tab under the menu).
    std::function<void(int32_t, int32_t)> onTabMenuCommand;

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnDoubleClick(wxMouseEvent&);
    void OnRightUp(wxMouseEvent&);

    CBrowserTabsModel& m_tabs;
    int32_t m_dragFrom = -1;
};

class CBrowserPane : public wxPanel, public IBrowserTabsSink {
public:
    // The tab strip goes under `tabBarParent` when given (the main window's
    // tab band), else above the views.
    CBrowserPane(wxWindow* parent, IPageCommandTarget& commands, wxWindow* tabBarParent = nullptr);
    ~CBrowserPane() override;

    CBrowserTabsModel& Tabs() { return m_tabs; }
    CBrowserTabBar* TabBar() const { return m_bar.get(); }
    CView_HTML* FindViewWindow(int32_t id) const;
    CView_HTML* ActiveViewWindow() const;
    // The address bar's text for the active view goes here.
    std::function<void(const std::string&)> onAddressText;
    // Find over the active view.
    void ShowFind();

    // IBrowserTabsSink
    void CreateView(int32_t id) override;
    void DestroyView(int32_t id) override;
    void NavigateView(int32_t id, const std::string& address) override;
    void StopView(int32_t id) override;
    void RefreshView(int32_t id) override;
    void ShowView(int32_t id) override;
    void SetAddressText(const std::string& text) override;
    void TabsChanged() override;

private:
    void OpenNewWindow(const std::string& address);
    void OnFind(wxFindDialogEvent& event);

    IPageCommandTarget& m_commands;
    // May live in another window, which can go first.
    wxWeakRef<CBrowserTabBar> m_bar;
    wxSimplebook* m_book = nullptr;
    std::map<int32_t, CView_HTML*> m_views;
    wxFindReplaceDialog* m_find = nullptr;
    CBrowserTabsModel m_tabs;  // last: its constructor makes no calls, its views need the book
};
