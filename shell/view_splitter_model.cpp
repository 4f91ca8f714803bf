/*
 * Keeps for each pane a count of views and the index of the shown one, plus at most one hidden
 * pane. Adding, showing and removing keep the shown index below the count once a pane has a view;
 * hiding a pane touches neither number.
 */
#include "shell/view_splitter_model.h"

int32_t CViewSplitterModel::AddView(int32_t pane) {
    if (!ValidPane(pane)) return -1;
    const int32_t index = m_count[size_t(pane)]++;
    m_shown[size_t(pane)] = index;
    return index;
}

int32_t CViewSplitterModel::GetViewCount(int32_t pane) const {
    return ValidPane(pane) ? m_count[size_t(pane)] : 0;
}

int32_t CViewSplitterModel::GetShownView(int32_t pane) const {
    return ValidPane(pane) && m_count[size_t(pane)] > 0 ? m_shown[size_t(pane)] : -1;
}

bool CViewSplitterModel::ShowView(int32_t index, int32_t pane) {
    if (!ValidPane(pane) || m_count[size_t(pane)] == 0) return false;
    // With 3 views and index 2 shown, (2 + 1) % 3 wraps to 0.
    if (index == -1) index = (m_shown[size_t(pane)] + 1) % m_count[size_t(pane)];
    if (index < 0 || index >= m_count[size_t(pane)]) return false;
    m_shown[size_t(pane)] = index;
    return true;
}

bool CViewSplitterModel::RemoveView(int32_t index, int32_t pane) {
    if (!ValidPane(pane) || m_count[size_t(pane)] == 0) return false;
    int32_t& shown = m_shown[size_t(pane)];
    if (index == -1) index = (shown + 1) % m_count[size_t(pane)];
    // A pane's last view cannot go: -1 then gives (0 + 1) % 1 = 0, which is the shown one.
    if (index < 0 || index >= m_count[size_t(pane)] || index == shown) return false;
    --m_count[size_t(pane)];
    // The shown view keeps being the shown one when an earlier one goes.
    if (index < shown) --shown;
    return true;
}

void CViewSplitterModel::HidePane(int32_t pane) {
    if (ValidPane(pane) && m_hidden < 0) m_hidden = pane;
}

void CViewSplitterModel::ShowHiddenPane() {
    m_hidden = -1;
}

void CViewSplitterModel::TogglePane(int32_t pane) {
    if (m_hidden < 0) {
        HidePane(pane);
    } else if (m_hidden == pane) {
        ShowHiddenPane();
    }
}
