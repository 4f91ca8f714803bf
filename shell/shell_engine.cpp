#include "shell/shell_engine.h"

#include "engine/add_torrent.h"
#include "engine/engine.h"
#include "engine/engine_notify.h"
#include "engine/maker_flow.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/template_variables.h"
#include "net/port_mapper.h"
#include "shell/favourites.h"
#include "shell/shown_tasks.h"

namespace {

constexpr int32_t kDisplayChecking = 7;

}  // namespace

CShellEngine::CShellEngine(std::function<void()> destroyEngine)
    : m_destroyEngine(std::move(destroyEngine)) {}

bool CShellEngine::Exists() const {
    return g_engine != nullptr;
}

bool CShellEngine::HasCore() const {
    return g_engineCore != nullptr;
}

void CShellEngine::Tick() {
    EngineTick();
}

std::string CShellEngine::FormatTitle() const {
    return FormatMainWindowTitle();
}

std::string CShellEngine::FormatStatusText() const {
    return ::FormatStatusText();
}

bool CShellEngine::GetAutoRunPending() const {
    return g_engine && g_engine->autoRunPending;
}

void CShellEngine::SetAutoRunPending(bool pending) {
    if (g_engine) g_engine->autoRunPending = pending;
}

bool CShellEngine::HasTaskManager() const {
    return g_taskManager != nullptr;
}

bool CShellEngine::HasActiveTasks() const {
    return g_taskManager && !g_taskManager->GetActiveList().empty();
}

void CShellEngine::StartAutoRunTasks() {
    if (g_taskManager) g_taskManager->StartAutoRunTasks();
}

bool CShellEngine::TakeAllFinished() {
    return g_taskManager && g_taskManager->TakeExitWhenAllFinished();
}

void CShellEngine::PauseAll() {
    if (g_taskManager) g_taskManager->PauseAll(ShownTaskIds());
}

void CShellEngine::ResumeAll() {
    if (g_taskManager) g_taskManager->ResumeAll(ShownTaskIds());
}

void CShellEngine::RequestMakeTorrent() {
    if (g_engine) ::RequestMakeTorrent("", "");
}

int CShellEngine::MakerProgress() const {
    CTask* maker = g_taskManager ? g_taskManager->GetMakerTask() : nullptr;
    if (!maker || maker->GetDisplayStatus() != kDisplayChecking) return -1;
    const int32_t progress = maker->GetStorage().GetProgress();
    return progress >= 0 ? progress : -1;
}

bool CShellEngine::StopMakerTask() {
    CTask* maker = g_taskManager ? g_taskManager->GetMakerTask() : nullptr;
    return maker && maker->Stop();
}

void CShellEngine::Destroy() {
    // The holders the shell keeps beside the engine go with it.
    if (m_destroyEngine) m_destroyEngine();
    DeleteShellHolders();
}

bool CShellEngine::IsPortMappingBusy() const {
    return PortMapper().IsUPnPBusy();
}

bool CShellEngine::HasPendingStopAnnounces() const {
    return ::HasPendingStopAnnounces();
}

void CShellEngine::EndStopAnnounces() {
    ::EndStopAnnounces();
}

bool CShellEngine::ReleasePortMappings(uint32_t timeoutMs) {
    return ReleasePortMappingsOnExit(timeoutMs);
}

void CShellEngine::HandleNotify(const EngineNotice& notice) {
    HandleEngineNotify(notice);
}
