/*
 * Turns a .torrent file into a running task in two steps, leaving room between them for the caller
 * to ask the user. The named builders fill one set of parameters for each way in.
 * PrepareTorrentAdd then loads the metainfo into a fresh task, or merges it into the listed task
 * with the same info hash, and CommitTorrentAdd registers, copies, starts and saves. CPreparedAdd
 * carries the task across: it owns a new one until the commit and merely points at a merged one.
 */
#include "engine/add_torrent.h"

#include <memory>

#include "core/language.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/ui_services.h"
#include "platform/profile.h"

namespace {

std::string TorrentsFolder() {
    return JoinPath(GetProgramDirectory(), platform::kTorrentsFolderName);
}

// The result is relative, so callers join it to the program directory before they touch the disk;
// the task itself is given this short form.
std::string RelativeCopyName(const std::string& name) {
    return std::string(platform::kTorrentsFolderName) + "/" + name;
}

// Copies the torrent into the torrent folder under the chosen name, else
// under the first free numbered name; the relative name, or empty.
std::string CopyIntoTorrentFolder(const std::string& file, const std::string& showName) {
    CreateDirectoryTree(TorrentsFolder());
    const std::string program = GetProgramDirectory();
    std::string name = ChooseTorrentCopyName(showName);
    // The name was free when it was chosen, but nothing reserved it: if the copy fails for this or
    // another reason, the numbered names are tried.
    if (CopyFileNoReplace(file, JoinPath(program, name)) && FileExists(JoinPath(program, name))) {
        return name;
    }
    // The limit makes a folder that takes no copies end in an empty name instead of an endless
    // loop.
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
    // A directory of the same name blocks a file just as another file does, so both are looked
    // for.
    auto freeName = [&](const std::string& name) {
        return !FileExists(JoinPath(program, name)) && !DirectoryExists(JoinPath(program, name));
    };
    if (usable) {
        std::string name = RelativeCopyName(showName + ".torrent");
        // With "a.torrent" and "a[0].torrent" present, n = 0 gives "a[0]", still taken, and n = 1
        // gives "a[1].torrent", which ends the loop. It also ends when the numbers run out, hence
        // the second look below.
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

AddTorrentParams AddTorrentParams::Opened(const std::string& file) {
    AddTorrentParams params;
    params.file = file;
    params.torrentFolder = GetDirectoryPart(file);
    return params;
}

AddTorrentParams AddTorrentParams::Dropped(const std::string& file) {
    // Built on Opened so that the sheet, if it is shown, still knows the folder the file came
    // from.
    AddTorrentParams params = Opened(file);
    params.silent = SettingFlag<Setting::NewTaskNoPrompt>();
    return params;
}

AddTorrentParams AddTorrentParams::Posted(const std::string& temporaryFile) {
    AddTorrentParams params;
    params.file = temporaryFile;
    params.silent = SettingFlag<Setting::NewTaskNoPrompt>();
    params.temporary = true;
    return params;
}

// Unlike Posted, this leaves silent false whatever NewTaskNoPrompt says.
AddTorrentParams AddTorrentParams::Fetched(const std::string& temporaryFile) {
    AddTorrentParams params;
    params.file = temporaryFile;
    params.temporary = true;
    return params;
}

AddTorrentParams AddTorrentParams::FromCommandLine(const std::string& file,
                                                   const std::string& output, bool silent,
                                                   bool paused) {
    AddTorrentParams params;
    params.file = file;
    params.target = output;
    params.torrentFolder = GetDirectoryPart(file);
    params.silent = silent;
    params.paused = paused;
    return params;
}

AddTorrentParams AddTorrentParams::HandedOver(const std::string& copy, const std::string& file,
                                              const std::string& output, bool silent, bool paused) {
    AddTorrentParams params = FromCommandLine(file, output, silent, paused);
    // Replaced only after torrentFolder was taken from the original path: the copy is what gets
    // loaded, the original folder is what the sheet shows.
    params.file = copy;
    params.temporary = true;
    return params;
}

AddTorrentParams AddTorrentParams::Made(const std::string& file, const std::string& sourceFolder) {
    AddTorrentParams params;
    params.file = file;
    params.target = sourceFolder;
    // PrepareTorrentAdd heeds seedOnly only together with silent, so both are set.
    params.silent = true;
    params.paused = true;
    params.seedOnly = true;
    return params;
}

CPreparedAdd::CPreparedAdd(AddTorrentParams params) : m_params(std::move(params)) {}
// Defaulted here because destroying the owned task needs the complete CTask, which the header only
// declares. A moved-from add keeps its plain task pointer, so use only the add it was moved into.
CPreparedAdd::CPreparedAdd(CPreparedAdd&&) noexcept = default;
CPreparedAdd& CPreparedAdd::operator=(CPreparedAdd&&) noexcept = default;
CPreparedAdd::~CPreparedAdd() = default;

CPreparedAdd PrepareTorrentAdd(const AddTorrentParams& params) {
    CPreparedAdd prepared(params);
    // Not ready and without a refusal text, so the add flow ends without telling anything.
    if (!g_taskManager) return prepared;
    auto fresh = std::make_unique<CTask>(g_taskManager);
    fresh->SetTorrentFile(params.file, false);
    if (!fresh->LoadMetainfo(false)) {
        prepared.m_refusal = fresh->GetErrorCode() == MetainfoError::kDecodeFailed
                                 ? LanguageText(TextKey::Message_TorrentDecodeError)
                                 : fresh->GetErrorText();
        return prepared;
    }

    if (CTask* existing = g_taskManager->FindTask(fresh->GetInfoHash())) {
        existing->MergeDuplicate(*fresh);
        // Not owned: the fresh task dies on return, and dropping the prepared add leaves the
        // existing one listed.
        prepared.m_task = existing;
    } else {
        // The pointer is taken before the move, which leaves fresh null.
        prepared.m_task = fresh.get();
        prepared.m_fresh = std::move(fresh);
        prepared.m_isNew = true;
    }

    CTask* task = prepared.m_task;
    if (prepared.m_isNew && !params.target.empty()) {
        const std::string name = SanitizePathComponent(task->GetTorrentName());
        // For target "/d" and name "x.iso", a single file is saved as "/d/x.iso", while a
        // multi-file torrent uses "/d" itself as its root. A duplicate keeps the location it
        // already has.
        task->SetSaveLocation(task->GetStorage().IsSingleFile() ? JoinPath(params.target, name)
                                                                : params.target);
        task->SetShowName(name);
    }
    if (params.silent && params.seedOnly) {
        task->MarkAddedAsSeed();
    }
    if (prepared.m_isNew) prepared.m_addPaused = SettingInt<Setting::DefaultTaskAddPaused>();
    return prepared;
}

AddCommitResult CommitTorrentAdd(CPreparedAdd& prepared,
                                 const std::function<void(CTask&)>& listed) {
    AddCommitResult result;
    if (!prepared.IsReady() || !g_taskManager) return result;
    CTask* task = prepared.m_task;
    const AddTorrentParams& params = prepared.m_params;
    const bool isNew = prepared.m_isNew;
    // A merged task is in the list already, so only a new one is registered.
    if (isNew && !g_taskManager->AddTask(prepared.m_fresh)) {
        result.refusal = "Same infohash, You must delete the same entry before adding a new one";
        return result;
    }
    result.added = true;
    // The name it is shown by, as its start would give it, before it is shown.
    if (task->GetShowName().empty()) task->SetShowName(GetFileNamePart(task->GetSaveLocation()));
    if (listed) listed(*task);

    // A temporary file goes away after the add: the task needs its own copy.
    const bool copy = isNew && (params.temporary || SettingFlag<Setting::CopyTorrent>());
    if (copy) {
        const std::string name = CopyIntoTorrentFolder(params.file, task->GetShowName());
        // When no copy could be made, the task keeps the path it was loaded from and the add goes
        // on.
        if (!name.empty()) {
            task->SetTorrentFile(name, true);
        }
    }

    // Either source is enough to pause. The -1 of a merged task counts as not paused, like 0.
    const bool paused = params.paused || prepared.m_addPaused == 1;
    if (task->Start(paused)) {
        // Saved as running at once, so a crash before the exit's save does not
        // bring it back stopped. Only this task: the others' marks still say
        // which of them the start-up has yet to run.
        task->RememberAutoRun();
    } else {
        // The add still counts as done: the task stays listed and the list is saved below.
        result.startError = task->GetErrorText();
    }

    if (isNew && g_settings) {
        std::string folder = task->GetDownloadFolder();
        // A multi-file task's folder is its own root, so "/d/Album" is remembered as "/d", the
        // place where the next torrent would go beside it.
        if (!task->GetStorage().IsSingleFile()) folder = GetDirectoryPart(folder);
        if (folder != SettingString<Setting::LastSaveLocation>()) {
            g_settings->SetString(Setting::LastSaveLocation, folder);
        }
    }
    if (isNew && paused) task->SaveStatus();
    g_taskManager->SaveDownloadList();
    return result;
}
