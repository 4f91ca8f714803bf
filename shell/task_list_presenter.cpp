/*
 * Keeps the rows of the task list view as ready texts, with their selection and sort order, and
 * turns commands, keys and drops into operations on tasks. Snapshots come in through the ops,
 * FillTaskListRow makes them into cells, and Refill reports which cells to draw. A row is a
 * position in m_rows, while taskIndex is a position in the shown list; sorting and filtering make
 * the two differ, and FindRow and GetSelectedTasks convert between them. m_selectedRows must stay
 * ascending, free of duplicates and within m_rows, since SelectRow searches it by halves and other
 * methods index with it unchecked.
 */
#include "shell/task_list_presenter.h"

#include <algorithm>
#include <map>

#include "core/language.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/task_api.h"
#include "shell/shown_tasks.h"
#include "shell/task_list.h"

// --- the engine's operations ---

bool CEngineTaskListOps::Exists() {
    return tasks::Available() && g_shownTasks != nullptr;
}
int32_t CEngineTaskListOps::GetCount() {
    return TaskListGetCount();
}
int32_t CEngineTaskListOps::GetCurrentCategory() {
    return g_shownTasks ? g_shownTasks->GetCategory() : tasks::kAll;
}
bool CEngineTaskListOps::GetInfo(int32_t index, TaskSnapshot& snapshot) {
    return TaskListGetInfo(kTaskListCurrent, index, snapshot, &m_error);
}
const std::vector<tasks::TaskId>& CEngineTaskListOps::ShownIds() {
    // The function returns a reference, so the empty answer has to outlive the call.
    static const std::vector<tasks::TaskId> kNone;
    if (!g_shownTasks) return kNone;
    const std::vector<tasks::TaskId>& ids = g_shownTasks->Ids();
    // The reader lets go of the tasks that left the list, once per change.
    if (ids != m_readerIds) {
        m_reader.KeepOnly(ids);
        // Kept as a copy, so that the next change of the shown list turns up as a difference.
        m_readerIds = ids;
    }
    return ids;
}
CShownTasks::RowCheck CEngineTaskListOps::CheckRow(const tasks::TaskId& id) {
    return g_shownTasks ? g_shownTasks->CheckRow(id) : CShownTasks::RowCheck::kSame;
}
bool CEngineTaskListOps::Read(const tasks::TaskId& id, tasks::TaskUpdate& update) {
    return m_reader.Read(id, update);
}
bool CEngineTaskListOps::Start(int32_t index, bool startNow) {
    return TaskListStart(index, &m_error, startNow);
}
bool CEngineTaskListOps::Stop(int32_t index) {
    return TaskListStop(index, &m_error);
}
bool CEngineTaskListOps::Pause(int32_t index) {
    return TaskListPause(index, &m_error);
}
bool CEngineTaskListOps::Announce(int32_t index) {
    return TaskListAnnounce(index, &m_error);
}
bool CEngineTaskListOps::HashCheck(int32_t index) {
    return TaskListHashCheck(index, &m_error);
}
bool CEngineTaskListOps::Delete(int32_t index, bool withFiles) {
    return TaskListDelete(index, &m_error, withFiles);
}
bool CEngineTaskListOps::SetPriority(int32_t index, int32_t priority) {
    return TaskListSetPriority(index, &m_error, priority);
}
bool CEngineTaskListOps::SetCatalog(int32_t index, const std::string& catalog) {
    return TaskListSetCatalog(index, &m_error, catalog);
}
bool CEngineTaskListOps::Allows(Can what, int32_t index) {
    int32_t* error = &m_error;
    switch (what) {
        case Can::kStart:
            return TaskListCanStart(index, error);
        case Can::kStop:
            return TaskListCanStop(index, error);
        case Can::kPause:
            return TaskListCanPause(index, error);
        case Can::kResume:
            return TaskListCanResume(index, error);
        case Can::kHashCheck:
            return TaskListCanHashCheck(index, error);
        case Can::kAnnounce:
            return TaskListCanAnnounce(index, error);
        case Can::kProperties:
            return TaskListCanShowProperties(index, error);
    }
    return false;
}
bool CEngineTaskListOps::SwapTasks(int32_t row1, int32_t row2) {
    return g_shownTasks && g_shownTasks->SwapRows(row1, row2);
}
void CEngineTaskListOps::WriteDownloadList() {
    tasks::SaveDownloadList();
}

bool CEngineTaskListOps::SaveTorrentAs(int32_t index, const std::string& path) {
    // A local error word keeps the outcome of a save out of m_error, which the other operations
    // share.
    int32_t error = 0;
    return TaskListSaveTorrentAs(index, &error, path);
}

// --- cells ---

namespace {

// Only a rate of exactly 0 gives an empty cell. The division cuts, so 500 gives "0KB/s" and 2047
// gives "1KB/s".
std::string RateText(int32_t rate) {
    return rate == 0 ? std::string() : std::to_string(rate / 1024) + "KB/s";
}

// Case-insensitive byte order: the names' ASCII letters fold, other bytes
// (UTF-8 sequences) compare as they stand.
int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes from 0x80 up above the ASCII letters even where char is signed. "B"
        // against "a" compares 98 with 97 and gives 1.
        const int x = (a[i] >= 'A' && a[i] <= 'Z') ? a[i] + 32 : static_cast<unsigned char>(a[i]);
        const int y = (b[i] >= 'A' && b[i] <= 'Z') ? b[i] + 32 : static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // When one name begins with the other, the shorter sorts first: "abc" before "abcd".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int Sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The column numbers are those of the cells in FillTaskListRow. Figures are compared, not texts,
// so 900KB/s sorts below 1000KB/s, which a text order would reverse. An unknown column makes rows
// equal, and the stable sort then leaves them as they are.
int CompareBy(int32_t column, const TaskSnapshot& a, const TaskSnapshot& b) {
    switch (column) {
        case 0:
            return CompareNoCase(a.ShowName, b.ShowName);
        case 1:
            return Sign(a.TotalSize, b.TotalSize);
        case 2:
            return Sign(a.Progress, b.Progress);
        case 3:
            return Sign(a.DownloadRate, b.DownloadRate);
        case 4:
            return Sign(a.UploadRate, b.UploadRate);
        case 5:
            return Sign(a.TimeLeft, b.TimeLeft);
        case 6:
            return Sign(a.ConnectedPeers, b.ConnectedPeers);
        case 7:
            return Sign(a.ShareRatio, b.ShareRatio);
        case 8:
            return Sign(a.Availability, b.Availability);
        case 9:
            return Sign(a.DisplayStatus, b.DisplayStatus);
        case 10:
            return Sign(a.Priority, b.Priority);
        default:
            return 0;
    }
}

// The bracketed note behind the status of a task whose file stopped.
TextKey StorageFaultText(StorageFault fault) {
    switch (fault) {
        case StorageFault::kDiskFull:
            return TextKey::FileInfo_DiskFull;
        case StorageFault::kHardIo:
            return TextKey::FileInfo_IoError;
        default:
            return TextKey::FileInfo_Error;
    }
}

}  // namespace

// Gives the status text and, through icon, the matching picture; icon is set on each path, so the
// caller need not prepare it. An unknown status leaves the text empty and shows the error icon.
std::string TaskStatusText(const TaskSnapshot& s, int32_t& icon) {
    std::string text;
    switch (s.DisplayStatus) {
        case 0:
            text = LanguageText(TextKey::TorrentStatus_Stop);
            // Progress counts in thousandths, so 1000 is a finished task. A chat room has no
            // finished state and keeps the plain icon.
            icon = (!s.IsChatRoom && s.Progress == 1000) ? kIconStoppedComplete : kIconStopped;
            break;
        case 1:
            text = LanguageText(TextKey::TorrentStatus_ConnectTracker);
            icon = kIconConnectTracker;
            break;
        case 2:
            text = LanguageText(TextKey::TorrentStatus_ConnectPeer);
            icon = kIconConnectPeer;
            break;
        case 3:
            text = LanguageText(TextKey::TorrentStatus_Download);
            icon = s.IsChatRoom ? kIconRoomActive : kIconDownload;
            break;
        case 4:
            text = LanguageText(TextKey::TorrentStatus_Upload);
            icon = s.IsChatRoom ? kIconRoomActive : kIconSeed;
            break;
        case 5:
            text = LanguageText(TextKey::TorrentStatus_Pause);
            icon = kIconPause;
            break;
        case 6:
            text = LanguageText(TextKey::TorrentStatus_Queued);
            icon = kIconQueued;
            break;
        case 7:
            text = LanguageText(TextKey::TorrentStatus_HashCheck);
            icon = kIconHashCheck;
            break;
        default:
            icon = kIconError;
            break;
    }
    // Comes after the switch because a storage fault keeps the status text but replaces the icon
    // chosen for it.
    if (s.StorageError.IsFault()) {
        text += "[" + LanguageText(StorageFaultText(s.StorageError.code)) + "]";
        icon = kIconError;
    }
    return text;
}

// Ten priority values share five texts in pairs: 0 and 1 are the highest, 4 and 5 normal, 8 and 9
// the lowest. The range test keeps the table index within 0 to 4; other values give an empty cell.
std::string TaskPriorityText(int32_t priority) {
    static constexpr TextKey kTexts[] = {TextKey::TaskPriority_Highest, TextKey::TaskPriority_High,
                                         TextKey::TaskPriority_Normal, TextKey::TaskPriority_Low,
                                         TextKey::TaskPriority_Lowest};
    if (priority < 0 || priority > 9) return {};
    return LanguageText(kTexts[priority / 2]);
}

// The mark behind the upload rate, in KB. Kept 10240 with max 51200 gives "[10-50]", kept alone
// ">10", max alone "<50", and neither gives nothing. A value of 0 counts as no limit.
std::string UploadLimitMark(const TaskSnapshot& s) {
    if (!s.HasPeerManager && !s.HasOwnConfig) return {};
    int32_t kept = s.UploadRateKept;
    if (s.HasPeerManager && s.Progress == 1000) {
        // A seed's kept rate at the untouched default is the engine's floor,
        // not a limit the user set.
        const int32_t floor = SettingDefaultInt<Setting::MinUploadRatePerSeedTask>();
        // Without settings nothing can have been changed, so the default counts as untouched. A
        // seed whose kept rate differs from the floor still shows its mark.
        const bool untouched =
            !g_settings || !g_settings->IsChanged(Setting::MinUploadRatePerSeedTask);
        if (untouched && kept == floor) kept = 0;
    }
    const int32_t max = s.UploadRateMax;
    const std::string k = std::to_string(kept / 1024);
    const std::string m = std::to_string(max / 1024);
    if (kept != 0 && max != 0) return "[" + k + "-" + m + "]";
    if (kept != 0) return ">" + k;
    if (max != 0) return "<" + m;
    return {};
}

// Reads a progress cell's text back into thousandths, or gives -1 when the text has another form.
// "45.3%" gives whole 45 and tenths 3, so 453; "100%" gives 1000.
int32_t ProgressCellPermille(const std::string& cell) {
    if (cell.empty() || cell.back() != '%') return -1;
    int32_t whole = 0, tenths = 0;
    size_t i = 0;
    for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i)
        whole = whole * 10 + (cell[i] - '0');
    if (i == 0 || whole > 100) return -1;
    // The text is known to end in '%', so the digit loop stops there at the latest and cell[i] is
    // within the string.
    if (cell[i] == '.') {
        // The length test runs first: it requires exactly one character between '.' and '%', which
        // also makes reading cell[i + 1] valid.
        if (i + 3 != cell.size() || cell[i + 1] < '0' || cell[i + 1] > '9') return -1;
        tenths = cell[i + 1] - '0';
    } else if (i + 1 != cell.size()) {
        return -1;
    }
    // "100.5%" passes the tests above as 1005 and is capped to 1000.
    return std::min<int32_t>(whole * 10 + tenths, 1000);
}

// Bit c stands for column c. When the download rate and the status text differ, bits 3 and 9 are
// set, giving 8 + 512 = 520.
uint32_t ChangedCells(const TaskListRow& before, const TaskListRow& after) {
    uint32_t cells = 0;
    for (int c = 0; c < TaskListRow::kColumns; ++c) {
        if (before.cells[size_t(c)] != after.cells[size_t(c)]) cells |= 1u << c;
    }
    // The icon and the publisher's note have no cell text of their own, so a change in them is
    // reported on column 0. A change of the publisher's address alone counts too.
    if (before.icon != after.icon || before.publisherText != after.publisherText ||
        before.publisherUrl != after.publisherUrl) {
        cells |= 1u;
    }
    return cells;
}

// Writes the cells 0 to 10, the icon and the publisher fields, clearing what does not apply, so a
// row that is reused keeps nothing from an earlier task.
void FillTaskListRow(const TaskSnapshot& s, TaskListRow& row) {
    auto& c = row.cells;
    c[0] = s.ShowName;
    c[9] = TaskStatusText(s, row.icon);
    row.publisherText = s.Publisher.empty() ? std::string() : "[" + s.Publisher + "]";
    row.publisherUrl = s.PublisherUrl;
    if (s.IsChatRoom) {
        c[1].clear();
    } else if (s.SelectedSize >= s.TotalSize) {
        c[1] = FormatByteSize(s.TotalSize);
    } else {
        c[1] = FormatByteSize(s.SelectedSize) + "(" + FormatByteSize(s.TotalSize) + ")";
    }
    c[2] = s.IsChatRoom ? std::string() : FormatPermille(s.Progress);
    c[3] = RateText(s.DownloadRate);
    c[4] = RateText(s.UploadRate) + UploadLimitMark(s);
    c[5] = s.TimeLeft == 0 ? std::string() : FormatDuration(s.TimeLeft);
    // Without a peer manager there are no connections to count, so the cell is blank rather than
    // zero. With one, 3 seeds and 5 peers out of 10 and 20 read "3/5[10/20]"; a chat room shows
    // its peers only.
    if (!s.HasPeerManager) {
        c[6].clear();
    } else if (s.IsChatRoom) {
        c[6] = std::to_string(s.ConnectedPeers) + "[" + std::to_string(s.MaxConnectedPeers) + "]";
    } else {
        c[6] = std::to_string(s.ConnectedSeeds) + "/" + std::to_string(s.ConnectedPeers) + "[" +
               std::to_string(s.MaxConnectedSeeds) + "/" + std::to_string(s.MaxConnectedPeers) +
               "]";
    }
    // The ratio is stored in hundredths and shown with one decimal, cut and not rounded: 157 gives
    // 1 and 15 % 10 = 5, so "1.5".
    c[7] = s.IsChatRoom ? std::string()
                        : std::to_string(s.ShareRatio / 100) + "." +
                              std::to_string((s.ShareRatio / 10) % 10);
    c[8] =
        (s.HasPeerManager && !s.IsChatRoom) ? std::to_string(s.Availability) + "%" : std::string();
    c[10] = TaskPriorityText(s.Priority);
}

std::string ProposeTorrentFileName(const std::string& showName, const std::string& folder) {
    std::string name;
    for (char ch : showName) {
        const auto u = static_cast<unsigned char>(ch);
        // Slashes and control bytes are dropped so that the name stays a single path component:
        // "a/b" becomes "ab.torrent". Bytes from 0x80 up pass, which keeps UTF-8 names whole.
        if (ch == '/' || u < 0x20 || u == 0x7f) continue;
        name += ch;
    }
    name += ".torrent";
    // A folder that is empty or no longer exists is left out, and the bare file name is proposed.
    if (!folder.empty() && DirectoryExists(folder)) {
        return folder.back() == '/' ? folder + name : folder + "/" + name;
    }
    return name;
}

// --- the presenter ---

CTaskListPresenter::CTaskListPresenter(ITaskListOps& ops, ITaskListHost& host)
    : m_ops(ops), m_host(host) {}

// Gives -1 for a task without a row, such as one hidden by the catalog filter. SelectRow ignores
// that value, but code that indexes m_rows must test for it.
int32_t CTaskListPresenter::FindRow(int32_t taskIndex) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].taskIndex == taskIndex) return int32_t(i);
    }
    return -1;
}

// The numbers returned are task indexes, not rows. The pass takes the marks and updates the stored
// rows, so a change reported here is not reported again by RefreshCells.
std::vector<int32_t> CTaskListPresenter::Refresh() {
    std::vector<int32_t> rows;
    for (const TaskListRedraw& redraw : Refill(false)) rows.push_back(redraw.taskIndex);
    return rows;
}

std::vector<TaskListRedraw> CTaskListPresenter::RefreshCells() {
    return Refill(false);
}

namespace {

// The parts of a snapshot a row shows (the catalog decides whether the Seed
// list shows it); the trackers are not among them.
constexpr uint32_t kRowParts = tasks::kChangedAll & ~uint32_t(tasks::kChangedTrackers);

// A stopped task's teardown (its peers closing, its last announce) ends
// after the stop was told, with nothing marked: a row that still shows a rate
// or a running state is read until it rests.
bool IsLiveRow(const TaskSnapshot& s) {
    switch (s.DisplayStatus) {
        case 0:  // stopped
        case 5:  // paused
        case 6:  // queued
            return s.DownloadRate != 0 || s.UploadRate != 0;
        default:
            return true;
    }
}

}  // namespace

// Brings m_rows in line with the shown list and returns what must be drawn. Each task passes cheap
// tests first: its mark, then the parts that changed since the last read, then the catalog filter;
// only what is left gets its cells built. With all set, the first two tests are skipped and each
// row that is written is drawn whole.
std::vector<TaskListRedraw> CTaskListPresenter::Refill(bool all) {
    std::vector<TaskListRedraw> redraws;
    if (!m_ops.Exists()) return redraws;
    // Catalogs filter only the seed list, and only while the host has a navigator to choose them
    // in.
    const bool filtered = m_ops.GetCurrentCategory() == tasks::kSeed && m_host.HasNavigator();
    // A copy: a read may move the lists, and with them the ops' ids.
    const std::vector<tasks::TaskId> ids = m_ops.ShownIds();
    for (int32_t i = 0; i < int32_t(ids.size()); ++i) {
        const tasks::TaskId& id = ids[size_t(i)];
        // CheckRow takes the row's mark, so it is asked even when all rows
        // are written.
        const CShownTasks::RowCheck check = m_ops.CheckRow(id);
        int32_t row = FindRow(i);
        const bool sameTask = row >= 0 && m_rows[size_t(row)].taskId == id;
        // A row that shows another task than before is written whatever the
        // task's figures did.
        const bool live = row >= 0 && m_rows[size_t(row)].live;
        // A task without a row is also passed over while its check says kSame, so one that the
        // filter hid is not read on each pass. A live row is read even then, because its figures
        // can move without a mark.
        if (!all && !live && check == CShownTasks::RowCheck::kSame && (row < 0 || sameTask)) {
            continue;
        }
        tasks::TaskUpdate update;
        if (!m_ops.Read(id, update)) continue;
        const bool marked = all || check == CShownTasks::RowCheck::kMarked;
        // A live row whose read brought nothing new ends here, as does one where only the trackers
        // changed. A row that now stands for another task goes on, since its old texts belong to
        // the previous one.
        if (!marked && sameTask && (update.changed & kRowParts) == 0) continue;
        const bool visible = !filtered || m_host.AcceptsCatalog(update.snapshot.Catalog);
        if (!visible) {
            // Goes through EraseRow rather than a plain erase so that the selection follows the
            // rows that move up.
            if (row >= 0) EraseRow(row);
            continue;
        }
        TaskListRow filled;
        filled.taskIndex = i;
        filled.taskId = id;
        FillTaskListRow(update.snapshot, filled);
        filled.live = IsLiveRow(update.snapshot);
        uint32_t cells = TaskListRedraw::kAllCells;
        if (row < 0) {
            m_rows.push_back(std::move(filled));
        } else {
            // The comparison needs the old row, so it has to come before the move that overwrites
            // it. The row is replaced in place, which lets a refresh leave the sorted order alone.
            if (sameTask) cells = ChangedCells(m_rows[size_t(row)], filled);
            m_rows[size_t(row)] = std::move(filled);
        }
        // A marked row is drawn whole, as whoever marked it asked.
        if (marked) cells = TaskListRedraw::kAllCells;
        // A task that was read but whose texts came out the same, such as a rate moving within one
        // KB, costs no drawing.
        if (cells != 0) redraws.push_back({i, cells});
    }
    const int32_t count = int32_t(ids.size());
    // Drops rows left over when the list got shorter: with 3 tasks remaining, rows for the indexes
    // 3 and 4 go. The loop runs from the end because erasing shifts the rows behind.
    for (int32_t row = int32_t(m_rows.size()) - 1; row >= 0; --row) {
        if (m_rows[size_t(row)].taskIndex >= count) EraseRow(row);
    }
    return redraws;
}

// Removes the row and moves the selection with it. With rows 1, 3 and 4 selected, erasing 3 leaves
// 1 and 3, the latter being the old row 4. The order stays ascending.
void CTaskListPresenter::EraseRow(int32_t row) {
    m_rows.erase(m_rows.begin() + row);
    std::vector<int32_t> kept;
    for (int32_t r : m_selectedRows) {
        if (r != row) kept.push_back(r > row ? r - 1 : r);
    }
    m_selectedRows = kept;
}

// Replaces the selection with the rows given, in any order and with repeats. Rows outside the list
// are dropped; sorting and removing duplicates then restore the form that SelectRow depends on.
void CTaskListPresenter::SetSelectedRows(const std::vector<int32_t>& rows) {
    m_selectedRows.clear();
    for (int32_t r : rows) {
        if (r >= 0 && r < int32_t(m_rows.size())) m_selectedRows.push_back(r);
    }
    std::sort(m_selectedRows.begin(), m_selectedRows.end());
    m_selectedRows.erase(std::unique(m_selectedRows.begin(), m_selectedRows.end()),
                         m_selectedRows.end());
    SelectionChanged();
}

// Changes one row without telling the panes; callers that want them to follow call
// SelectionChanged afterwards. Selecting a row out of range, or deselecting one that is not
// selected, does nothing.
void CTaskListPresenter::SelectRow(int32_t row, bool selected) {
    // One search gives both answers: whether the row is present, and the place to insert it that
    // keeps the order.
    auto it = std::lower_bound(m_selectedRows.begin(), m_selectedRows.end(), row);
    const bool present = it != m_selectedRows.end() && *it == row;
    if (selected && !present && row >= 0 && row < int32_t(m_rows.size())) {
        m_selectedRows.insert(it, row);
    } else if (!selected && present) {
        m_selectedRows.erase(it);
    }
}

// The indexes come in row order, which in a sorted list is not ascending by index. The result is a
// copy, so callers may change the selection while walking it.
std::vector<int32_t> CTaskListPresenter::GetSelectedTasks() const {
    std::vector<int32_t> tasks;
    for (int32_t r : m_selectedRows) tasks.push_back(m_rows[size_t(r)].taskIndex);
    return tasks;
}

// Publishes the first selected task for the other panes and posts an update only when that task
// differs from the last one. An empty selection leaves the published index as it was.
void CTaskListPresenter::SelectionChanged() {
    if (m_selectedRows.empty() || !g_uiSelection) return;
    const int32_t first = m_rows[size_t(m_selectedRows.front())].taskIndex;
    // The rows may lag behind the engine's list, so an index past its end is not published.
    if (first != g_uiSelection->taskIndex && first < m_ops.GetCount()) {
        g_uiSelection->taskIndex = first;
        m_host.PostUpdateAllViews();
    }
}

void CTaskListPresenter::OnHeaderClick(int32_t column) {
    if (column < 0 || column >= kSortableColumns) return;
    int32_t& state = m_sortState[size_t(column)];
    // Repeated clicks cycle a column through ascending (1), descending (-1) and the list's own
    // order (0). Each column keeps its own state, but only the last one clicked sets the order.
    state = state == 0 ? 1 : (state == 1 ? -1 : 0);
    m_sortColumn = column;
    Sort();
}

void CTaskListPresenter::Sort() {
    std::map<int32_t, TaskSnapshot> snapshots;
    // The figures are fetched once before sorting, so they cannot change between two comparisons
    // and upset the order. A failed read still leaves an entry in the map, so the lookups below
    // find one for each row.
    for (const TaskListRow& row : m_rows) m_ops.GetInfo(row.taskIndex, snapshots[row.taskIndex]);
    const int32_t state = m_sortState[size_t(m_sortColumn)];
    const int32_t column = m_sortColumn;
    // The selection stays on its tasks, wherever they move.
    const std::vector<int32_t> selected = GetSelectedTasks();
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const TaskListRow& a, const TaskListRow& b) {
        if (state == 0) return a.taskIndex < b.taskIndex;
        const int result = CompareBy(column, snapshots[a.taskIndex], snapshots[b.taskIndex]);
        // Both directions use a strict comparison, so equal rows are unordered either way and the
        // stable sort keeps them in their present sequence.
        return state > 0 ? result < 0 : result > 0;
    });
    m_selectedRows.clear();
    for (int32_t task : selected) SelectRow(FindRow(task), true);
}

// One willing task is enough to enable a command, so a mixed selection can offer both start and
// stop. With nothing selected the answer is false.
bool CTaskListPresenter::AnyAllows(ITaskListOps::Can what) {
    for (int32_t task : GetSelectedTasks()) {
        if (m_ops.Allows(what, task)) return true;
    }
    return false;
}

// Gives -1 when nothing is selected or when the row's task lies past the end of the engine's
// current list.
int32_t CTaskListPresenter::GetFirstSelectedTask() {
    if (m_selectedRows.empty()) return -1;
    const int32_t task = m_rows[size_t(m_selectedRows.front())].taskIndex;
    return task >= 0 && task < m_ops.GetCount() ? task : -1;
}

// An empty optional means no verdict: the command is not one decided here, or it is the properties
// command with nothing selected.
std::optional<bool> CTaskListPresenter::IsEnabled(int32_t command) {
    using Can = ITaskListOps::Can;
    switch (command) {
        case kStart:
            return AnyAllows(Can::kStart);
        case kStop:
            return AnyAllows(Can::kStop);
        case kPause:
            return AnyAllows(Can::kPause);
        case kResume:
            return AnyAllows(Can::kResume);
        case kHashCheck:
            return AnyAllows(Can::kHashCheck);
        case kAnnounce:
            return AnyAllows(Can::kAnnounce);
        case kDelete:
        case kDeleteInclFiles:
        case kOpenDir:
            return GetFirstSelectedTask() >= 0;
        case kProperty:
            if (m_selectedRows.empty()) return std::nullopt;
            // Properties concern a single task, so the first selected row decides alone, unlike
            // the commands that ask AnyAllows.
            return m_ops.Allows(Can::kProperties, m_rows[size_t(m_selectedRows.front())].taskIndex);
        case kMoveUp:
        case kMoveDown:
            // Moving by hand makes sense only while the rows stand in the list's own order;
            // OnCommand applies the same test.
            return m_sortState[size_t(m_sortColumn)] == 0;
        case kSaveAs:
        case kSubmit:
            return true;
        default:
            if (command >= kPriority0 && command <= kPriority9) return true;
            return std::nullopt;
    }
}

void CTaskListPresenter::MarkCheckedItems(XmlMenuItemMap& items) {
    std::optional<int32_t> shared;
    bool mixed = false;
    for (int32_t task : GetSelectedTasks()) {
        TaskSnapshot s;
        if (!m_ops.GetInfo(task, s)) continue;
        // Comparing each task with the one before is enough, because mixed stays set once it is:
        // 3, 5, 3 is mixed although the first and last agree.
        if (shared && *shared != s.Priority) mixed = true;
        shared = s.Priority;
    }
    for (auto& [name, entry] : items) {
        if (entry.commandId < kPriority0 || entry.commandId > kPriority9) continue;
        entry.flags |= kMenuCheckItem;
        // Two tasks of priority 2 check the entry kPriority0 + 2. With priorities 2 and 5, or
        // nothing selected, the entries stay checkable but none is checked.
        if (shared && !mixed && entry.commandId == kPriority0 + *shared) entry.flags |= kMenuChecked;
    }
}

// Walks a copy of the indexes taken before the first call, so a refresh in between can erase rows
// and shift the selection without disturbing the loop. The refresh follows only an operation that
// succeeded.
template <typename Operation>
void CTaskListPresenter::ForEachSelected(Operation operation, bool refreshAfterEach) {
    for (int32_t task : GetSelectedTasks()) {
        if (operation(task) && refreshAfterEach) Refresh();
    }
}

// Returns true when the command was dealt with and false when it is unknown or does not apply now.
// Cases that break share the view update at the end; those that return early do without it or post
// their own.
bool CTaskListPresenter::OnCommand(int32_t command) {
    switch (command) {
        case kStart: {
            const std::vector<int32_t> tasks = GetSelectedTasks();
            // A single task is started with startNow set; several are started without it.
            if (tasks.size() == 1) {
                m_ops.Start(tasks.front(), true);
            } else {
                ForEachSelected([this](int32_t t) { return m_ops.Start(t, false); }, true);
            }
            break;
        }
        case kStop:
            // Queued tasks first: stopping a running one frees a slot that a
            // still-queued selected task would take.
            for (int32_t task : GetSelectedTasks()) {
                TaskSnapshot snapshot;
                // Status 6 is the queued state, as in TaskStatusText.
                if (m_ops.GetInfo(task, snapshot) && snapshot.DisplayStatus == 6) m_ops.Stop(task);
            }
            ForEachSelected([this](int32_t t) { return m_ops.Stop(t); }, true);
            break;
        case kPause:
            ForEachSelected([this](int32_t t) { return m_ops.Pause(t); }, true);
            break;
        case kResume:
            // The ops have no resume of their own: resuming is a start without startNow, even for
            // a single task.
            ForEachSelected([this](int32_t t) { return m_ops.Start(t, false); }, true);
            break;
        case kHashCheck:
            ForEachSelected([this](int32_t t) { return m_ops.HashCheck(t); }, true);
            break;
        case kAnnounce:
            ForEachSelected([this](int32_t t) { return m_ops.Announce(t); }, true);
            break;
        case kDelete:
        case kDeleteInclFiles: {
            const bool withFiles = command == kDeleteInclFiles;
            if (m_selectedRows.empty()) return false;
            if (!m_host.AskOkCancel(LanguageText(withFiles ? TextKey::Message_TorrentDeleteInclFiles
                                                           : TextKey::Message_TorrentDelete))) {
                // A declined question still counts as handled, so true is returned although
                // nothing was deleted.
                return true;
            }
            Delete(withFiles);
            return true;
        }
        case kOpenDir: {
            const std::string folder = GetOpenDirFolder();
            if (!folder.empty()) m_host.OpenFolder(folder);
            return true;
        }
        case kMoveUp:
        case kMoveDown:
            // MoveUp and MoveDown take the row above or below as the neighbour in the list, which
            // a sorted column would make untrue.
            if (m_sortState[size_t(m_sortColumn)] != 0) return false;
            command == kMoveUp ? MoveUp() : MoveDown();
            break;
        default:
            if (command >= kPriority0 && command <= kPriority9) {
                bool changed = false;
                ForEachSelected(
                    [&](int32_t t) {
                        // The call stands on its own line so that it runs for each task; placed
                        // behind the || it would be skipped after the first success.
                        const bool set = m_ops.SetPriority(t, command - kPriority0);
                        changed = changed || set;
                        return set;
                    },
                    false);
                // Kept at once, as the order is: a priority chosen just
                // before a crash is not lost with it.
                if (changed) m_ops.WriteDownloadList();
                break;
            }
            return false;
    }
    m_host.PostUpdateAllViews();
    return true;
}

void CTaskListPresenter::Delete(bool withFiles) {
    if (m_selectedRows.empty()) return;
    // Remembered before the loop, which empties the selection, so that a row near the deleted ones
    // can be selected at the end.
    const int32_t firstRow = m_selectedRows.front();
    std::vector<int32_t> tasks = GetSelectedTasks();
    // Highest index first: a deletion moves only the tasks after it.
    std::sort(tasks.rbegin(), tasks.rend());
    for (int32_t task : tasks) {
        m_ops.Delete(task, withFiles);
        // m_rows is not refilled until the loop is over, so each task is still found under its old
        // index.
        SelectRow(FindRow(task), false);
    }
    m_ops.WriteDownloadList();
    m_host.PostUpdateAllViews();
    // The rows of the tasks after a deleted one now show other tasks: all
    // are written again, so no row keeps a deleted task's texts.
    m_selectedRows.clear();
    KeepCommandRedraws(Refill(true));
    if (!m_rows.empty()) {
        // The selection lands on the row that took the first deleted one's place, or on the last
        // row. Deleting rows 3 and 4 of five leaves three, and min(3, 2) selects row 2.
        SelectRow(std::min(firstRow, int32_t(m_rows.size()) - 1), true);
        SelectionChanged();
    }
}

// The new order is kept at once, as after a delete, and every row that now
// shows another task is drawn again. The panes below follow the moved task
// to its new index, not the index it left.
void CTaskListPresenter::AfterMove(bool moved) {
    if (moved) m_ops.WriteDownloadList();
    KeepCommandRedraws(Refill(true));
    // Has to follow the refill, because it reads the task index out of the rows just written.
    SelectionChanged();
}

// The refill has already updated the stored rows and taken the marks, so a later refresh would
// find nothing to report for them. The redraws are therefore collected here, added to those of
// earlier commands.
void CTaskListPresenter::KeepCommandRedraws(std::vector<TaskListRedraw> redraws) {
    m_commandRedraws.insert(m_commandRedraws.end(), redraws.begin(), redraws.end());
}

// Moves each selected task one place up, working from the top. With rows 2 and 3 selected, 2 goes
// to 1 and 3 then takes the place left free. From the bottom, 3 would land on the still selected 2
// and the selection would lose a row.
void CTaskListPresenter::MoveUp() {
    bool moved = false;
    int32_t top = 0;
    for (int32_t task : GetSelectedTasks()) {
        // The rows are rewritten only in AfterMove, so a task's row is still the one it had before
        // the swaps.
        const int32_t row = FindRow(task);
        // With rows 0, 1 and 3 selected, 0 and 1 each match top and stay, top becomes 2, and row 3
        // moves up to 2.
        if (row == top) {
            ++top;  // a selected block at the top stays where it is
            continue;
        }
        if (row > 0 && m_ops.SwapTasks(row - 1, row)) {
            SelectRow(row, false);
            SelectRow(row - 1, true);
            moved = true;
        }
    }
    AfterMove(moved);
}

// The mirror of MoveUp, walking the selection from its last row. With rows 2 and 4 of five
// selected, 4 matches bottom and stays, and 2 moves to 3.
void CTaskListPresenter::MoveDown() {
    bool moved = false;
    int32_t bottom = int32_t(m_rows.size()) - 1;
    std::vector<int32_t> tasks = GetSelectedTasks();
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        const int32_t row = FindRow(*it);
        if (row == bottom) {
            --bottom;
            continue;
        }
        if (row >= 0 && row + 1 < int32_t(m_rows.size()) && m_ops.SwapTasks(row, row + 1)) {
            SelectRow(row, false);
            SelectRow(row + 1, true);
            moved = true;
        }
    }
    AfterMove(moved);
}

void CTaskListPresenter::OnDoubleClick() {
    const int32_t task =
        m_selectedRows.empty() ? -1 : m_rows[size_t(m_selectedRows.front())].taskIndex;
    if (task < 0) return;
    TaskSnapshot snapshot;
    if (!m_ops.GetInfo(task, snapshot)) return;
    // A stopped (0) or paused (5) task is started; one in another state, queued and checking
    // included, is stopped.
    if (snapshot.DisplayStatus == 0 || snapshot.DisplayStatus == 5) {
        m_ops.Start(task, false);
    } else {
        m_ops.Stop(task);
    }
    m_host.PostUpdateAllViews();
}

void CTaskListPresenter::OnPublisherClick(int32_t row) {
    if (row < 0 || row >= int32_t(m_rows.size())) return;
    const TaskListRow& r = m_rows[size_t(row)];
    // The note can be clicked only when it has both a text to show and an address to open.
    if (!r.publisherText.empty() && !r.publisherUrl.empty()) m_host.OpenAddress(r.publisherUrl);
}

// Only translates a key into a command number; running it is left to the caller. OnCommand has no
// case for kEndDrag, kSelectAll and kContextMenu, so the caller must handle these itself.
int32_t CTaskListPresenter::KeyCommand(Key key, bool ctrl, bool alt) {
    switch (key) {
        case Key::kEnter:
            return alt ? int32_t(kProperty) : int32_t(kNoAction);
        case Key::kEscape:
            return kEndDrag;
        case Key::kUp:
            return ctrl ? int32_t(kMoveUp) : int32_t(kNoAction);
        case Key::kDown:
            return ctrl ? int32_t(kMoveDown) : int32_t(kNoAction);
        case Key::kDelete:
            // Ctrl widens the deletion to the downloaded files. Either command, when run through
            // OnCommand, asks for confirmation first.
            return ctrl ? int32_t(kDeleteInclFiles) : int32_t(kDelete);
        case Key::kA:
            return ctrl ? int32_t(kSelectAll) : int32_t(kNoAction);
        case Key::kMenu:
            return kContextMenu;
        case Key::kOther:
            return kNoAction;
    }
    return kNoAction;
}

// Gives an empty path when no task is selected or its snapshot cannot be read.
std::string CTaskListPresenter::ProposeSaveAsPath(const std::string& lastFolder) {
    const int32_t task = GetFirstSelectedTask();
    TaskSnapshot snapshot;
    if (task < 0 || !m_ops.GetInfo(task, snapshot)) return {};
    return ProposeTorrentFileName(snapshot.ShowName, lastFolder);
}

void CTaskListPresenter::OnDropOnCatalog(const std::string& catalog) {
    std::vector<int32_t> tasks = GetSelectedTasks();
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) m_ops.SetCatalog(*it, catalog);
    // Written once after the whole selection rather than once per task.
    m_ops.WriteDownloadList();
    m_host.PostUpdateAllViews();
}

// An empty result, whether from a missing task or an unset folder, makes OnCommand open nothing.
std::string CTaskListPresenter::GetOpenDirFolder() {
    const int32_t task = GetFirstSelectedTask();
    TaskSnapshot snapshot;
    if (task < 0 || !m_ops.GetInfo(task, snapshot)) return {};
    return snapshot.DownloadFolder;
}

// Records the target as highlighted and returns the items that should lose their highlight. Those
// items stay in the history until kMaxItems pushes them out, so they are named again on later
// calls. With A and B recorded, target B returns A and leaves the history as it is.
std::vector<CDropHighlightHistory::Item> CDropHighlightHistory::Highlight(Item target) {
    std::vector<Item> lose;
    for (Item item : m_items) {
        if (item != target) lose.push_back(item);
    }
    // Only a repeat of the newest item is left out, so going back to an older one records it a
    // second time, and it can then appear twice in a result.
    if (m_items.empty() || m_items.back() != target) m_items.push_back(target);
    while (m_items.size() > kMaxItems) m_items.pop_front();
    return lose;
}

std::vector<CDropHighlightHistory::Item> CDropHighlightHistory::Clear() {
    // Copied out before clearing, so the caller can still take the highlight off each recorded
    // item.
    std::vector<Item> lose(m_items.begin(), m_items.end());
    m_items.clear();
    return lose;
}
