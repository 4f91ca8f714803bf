#pragma once
// The engine as a whole, for shell/: each call answers "none" (or does
// nothing) while the engine is gone, as it is during the exit, so that the
// desktop's code names none of the engine's globals (engine/task_api.h does
// the same for the tasks). Engine thread only.
#include <string>

#include "core/encoding.h"

class CTask;

namespace engine_api {

// The engine runs (from its start until its exit), and its core.
bool Exists();
bool HasCore();
// The tasks marked to run at the start still wait for their run.
bool AutoRunPending();
void SetAutoRunPending(bool pending);
// The engine's own peer id; all zero without its core.
PeerId OwnPeerId();
// The backup trackers, held by the tracker rules while the engine runs and
// by the settings otherwise.
std::string BackupTrackersText(const std::string& separator);
void SetBackupTrackers(const std::string& text, const std::string& separators);
// A torrent's address to fetch and add (the caller has checked it).
void FetchTorrent(const std::string& url);
// The torrent of an info hash from the search service; false when it is not
// asked for.
bool DownloadInfoHash(const std::string& infoHash);
// A task's torrent to the submit service.
void SubmitTorrent(CTask& task);

}  // namespace engine_api
