#include "engine/headless_ui_services.h"

#include <cstdio>

#include "core/settings.h"
#include "engine/maker_task.h"
#include "engine/task.h"

void CHeadlessUiServices::ShowMessage(const std::string& text, MessageKind kind) {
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
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool CHeadlessUiServices::RunTaskPropertySheet(CTask&, const std::string&, int32_t&) {
    // Accepted as it stands, like a silent add.
    return true;
}

TorrentMakerOptions CHeadlessUiServices::DefaultMakerOptions(const std::string& source,
                                                             const std::string& target) {
    TorrentMakerOptions options;
    options.source = source;
    options.target = target;
    options.tracker = SettingString<Setting::LastMakerTracker>();
    return options;
}

bool CHeadlessUiServices::RunTorrentMakerSheet(const std::string& source,
                                               const std::string& target) {
    return StartTorrentMaker(DefaultMakerOptions(source, target));
}

void CHeadlessUiServices::ShowAddedTask(CTask& task) {
    TellEngineLog("Task added: " + task.GetShowName());
}

void CHeadlessUiServices::NotifyTaskComplete(CTask& task) {
    TellEngineLog("Download complete: " + task.GetShowName());
}
