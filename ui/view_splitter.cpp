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
    if (m_model.GetHiddenPane() < 0 && IsSplit()) m_model.SetSashPosition(GetSashPosition());
    m_model.HidePane(pane);
    Follow();
}

void CViewSplitter::ShowHiddenPane() {
    m_model.ShowHiddenPane();
    Follow();
}

void CViewSplitter::TogglePane(int pane) {
    if (m_model.GetHiddenPane() < 0 && IsSplit()) m_model.SetSashPosition(GetSashPosition());
    m_model.TogglePane(pane);
    Follow();
}

void CViewSplitter::SetFirstPaneSize(int size, int minimum) {
    SetMinimumPaneSize(std::max(minimum, 1));
    m_model.SetSashPosition(size);
    if (IsSplit()) SetSashPosition(size);
}

int CViewSplitter::GetFirstPaneSize() const {
    return IsSplit() ? GetSashPosition() : m_model.GetSashPosition();
}

void CViewSplitter::OnSashChanging(wxSplitterEvent& event) {
    if (!m_model.AllowsSashMove()) {
        event.Veto();
        return;
    }
    event.Skip();
}
