#include "engine/add_flow.h"

#include "core/engine_log.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/flow_windows.h"
#include "engine/task.h"
#include "engine/task_manager.h"

namespace {

// The adds whose sheet is open, innermost last (a sheet's loop may run
// another add).
std::vector<CTask*> g_asking;

}  // namespace

CTask* FindSheetTask(const std::string& taskId) {
    for (auto it = g_asking.rbegin(); it != g_asking.rend(); ++it) {
        if ((*it)->GetInfoHash() == taskId) return *it;
    }
    return g_taskManager ? g_taskManager->FindTask(taskId) : nullptr;
}

IFlowWindows* CAddFlow::Windows() const {
    return m_windows ? m_windows : GetFlowWindows();
}

void CAddFlow::Tell(const AddTorrentParams& params, const std::string& text) const {
    // A failure that brought no text of its own was told already.
    if (text.empty()) return;
    if (!params.silent) {
        if (IFlowWindows* windows = Windows()) {
            windows->ShowMessage(text, IUiServices::MessageKind::kError);
        } else {
            ShowMessageBox(text, IUiServices::MessageKind::kError);
        }
    } else if (text.find(params.file) == std::string::npos) {
        // Without message boxes the log is the only place a refusal is read.
        AppendEngineLog(text + " " + params.file);
    } else {
        AppendEngineLog(text);
    }
}

bool CAddFlow::Add(const AddTorrentParams& params) {
    CPreparedAdd prepared = PrepareTorrentAdd(params);
    if (!prepared.IsReady()) {
        Tell(params, prepared.Refusal());
        return false;
    }
    if (prepared.MergedIntoExisting()) Tell(params, LanguageText(TextKey::Message_TorrentExisted));
    if (IFlowWindows* windows = Windows(); !params.silent && windows) {
        g_asking.push_back(&prepared.Task());
        const bool accepted = windows->RunTaskPropertySheet(
            prepared.Task().GetInfoHash(), params.torrentFolder, prepared.AddPaused());
        std::erase(g_asking, &prepared.Task());
        if (!accepted) return false;
    }
    const AddCommitResult result = CommitTorrentAdd(prepared, [this](CTask& task) {
        if (IFlowWindows* shown = Windows()) shown->ShowAddedTask(task.GetInfoHash());
    });
    if (!result.added) {
        // Told even to a silent add: the user asked for a task that is not there.
        AddTorrentParams loud = params;
        loud.silent = false;
        Tell(loud, result.refusal);
        return false;
    }
    Tell(params, result.startError);
    return true;
}

std::string LastTorrentFolder() {
    if (!g_settings) return {};
    const std::string last = SettingString<Setting::LastTorrentDirectory>();
    return !last.empty() && DirectoryExists(last) ? last : std::string();
}

void OpenTorrentFiles(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        // The engine may have gone while the dialog was open.
        if (!g_taskManager || !g_settings) return;
        const AddTorrentParams params = AddTorrentParams::Opened(file);
        g_settings->SetString(Setting::LastTorrentDirectory, params.torrentFolder);
        CAddFlow().Add(params);
    }
}
