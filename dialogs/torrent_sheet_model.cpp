/*
 * Runs the General page from the first fill to the stored result. Open fills the texts and rows
 * from the task, then sets the check marks, whose sizes add up to the selected total. Edits stay
 * in the model until OK, except SetAsDefault, which writes the settings at once. Ok then fills the
 * caller's copy, and Apply turns the check marks into priority calls on the task. Files and rows
 * are parallel lists, so one index serves both.
 */
#include "dialogs/torrent_sheet_model.h"

#include <algorithm>

#include "core/language.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "dialogs/browse_folder_model.h"
#include "platform/clock.h"
#include "shell/launcher.h"
#include "shell/sheet_engine_adapter.h"

namespace {

constexpr int64_t k4GiB = int64_t(1) << 32;
constexpr const char kUnfinishedSuffix[] = ".vn!";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty.
void ReplaceEvery(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// --- the real system ---------------------------------------------------------

bool CSheetSystem::FileExists(const std::string& path) {
    return ::FileExists(path);
}

int64_t CSheetSystem::FreeSpace(const std::string& path) {
    // The save folder may not exist yet, so the volume is found through an existing folder; with
    // none the answer is 0.
    const std::string folder = NearestExistingFolder(path);
    return folder.empty() ? 0 : GetDiskFreeSpace64(folder);
}

bool CSheetSystem::AllowsFilesOver4GB(const std::string& path) {
    const std::string folder = NearestExistingFolder(path);
    // With no existing folder to ask, large files count as allowed and Apply gives no warning.
    return folder.empty() || VolumeAllowsFilesOver4GB(folder);
}

void CSheetSystem::ShowWarning(const std::string& text) {
    ShowSheetWarning(text);
}

time_t CSheetSystem::Now() {
    // Not a calendar time; only differences between two calls mean anything.
    return time_t(platform::MonotonicSeconds());
}

// --- pure rules ----------------------------------------------------------------

std::vector<PriorityRun> FileSelectionRuns(const std::vector<int32_t>& priorities,
                                           const std::vector<bool>& checked) {
    // At most one run is open at a time, and endRuns closes it at the file before i. Priorities
    // -1, -1, 0, 0 with marks on, on, off, on give {0, 1, 0} and then {2, 2, -1}.
    std::vector<PriorityRun> runs;
    const int32_t n = int32_t(std::min(priorities.size(), checked.size()));
    int32_t enableFrom = -1, disableFrom = -1;
    auto endRuns = [&](int32_t i) {
        if (enableFrom >= 0) runs.push_back({enableFrom, i - 1, 0});
        if (disableFrom >= 0) runs.push_back({disableFrom, i - 1, -1});
        enableFrom = disableFrom = -1;
    };
    for (int32_t i = 0; i < n; ++i) {
        const bool wanted = priorities[size_t(i)] != -1;
        if (!wanted && checked[size_t(i)]) {
            if (disableFrom >= 0) endRuns(i);
            if (enableFrom < 0) enableFrom = i;
        } else if (wanted && !checked[size_t(i)]) {
            if (enableFrom >= 0) endRuns(i);
            if (disableFrom < 0) disableFrom = i;
        } else {
            // An unchanged file must end the run, or the range would cover it and overwrite its
            // priority.
            endRuns(i);
        }
    }
    // Closes a run that reaches the last file.
    endRuns(n);
    return runs;
}

std::string NormaliseSaveLocation(const std::string& text, bool singleFile,
                                  const std::string& torrentName) {
    std::string path = text;
    if (singleFile) {
        const size_t suffix = sizeof(kUnfinishedSuffix) - 1;
        // The text must be longer than the suffix, so a path that is just ".vn!" stays.
        // "/d/a.iso.vn!" becomes "/d/a.iso".
        if (path.size() > suffix &&
            path.compare(path.size() - suffix, suffix, kUnfinishedSuffix) == 0) {
            path.resize(path.size() - suffix);
        }
        if (GetFileNamePart(path).empty())
            path = JoinPath(path, SanitizePathComponent(torrentName));
    } else {
        path = StripTrailingSlash(path);
    }
    return path;
}

std::vector<std::string> SaveLocationCandidates(const CandidateInputs& in) {
    std::vector<std::string> list;
    if (in.chatRoom) {
        list.push_back(in.showName);
        return list;
    }
    const std::string name = SanitizePathComponent(
        in.torrentName.empty() ? GetFileNamePart(StripTrailingSlash(in.saveLocation))
                               : in.torrentName);
    // The folder in use goes first, joined with the torrent's name. Fill shows the first item, so
    // a refill after a code-page change keeps the folder but takes the newly read name.
    if (!in.current.empty()) AddOnce(list, JoinPath(GetDirectoryPart(in.current), name));
    AddOnce(list, in.saveLocation);
    if (!in.lastSaveLocation.empty()) AddOnce(list, JoinPath(in.lastSaveLocation, name));
    if (!in.suggestedFolder.empty()) AddOnce(list, JoinPath(in.suggestedFolder, name));
    return list;
}

bool CSizeLabelLimiter::Allow(time_t now) {
    // The first call in a new second resets the count and passes, and three more pass in that
    // second. Of five calls at second 10 the fifth raises the count to 4 and is deferred; a call
    // at second 11 passes again.
    if (now - m_last >= 1) {
        m_count = 0;
    } else if (++m_count > 3) {
        m_pending = true;
        return false;
    }
    m_last = now;
    m_pending = false;
    return true;
}

// --- the page ------------------------------------------------------------------

CTorrentSheetModel::CTorrentSheetModel(ISheetTask& task, ISheetSystem& system,
                                       std::string suggestedFolder, int32_t startMode)
    : m_task(task),
      m_system(system),
      m_suggested(std::move(suggestedFolder)),
      m_startMode(startMode) {}

// Not the opposite of CombosEnabled: in other states a task is neither running nor open to combo
// changes, and Ok still writes the location then.
bool CTorrentSheetModel::IsRunning() const {
    return m_task.GetState() == 1 && m_task.GetSubState() == 0;
}

bool CTorrentSheetModel::CombosEnabled() const {
    return m_task.GetState() == 0 && m_task.GetSubState() == 0;
}

std::vector<std::string> CTorrentSheetModel::TaskModeItems() const {
    if (m_chat) return {LanguageText(TextKey::TorrentPropertyDlg_Chat)};
    return {LanguageText(TextKey::TorrentPropertyDlg_Download),
            LanguageText(TextKey::TorrentPropertyDlg_Resume),
            LanguageText(TextKey::TorrentPropertyDlg_Seed)};
}

std::vector<std::string> CTorrentSheetModel::StartModeItems() const {
    return {LanguageText(TextKey::TorrentPropertyDlg_StartNow),
            LanguageText(TextKey::TorrentPropertyDlg_StartLater)};
}

void CTorrentSheetModel::Open() {
    m_shown = true;
    m_chat = m_task.IsChatRoom();
    m_locationGroup = LanguageText(m_chat ? TextKey::TorrentMakerDlg_ChatRoomName
                                          : TextKey::TorrentPropertyDlg_SaveLocation);
    if (m_chat) m_taskMode = kChat;
    // A start mode given by the caller wins; otherwise a running task shows "start now" and any
    // other "start later".
    m_startSelection = m_startMode != -1 ? m_startMode : (IsRunning() ? 0 : 1);
    m_selectedSize = 0;
    m_limiter.Clear();
    Fill();
    // Marks go through SetRowChecked so each newly checked row adds its size to the zeroed total.
    // With many files the limiter defers the later label updates, and OnFastTick writes the final
    // figure.
    for (size_t i = 0; i < m_rows.size(); ++i) SetRowChecked(i, m_files[i].priority != -1);
}

void CTorrentSheetModel::Fill() {
    m_publisher = m_task.GetPublisher();
    const std::string url = m_task.GetPublisherUrl();
    m_publisherUrl = IsOpenableUrl(url) ? url : std::string();

    CandidateInputs in;
    in.chatRoom = m_chat;
    in.showName = m_task.GetShowName();
    in.torrentName = m_task.GetTorrentName();
    in.current = m_location;
    in.saveLocation = m_task.GetSaveLocation();
    in.lastSaveLocation = SettingString<Setting::LastSaveLocation>();
    in.suggestedFolder = m_suggested;
    m_candidates = SaveLocationCandidates(in);
    m_location = m_candidates.empty() ? std::string() : m_candidates.front();

    m_nameLabel = m_task.GetTorrentName();
    m_comment = m_task.GetComment();
    // A chat room has no files, and its mode was set in Open, so the rest must not run for it.
    if (m_chat) return;

    m_files = m_task.GetFiles();
    // Resizing keeps the marks and selection of existing rows; only the texts are rewritten below.
    m_rows.resize(m_files.size());
    for (size_t i = 0; i < m_files.size(); ++i) {
        const SheetFile& f = m_files[i];
        int32_t permille = 0;
        if (f.size > 0) {
            // 1536 of 4096 bytes give 375; the clamp holds odd counts within 0 to 1000.
            permille = int32_t(std::clamp<int64_t>(f.doneBytes * 1000 / f.size, 0, 1000));
        } else {
            // An empty file has no bytes to measure, and dividing by its size would fail, so it is
            // complete once it exists on disk.
            permille = m_system.FileExists(f.path) ? 1000 : 0;
        }
        m_rows[i].name = f.currentName;
        m_rows[i].size = FormatByteSize(f.size);
        m_rows[i].progress = FormatPermille(permille);
    }
    ChooseTaskMode();
}

int CTorrentSheetModel::OpenPublisher() const {
    return m_publisherUrl.empty() ? kOpenNoAssociation : OpenUrl(m_publisherUrl);
}

void CTorrentSheetModel::ChooseTaskMode() {
    // Existing data decides between Download and the other modes. The probe uses the task's stored
    // location, not the text in the combo; for several files it is the first one whose stored
    // priority is not -1.
    std::string probe = m_task.GetSaveLocation();
    if (!m_task.IsSingleFile()) {
        std::string first;
        for (const SheetFile& f : m_files) {
            if (f.priority != -1) {
                first = f.relativeName;
                break;
            }
        }
        probe = JoinPath(probe, first);
    }
    if (!m_system.FileExists(probe)) {
        m_taskMode = kDownload;
    } else {
        m_taskMode = m_task.IsSeedOnly() ? kSeed : kResume;
    }
}

void CTorrentSheetModel::SetLocationText(const std::string& text) {
    m_location = text;
    RefreshSize(0);
}

void CTorrentSheetModel::RefreshSize(int64_t delta) {
    // The total changes before the limiter is asked, so a deferred refresh loses no bytes and the
    // next one shows the full sum.
    m_selectedSize += delta;
    if (!m_limiter.Allow(m_system.Now())) return;
    if (m_chat) return;
    std::string text = LanguageText(TextKey::TorrentPropertyDlg_SizeInfo);
    ReplaceEvery(text, "${T_SEL_SIZE_AUTO}", FormatByteSize(m_selectedSize));
    ReplaceEvery(text, "${T_SIZE_AUTO}", FormatByteSize(m_task.GetTotalSize()));
    ReplaceEvery(text, "${T_DISK_FREE_SPACE_AUTO}", FormatByteSize(m_system.FreeSpace(m_location)));
    // An unchanged text is not written again, which spares the window a redraw.
    if (text == m_sizeLabel) return;
    m_sizeLabel = text;
    ++m_labelWrites;
}

void CTorrentSheetModel::OnFastTick() {
    // Only catches up on a refresh the limiter put off.
    if (m_limiter.IsPending()) RefreshSize(0);
}

void CTorrentSheetModel::OnSlowTick() {
    // Free space can change without any user action, so this refresh does not depend on a pending
    // one.
    RefreshSize(0);
}

void CTorrentSheetModel::SetRowChecked(size_t row, bool checked) {
    // A repeated report must stop here, or the file's size would be counted twice.
    if (row >= m_rows.size() || m_rows[row].checked == checked) return;
    // The mark is set before the follow-up, so Select or UnSelect skips this row when it visits
    // the selected ones.
    m_rows[row].checked = checked;
    OnCheckChanged(row, checked);
}

void CTorrentSheetModel::OnCheckChanged(size_t row, bool checked) {
    const int64_t size = m_files[row].size;
    RefreshSize(checked ? size : -size);
    if (!m_rows[row].selected) return;
    if (checked) {
        Select();
    } else {
        UnSelect();
    }
}

void CTorrentSheetModel::SetRowSelected(size_t row, bool selected) {
    if (row < m_rows.size()) m_rows[row].selected = selected;
}

void CTorrentSheetModel::Select() {
    if (m_inSelect) return;
    // Each row changed below comes back through OnCheckChanged, which calls Select again; the flag
    // ends that recursion at the first step.
    m_inSelect = true;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].selected) SetRowChecked(i, true);
    }
    m_inSelect = false;
}

void CTorrentSheetModel::UnSelect() {
    if (m_inSelect) return;
    // The same guard as in Select, shared by both.
    m_inSelect = true;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].selected) SetRowChecked(i, false);
    }
    m_inSelect = false;
}

void CTorrentSheetModel::SelectAll() {
    for (size_t i = 0; i < m_rows.size(); ++i) SetRowChecked(i, true);
}

void CTorrentSheetModel::UnSelectAll() {
    for (size_t i = 0; i < m_rows.size(); ++i) SetRowChecked(i, false);
}

void CTorrentSheetModel::SelectEveryRow() {
    for (Row& row : m_rows) row.selected = true;
}

void CTorrentSheetModel::SetAsDefault() {
    if (m_chat) return;
    g_settings->SetString(Setting::DefaultDownloadPath, GetDirectoryPart(m_location));
    // StartMode reports this choice from now on, even if the sheet is then cancelled.
    m_startMode = m_startSelection;
    if (m_startSelection == 0 || m_startSelection == 1) {
        g_settings->SetInt(Setting::DefaultTaskAddPaused, m_startSelection);
    }
}

CTorrentSheetModel::BrowseKind CTorrentSheetModel::GetBrowseKind() const {
    // A running task's location is fixed, and a chat room has a name in place of a path.
    if (m_chat || IsRunning()) return BrowseKind::kNone;
    if (m_task.IsSingleFile()) {
        return m_taskMode == kDownload ? BrowseKind::kSaveFile : BrowseKind::kOpenFile;
    }
    return m_taskMode == kDownload ? BrowseKind::kFolderForDownload : BrowseKind::kFolderToContinue;
}

std::string CTorrentSheetModel::BrowseCheckName() const {
    if (GetBrowseKind() != BrowseKind::kFolderToContinue) return {};
    for (size_t i = 0; i < m_files.size(); ++i) {
        // The first checked file by its current mark, not by its stored priority.
        if (m_rows[i].checked) return m_files[i].relativeName;
    }
    return {};
}

std::string CTorrentSheetModel::BrowseStartFolder() const {
    if (GetBrowseKind() == BrowseKind::kFolderForDownload) {
        // For several files the location ends in the torrent's own folder, so the chooser starts
        // at the parent.
        return GetDirectoryPart(StripTrailingSlash(m_location));
    }
    return m_location;
}

void CTorrentSheetModel::AcceptBrowse(const std::string& chosen) {
    if (GetBrowseKind() == BrowseKind::kFolderForDownload) {
        const bool trailing = !m_location.empty() && m_location.back() == '/';
        // The chooser returns only the parent, so the old leaf is put back: "/old/Show/" with
        // "/new" chosen becomes "/new/Show/".
        const std::string leaf = GetFileNamePart(StripTrailingSlash(m_location));
        SetLocationText(JoinPath(chosen, leaf) + (trailing ? "/" : ""));
    } else if (GetBrowseKind() != BrowseKind::kNone) {
        SetLocationText(chosen);
    }
}

void CTorrentSheetModel::Ok(SheetTaskEdits& edits) {
    if (!m_shown) return;
    // While the task runs, only the comment is taken over; location, name and modes stay as they
    // were.
    if (!IsRunning()) {
        if (m_chat) {
            edits.showName = m_location;
        } else {
            const std::string text =
                NormaliseSaveLocation(m_location, m_task.IsSingleFile(), m_task.GetTorrentName());
            edits.saveLocation = text;
            // The shown name follows the normalised path, so it never carries the unfinished
            // suffix of a single file.
            edits.showName = GetFileNamePart(text);
            edits.seedOnly = m_taskMode == kSeed;
            m_startMode = m_startSelection;
        }
    }
    edits.comment = m_comment;
}

void CTorrentSheetModel::Apply() {
    if (!m_shown) return;
    const bool allowsLarge = m_system.AllowsFilesOver4GB(m_location);
    if (!m_chat) {
        const int64_t total = m_task.GetTotalSize();
        bool warned = false;
        std::vector<int32_t> priorities;
        std::vector<bool> checked;
        for (size_t i = 0; i < m_files.size(); ++i) {
            // Warns once, however many files are too large, and does not stop the OK. A file of
            // exactly 4 GiB does not count.
            if (!warned && !allowsLarge && total > k4GiB && m_files[i].size > k4GiB) {
                m_system.ShowWarning(LanguageText(TextKey::Message_FileLargerThan4GB));
                warned = true;
            }
            priorities.push_back(m_files[i].priority);
            checked.push_back(m_rows[i].checked);
        }
        // Only differences from the priorities read in Fill lead to calls, so a file that stays
        // checked keeps its own priority.
        for (const PriorityRun& run : FileSelectionRuns(priorities, checked)) {
            m_task.SetFilePriority(run.first, run.last, run.priority);
        }
    }
    // Must follow the priority calls, since the requests are sorted by what is wanted now.
    if (m_task.HasPeerManager()) {
        m_task.CancelUnwantedRequests();
        m_task.ResumeRequests();
    }
    // Comes last, so the update sees the finished selection; chat rooms get it too.
    m_task.UpdateTask();
}
