// The download list: one short record per task, read once at start-up to
// make the tasks (none started) and written after every change that matters.
// Saves are atomic and keep the previous list as ".bak"; a list that no longer
// parses is replaced by its backup, so a damaged file never makes the next
// save drop the tasks.
#include <new>

#include "core/bencode_map.h"
#include "core/engine_log.h"
#include "core/paths.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/torrent_source.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"

namespace {

// Set on the thread that loads the list, while it does.
thread_local bool t_loadingList = false;

constexpr char kEntriesPath[] = "//Varnowen[0]/Torrents[0]/*";

constexpr char kListSkeleton[] =
    "<?xml version=\"1.0\" ?>\n<Varnowen Author=\"Pelladyn\" Version=\"0.1\">\n</Varnowen>";

// The info hash of a .torrent, for an entry whose own hash is unusable.
bool ReadInfoHash(const std::string& path, std::string& hash) {
    CTorrentSource torrent(path);
    const CBencodeMap* metainfo = torrent.GetMetainfo();
    return metainfo && metainfo->GetString(CBencodeMap::kInfoHashKey, hash);
}

// An entry makes a task when it names its hash or its torrent gives one.
bool IsUsableListEntry(XmlNode entry) {
    TaskRecord record;
    TaskListSizes sizes;
    ReadListEntry(entry, record, sizes);
    if (!record.InfoHash.empty()) return true;
    CTask task;
    task.ReadListEntry(entry);
    std::string hash;
    return ReadInfoHash(task.GetTorrentFilePath(), hash);
}

// Whether a list file holds a task: -1 when it is missing or does not load,
// else 1 when some entry makes a task and 0 when none does.
int HoldsTasks(const std::string& path) {
    CXmlDocument document;
    if (!document.Load(path)) return -1;
    XmlNodeList entries;
    document.SelectNodes(kEntriesPath, entries);
    for (XmlNode entry : entries) {
        if (IsUsableListEntry(entry)) return 1;
    }
    return 0;
}

// Adds the tasks the entries make, each as soon as it is made, so that an
// allocation failure part-way keeps those before it; an entry that makes
// none is logged and left. The number of tasks added.
size_t AddTasksFromEntries(CTaskManager& manager, const XmlNodeList& entries) {
    size_t added = 0;
    for (XmlNode entry : entries) {
        auto task = std::make_unique<CTask>(&manager);
        task->ReadListEntry(entry);
        task->StartState().OnListEntryRead();
        if (task->GetInfoHash().empty()) {
            std::string hash;
            if (!ReadInfoHash(task->GetTorrentFilePath(), hash)) {
                AppendEngineLog("Download list entry without a usable info hash skipped: " +
                                task->GetShowName());
                continue;
            }
            task->SetInfoHash(hash);
        }
        // The first entry of an info hash wins; a later one is dropped.
        if (manager.AddTask(task)) ++added;
    }
    return added;
}

}  // namespace

// --- the list ------------------------------------------------------------------

bool IsLoadingDownloadList() {
    return t_loadingList;
}

bool CTaskManager::LoadDownloadList(const std::string& path) {
    t_loadingList = true;
    bool result = false;
    try {
        result = LoadListEntries(path);
    } catch (const std::bad_alloc&) {
        // The tasks made so far stay and the start goes on. The list on disk
        // still holds the rest: only a change of the user's replaces it.
        m_listLoadCutShort = true;
        m_lastListSave = platform::MonotonicSeconds();
        result = true;
    }
    t_loadingList = false;
    return result;
}

bool CTaskManager::LoadListEntries(const std::string& path) {
    CXmlDocument document;
    // Missing: a first start. There but unreadable: its backup stands in.
    const XmlFileLoad loaded = document.LoadOrBackup(path, "Download list");
    if (loaded == XmlFileLoad::Unreadable) return false;
    XmlNodeList entries;
    if (loaded != XmlFileLoad::Missing) document.SelectNodes(kEntriesPath, entries);
    const size_t added = AddTasksFromEntries(*this, entries);
    // A list that is gone or makes no task while its backup holds tasks lost
    // them (a crash, a full disk, a hand edit, an entry damaged past use): a
    // list the user emptied takes its backup with it (WriteDownloadList), so
    // the backup is what the user had.
    if (added == 0 && loaded != XmlFileLoad::FromBackup) {
        const std::string backupPath = platform::BackupPathFor(path);
        CXmlDocument backup;
        XmlNodeList held;
        size_t fromBackup = 0;
        if (backup.Load(backupPath) && backup.SelectNodes(kEntriesPath, held)) {
            fromBackup = AddTasksFromEntries(*this, held);
        }
        if (fromBackup != 0) {
            const char* says = loaded == XmlFileLoad::Missing ? " is missing"
                               : entries.empty()              ? " holds no task"
                                                              : " holds no usable task";
            AppendEngineLog("Download list " + path + says + "; loaded its backup " + backupPath +
                            " with " + std::to_string(fromBackup) + " tasks.");
        } else if (loaded == XmlFileLoad::Missing) {
            return false;
        }
    }
    m_lastListSave = platform::MonotonicSeconds();
    return true;
}

bool CTaskManager::WriteDownloadList(const std::string& path) {
    // Loaded short of memory: the file still holds the tasks this run lacks.
    if (m_listLoadCutShort) return false;
    CXmlDocument document;
    XmlNode root;
    if (!document.LoadXml(kListSkeleton) || !document.SelectSingleNode("//Varnowen[0]", root)) {
        return false;
    }
    XmlNode torrents;
    if (!document.AppendTextElement(torrents, root, "Torrents", "")) return false;
    for (CTask* task : m_all) {
        XmlNode entry;
        document.AppendTextElement(entry, torrents, "Torrent", "");
        task->WriteListEntry(document, entry);
    }
    // A damaged list is not kept over a good backup (see SaveFormatted), nor
    // is a list without tasks, unless the user deleted tasks in this run.
    const bool keepBackup = m_userDeletedTask || HoldsTasks(path) != 0 ||
                            HoldsTasks(platform::BackupPathFor(path)) <= 0;
    if (!document.SaveFormatted(path, keepBackup)) return false;
    // The user deleted the last task: its backup would bring them back.
    if (m_all.empty() && m_userDeletedTask) DeleteFileSafe(platform::BackupPathFor(path));
    m_lastListSave = platform::MonotonicSeconds();
    return true;
}
