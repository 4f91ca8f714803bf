#pragma once
// The torrent maker's task: a CTask whose storage lays out and hashes the
// source and which writes a new .torrent instead of downloading.
//
// Only the seam exists yet: the task manager keeps at most one maker task, the
// command line and the maker sheet hand their options to StartTorrentMaker,
// and the end of its hashing comes back through the engine notice. Making
// torrents arrives with the maker itself; until then StartTorrentMaker says so
// and refuses.
#include "engine/task.h"
#include "engine/ui_services.h"

class CMakerTask : public CTask {
public:
    // Writes the torrent once its pieces are hashed.
    void OnHashCheckFinished() override {}
};

// Creates the maker task from the options, registers it with the task manager
// and starts hashing; false when nothing was started.
bool StartTorrentMaker(const TorrentMakerOptions& options);

// The maker task's hashing ended: the made torrent is added as a task.
void OnMakerHashingEnded(CTask& maker);
