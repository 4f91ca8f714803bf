#include "ui/view_splitter.h"

CViewSplitter::CViewSplitter(wxWindow* parent, bool sideBySide, wxWindowID id)
    : wxSplitterWindow(parent, id, wxDefaultPosition, wxDefaultSize,
                       wxSP_3DSASH | wxSP_LIVE_UPDATE | wxSP_NO_XP_THEME),
      m_sideBySide(sideBySide) {
    for (auto& book : m_books) book = new wxSimplebook(this);
    SetMinimumPaneSize(5);
    // The first pane keeps its size when the window grows.
    SetSashGravity(0.0);
    Split(m_sash);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, &CViewSplitter::OnSashChanging, this);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        if (m_locked) {
            event.Veto();
            return;
        }
        if (m_hidden < 0) m_sash = event.GetSashPosition();
        event.Skip();
    });
    // A double click would unsplit the window.
    Bind(wxEVT_SPLITTER_DOUBLECLICKED, &CViewSplitter::OnDoubleClick, this);
}

void CViewSplitter::Split(int sash) {
    if (m_sideBySide) {
        SplitVertically(m_books[0], m_books[1], sash);
    } else {
        SplitHorizontally(m_books[0], m_books[1], sash);
    }
}

int CViewSplitter::AddView(int pane, wxWindow* view) {
    wxSimplebook* book = m_books[pane];
    book->AddPage(view, wxString());
    const int index = int(book->GetPageCount()) - 1;
    book->ChangeSelection(index);
    return index;
}

bool CViewSplitter::ShowView(int index, int pane) {
    wxSimplebook* book = m_books[pane];
    const int count = int(book->GetPageCount());
    if (count == 0) return false;
    if (index == -1) index = (book->GetSelection() + 1) % count;
    if (index < 0 || index >= count) return false;
    if (book->GetSelection() != index) book->ChangeSelection(index);
    return true;
}

int CViewSplitter::GetShownView(int pane) const { return m_books[pane]->GetSelection(); }

wxWindow* CViewSplitter::GetView(int pane, int index) const {
    wxSimplebook* book = m_books[pane];
    if (index < 0 || index >= int(book->GetPageCount())) return nullptr;
    return book->GetPage(index);
}

void CViewSplitter::HidePane(int pane) {
    if (m_hidden >= 0) return;
    m_sash = GetSashPosition();
    m_hidden = pane;
    Unsplit(m_books[pane]);
}

void CViewSplitter::ShowHiddenPane() {
    if (m_hidden < 0) return;
    m_books[m_hidden]->Show();
    m_hidden = -1;
    Split(m_sash);
}

void CViewSplitter::TogglePane(int pane) {
    if (m_hidden < 0) {
        HidePane(pane);
    } else if (m_hidden == pane) {
        ShowHiddenPane();
    }
}

void CViewSplitter::SetFirstPaneSize(int size, int minimum) {
    SetMinimumPaneSize(std::max(minimum, 1));
    m_sash = size;
    if (m_hidden < 0) SetSashPosition(size);
}

int CViewSplitter::GetFirstPaneSize() const { return m_hidden < 0 ? GetSashPosition() : m_sash; }

void CViewSplitter::OnSashChanging(wxSplitterEvent& event) {
    if (m_locked) {
        event.Veto();
        return;
    }
    event.Skip();
}

void CViewSplitter::OnDoubleClick(wxSplitterEvent& event) { event.Veto(); }
