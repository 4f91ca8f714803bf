#include "engine/task_start_sequence.h"

#include "core/paths.h"
#include "engine/task_states.h"
#include "engine/torrent_source.h"
#include "storage/task_storage.h"

// The starts that need no files: a paused task resumes, a running one stays,
// one under a check starts when the check ends.
bool CTaskStartSequence::StartWithoutFiles(bool& result) {
    const int32_t state = m_task.GetState();
    if (state == TaskStates::kPaused && m_task.HasPeerManager()) {
        result = m_task.Resume();
    } else if (state == TaskStates::kRunning && m_task.HasPeerManager()) {
        result = true;
    } else if (m_task.GetSubState() != TaskStates::kNoCheck) {
        m_task.SetState(TaskStates::kRunning);
        m_task.Update();
        result = true;
    } else {
        return false;
    }
    return true;
}

bool CTaskStartSequence::Start(CTorrentSource& torrent, bool addPaused) {
    bool result = false;
    if (StartWithoutFiles(result)) return result;
    if (m_task.IsStartQueueFull()) {
        m_task.LoadStatusOnce(torrent);
        // Only what the storage knows is worth a status file. One written
        // without it would count as loaded, and the start out of the queue
        // would then skip the metainfo pass that builds the file list (and
        // fail), and the check that finds data already on disk.
        if (!m_state.Has(StartFlag::kStatusLoaded) &&
            (m_state.Has(StartFlag::kMetainfoApplied) || m_task.GetStorage().IsGeometryKnown())) {
            m_task.SaveStatus();
        }
        m_task.SetState(TaskStates::kQueued);
        m_task.Update();
        return true;
    }
    return StartNow(torrent, addPaused);
}

bool CTaskStartSequence::CheckFirst(CTorrentSource& torrent) {
    if (!StartHashCheck(torrent)) return false;
    m_task.SetState(TaskStates::kRunning);
    m_state.OnCheckBeforeStart();
    m_task.Update();
    return true;
}

// Every step reads the torrent from the one source: the status file's check
// of the file list, the metainfo passes and a check that must come first.
bool CTaskStartSequence::StartNow(CTorrentSource& torrent, bool addPaused) {
    bool result = false;
    if (StartWithoutFiles(result)) return result;
    m_task.LoadStatusOnce(torrent);
    const TaskRecord& record = m_task.GetRecord();
    ITaskStorage& storage = m_task.GetStorage();
    if (record.ShowName.empty()) m_task.SetShowName(GetFileNamePart(record.SaveLocation));
    if (m_state.Has(StartFlag::kMetainfoApplied) && !m_state.Has(StartFlag::kStatusLoaded) &&
        record.SeedOnly) {
        storage.MarkAllPiecesHave(m_task.IsAddedAsSeed());
        m_task.MoveToCategory();
    }
    if (addPaused) {
        m_task.SetState(TaskStates::kPaused);
        m_task.Update();
        return true;
    }
    if (!record.ChatChannel) {
        if (m_state.NeedsMetainfoPass() && !m_task.LoadMetainfo(torrent, false)) return false;
        if (!m_task.LoadMetainfo(torrent, true)) return false;
        storage.SetSaveLocation(record.SaveLocation);
        if (m_task.SettlePathClashes(false)) return CheckFirst(torrent);
        if (!m_state.Has(StartFlag::kCheckBeforeStart) && !record.SeedOnly) {
            const bool loaded = m_state.Has(StartFlag::kStatusLoaded);
            if ((!loaded && storage.AnyFileExists()) || (loaded && storage.AnyFileMissing())) {
                return CheckFirst(torrent);
            }
            // A check is owed for the pieces said had in files changed since;
            // a new task whose files are not there yet has none.
            if (storage.AnyFileChanged() && storage.MarkHavePiecesUnchecked()) {
                m_state.SetHashPending(true);
            }
        }
        if (!storage.Open()) return false;
    }
    m_state.OnRunBegins(m_task.ShouldAutoStop());
    const bool complete = m_task.BeginRun();
    m_state.OnRunStarted(complete);
    m_task.Update();
    return true;
}

bool CTaskStartSequence::StartHashCheck(CTorrentSource& torrent) {
    const int32_t subState = m_task.GetSubState();
    if (m_task.HasPeerManager() ||
        (subState != TaskStates::kNoCheck && subState != TaskStates::kCheckQueued) ||
        m_task.GetRecord().ChatChannel) {
        return false;
    }
    if (m_task.IsAnyTaskChecking()) {
        m_task.SetSubState(TaskStates::kCheckQueued);
        m_task.Update();
        return true;
    }
    m_task.LoadStatusOnce(torrent);
    if (m_state.NeedsMetainfoPass() && !m_task.LoadMetainfo(torrent, false)) return false;
    if (!m_task.LoadMetainfo(torrent, true)) return false;
    ITaskStorage& storage = m_task.GetStorage();
    storage.SetSaveLocation(m_task.GetRecord().SaveLocation);
    m_task.SettlePathClashes(true);
    if (!storage.Open()) return false;
    if (!storage.StartHashCheck()) {
        storage.Close();
        return false;
    }
    m_task.SetSubState(TaskStates::kChecking);
    m_task.Update();
    return true;
}
