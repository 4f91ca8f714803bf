/*
 * Answers the controller's engine calls by passing them on to the engine's free functions, the
 * port mapper and the stop announces. The one thing it holds is the callback that deletes the
 * engine. Pause and resume take their task ids from the shown list, and destruction ends with the
 * holders the shell keeps for itself.
 */
#include "shell/shell_engine.h"

#include "engine/add_torrent.h"
#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/engine_notify.h"
#include "engine/maker_flow.h"
#include "engine/task.h"
#include "engine/task_api.h"
#include "engine/template_variables.h"
#include "net/port_mapper.h"
#include "shell/favourites.h"
#include "shell/shown_tasks.h"

CShellEngine::CShellEngine(std::function<void()> destroyEngine)
    : m_destroyEngine(std::move(destroyEngine)) {}

bool CShellEngine::Exists() const {
    return engine_api::Exists();
}

bool CShellEngine::HasCore() const {
    return engine_api::HasCore();
}

void CShellEngine::Tick() {
    EngineTick();
}

std::string CShellEngine::FormatTitle() const {
    return FormatMainWindowTitle();
}

std::string CShellEngine::FormatStatusText() const {
    // The leading :: reaches the free function of the same name; without it this method would call
    // itself without end.
    return ::FormatStatusText();
}

bool CShellEngine::GetAutoRunPending() const {
    return engine_api::AutoRunPending();
}

void CShellEngine::SetAutoRunPending(bool pending) {
    engine_api::SetAutoRunPending(pending);
}

bool CShellEngine::HasTaskManager() const {
    return tasks::Available();
}

bool CShellEngine::HasActiveTasks() const {
    return tasks::AnyActive();
}

void CShellEngine::StartAutoRunTasks() {
    tasks::StartAutoRunTasks();
}

bool CShellEngine::TakeAllFinished() {
    return tasks::TakeExitWhenAllFinished();
}

void CShellEngine::PauseAll() {
    // Pauses the tasks of the category on show, not the whole engine list; ShownTaskIds gives
    // every task when no shown list exists.
    if (tasks::Available()) tasks::PauseAll(ShownTaskIds());
}

void CShellEngine::ResumeAll() {
    if (tasks::Available()) tasks::ResumeAll(ShownTaskIds());
}

void CShellEngine::RequestMakeTorrent() {
    if (engine_api::Exists()) ::RequestMakeTorrent("", "");
}

int CShellEngine::MakerProgress() const {
    return tasks::MakerProgress();
}

bool CShellEngine::StopMakerTask() {
    return tasks::Succeeded(tasks::StopMakerTask());
}

void CShellEngine::Destroy() {
    // The holders the shell keeps beside the engine go with it.
    if (m_destroyEngine) m_destroyEngine();
    // Comes after the callback, so the holders still exist while the engine shuts down. It runs
    // even when no callback was given.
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
