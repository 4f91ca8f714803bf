#include "engine/engine_backend.h"

#include "engine/torrent_storage_adapter.h"

std::unique_ptr<ITaskStorage> CEngineTaskBackend::CreateStorage(CTask& task) {
    return std::make_unique<CTorrentStorageAdapter>(task);
}

std::unique_ptr<ITaskPeers> CEngineTaskBackend::CreatePeerManager(CTask&) {
    return nullptr;
}
