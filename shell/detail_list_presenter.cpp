/*
 * Fills the rows of a detail list with the summary, trackers, files or peers of the task now
 * selected, and runs the commands given on those rows. The engine source looks the task up again
 * on each call, and the Format functions turn its records into cell texts. Refresh picks the fill
 * for the current mode. The fill compares each text with the kept cell, so the view can collect
 * just the changed rows and the changed row count afterwards. Commands go back through the source
 * or the launcher and find their file or peer by row number, so row order and source order must
 * agree.
 */
#include "shell/detail_list_presenter.h"

#include <algorithm>
#include <utility>

#include "core/encoding.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "core/xml_document.h"
#include "engine/task.h"
#include "engine/task_api.h"
#include "engine/task_snapshot.h"
#include "engine/template_variables.h"
#include "shell/shown_tasks.h"
#include "shell/task_list.h"
#include "storage/storage_fault.h"

// --- the engine's source ---

namespace {

// Looked up anew for each call rather than kept, so a task that goes away between two calls shows
// up as null; callers test for that.
CTask* SelectedTask() {
    return GetSelectedTask();
}

}  // namespace

bool CEngineDetailListSource::HasSelection() {
    return g_uiSelection != nullptr;
}
int32_t CEngineDetailListSource::GetSelectedIndex() {
    return g_uiSelection ? g_uiSelection->taskIndex : -1;
}
bool CEngineDetailListSource::HasTask() {
    return SelectedTask() != nullptr;
}
const CXmlDocument* CEngineDetailListSource::GetDocument() {
    return g_language ? g_language->GetDocument() : nullptr;
}
// The error code is dropped, so false is all the caller learns. With nothing selected the index
// passed on is -1.
bool CEngineDetailListSource::GetSnapshot(TaskSnapshot& snapshot) {
    int32_t error = 0;
    return TaskListGetInfo(kTaskListCurrent, GetSelectedIndex(), snapshot, &error);
}
std::string CEngineDetailListSource::ExpandTask(const std::string& text,
                                                const TaskSnapshot& snapshot) {
    return ExpandTaskTemplate(text, snapshot);
}
bool CEngineDetailListSource::IsRunning() {
    CTask* task = SelectedTask();
    return task && task->IsRunning();
}
bool CEngineDetailListSource::IsComplete() {
    CTask* task = SelectedTask();
    return task && task->IsComplete();
}
// One row for each URL of each tier that is not hidden. The failure count and the countdown belong
// to the tier and repeat on all its URLs, while usability and message are the URL's own. When
// there is no task or tracker manager, `rows` is left as it was; a manager without visible tiers
// gives true and an empty list.
bool CEngineDetailListSource::GetTrackerRows(std::vector<TrackerRow>& rows) {
    CTask* task = SelectedTask();
    CTrackerManager* trackers = task ? task->GetTrackerManager() : nullptr;
    if (!trackers) return false;
    rows.clear();
    for (const auto& tier : trackers->GetTiers()) {
        if (tier->hidden) continue;
        for (size_t j = 0; j < tier->urls.size(); ++j) {
            const TrackerUrl& url = tier->urls[j];
            TrackerRow row;
            row.url = tier->GetUrl(j);
            row.indexInTier = int32_t(j);
            row.failures = tier->failures;
            row.secondsToNext = tier->GetSecondsToNextAnnounce();
            row.usable = url.usable;
            row.messageTime = url.messageTime;
            row.message = url.message;
            rows.push_back(row);
        }
    }
    return true;
}
bool CEngineDetailListSource::GetFiles(std::vector<TaskFileInfo>& files) {
    CTask* task = SelectedTask();
    if (!task) return false;
    files = task->GetStorage().GetFiles();
    return true;
}
bool CEngineDetailListSource::GetPeerRows(TaskPeerRows& rows) {
    CTask* task = SelectedTask();
    return task && GetTaskPeerRows(*task, rows);
}
int32_t CEngineDetailListSource::GetMaxDisplayPeers() {
    return SettingInt<Setting::MaxDisplayPeers>();
}
void CEngineDetailListSource::BanPeerIp(uint32_t seconds, const PeerAddress& address) {
    if (CTask* task = SelectedTask()) task->BanPeerIp(seconds, address);
}
// Any sub-state other than kNoCheck counts as checking.
bool CEngineDetailListSource::IsHashChecking() {
    CTask* task = SelectedTask();
    return task && task->GetSubState() != CTask::kNoCheck;
}
// The range given to the task is the single file. Requests that the new priority makes unwanted
// are cancelled before requesting resumes, and the list entry is updated even when the task has no
// peer manager.
void CEngineDetailListSource::SetFilePriority(int32_t file, int32_t priority) {
    CTask* task = SelectedTask();
    if (!task) return;
    task->SetFilePriority(file, file, priority);
    if (ITaskPeers* peers = task->GetPeerManager()) {
        peers->CancelUnwantedRequests();
        peers->ResumeRequests();
    }
    tasks::Update(task->GetInfoHash());
}
void CEngineDetailListSource::SaveStatus() {
    if (CTask* task = SelectedTask()) task->SaveStatus();
}
std::string CEngineDetailListSource::GetDownloadFolder() {
    CTask* task = SelectedTask();
    return task ? task->GetDownloadFolder() : std::string();
}
void CEngineDetailListSource::ClearPeerKey() {
    if (g_uiSelection) g_uiSelection->peerKey.clear();
}

// --- cells ---

namespace {

// Indexed by mode: none, peers, trackers, files, summary. The first three real modes match the
// cell counts their Format functions return; the summary uses its count to wrap elements into
// rows.
constexpr int32_t kBuiltinColumns[] = {0, 11, 4, 5, 2};
constexpr size_t kPeerColumns = 11;

// Whole units, rounded down: 1536 gives 1, and a rate of 1 to 1023 gives 0. The unit brings its
// own leading space if one is wanted.
std::string KbPerSecond(int32_t rate, const char* unit) {
    return std::to_string(rate / 1024) + unit;
}

// The byte totals in KB (1024 bytes, as every size the views show), all 64
// bits of them.
std::string Kilobytes(uint64_t bytes) {
    return std::to_string(bytes / 1024) + " KB";
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty text.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A known address that is a peer already listed above: its id is that
// peer's, or it has no port and that peer's address. An incoming link's
// record is made before the remote tells its listening port, and it stays at
// port 0 (without an id when the handshake had none yet) while the peer row
// shows the link with its port.
bool IsListedPeer(const KnownAddressRow& known, const std::vector<PeerRow>& peers) {
    const PeerAddress& a = known.address;
    // An all-zero id means that none is known, and then the ports decide instead.
    const bool hasId = a.peerId != PeerId{};
    return std::any_of(peers.begin(), peers.end(), [&](const PeerRow& p) {
        if (p.address.ip != a.ip) return false;
        return hasId ? p.address.peerId == a.peerId : a.port == 0 && a.udpPort == 0;
    });
}

}  // namespace

// Six fields in a fixed order. A link open both ways, with us interested, 3 requests outstanding,
// an upload running and 2 requests queued, reads "DUd3u2"; an idle link choked on both sides reads
// "___0_0".
std::string FormatLinkState(const PeerRow& p) {
    std::string text;
    text += p.peerChoking ? "_" : "D";
    text += p.amChoking ? "_" : "U";
    text += p.amInterested ? "d" : "_";
    text += std::to_string(p.outstandingRequests);
    text += p.uploading ? "u" : "_";
    text += std::to_string(p.queuedRequests);
    return text;
}

std::vector<std::string> FormatPeerRow(const PeerRow& p, bool taskComplete) {
    std::vector<std::string> c(kPeerColumns);
    c[0] = Ipv4ToString(p.address.ip) + ":" + std::to_string(p.port);
    // Tenths of a percent, rounded down, so a peer that lacks anything stays below 100.0%: 800
    // bits with 100 missing give 875, shown as "87.5%", and 2000 with 1 missing give 999, shown as
    // "99.9%". Without any bits the division is avoided and the peer counts as full. The product
    // is taken in 64 bits so that large counts don't overflow.
    const int64_t permille = p.bits <= 0 ? 1000 : int64_t(p.bits - p.missingBits) * 1000 / p.bits;
    c[1] = std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
    const bool feedsUs = p.connected && !taskComplete && p.downloadRate != 0;
    if (feedsUs) c[2] = KbPerSecond(p.downloadRate, "KB/s");
    // Also gates the peer's own download rate further down: a peer that has everything shows
    // neither rate.
    const bool wantsData = p.connected && p.missingBits > 0;
    if (wantsData && p.uploadRate != 0) c[3] = KbPerSecond(p.uploadRate, "KB/s");
    c[4] = Kilobytes(p.downloaded);
    c[5] = Kilobytes(p.uploaded);
    switch (p.kind) {
        case PeerRow::kRemote:
            c[6] = LanguageText(TextKey::PeerInfo_Remote);
            break;
        case PeerRow::kLocal:
            c[6] = LanguageText(TextKey::PeerInfo_Local);
            break;
        case PeerRow::kUdp:
            c[6] = LanguageText(TextKey::PeerInfo_UDP);
            break;
        case PeerRow::kNone:
            break;
    }
    if (wantsData && p.peerDownloadRate != 0) c[7] = KbPerSecond(p.peerDownloadRate, " KB/s");
    c[8] = p.client;
    c[9] = std::to_string(p.errors);
    // Reuses the error count, so c[9] has to be filled before this line.
    c[10] = p.connected ? FormatLinkState(p) : LanguageText(TextKey::PeerInfo_DisConnected) + c[9];
    return c;
}

// Uses the peer row's column layout so both kinds share one list. What is known only of a live
// peer stays blank, and the last column ends with the address's failure count.
std::vector<std::string> FormatAddressRow(const KnownAddressRow& a) {
    std::vector<std::string> c(kPeerColumns);
    c[0] = Ipv4ToString(a.address.ip) + ":" + std::to_string(a.address.port);
    c[4] = Kilobytes(a.address.down);
    c[5] = Kilobytes(a.address.up);
    c[8] = a.client;
    c[10] = LanguageText(TextKey::PeerInfo_DisConnected) + std::to_string(a.address.failures);
    return c;
}

// The state column shows one thing at a time: an open file shows its access mode even if it also
// carries an error code, and a closed file without a fault leaves the column empty.
std::vector<std::string> FormatFileRow(const TaskFileInfo& f) {
    std::vector<std::string> c(5);
    switch (f.priority) {
        case 2:
            c[0] = LanguageText(TextKey::FileInfo_VeryHigh);
            break;
        case 1:
            c[0] = LanguageText(TextKey::FileInfo_High);
            break;
        case 0:
            c[0] = LanguageText(TextKey::FileInfo_Normal);
            break;
        case -1:
            c[0] = LanguageText(TextKey::FileInfo_Banned);
            break;
        default:
            break;
    }
    // Comes after the switch because it overrides it: at 1000 permille the file is complete and
    // its priority no longer matters.
    if (f.progress == 1000) c[0].assign(1, '-');
    c[1] = f.priority == -1 ? std::string("--") : FormatPermille(f.progress);
    c[2] = f.currentName;
    c[3] = FormatByteSize(f.size);
    if (f.open) {
        c[4] = LanguageText(f.readOnly ? TextKey::FileInfo_Read : TextKey::FileInfo_ReadWrite);
    } else if (f.errorCode != StorageFault::kNone) {
        c[4] = LanguageText(TextKey::FileInfo_Error);
        if (f.errorCode == StorageFault::kHardIo) {
            c[4] += LanguageText(TextKey::FileInfo_IoError);
        } else if (f.errorCode == StorageFault::kDiskFull) {
            c[4] += LanguageText(TextKey::FileInfo_DiskFull);
        } else {
            c[4] += f.errorText;
        }
    }
    return c;
}

std::vector<std::string> FormatTrackerRow(const TrackerRow& t) {
    std::vector<std::string> c(4);
    c[0] = t.url;
    // Only the first URL of a tier shows the tier's countdown; the ones behind it are marked "Q:"
    // and show just whether they are usable. With 2 failures the first URL reads "2" and the
    // second "Q:2".
    c[1] = (t.indexInTier > 0 ? "Q:" : "") + std::to_string(t.failures);
    if (t.indexInTier == 0) {
        c[2] = t.secondsToNext < 0 ? std::string("STOPPED") : FormatDuration(t.secondsToNext);
    } else {
        c[2] = t.usable ? "waiting" : "STOPPED";
    }
    if (t.messageTime != 0) c[3] = FormatTimeOfDay(t.messageTime) + ": ";
    c[3] += t.message;
    return c;
}

// --- the presenter ---

CDetailListPresenter::CDetailListPresenter(IDetailListSource& source, IPathLauncher& launcher)
    : m_source(source), m_launcher(launcher) {}

// For a mode outside peers to summary the result is the bare StatusList prefix, without a column
// set.
std::string CDetailListPresenter::GetColumnsPath(int32_t mode) {
    static const char* const kSets[] = {"", "PeerList[0]", "TrackerList[0]", "FileList[0]",
                                        "Abstract[0]"};
    std::string path = "//Varnowen[0]/StatusList[0]/";
    if (mode >= kPeers && mode <= kSummary) path += kSets[mode];
    return path;
}

// Returns the paths under which the caller saves the old columns and loads the new ones; both are
// empty when nothing changes. A reload keeps the mode and gives only a load path, and with no mode
// set yet it gives neither. The rows are not cleared here: they are replaced by the next Refresh.
CDetailListPresenter::ModeSwitch CDetailListPresenter::SetMode(int32_t mode) {
    ModeSwitch change;
    if (mode == m_mode || !m_source.GetDocument()) return change;
    // Must be taken before m_mode changes, since it names the set of the mode being left.
    if (m_mode != kNone && mode != kReload) change.savePath = GetColumnsPath(m_mode);
    if (mode == kReload) mode = m_mode;
    if (mode < kPeers || mode > kSummary) return change;
    change.loadPath = GetColumnsPath(mode);
    m_source.ClearPeerKey();
    m_mode = mode;
    m_columns = kBuiltinColumns[mode];
    // Row numbers mean something else in the new mode, so a selection must not carry over.
    m_selected.clear();
    return change;
}

// Grows the table as needed and flags a row only when a text really differs, which lets every
// refresh write all cells without redrawing them all. A new row filled with empty texts is not
// flagged; it is reported through the count alone.
void CDetailListPresenter::SetCell(size_t row, size_t column, const std::string& text) {
    if (row >= m_rows.size()) {
        m_rows.resize(row + 1);
        m_countChanged = true;
    }
    if (m_changed.size() < m_rows.size()) m_changed.resize(m_rows.size(), false);
    std::vector<std::string>& cells = m_rows[row];
    if (column >= cells.size()) cells.resize(column + 1);
    if (cells[column] != text) {
        cells[column] = text;
        m_changed[row] = true;
    }
}

// Reading resets the flags, so each change is handed out once, in ascending row order.
std::vector<int32_t> CDetailListPresenter::TakeChangedRows() {
    std::vector<int32_t> rows;
    for (size_t i = 0; i < m_changed.size() && i < m_rows.size(); ++i) {
        if (m_changed[i]) rows.push_back(int32_t(i));
    }
    m_changed.assign(m_rows.size(), false);
    return rows;
}

bool CDetailListPresenter::TakeCountChanged() {
    return std::exchange(m_countChanged, false);
}

// Ends a fill: rows left from a longer list go, along with their change flags and selection. The
// surviving selection stays sorted, so its front is still the lowest row.
void CDetailListPresenter::Truncate(size_t rows) {
    if (m_rows.size() > rows) {
        m_rows.resize(rows);
        m_countChanged = true;
    }
    if (m_changed.size() > rows) m_changed.resize(rows);
    m_selected.erase(std::remove_if(m_selected.begin(), m_selected.end(),
                                    [rows](int32_t r) { return size_t(r) >= rows; }),
                     m_selected.end());
}

void CDetailListPresenter::Refresh() {
    // Without a selection the old rows stay; a selection that has no task empties the list.
    if (!m_source.HasSelection()) return;
    if (!m_source.HasTask()) {
        Truncate(0);
        return;
    }
    const int32_t index = m_source.GetSelectedIndex();
    // Peer rows can move at each refresh, so the list is frozen while its menu is open or several
    // rows are selected; otherwise a ban could hit another peer than the one picked. A change of
    // the selected index ends the freeze.
    if (index == m_lastIndex && m_mode == kPeers && (m_menuOpen || m_multiHold)) return;
    m_multiHold = false;
    m_lastIndex = index;
    switch (m_mode) {
        case kSummary:
            FillSummary();
            break;
        case kTrackers:
            FillTrackers();
            break;
        case kFiles:
            FillFiles();
            break;
        case kPeers:
            FillPeers();
            break;
        default:
            break;
    }
}

void CDetailListPresenter::FillSummary() {
    const CXmlDocument* document = m_source.GetDocument();
    if (!document) return;
    TaskSnapshot snapshot;
    if (!m_source.GetSnapshot(snapshot)) return;
    XmlNodeList elements;
    // Returning here leaves the rows of the last fill in place.
    if (!document->SelectNodes("//Varnowen[0]/StatusList[0]/AbstractContent[0]/*", elements) ||
        elements.empty()) {
        return;
    }
    // At least 1, since the count is a divisor below.
    const size_t columns = size_t(std::max(m_columns, 1));
    const bool running = m_source.IsRunning();
    size_t k = 0;
    for (size_t e = 0; e < elements.size(); ++e) {
        std::string text;
        std::string condition;
        XmlGetTextString(elements[e], text);
        XmlGetAttributeString(elements[e], "condition", condition);
        // An element without a condition is shown; a condition other than "running" hides it.
        const bool shown = condition.empty() || (condition == "running" && running);
        if (shown) {
            SetCell(k / columns, k % columns, m_source.ExpandTask(text, snapshot));
            ++k;
            continue;
        }
        // A hidden element hides its row: the rest of the row's elements are
        // skipped and the next row takes its place.
        const size_t inRow = k % columns;
        // With 2 columns and the fourth element hidden, k goes from 3 back to 2 and e moves on by
        // 0, so the fifth element overwrites the third one's cell. If the third is hidden, k stays
        // 2 and e skips the fourth.
        k -= inRow;
        e += columns - inRow - 1;
    }
    // The division drops an incomplete last row, including cells already written for a row that
    // was then hidden: 5 shown elements in 2 columns leave 2 rows.
    Truncate(k / columns);
}

void CDetailListPresenter::FillTrackers() {
    std::vector<TrackerRow> trackers;
    if (!m_source.GetTrackerRows(trackers)) return;
    for (size_t r = 0; r < trackers.size(); ++r) {
        const std::vector<std::string> cells = FormatTrackerRow(trackers[r]);
        for (size_t c = 0; c < cells.size(); ++c) SetCell(r, c, cells[c]);
    }
    Truncate(trackers.size());
}

// Row number and file index are the same, and GetSelectedFile and SetFilePriority rely on it.
void CDetailListPresenter::FillFiles() {
    std::vector<TaskFileInfo> files;
    if (!m_source.GetFiles(files)) return;
    for (size_t r = 0; r < files.size(); ++r) {
        const std::vector<std::string> cells = FormatFileRow(files[r]);
        for (size_t c = 0; c < cells.size(); ++c) SetCell(r, c, cells[c]);
    }
    Truncate(files.size());
}

// Lists the connected and other peers first, then a separator, then known addresses not already
// shown. The limit is tested against the row count before each entry, so marker and separator rows
// come on top of it. With a limit of 2 and 5 peers, rows 0 and 1 are peers, row 2 is the marker,
// row 3 the separator, and row 4 a second marker if any address is known.
void CDetailListPresenter::FillPeers() {
    TaskPeerRows peers;
    if (!m_source.GetPeerRows(peers)) {
        m_rowAddresses.clear();
        Truncate(0);
        return;
    }
    // Returns before either is touched, so the rows on screen and m_rowAddresses still belong
    // together while the menu is open.
    if (m_menuOpen) return;
    m_rowAddresses.clear();
    const int64_t limit = m_source.GetMaxDisplayPeers();
    const bool complete = m_source.IsComplete();
    size_t r = 0;
    // Every row is written whole, so a reused row keeps no cell of the
    // peer it showed before.
    auto writeRow = [&](const std::vector<std::string>& cells) {
        for (size_t c = 0; c < cells.size(); ++c) SetCell(r, c, cells[c]);
        ++r;
    };
    std::vector<std::string> marker(kPeerColumns);
    marker[0] = kMoreRows;
    for (const PeerRow& peer : peers.peers) {
        if (int64_t(r) >= limit) {
            writeRow(marker);
            break;
        }
        // Filled for peer rows alone and in row order, so an index within its size is a peer.
        // Marker, separator and address rows lie past its end, which is how the popup and the ban
        // tell them apart.
        m_rowAddresses.push_back(peer.address);
        writeRow(FormatPeerRow(peer, complete));
    }
    std::vector<std::string> separator(kPeerColumns);
    separator[0] = kSeparator;
    writeRow(separator);
    for (const KnownAddressRow& address : peers.known) {
        if (int64_t(r) >= limit) {
            writeRow(marker);
            break;
        }
        if (address.inUse || address.dead || IsListedPeer(address, peers.peers)) continue;
        writeRow(FormatAddressRow(address));
    }
    Truncate(r);
}

// Rows out of range and duplicates are dropped and the rest sorted, so the front used by the
// single-row commands is the lowest row. More than one peer row holds the list still in Refresh.
void CDetailListPresenter::SetSelectedRows(const std::vector<int32_t>& rows) {
    m_selected.clear();
    for (int32_t r : rows) {
        if (r >= 0 && size_t(r) < m_rows.size()) m_selected.push_back(r);
    }
    std::sort(m_selected.begin(), m_selected.end());
    m_selected.erase(std::unique(m_selected.begin(), m_selected.end()), m_selected.end());
    m_multiHold = m_mode == kPeers && m_selected.size() > 1;
}

// Reads the file list again instead of the cells, so progress and priority are current. Of several
// selected rows only the lowest counts.
std::optional<TaskFileInfo> CDetailListPresenter::GetSelectedFile() {
    if (m_mode != kFiles || m_selected.empty() || !m_source.HasTask()) return std::nullopt;
    std::vector<TaskFileInfo> files;
    if (!m_source.GetFiles(files) || size_t(m_selected.front()) >= files.size())
        return std::nullopt;
    return files[size_t(m_selected.front())];
}

// An empty path means no menu, as for the tracker list or a peer-list row that is not a peer.
std::string CDetailListPresenter::GetPopupPath() {
    const bool rowSelected = !m_selected.empty() && size_t(m_selected.front()) < m_rows.size();
    switch (m_mode) {
        case kSummary:
            return rowSelected ? "//Varnowen[0]/AbstractPopUp[0]/*" : "";
        case kPeers:
            return !m_selected.empty() && size_t(m_selected.front()) < m_rowAddresses.size()
                       ? "//Varnowen[0]/PeerListPopUp[0]/*"
                       : "";
        case kFiles:
            return GetSelectedFile() ? "//Varnowen[0]/FileListPopUp[0]/*" : "";
        default:
            return {};
    }
}

// No value means the command is not judged here and the decision is the caller's.
std::optional<bool> CDetailListPresenter::IsEnabled(int32_t command) {
    switch (command) {
        case kOpenDir:
            return m_mode == kFiles;
        case kOpenFile: {
            const std::optional<TaskFileInfo> file = GetSelectedFile();
            // Progress is in permille: 1000 / 10 is 100, while 999 / 10 is 99 and keeps the file
            // closed to opening.
            return file && file->progress / 10 == 100;
        }
        default:
            return std::nullopt;
    }
}

bool CDetailListPresenter::IsChecked(int32_t command) {
    const std::optional<TaskFileInfo> file = GetSelectedFile();
    if (!file) return false;
    switch (command) {
        case kPriorityVeryHigh:
            return file->priority == 2;
        case kPriorityHigh:
            return file->priority == 1;
        case kPriorityNormal:
            return file->priority == 0;
        case kPriorityBanned:
            return file->priority == -1;
        default:
            return false;
    }
}

// Only adds the mark; a mark already set on an item is not removed.
void CDetailListPresenter::MarkCheckedItems(XmlMenuItemMap& items) {
    for (auto& [name, entry] : items) {
        if (IsChecked(entry.commandId)) entry.flags |= kMenuChecked;
    }
}

// 0 stands for no default command.
int32_t CDetailListPresenter::GetDefaultCommand() {
    return IsEnabled(kOpenFile).value_or(false) ? int32_t(kOpenFile) : 0;
}

// Copies the second column. A row without one gives an empty text, while no value means that no
// valid row is selected.
std::optional<std::string> CDetailListPresenter::GetCopyText() const {
    if (m_selected.empty() || size_t(m_selected.front()) >= m_rows.size()) return std::nullopt;
    const std::vector<std::string>& cells = m_rows[size_t(m_selected.front())];
    return cells.size() > 1 ? cells[1] : std::string();
}

// True means the command belongs to this list, even if it had nothing to act on; false lets the
// caller try elsewhere.
bool CDetailListPresenter::OnCommand(int32_t command) {
    switch (command) {
        case kOpenFile:
            OpenFile();
            return true;
        case kOpenDir:
            if (m_source.HasTask()) m_launcher.OpenPath(m_source.GetDownloadFolder(), {});
            return true;
        case kPriorityVeryHigh:
            SetFilePriority(2);
            return true;
        case kPriorityHigh:
            SetFilePriority(1);
            return true;
        case kPriorityNormal:
            SetFilePriority(0);
            return true;
        case kPriorityBanned:
            SetFilePriority(-1);
            return true;
        case kBan5m:
            BanPeers(300);
            return true;
        case kBan1h:
            BanPeers(3600);
            return true;
        case kBan24h:
            BanPeers(86400);
            return true;
        default:
            return false;
    }
}

void CDetailListPresenter::OnDoubleClick() {
    if (m_mode == kFiles) OpenFile();
}

// Repeats the test of IsEnabled because a double click arrives here without passing it.
void CDetailListPresenter::OpenFile() {
    const std::optional<TaskFileInfo> file = GetSelectedFile();
    if (!file || file->progress / 10 != 100) return;
    m_launcher.OpenPath(file->path, DirectoryOf(file->path));
}

// The check state is asked for each row, so files are skipped while a hash check is on. The status
// is saved once, after the last row.
void CDetailListPresenter::SetFilePriority(int32_t priority) {
    if (m_selected.empty() || !m_source.HasTask()) return;
    for (int32_t row : m_selected) {
        if (!m_source.IsHashChecking()) m_source.SetFilePriority(row, priority);
    }
    m_source.SaveStatus();
}

void CDetailListPresenter::BanPeers(uint32_t seconds) {
    // A copy, because the loop removes rows from m_selected as it goes.
    const std::vector<int32_t> rows = m_selected;
    for (int32_t row : rows) {
        // A separator or address row ends the command.
        if (size_t(row) >= m_rowAddresses.size() || !m_source.HasTask()) return;
        m_source.BanPeerIp(seconds, m_rowAddresses[size_t(row)]);
        m_selected.erase(std::find(m_selected.begin(), m_selected.end(), row));
    }
    // Released first, since Refresh would otherwise return early for the same task and leave the
    // old peer rows standing.
    m_multiHold = false;
    Refresh();
}
