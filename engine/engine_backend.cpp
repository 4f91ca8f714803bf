/*
 * Makes a task's storage and its peer manager, in that order, since the second works on the
 * torrent storage inside the first.
 */
#include "engine/engine_backend.h"

#include "engine/task_peer_manager.h"
#include "engine/torrent_storage_adapter.h"

std::unique_ptr<ITaskStorage> CEngineTaskBackend::CreateStorage(CTask& task) {
    return std::make_unique<CTorrentStorageAdapter>(task);
}

std::unique_ptr<ITaskPeers> CEngineTaskBackend::CreatePeerManager(CTask& task) {
    auto* storage = dynamic_cast<CTorrentStorageAdapter*>(&task.GetStorage());
    // Storage of another type yields no peer manager, so callers must expect null.
    if (!storage) return nullptr;
    return std::make_unique<CTaskPeerManager>(task, storage->GetTorrentStorage());
}
