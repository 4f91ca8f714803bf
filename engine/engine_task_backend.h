#pragma once
// How the engine makes what its tasks work with: the torrent storage and,
// while a task runs, its peer manager, each behind the task's narrow
// interface.
#include "engine/task.h"

class CEngineTaskBackend : public ITaskBackend {
public:
    std::unique_ptr<ITaskStorage> CreateStorage(CTask& task) override;
    std::unique_ptr<ITaskPeers> CreatePeerManager(CTask& task) override;
};
