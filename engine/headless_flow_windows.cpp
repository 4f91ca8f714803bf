#include "engine/headless_flow_windows.h"

#include "engine/headless_ui_services.h"
#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"

void CHeadlessFlowWindows::ShowMessage(const std::string& text, IUiServices::MessageKind kind) {
    // One log line for both: what the engine and the flows tell.
    CHeadlessUiServices::LogMessage(text, kind);
}

bool CHeadlessFlowWindows::RunTaskPropertySheet(const std::string&, const std::string&, int32_t&) {
    // Accepted as it stands, like a silent add.
    return true;
}

bool CHeadlessFlowWindows::RunTorrentMakerSheet(const std::string& source,
                                                const std::string& target) {
    return StartTorrentMaker(DefaultMakerOptions(source, target));
}

void CHeadlessFlowWindows::ShowAddedTask(const std::string& taskId) {
    CTask* task = g_taskManager ? g_taskManager->FindTask(taskId) : nullptr;
    if (task) TellEngineLog("Task added: " + task->GetShowName());
}
