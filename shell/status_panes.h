#pragma once
// The status bar's panes and the controls embedded in them, as a model the
// window draws: the maker's progress and Stop panes exist only while they
// are shown.
#include <cstdint>
#include <string>
#include <vector>

struct StatusPane {
    int id = 0;
    int32_t width = 0;
    uint32_t style = 0;
    std::string text;
};

// A control the window placed in a pane.
struct PaneControl {
    int control = 0;
    int paneId = 0;
    bool destroyWithPane = false;
};

inline constexpr int kMessagePane = 0;
inline constexpr int kMakerProgressPane = 32805;
inline constexpr int kMakerStopPane = 32806;
inline constexpr int32_t kMakerProgressWidth = 100;
inline constexpr int32_t kMakerStopWidth = 30;
inline constexpr int32_t kMakerProgressRange = 1000;
inline constexpr int32_t kStatusBarMinHeight = 20;
inline constexpr const char kPaneInsertError[] =
    "Pane index out of range\nor pane with same ID already exists in the status bar";

// Control ids the model hands out for the maker panes.
inline constexpr int kMakerStopControl = 1;
inline constexpr int kMakerProgressControl = 2;

class CStatusPaneModel {
public:
    // The message pane (id 0) alone: the lock keys' indicators of other
    // desktops tell nothing about transfers, and a Linux desktop shows the
    // keys' state itself.
    CStatusPaneModel();

    // False when the position is outside 0..count or the id exists.
    bool InsertPane(int id, int position);
    // False when no pane has the id or it is the only pane. The pane's first
    // control goes with it.
    bool DeletePane(int id);
    bool AttachPaneControl(int control, int paneId, bool destroyWithPane);
    bool SetPaneWidth(int index, int32_t width);

    // Shows the maker's progress (per mille) left of its Stop pane at the
    // position, or hides both. A failed insertion gives kPaneInsertError in
    // `error`.
    void ShowMakerProgress(int position, bool show, int32_t progress, std::string* error = nullptr);
    bool MakerProgressShown() const { return m_makerShown; }
    int32_t MakerProgress() const { return m_makerProgress; }

    const std::vector<StatusPane>& Panes() const { return m_panes; }
    const std::vector<PaneControl>& Controls() const { return m_controls; }
    int IndexOf(int id) const;

private:
    std::vector<StatusPane> m_panes;
    std::vector<PaneControl> m_controls;
    bool m_makerShown = false;
    int32_t m_makerProgress = 0;
};
