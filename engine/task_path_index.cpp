#include "engine/task_path_index.h"

#include <unordered_set>

#include "core/paths.h"
#include "engine/task.h"
#include "storage/disk_file.h"

void CTaskPathIndex::Place(CTask* task) {
    auto it = m_entries.find(task);
    const std::string& location = task->GetSaveLocation();
    if (it != m_entries.end() && it->second.Location() == location) return;
    Remove(task);
    if (location.empty()) return;
    std::string key = CTask::CanonicalLocation(location);
    Entry entry{key == location ? std::string() : location, std::move(key)};
    // Both maps or neither, also when memory runs out.
    const auto placed = m_entries.emplace(task, std::move(entry)).first;
    try {
        m_byKey.emplace(placed->second.key, task);
    } catch (...) {
        m_entries.erase(placed);
        throw;
    }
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

CTaskPathIndex::PathOwners CTaskPathIndex::FindPathsAround(
    const CTask& asker, const std::vector<std::string>& paths) const {
    // The tasks placed at a path or at a folder above one: a file of theirs
    // can lie there or beside it, no other's can.
    std::vector<CTask*> candidates;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        for (std::string at = path; !at.empty() && seen.insert(at).second;
             at = GetDirectoryPart(at)) {
            auto [first, last] = m_byKey.equal_range(at);
            for (auto it = first; it != last; ++it) {
                if (it->second != &asker) candidates.push_back(it->second);
            }
            if (at.size() <= 1) break;
        }
    }
    PathOwners owners;
    for (CTask* other : candidates) {
        // A task not started in this run knows its files from its status file.
        if (other->GetStorage().GetFiles().empty() && other->GetState() == CTask::kStopped &&
            other->GetSubState() == CTask::kNoCheck) {
            other->LoadStatusOnce();
        }
        for (const std::string& path : other->GetCanonicalFilePaths()) {
            if (path.empty()) continue;
            owners.emplace(path, other);
            owners.emplace(CDiskFile::WithUnfinishedSuffix(path), other);
        }
    }
    return owners;
}
