#pragma once
// A splitter of the main window without its window: two panes, each with a
// list of alternative views of which one is shown, at most one pane hidden,
// and a lock that keeps the bar where it is. The window keeps a page per
// alternative and follows what this model says.
#include <array>
#include <cstddef>
#include <cstdint>

class CViewSplitterModel {
public:
    explicit CViewSplitterModel(bool sideBySide = false) : m_sideBySide(sideBySide) {}

    bool IsSideBySide() const { return m_sideBySide; }

    // Appends an alternative to the pane; it becomes the shown one. Returns
    // its index, -1 for a pane other than 0 or 1.
    int32_t AddView(int32_t pane);
    int32_t GetViewCount(int32_t pane) const;
    // Shows alternative `index` (-1: the one after the shown one, wrapping);
    // false for an index outside the list.
    bool ShowView(int32_t index, int32_t pane);
    // The shown alternative; -1 for an empty or unknown pane.
    int32_t GetShownView(int32_t pane) const;
    // Drops alternative `index` (-1: the one after the shown one); false with
    // nothing done when it is the shown one or not in the list.
    bool RemoveView(int32_t index, int32_t pane);

    // Hides the pane when none is hidden, shows it again when it is the
    // hidden one, and does nothing when the other pane is hidden.
    void TogglePane(int32_t pane);
    // Nothing when a pane is hidden already.
    void HidePane(int32_t pane);
    void ShowHiddenPane();
    bool IsPaneHidden(int32_t pane) const { return m_hidden >= 0 && m_hidden == pane; }
    int32_t GetHiddenPane() const { return m_hidden; }
    // Where the pane's views sit: the remaining pane takes the first
    // position while pane 0 is hidden.
    int32_t GetPanePosition(int32_t pane) const { return m_hidden == 0 ? 0 : pane; }

    // The bar's position while both panes show; kept over a hide so that the
    // pane comes back at the same size.
    void SetSashPosition(int32_t position) { m_sash = position; }
    int32_t GetSashPosition() const { return m_sash; }

    void SetLocked(bool locked) { m_locked = locked; }
    bool IsLocked() const { return m_locked; }
    // Whether a drag may move the bar.
    bool AllowsSashMove() const { return !m_locked && m_hidden < 0; }

private:
    static bool ValidPane(int32_t pane) { return pane == 0 || pane == 1; }

    bool m_sideBySide;
    bool m_locked = false;
    int32_t m_hidden = -1;
    int32_t m_sash = 0;
    std::array<int32_t, 2> m_count{};
    std::array<int32_t, 2> m_shown{};
};
