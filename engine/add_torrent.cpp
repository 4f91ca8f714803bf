#include "engine/add_torrent.h"

#include <memory>

#include "core/engine_log.h"
#include "core/language.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/ui_services.h"
#include "platform/profile.h"

namespace {

// Without message boxes (-s) the engine log is the only place a refusal can
// be read; a failure that brought no text of its own was told already.
void Tell(bool silent, const std::string& text, const std::string& file) {
    if (text.empty()) return;
    if (!silent) {
        ShowMessageBox(text, IUiServices::MessageKind::kError);
    } else if (text.find(file) == std::string::npos) {
        AppendEngineLog(text + " " + file);
    } else {
        AppendEngineLog(text);
    }
}

std::string TorrentsFolder() {
    return JoinPath(GetProgramDirectory(), platform::kTorrentsFolderName);
}

std::string RelativeCopyName(const std::string& name) {
    return std::string(platform::kTorrentsFolderName) + "/" + name;
}

// Copies the torrent into the torrent folder under the chosen name, else
// under the first free numbered name; the relative name, or empty.
std::string CopyIntoTorrentFolder(const std::string& file, const std::string& showName) {
    CreateDirectoryTree(TorrentsFolder());
    const std::string program = GetProgramDirectory();
    std::string name = ChooseTorrentCopyName(showName);
    if (CopyFileNoReplace(file, JoinPath(program, name)) && FileExists(JoinPath(program, name))) {
        return name;
    }
    for (int n = 0; n < 100000; ++n) {
        name = RelativeCopyName(std::to_string(n) + ".torrent");
        if (FileExists(JoinPath(program, name))) continue;
        if (CopyFileNoReplace(file, JoinPath(program, name))) return name;
    }
    return {};
}

}  // namespace

std::string ChooseTorrentCopyName(const std::string& showName) {
    const std::string program = GetProgramDirectory();
    // A name from a torrent is one component; anything that is not (a path,
    // "." or "..") goes straight to the numbered names.
    const bool usable = !showName.empty() && SanitizePathComponent(showName) == showName;
    auto freeName = [&](const std::string& name) {
        return !FileExists(JoinPath(program, name)) && !DirectoryExists(JoinPath(program, name));
    };
    if (usable) {
        std::string name = RelativeCopyName(showName + ".torrent");
        for (int n = 0; !freeName(name) && n < 100000; ++n) {
            name = RelativeCopyName(showName + "[" + std::to_string(n) + "].torrent");
        }
        if (freeName(name)) return name;
    }
    for (int n = 0;; ++n) {
        const std::string name = RelativeCopyName(std::to_string(n) + ".torrent");
        if (freeName(name)) return name;
    }
}

bool AddTorrentTask(const std::string& file, const AddTorrentOptions& options) {
    if (!g_taskManager) return false;
    auto fresh = std::make_unique<CTask>();
    fresh->SetTorrentFile(file);
    fresh->TorrentRelativePath = false;
    if (!fresh->LoadMetainfo(false)) {
        Tell(options.silent,
             fresh->GetErrorCode() == MetainfoError::kDecodeFailed
                 ? LanguageText(TextKey::Message_TorrentDecodeError)
                 : fresh->GetErrorText(),
             file);
        return false;
    }

    CTask* task = fresh.get();
    bool isNew = true;
    if (CTask* existing = g_taskManager->FindTask(fresh->GetInfoHash())) {
        Tell(options.silent, LanguageText(TextKey::Message_TorrentExisted), file);
        existing->MergeDuplicate(*fresh);
        fresh.reset();
        task = existing;
        isNew = false;
    }

    if (isNew && !options.target.empty()) {
        const std::string name = SanitizePathComponent(task->GetTorrentName());
        task->SetSaveLocation(task->GetStorage().IsSingleFile() ? JoinPath(options.target, name)
                                                                : options.target);
        task->SetShowName(name);
    }
    if (options.silent && options.seedOnly) {
        task->SeedOnly = true;
        task->AddedAsSeed = true;
    }
    int32_t addPaused = -1;
    if (isNew) addPaused = SettingInt<Setting::DefaultTaskAddPaused>();
    if (!options.silent) {
        IUiServices* ui = GetUiServices();
        if (ui && !ui->RunTaskPropertySheet(*task, options.torrentFolder, addPaused)) return false;
    }

    if (isNew) {
        if (!g_taskManager->AddTask(fresh)) {
            ShowMessageBox("Same infohash, You must delete the same entry before adding a new one",
                           IUiServices::MessageKind::kError);
            return false;
        }
    }
    // The name it is shown by, as its start would give it, before it is shown.
    if (task->GetShowName().empty()) task->SetShowName(GetFileNamePart(task->GetSaveLocation()));
    if (IUiServices* ui = GetUiServices()) ui->ShowAddedTask(*task);

    // A temporary file goes away after the add: the task needs its own copy.
    const bool copy = isNew && (options.temporary || SettingFlag<Setting::CopyTorrent>());
    if (copy) {
        const std::string name = CopyIntoTorrentFolder(file, task->GetShowName());
        if (!name.empty()) {
            task->SetTorrentFile(name);
            task->TorrentRelativePath = true;
        }
    }

    const bool paused = options.paused || addPaused == 1;
    if (task->Start(paused)) {
        // Saved as running at once, so a crash before the exit's save does not
        // bring it back stopped. Only this task: the others' marks still say
        // which of them the start-up has yet to run.
        task->AutoRun = task->GetState() == CTask::kRunning || task->GetState() == CTask::kQueued;
    } else {
        Tell(options.silent, task->GetErrorText(), file);
    }

    if (isNew && g_settings) {
        std::string folder = task->GetDownloadFolder();
        if (!task->GetStorage().IsSingleFile()) folder = GetDirectoryPart(folder);
        if (folder != SettingString<Setting::LastSaveLocation>()) {
            g_settings->SetString(Setting::LastSaveLocation, folder);
        }
    }
    if (isNew && paused) task->SaveStatus();
    g_taskManager->SaveDownloadList();
    return true;
}

bool RequestMakeTorrent(const std::string& source, const std::string& target) {
    if (!g_taskManager) return false;
    if (CTask* maker = g_taskManager->GetMakerTask()) {
        if (maker->GetDisplayStatus() == CTask::kShowChecking) return false;
    }
    g_taskManager->SetMakerTask(nullptr);
    IUiServices* ui = GetUiServices();
    return ui && ui->RunTorrentMakerSheet(source, target);
}
