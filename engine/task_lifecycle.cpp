// The task's state changes: start (or queue, or check first), pause, resume,
// stop, hash check, the 4-second tick, completion and the share-ratio stop.
// Every change ends in the task manager's UpdateTask (through Update).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "core/engine_log.h"
#include "core/engine_notice.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/task.h"
#include "engine/task_host.h"
#include "platform/clock.h"
#include "storage/disk_file.h"

namespace {

bool AnyChecking() {
    if (!g_taskHost) return false;
    const std::vector<CTask*>& active = g_taskHost->GetActiveList();
    return std::any_of(active.begin(), active.end(),
                       [](const CTask* t) { return t->GetSubState() == CTask::kChecking; });
}

}  // namespace

// The starts that need no files: a paused task resumes, a running one stays,
// one under a check starts when the check ends. True when one applied.
bool CTask::StartWithoutFiles(bool& result) {
    if (m_state == kPaused && m_peers) {
        result = Resume();
    } else if (m_state == kRunning && m_peers) {
        result = true;
    } else if (m_subState != kNoCheck) {
        m_state = kRunning;
        Update();
        result = true;
    } else {
        return false;
    }
    return true;
}

bool CTask::Start(bool addPaused) {
    bool result = false;
    if (StartWithoutFiles(result)) return result;
    CTorrentSource torrent(GetTorrentSourcePath());
    if (g_taskHost && g_taskHost->IsStartQueueFull(this)) {
        LoadStatusOnce(torrent);
        // Only what the storage knows is worth a status file. One written
        // without it would count as loaded, and the start out of the queue
        // would then skip the metainfo pass that builds the file list (and
        // fail), and the check that finds data already on disk.
        if (!m_start.Has(StartFlag::kStatusLoaded) &&
            (m_start.Has(StartFlag::kMetainfoApplied) || m_storage->IsGeometryKnown())) {
            SaveStatus();
        }
        m_state = kQueued;
        Update();
        return true;
    }
    return StartNow(torrent, addPaused);
}

bool CTask::StartNow(bool addPaused) {
    CTorrentSource torrent(GetTorrentSourcePath());
    return StartNow(torrent, addPaused);
}

// Every step reads the torrent from the one source: the status file's check
// of the file list, the metainfo passes and a check that must come first.
bool CTask::StartNow(CTorrentSource& torrent, bool addPaused) {
    bool result = false;
    if (StartWithoutFiles(result)) return result;
    LoadStatusOnce(torrent);
    if (m_record.ShowName.empty()) m_record.ShowName = GetFileNamePart(m_record.SaveLocation);
    if (m_start.Has(StartFlag::kMetainfoApplied) && !m_start.Has(StartFlag::kStatusLoaded) &&
        m_record.SeedOnly) {
        m_storage->MarkAllPiecesHave(m_addedAsSeed);
        if (g_taskHost) g_taskHost->MoveToCategory(this);
    }
    if (addPaused) {
        m_state = kPaused;
        Update();
        return true;
    }
    if (!m_record.ChatChannel) {
        if (m_start.NeedsMetainfoPass() && !LoadMetainfo(torrent, false)) return false;
        if (!LoadMetainfo(torrent, true)) return false;
        m_storage->SetSaveLocation(m_record.SaveLocation);
        if (SettlePathClashes(false)) {
            if (!StartHashCheck(torrent)) return false;
            m_state = kRunning;
            m_start.OnCheckBeforeStart();
            Update();
            return true;
        }
        if (!m_start.Has(StartFlag::kCheckBeforeStart) && !m_record.SeedOnly) {
            const bool loaded = m_start.Has(StartFlag::kStatusLoaded);
            if ((!loaded && m_storage->AnyFileExists()) ||
                (loaded && m_storage->AnyFileMissing())) {
                if (!StartHashCheck(torrent)) return false;
                m_state = kRunning;
                m_start.OnCheckBeforeStart();
                Update();
                return true;
            }
            // A check is owed for the pieces said had in files changed since;
            // a new task whose files are not there yet has none.
            if (m_storage->AnyFileChanged() && m_storage->MarkHavePiecesUnchecked()) {
                m_start.SetHashPending(true);
            }
        }
        if (!m_storage->Open()) return false;
    }
    m_start.OnRunBegins(ShouldAutoStop());
    m_trackers->ResetTiers();
    m_trackers->Announce(kEventStarted);
    m_state = kRunning;
    m_peers.reset();
    if (ITaskBackend* backend = GetTaskBackend()) m_peers = backend->CreatePeerManager(*this);
    LoadSavedPeers();
    const bool complete = IsComplete();
    m_priority = RulePriority(complete);
    m_startStamp = platform::MonotonicSeconds();
    m_start.OnRunStarted(complete);
    Update();
    return true;
}

bool CTask::SettlePathClashes(bool checkComing) {
    if (!g_taskHost || m_record.ChatChannel || m_storage->IsOpen()) return false;
    const std::vector<std::string> paths = GetCanonicalFilePaths();
    const std::unordered_map<std::string, const CTask*> others =
        g_taskHost->FindPathsAround(*this, paths);
    if (others.empty()) return false;
    const std::vector<TaskFileInfo> files = m_storage->GetFiles();
    const bool checked = m_start.Has(StartFlag::kCheckBeforeStart);
    auto ownerOf = [&](const std::string& path) -> const CTask* {
        for (const std::string& name : {path, CDiskFile::WithUnfinishedSuffix(path)}) {
            auto it = others.find(name);
            if (it != others.end()) return it->second;
        }
        return nullptr;
    };
    // A numbered name lies beside the file, where the same tasks are placed.
    auto taken = [&](const std::string& path) {
        return others.count(CanonicalLocation(path)) != 0;
    };
    bool check = false;
    bool moved = false;
    for (size_t i = 0; i < paths.size() && i < files.size(); ++i) {
        if (paths[i].empty()) continue;
        const CTask* owner = ownerOf(paths[i]);
        if (!owner) continue;
        const TaskFileInfo& file = files[i];
        const std::string& path = paths[i];
        const bool sameSize =
            FileExists(path) && static_cast<int64_t>(GetFileSize64(path)) == file.size;
        // Every piece in it verified here, and the file untouched since: the
        // same bytes, which both tasks share and neither writes.
        if (sameSize && file.doneBytes == file.size &&
            (checked || GetFileModifiedTime(path) == file.lastWriteTime)) {
            if (checked) {
                AppendEngineLog(m_record.ShowName + ": the file " + path +
                                " holds the same bytes for the task " + owner->GetShowName() +
                                "; both share it");
            }
            continue;
        }
        // Only a check tells whether the bytes there are this task's too.
        if (sameSize && !checked) {
            check = true;
            continue;
        }
        const std::string name = m_storage->RenameFileAside(static_cast<int32_t>(i), taken);
        if (name.empty()) continue;
        if (m_storage->IsSingleFile()) {
            m_record.SaveLocation = JoinPath(GetDirectoryPart(m_record.SaveLocation), name);
        }
        AppendEngineLog(m_record.ShowName + ": the file " + path + " belongs to the task " +
                        owner->GetShowName() + "; this task stores its own as " + name);
        // What was proven there was proven in the other task's file.
        moved = moved || file.doneBytes > 0;
        if (g_taskHost) g_taskHost->MarkChanged(this);
    }
    return !checkComing && (check || moved);
}

bool CTask::Pause() {
    if (m_subState == kChecking) {
        m_subState = kCheckPaused;
    } else if (m_state == kRunning) {
        m_state = kPaused;
        SaveStatus();
        if (m_peers) m_peers->SetTransferSuspended(true);
        AccumulateElapsedTime();
    } else if (m_state == kQueued) {
        m_state = kPaused;
    }
    Update();
    return true;
}

bool CTask::Resume() {
    if (m_subState == kCheckPaused) {
        m_subState = kChecking;
    } else if (m_state == kPaused) {
        // A task paused while queued has neither files nor peers: it starts.
        if (!m_peers) return Start(false);
        m_state = kRunning;
        // The paused time is no running time.
        m_startStamp = platform::MonotonicSeconds();
        m_peers->ResumeRequests();
    }
    Update();
    return true;
}

void CTask::Enqueue() {
    m_state = kQueued;
    Update();
}

bool CTask::Stop() {
    if (m_subState == kCheckQueued) {
        m_subState = kNoCheck;
        m_state = kStopped;
        Update();
        return true;
    }
    if (m_subState == kChecking || m_subState == kCheckPaused) {
        m_storage->StopHashCheck();
        m_storage->Close();
        m_subState = kNoCheck;
        m_state = kStopped;
        Update();
        if (g_taskHost) g_taskHost->RunNextHashCheck();
        return true;
    }
    if (m_state == kStopped) return false;
    if (m_state == kQueued) {
        m_state = kStopped;
        Update();
        return false;
    }
    if (!m_peers) {
        m_state = kStopped;
        Update();
        return true;
    }
    m_peers->AnnounceChatLogout();
    if (m_trackers->Announce(kEventStopped)) {
        // Every tracker took the "stopped": the next run reports from 0.
        m_record.DataUpload += m_sessionDataUpload;
        m_sessionDataUpload = 0;
        m_record.DataDownload += m_sessionDataDownload;
        m_sessionDataDownload = 0;
    }
    m_record.UploadBytes += m_peers->GetUploadedTotal();
    m_record.DownloadBytes += m_peers->GetDownloadedTotal();
    std::vector<std::string> peerUrls;
    m_peers->CollectPeerUrls(peerUrls);
    // The room goes with the peer manager: it is written first.
    m_peers->SaveChatLog();
    m_peers.reset();
    if (!m_record.ChatChannel) m_storage->Close();
    m_start.OnStatusWritten();
    WriteStatus(&peerUrls);
    AccumulateElapsedTime();
    m_state = kStopped;
    Update();
    return true;
}

bool CTask::StartHashCheck() {
    CTorrentSource torrent(GetTorrentSourcePath());
    return StartHashCheck(torrent);
}

bool CTask::StartHashCheck(CTorrentSource& torrent) {
    if (m_peers || (m_subState != kNoCheck && m_subState != kCheckQueued) || m_record.ChatChannel) {
        return false;
    }
    if (AnyChecking()) {
        m_subState = kCheckQueued;
        Update();
        return true;
    }
    LoadStatusOnce(torrent);
    if (m_start.NeedsMetainfoPass() && !LoadMetainfo(torrent, false)) return false;
    if (!LoadMetainfo(torrent, true)) return false;
    m_storage->SetSaveLocation(m_record.SaveLocation);
    SettlePathClashes(true);
    if (!m_storage->Open()) return false;
    if (!m_storage->StartHashCheck()) {
        m_storage->Close();
        return false;
    }
    m_subState = kChecking;
    Update();
    return true;
}

bool CTask::Announce() {
    if (!IsRunning()) return false;
    m_trackers->ResetTiers();
    m_trackers->Announce(kEventNone);
    return true;
}

void CTask::Tick() {
    if (IsRunning() && m_storage->IsOpen()) m_storage->Tick();
    if (m_subState != kChecking && m_state == kRunning &&
        !m_start.Has(StartFlag::kCompleteAtStart) && IsComplete()) {
        m_start.OnCompleted();
        OnDownloadComplete();
    }
    if (IsRunning() && platform::MonotonicSeconds() - m_lastStatusSave > kStatusSaveInterval)
        SaveStatus();
    if (m_subState == kChecking && !m_storage->IsChecking()) {
        OnHashCheckFinished();
        m_subState = kNoCheck;
        Update();
        if (m_state == kRunning) Start(false);
    }
    if (IsRunning() && !m_start.Has(StartFlag::kAutoStopSuppressed) && ShouldAutoStop()) {
        Stop();
        if (g_taskHost) g_taskHost->SetAutoStopped();
    }
}

void CTask::CollectStorageResults() {
    if (!IsRunning() || !m_storage->IsOpen()) return;
    m_storage->Tick();
    // Finished writes may have brought the backlog down: a peer that stopped
    // requesting for it need not wait for the next second's refill.
    if (m_peers) m_peers->ResumeStalledRequests();
}

void CTask::WriteDueRecords() {
    if (IsRunning() && m_storage->IsOpen()) m_storage->WriteDueRecords();
}

void CTask::OnHashCheckFinished() {
    m_storage->Close();
    // A check that went through every piece is no longer owed.
    if (!m_storage->WasHashCheckAborted()) m_start.SetHashPending(false);
    SaveStatus();
    if (g_taskHost) g_taskHost->MoveToCategory(this);
}

void CTask::OnDownloadComplete() {
    if (m_storage->GetFileFault().IsFault()) return;
    m_storage->FlushFiles();
    SaveStatus();
    m_priority = RulePriority(true);
    m_trackers->Announce(kEventCompleted);
    if (g_taskHost) g_taskHost->MoveToCategory(this);
    AccumulateElapsedTime();
    m_record.ElapsedTimeDl = m_record.ElapsedTime;
    PostEngineNotice(DownloadComplete{m_record.InfoHash});
    if (SettingInt<Setting::HashCheckOnFinished>() != 0 || m_start.Has(StartFlag::kHashPending)) {
        const bool keepRunning =
            !(IsRunning() && !m_start.Has(StartFlag::kAutoStopSuppressed) && ShouldAutoStop());
        Stop();
        if (StartHashCheck()) {
            if (keepRunning) m_state = kRunning;
            m_start.OnCheckBeforeStart();
        } else if (keepRunning) {
            Start(false);
        }
        if (keepRunning) m_start.OnRestartAfterCheck();
    }
    Update();
}

bool CTask::ShouldAutoStop() const {
    if (GetProgress() < 1000) return false;
    const int32_t ratio = SettingInt<Setting::AutoStopWhenShareRatio>();
    if (ratio == 0) return false;
    const int32_t threshold = std::max(ratio, 50);
    if (GetShareRatio() <= threshold) return false;
    if (IsRunning()) {
        const int32_t fewSeeds = SettingInt<Setting::NoAutoStopWhenFewSeed>();
        if (GetSeedCount() < std::max(fewSeeds, 1) &&
            GetAvailability() < std::max(fewSeeds, 2) * 100) {
            return false;
        }
    }
    return true;
}

// --- files of the task -------------------------------------------------------

// A file of this task that lies where the task keeps its data: the save
// location itself for a single file, below it otherwise. Only plain files
// count, so a link placed there never makes us delete what it points to.
bool CTask::DeleteFileOfTask(const TaskFileInfo& file, bool onlyEmpty) const {
    if (m_record.SaveLocation.empty() || file.path.empty() || IsSaveLocationRedirected())
        return false;
    // A single file is the save location, or it with the unfinished suffix.
    const bool inside =
        m_storage->IsSingleFile()
            ? file.path.compare(0, m_record.SaveLocation.size(), m_record.SaveLocation) == 0 &&
                  GetDirectoryPart(file.path) == GetDirectoryPart(m_record.SaveLocation)
            : IsPathBelow(file.path, m_record.SaveLocation);
    if (!inside) return false;
    struct stat st {};
    if (lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (onlyEmpty && (st.st_size != 0 || file.size == 0)) return false;
    return unlink(file.path.c_str()) == 0;
}

// The top folder named after the torrent is a link out of its folder, left
// there by someone else: nothing behind it is ours (as the file set sees it).
bool CTask::IsSaveLocationRedirected() const {
    if (m_storage->IsSingleFile()) return false;
    const std::string folder = StripTrailingSlash(m_record.SaveLocation);
    return GetFileNamePart(folder) == SanitizePathComponent(m_storage->GetBaseName()) &&
           IsLinkLeadingOut(folder);
}

void CTask::RemoveEmptyFolders(const std::vector<TaskFileInfo>& files) const {
    if (m_storage->IsSingleFile() || m_record.SaveLocation.empty() || IsSaveLocationRedirected())
        return;
    // Every folder between a file and the save location, deepest first; only
    // empty ones go (rmdir refuses anything else, and never follows a link).
    std::vector<std::string> folders;
    for (const TaskFileInfo& file : files) {
        if (!IsPathBelow(file.path, m_record.SaveLocation)) continue;
        for (std::string folder = GetDirectoryPart(file.path);
             folder.size() > m_record.SaveLocation.size() &&
             IsPathBelow(folder, m_record.SaveLocation);
             folder = GetDirectoryPart(folder)) {
            folders.push_back(folder);
        }
    }
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) rmdir(folder.c_str());
    rmdir(StripTrailingSlash(m_record.SaveLocation).c_str());
}

void CTask::SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) {
    if (m_subState != kNoCheck) return;
    m_storage->SetFilePriority(firstFile, lastFile, priority);
    const std::vector<TaskFileInfo> files = m_storage->GetFiles();
    for (int32_t i = std::max(firstFile, 0); i <= lastFile && size_t(i) < files.size(); ++i) {
        if (files[size_t(i)].priority == -1) DeleteFileOfTask(files[size_t(i)], true);
    }
}

void CTask::RemoveEmptyFiles() {
    m_storage->SetSaveLocation(m_record.SaveLocation);
    const std::vector<TaskFileInfo> files = FilesNotShared();
    for (const TaskFileInfo& file : files) DeleteFileOfTask(file, true);
    RemoveEmptyFolders(files);
}

void CTask::DeleteDownloadedFiles() {
    m_storage->SetSaveLocation(m_record.SaveLocation);
    const std::vector<TaskFileInfo> files = FilesNotShared();
    for (const TaskFileInfo& file : files) DeleteFileOfTask(file, false);
    RemoveEmptyFolders(files);
}

// A file another listed task shares stays there for it.
std::vector<TaskFileInfo> CTask::FilesNotShared() {
    std::vector<TaskFileInfo> files = m_storage->GetFiles();
    if (!g_taskHost) return files;
    const std::vector<std::string> paths = GetCanonicalFilePaths();
    const std::unordered_map<std::string, const CTask*> others =
        g_taskHost->FindPathsAround(*this, paths);
    if (others.empty()) return files;
    std::vector<TaskFileInfo> own;
    for (size_t i = 0; i < files.size() && i < paths.size(); ++i) {
        if (!paths[i].empty() && (others.count(paths[i]) ||
                                  others.count(CDiskFile::WithUnfinishedSuffix(paths[i])))) {
            continue;
        }
        own.push_back(files[i]);
    }
    return own;
}
