#include "engine/engine_backend.h"

std::unique_ptr<ITaskStorage> CEngineTaskBackend::CreateStorage(CTask&) {
    return nullptr;
}

std::unique_ptr<ITaskPeers> CEngineTaskBackend::CreatePeerManager(CTask&) {
    return nullptr;
}
