/*
 * Turns what would be windows into text: message boxes and finished tasks become engine log lines,
 * command-line text goes to standard output.
 */
#include "engine/headless_ui_services.h"

#include <cstdio>

#include "engine/task.h"
#include "engine/task_manager.h"

void CHeadlessUiServices::ShowMessage(const std::string& text, MessageKind kind) {
    LogMessage(text, kind);
}

void CHeadlessUiServices::LogMessage(const std::string& text, MessageKind kind) {
    switch (kind) {
        case MessageKind::kError:
            TellEngineLog("Error: " + text);
            break;
        case MessageKind::kWarning:
            TellEngineLog("Warning: " + text);
            break;
        case MessageKind::kInformation:
            TellEngineLog(text);
            break;
    }
}

void CHeadlessUiServices::ShowCommandLineText(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // fputs adds no line end, so one is added unless the text is empty or brings its own.
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CHeadlessUiServices::NotifyTaskComplete(const std::string& taskId) {
    // Looked up by id at this moment: a task deleted meanwhile logs nothing.
    CTask* task = g_taskManager ? g_taskManager->FindTask(taskId) : nullptr;
    if (task) TellEngineLog("Download complete: " + task->GetShowName());
}
