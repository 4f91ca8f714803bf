#pragma once
// Which listed task's files lie at a path. Tasks are indexed by their save
// location (canonical); a lookup walks the folders above each path, so only
// the few tasks placed there have their file lists compared. Two torrents
// whose files have the same paths must not write each other's data. Engine
// thread only.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CTask;

class CTaskPathIndex {
public:
    // The task is listed, or its save location may have changed.
    void Place(CTask* task);
    void Remove(const CTask* task);
    // Canonical path -> task, for every file (under its plain and its
    // unfinished name) of the other tasks placed at or above these canonical
    // paths: whatever of theirs can lie there or beside them.
    using PathOwners = std::unordered_map<std::string, const CTask*>;
    PathOwners FindPathsAround(const CTask& asker, const std::vector<std::string>& paths) const;

private:
    struct Entry {
        // As the task's record holds it; empty when it is the key already,
        // as most are: one copy of it is enough.
        std::string location;
        std::string key;  // canonical
        const std::string& Location() const { return location.empty() ? key : location; }
    };
    std::unordered_map<const CTask*, Entry> m_entries;
    // Keyed by the entries' own keys: an element of a node map never moves.
    std::unordered_multimap<std::string_view, CTask*> m_byKey;
};
