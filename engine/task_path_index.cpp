#include "engine/task_path_index.h"

#include <unordered_set>

#include "core/paths.h"
#include "engine/task.h"
#include "storage/disk_file.h"

void CTaskPathIndex::Place(CTask* task) {
    auto it = m_entries.find(task);
    if (it != m_entries.end() && it->second.location == task->GetSaveLocation()) return;
    Remove(task);
    if (task->GetSaveLocation().empty()) return;
    Entry entry{task->GetSaveLocation(), CTask::CanonicalLocation(task->GetSaveLocation())};
    m_byKey.emplace(entry.key, task);
    m_entries.emplace(task, std::move(entry));
}

void CTaskPathIndex::Remove(const CTask* task) {
    auto it = m_entries.find(task);
    if (it == m_entries.end()) return;
    auto [first, last] = m_byKey.equal_range(it->second.key);
    for (auto at = first; at != last; ++at) {
        if (at->second == task) {
            m_byKey.erase(at);
            break;
        }
    }
    m_entries.erase(it);
}

std::vector<const CTask*> CTaskPathIndex::FindOwners(const CTask& asker,
                                                     const std::vector<std::string>& paths) const {
    std::vector<const CTask*> owners(paths.size(), nullptr);
    // The tasks placed at a path or at a folder above one: a file of theirs
    // can lie there, no other's can.
    std::vector<CTask*> candidates;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        for (std::string at = path; !at.empty() && seen.insert(at).second;
             at = at == "/" ? std::string() : GetDirectoryPart(at)) {
            auto [first, last] = m_byKey.equal_range(at);
            for (auto it = first; it != last; ++it) {
                if (it->second != &asker) candidates.push_back(it->second);
            }
            if (at.size() <= 1) break;
        }
    }
    for (CTask* other : candidates) {
        // A task not started in this run knows its files from its status file.
        if (other->GetStorage().GetFiles().empty() && other->GetState() == CTask::kStopped &&
            other->GetSubState() == CTask::kNoCheck) {
            other->LoadStatusOnce();
        }
        std::unordered_set<std::string> theirs;
        for (const std::string& path : other->GetCanonicalFilePaths()) {
            if (path.empty()) continue;
            theirs.insert(path);
            theirs.insert(CDiskFile::WithUnfinishedSuffix(path));
        }
        for (size_t i = 0; i < paths.size(); ++i) {
            if (owners[i] || paths[i].empty()) continue;
            if (theirs.count(paths[i]) || theirs.count(CDiskFile::WithUnfinishedSuffix(paths[i]))) {
                owners[i] = other;
            }
        }
    }
    return owners;
}
