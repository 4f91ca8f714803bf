/*
 * Keeps the status bar's panes in display order, with the controls attached to them by pane id.
 * Showing the maker's progress inserts a pair of panes once and afterwards only updates the
 * number; hiding removes both. A pair that cannot be completed is taken out again, so the shown
 * flag stands for both panes.
 */
#include "shell/status_panes.h"

CStatusPaneModel::CStatusPaneModel() {
    StatusPane message;
    message.id = kMessagePane;
    m_panes.push_back(message);
}

int CStatusPaneModel::IndexOf(int id) const {
    for (size_t i = 0; i < m_panes.size(); ++i) {
        if (m_panes[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

bool CStatusPaneModel::InsertPane(int id, int position) {
    if (position < 0 || position > static_cast<int>(m_panes.size()) || IndexOf(id) >= 0) {
        return false;
    }
    StatusPane pane;
    pane.id = id;
    m_panes.insert(m_panes.begin() + position, pane);
    return true;
}

bool CStatusPaneModel::DeletePane(int id) {
    const int index = IndexOf(id);
    // The last pane is never removed, so the bar is not left empty.
    if (index < 0 || m_panes.size() == 1) return false;
    m_panes.erase(m_panes.begin() + index);
    for (auto it = m_controls.begin(); it != m_controls.end(); ++it) {
        if (it->paneId == id) {
            m_controls.erase(it);
            // The erase made the iterator invalid, so the loop must end here.
            break;
        }
    }
    return true;
}

bool CStatusPaneModel::AttachPaneControl(int control, int paneId, bool destroyWithPane) {
    if (IndexOf(paneId) < 0) return false;
    m_controls.push_back({control, paneId, destroyWithPane});
    return true;
}

bool CStatusPaneModel::SetPaneWidth(int index, int32_t width) {
    if (index < 0 || index >= static_cast<int>(m_panes.size())) return false;
    m_panes[static_cast<size_t>(index)].width = width;
    return true;
}

void CStatusPaneModel::ShowMakerProgress(int position, bool show, int32_t progress,
                                         std::string* error) {
    if (show) {
        if (!m_makerShown) {
            const bool stopIn = InsertPane(kMakerStopPane, position);
            if (stopIn) {
                SetPaneWidth(position, kMakerStopWidth);
                AttachPaneControl(kMakerStopControl, kMakerStopPane, true);
            }
            // The same position is used again, which pushes Stop to the right: with the message
            // pane alone and position 1, the order becomes 0, 32805, 32806.
            const bool progressIn = stopIn && InsertPane(kMakerProgressPane, position);
            if (progressIn) {
                SetPaneWidth(position, kMakerProgressWidth);
                AttachPaneControl(kMakerProgressControl, kMakerProgressPane, true);
            }
            if (!progressIn) {
                if (error) *error = kPaneInsertError;
                // Stop is removed again, so a later attempt does not fail on its duplicate id.
                if (stopIn) DeletePane(kMakerStopPane);
                return;
            }
            m_makerShown = true;
        }
        // Reached on each show call, also when the panes are already there and position is
        // ignored. Progress is held to 0..1000: -1 becomes 0 and 1200 becomes 1000.
        m_makerProgress = progress < 0                     ? 0
                          : progress > kMakerProgressRange ? kMakerProgressRange
                                                           : progress;
        return;
    }
    // Hiding twice, or before the first show, changes nothing.
    if (!m_makerShown) return;
    DeletePane(kMakerProgressPane);
    DeletePane(kMakerStopPane);
    m_makerShown = false;
    m_makerProgress = 0;
}
