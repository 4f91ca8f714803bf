/*
 * Caches the ids of the chosen category and remembers, per task, what the window last drew. The
 * constructor publishes the object through two globals and as the engine's source of shown tasks,
 * and the destructor withdraws it. Row lookups and the selection go through Ids, which rereads the
 * list when the engine's version moves.
 */
#include "shell/shown_tasks.h"

#include <algorithm>
#include <iterator>

#include "engine/task.h"
#include "engine/task_rows.h"

CShownTasks* g_shownTasks = nullptr;
UiSelection* g_uiSelection = nullptr;

CShownTasks::CShownTasks() {
    g_shownTasks = this;
    g_uiSelection = &m_selection;
    tasks::SetShownTasksSource([this] { return Ids(); });
}

CShownTasks::~CShownTasks() {
    // The source captured this object, so it must be gone before the members are.
    tasks::SetShownTasksSource(nullptr);
    if (g_uiSelection == &m_selection) g_uiSelection = nullptr;
    if (g_shownTasks == this) g_shownTasks = nullptr;
}

void CShownTasks::SetCategory(int32_t category) {
    if (category < kAll || category > kRooms) return;
    m_category = category;
    // The engine's list version does not move with the category, so the cache has to be dropped by
    // hand.
    m_idsRead = false;
    InvalidateAll();
}

// The reference is to the cache itself: a later call that rereads the list changes its contents.
const std::vector<tasks::TaskId>& CShownTasks::Ids() {
    const uint32_t version = tasks::ListVersion();
    if (!m_idsRead || version != m_listVersion) {
        m_ids = tasks::List(m_category);
        m_listVersion = version;
        m_idsRead = true;
        ForgetDeletedTasks();
    }
    return m_ids;
}

void CShownTasks::ForgetDeletedTasks() {
    for (auto it = m_drawnChange.begin(); it != m_drawnChange.end();) {
        it = tasks::Exists(it->first) ? std::next(it) : m_drawnChange.erase(it);
    }
    for (auto it = m_marked.begin(); it != m_marked.end();) {
        it = tasks::Exists(*it) ? std::next(it) : m_marked.erase(it);
    }
}

tasks::TaskId CShownTasks::IdAt(int32_t row) {
    const std::vector<tasks::TaskId>& ids = Ids();
    return row >= 0 && size_t(row) < ids.size() ? ids[size_t(row)] : tasks::TaskId();
}

int32_t CShownTasks::RowOf(const tasks::TaskId& id) {
    const std::vector<tasks::TaskId>& ids = Ids();
    auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() ? -1 : int32_t(it - ids.begin());
}

bool CShownTasks::SwapRows(int32_t row1, int32_t row2) {
    const tasks::TaskId a = IdAt(row1);
    const tasks::TaskId b = IdAt(row2);
    return !a.empty() && !b.empty() && tasks::Succeeded(tasks::SwapTasks(a, b));
}

void CShownTasks::InvalidateAll() {
    // Marks the tasks of all categories, so rows not on show now are also redrawn once they
    // appear.
    for (const tasks::TaskId& id : tasks::List(kAll)) m_marked.insert(id);
}

CShownTasks::RowCheck CShownTasks::CheckRow(const tasks::TaskId& id) {
    const uint32_t change = tasks::ChangeCount(id);
    auto drawn = m_drawnChange.find(id);
    // Taken before the test, so a mark counts once even if the change count moved too.
    const bool marked = m_marked.erase(id) > 0;
    if (marked || drawn == m_drawnChange.end() || drawn->second != change) {
        // Example: drawn at count 4 and now 5 gives kMoved and stores 5; the next look at an idle
        // task gives kSame. A task never looked at has no entry and counts as moved.
        m_drawnChange[id] = change;
        return marked ? RowCheck::kMarked : RowCheck::kMoved;
    }
    return tasks::IsActive(id) ? RowCheck::kMoved : RowCheck::kSame;
}

std::vector<tasks::TaskId> ShownTaskIds() {
    return g_shownTasks ? g_shownTasks->Ids() : tasks::List(CShownTasks::kAll);
}

CTask* GetSelectedTask() {
    if (!g_uiSelection || !g_shownTasks) return nullptr;
    // A row of -1 or past the end yields an empty id here.
    CTask* task = tasks::Find(g_shownTasks->IdAt(g_uiSelection->taskIndex));
    if (task) task->LoadStatusOnce();
    return task;
}

CPeer* GetSelectedPeer() {
    if (!g_uiSelection) return nullptr;
    CTask* task = GetSelectedTask();
    return task ? FindTaskPeer(*task, g_uiSelection->peerKey) : nullptr;
}
