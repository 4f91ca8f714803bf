#pragma once
// The controller's view of the real engine: the global engine objects, the
// port mapper and the stop announces. The engine holder belongs to the
// application, which gives the way to delete it.
#include <functional>

#include "shell/shell_controller.h"

class CShellEngine : public IShellEngine {
public:
    // destroyEngine deletes the engine holder (the engine shutdown).
    explicit CShellEngine(std::function<void()> destroyEngine);

    bool Exists() const override;
    bool HasCore() const override;
    void Tick() override;
    std::string FormatTitle() const override;
    std::string FormatStatusText() const override;
    bool GetAutoRunPending() const override;
    void SetAutoRunPending(bool pending) override;
    bool HasTaskManager() const override;
    bool HasActiveTasks() const override;
    void StartAutoRunTasks() override;
    bool TakeAllFinished() override;
    void PauseAll() override;
    void ResumeAll() override;
    void RequestMakeTorrent() override;
    int MakerProgress() const override;
    bool StopMakerTask() override;
    void Destroy() override;
    bool IsPortMappingBusy() const override;
    bool HasPendingStopAnnounces() const override;
    void EndStopAnnounces() override;
    bool ReleasePortMappings(uint32_t timeoutMs) override;
    void HandleNotify(const EngineNotice& notice) override;

private:
    std::function<void()> m_destroyEngine;
};
