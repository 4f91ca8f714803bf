/*
 * Holds the global pointer to the flow windows and implements the headless set, which goes on
 * without asking the user.
 */
#include "shell/flow_windows.h"

#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"

namespace {

IFlowWindows* g_flowWindows = nullptr;

}  // namespace

IFlowWindows* GetFlowWindows() {
    return g_flowWindows;
}

void SetFlowWindows(IFlowWindows* windows) {
    g_flowWindows = windows;
}

// One object serves both roles. Only the pointer is kept here, so the object has to outlive its
// use.
void InstallFlowWindows(CHeadlessFlowWindows* windows) {
    SetUiServices(windows);
    SetFlowWindows(windows);
}

void CHeadlessFlowWindows::ShowMessage(const std::string& text, MessageKind kind) {
    // The qualified name matters: a plain ShowMessage would call this override again without end.
    CHeadlessUiServices::ShowMessage(text, kind);
}

bool CHeadlessFlowWindows::RunTaskPropertySheet(const std::string&, const std::string&, int32_t&) {
    // Accepted as it stands, like a silent add.
    return true;
}

bool CHeadlessFlowWindows::RunTorrentMakerSheet(const std::string& source,
                                                const std::string& target) {
    return StartTorrentMaker(DefaultMakerOptions(source, target));
}

// An unknown id, or no task manager, logs nothing.
void CHeadlessFlowWindows::ShowAddedTask(const std::string& taskId) {
    CTask* task = g_taskManager ? g_taskManager->FindTask(taskId) : nullptr;
    if (task) TellEngineLog("Task added: " + task->GetShowName());
}
