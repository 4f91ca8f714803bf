#include "ui/view_splitter.h"

namespace {

constexpr int kStartSash = 100;

}  // namespace

CViewSplitter::CViewSplitter(wxWindow* parent, bool sideBySide, wxWindowID id)
    : wxSplitterWindow(parent, id, wxDefaultPosition, wxDefaultSize,
                       wxSP_3DSASH | wxSP_LIVE_UPDATE | wxSP_NO_XP_THEME),
      m_model(sideBySide) {
    for (auto& book : m_books) book = new wxSimplebook(this);
    SetMinimumPaneSize(5);
    // The first pane keeps its size when the window grows.
    SetSashGravity(0.0);
    m_model.SetSashPosition(kStartSash);
    Split(kStartSash);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, &CViewSplitter::OnSashChanging, this);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        if (!m_model.AllowsSashMove()) {
            event.Veto();
            return;
        }
        m_model.SetSashPosition(event.GetSashPosition());
        event.Skip();
    });
    // A double click on the bar would unsplit the window behind the model's back.
    Bind(wxEVT_SPLITTER_DOUBLECLICKED, [](wxSplitterEvent& event) { event.Veto(); });
    // The bar the model keeps is asked for again at every size, before the
    // splitter's own handling: that one would move the bar for a window too
    // small for the first pane, tell it as a drag, and leave it there when
    // the window grows again. Asked for, the bar is fitted to the panes'
    // minimum sizes at each size and comes back as the window grows.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        if (IsSplit()) SetSashPosition(m_model.GetSashPosition(), false);
        event.Skip();
    });
}

void CViewSplitter::Split(int sash) {
    if (m_model.IsSideBySide()) {
        SplitVertically(m_books[0], m_books[1], sash);
    } else {
        SplitHorizontally(m_books[0], m_books[1], sash);
    }
}

void CViewSplitter::Follow() {
    for (int pane = 0; pane < 2; ++pane) {
        const int shown = m_model.GetShownView(pane);
        if (shown >= 0 && m_books[pane]->GetSelection() != shown) {
            m_books[pane]->ChangeSelection(size_t(shown));
        }
    }
    const int hidden = m_model.GetHiddenPane();
    if (hidden >= 0 && IsSplit()) {
        Unsplit(m_books[hidden]);
    } else if (hidden < 0 && !IsSplit()) {
        for (auto* book : m_books) book->Show();
        Split(m_model.GetSashPosition());
    }
}

int CViewSplitter::AddView(int pane, wxWindow* view) {
    const int index = m_model.AddView(pane);
    if (index < 0) return -1;
    m_books[pane]->AddPage(view, wxString());
    Follow();
    return index;
}

bool CViewSplitter::ShowView(int index, int pane) {
    if (!m_model.ShowView(index, pane)) return false;
    Follow();
    return true;
}

bool CViewSplitter::RemoveView(int index, int pane) {
    const int resolved = index == -1 && m_model.GetViewCount(pane) > 0
                             ? (m_model.GetShownView(pane) + 1) % m_model.GetViewCount(pane)
                             : index;
    if (!m_model.RemoveView(index, pane)) return false;
    m_books[pane]->DeletePage(size_t(resolved));
    Follow();
    return true;
}

int CViewSplitter::GetShownView(int pane) const { return m_model.GetShownView(pane); }

void CViewSplitter::HidePane(int pane) {
    m_model.HidePane(pane);
    Follow();
}

void CViewSplitter::ShowHiddenPane() {
    m_model.ShowHiddenPane();
    Follow();
}

void CViewSplitter::TogglePane(int pane) {
    m_model.TogglePane(pane);
    Follow();
}

void CViewSplitter::SetFirstPaneSize(int size, int minimum) {
    SetMinimumPaneSize(std::max(minimum, 1));
    m_model.SetSashPosition(size);
    if (IsSplit()) SetSashPosition(size);
}

void CViewSplitter::SetPaneMinimum(int pane, int size) {
    m_books[pane]->SetMinSize(m_model.IsSideBySide() ? wxSize(size, -1) : wxSize(-1, size));
    if (IsSplit()) SetSashPosition(m_model.GetSashPosition());
}

int CViewSplitter::GetFirstPaneSize() const {
    // The size asked for (a drag tells the model), not the one a small
    // window leaves it: a window closed small keeps the user's layout.
    return m_model.GetSashPosition();
}

void CViewSplitter::OnSashChanging(wxSplitterEvent& event) {
    if (!m_model.AllowsSashMove()) {
        event.Veto();
        return;
    }
    event.Skip();
}
