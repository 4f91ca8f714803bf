#include "engine/ui_services.h"

#include <cstdio>

#include "core/engine_log.h"
#include "core/settings.h"
#include "engine/maker_task.h"
#include "engine/task.h"

namespace {

IUiServices* g_uiServices = nullptr;

// Notices go to the engine log while it keeps lines, else straight to the
// error stream, so nothing said before start-up or after shutdown is lost.
void Tell(const std::string& text) {
    if (EngineLog().IsOpen()) {
        AppendEngineLog(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

}  // namespace

IUiServices* GetUiServices() {
    return g_uiServices;
}

void SetUiServices(IUiServices* services) {
    g_uiServices = services;
}

void ShowMessageBox(const std::string& text, IUiServices::MessageKind kind) {
    if (g_uiServices) {
        g_uiServices->ShowMessage(text, kind);
    } else {
        Tell(text);
    }
}

void CHeadlessUiServices::ShowMessage(const std::string& text, MessageKind kind) {
    switch (kind) {
        case MessageKind::kError:
            Tell("Error: " + text);
            break;
        case MessageKind::kWarning:
            Tell("Warning: " + text);
            break;
        case MessageKind::kInformation:
            Tell(text);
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
    Tell("Task added: " + task.GetShowName());
}

void CHeadlessUiServices::NotifyTaskComplete(CTask& task) {
    Tell("Download complete: " + task.GetShowName());
}
