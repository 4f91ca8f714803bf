#pragma once
// The task list as the window shows it: the category the user chose, the
// ids of its tasks in the engine's order, the rows marked for redrawing and
// the user's selection. The engine keeps none of these; its operations that
// walk "the tasks shown" get this list's ids. One while the engine runs
// (g_shownTasks), made and dropped with it by the desktop program.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/task_api.h"

class CPeer;
class CTask;

// The user's selection: a row of the shown list and the 20-byte id of a
// peer (empty = none). Written by the views.
struct UiSelection {
    int32_t taskIndex = -1;
    std::string peerKey;
};

class CShownTasks {
public:
    // The task lists' numbers (the engine's categories).
    static constexpr int32_t kAll = tasks::kAll;
    static constexpr int32_t kRooms = tasks::kRooms;

    CShownTasks();
    ~CShownTasks();
    CShownTasks(const CShownTasks&) = delete;
    CShownTasks& operator=(const CShownTasks&) = delete;

    int32_t GetCategory() const { return m_category; }
    // Another category (0-4; others are ignored); every row is drawn again,
    // as idle rows would keep the previous category's texts.
    void SetCategory(int32_t category);

    // The ids of the shown category, asked of the engine again whenever its
    // lists changed.
    const std::vector<tasks::TaskId>& Ids();
    // Empty when the row holds no task.
    tasks::TaskId IdAt(int32_t row);
    // -1 when the task is not shown.
    int32_t RowOf(const tasks::TaskId& id);

    // The tasks of two rows change places (in the engine's order, so in All
    // and in their category); false when a row holds no task.
    bool SwapRows(int32_t row1, int32_t row2);

    // Every row is drawn again at the next refresh.
    void InvalidateAll();
    // What a refresh must do for the task's row: kMarked once after the row
    // was marked (the mark is taken), kMoved when the engine's change count
    // for it moved since the last look or the task is active, else kSame.
    enum class RowCheck { kSame, kMoved, kMarked };
    RowCheck CheckRow(const tasks::TaskId& id);
    // True once after the task's row was marked or the engine's change
    // count for it moved, and always while the task is active.
    bool NeedsRefresh(const tasks::TaskId& id) { return CheckRow(id) != RowCheck::kSame; }

    UiSelection& Selection() { return m_selection; }

private:
    // A deleted task's marks go with it.
    void ForgetDeletedTasks();

    int32_t m_category = kAll;
    std::vector<tasks::TaskId> m_ids;
    uint32_t m_listVersion = 0;
    bool m_idsRead = false;
    std::set<tasks::TaskId> m_marked;
    std::map<tasks::TaskId, uint32_t> m_drawnChange;
    UiSelection m_selection;
};

extern CShownTasks* g_shownTasks;
// Points at g_shownTasks's selection while there is one; a test may point it
// elsewhere.
extern UiSelection* g_uiSelection;

// The ids of the shown list; every task's (All) without one.
std::vector<tasks::TaskId> ShownTaskIds();
// The task at the selection's row, after its status file was read once; null
// when none.
CTask* GetSelectedTask();
// The selected task's peer whose id is the selection's peer key; null when
// none.
CPeer* GetSelectedPeer();
