#pragma once
// A splitter whose two panes each hold alternative views, one shown at a
// time: a wxSplitterWindow with a wxSimplebook per pane. One pane can be
// hidden (Unsplit) and comes back at the bar position it had; a locked
// splitter refuses every drag of its bar. What is shown, hidden and locked is
// the shell's splitter model; the window follows it.
#include <wx/simplebook.h>
#include <wx/splitter.h>

#include <array>

#include "shell/view_splitter_model.h"

class CViewSplitter : public wxSplitterWindow {
public:
    CViewSplitter(wxWindow* parent, bool sideBySide, wxWindowID id = wxID_ANY);

    // The page holder of a pane (0 or 1); views are created with it as parent.
    wxSimplebook* GetPane(int pane) const { return m_books[pane]; }
    // Appends an alternative; returns its index.
    int AddView(int pane, wxWindow* view);
    // -1: the alternative after the shown one, wrapping.
    bool ShowView(int index, int pane);
    int GetShownView(int pane) const;

    // Drops an alternative; refused for the shown one.
    bool RemoveView(int index, int pane);

    void HidePane(int pane);
    void ShowHiddenPane();
    void TogglePane(int pane);
    bool IsPaneHidden(int pane) const { return m_model.IsPaneHidden(pane); }

    // The first pane's size (width side by side, else height); kept while a
    // pane is hidden.
    void SetFirstPaneSize(int size, int minimum);
    int GetFirstPaneSize() const;
    // The least size of a pane (its height, or its width side by side): a
    // window too small for the first pane's size shrinks the first pane, not
    // this one below it.
    void SetPaneMinimum(int pane, int size);

    void SetLocked(bool locked) { m_model.SetLocked(locked); }
    bool IsLocked() const { return m_model.IsLocked(); }

private:
    void Split(int sash);
    // Makes the window show what the model says.
    void Follow();
    void OnSashChanging(wxSplitterEvent& event);

    CViewSplitterModel m_model;
    std::array<wxSimplebook*, 2> m_books{};
};
