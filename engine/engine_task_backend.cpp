/*
 * Builds a task's torrent storage and, on top of that same storage, its peer manager, so the
 * storage has to exist first.
 */
#include "engine/engine_task_backend.h"

#include "engine/task_peer_manager.h"
#include "engine/task_storage_owner.h"
#include "storage/torrent_storage.h"

std::unique_ptr<ITaskStorage> CEngineTaskBackend::CreateStorage(CTask& task) {
    return std::make_unique<CTorrentStorage>(std::make_unique<CTaskStorageOwner>(task));
}

std::unique_ptr<ITaskPeers> CEngineTaskBackend::CreatePeerManager(CTask& task) {
    // The peer manager works on the concrete torrent storage; a task holding another kind gets
    // null.
    auto* storage = dynamic_cast<CTorrentStorage*>(&task.GetStorage());
    if (!storage) return nullptr;
    return std::make_unique<CTaskPeerManager>(task, *storage);
}
