#include "engine/task_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/path_sanitizer.h"
#include "core/paths.h"

namespace {

// The top folder named after the torrent is a link out of its folder, left
// there by someone else: nothing behind it is ours (as the file set sees it).
bool IsRedirected(const TaskDataPlace& place) {
    if (place.singleFile) return false;
    const std::string folder = StripTrailingSlash(place.saveLocation);
    return GetFileNamePart(folder) == SanitizePathComponent(place.baseName) &&
           IsLinkLeadingOut(folder);
}

}  // namespace

// Only plain files count, so a link placed there never makes us delete what
// it points to.
bool DeleteTaskFile(const TaskDataPlace& place, const TaskFileInfo& file, bool onlyEmpty) {
    const std::string& location = place.saveLocation;
    if (location.empty() || file.path.empty() || IsRedirected(place)) return false;
    // A single file is the save location, or it with the unfinished suffix.
    const bool inside = place.singleFile
                            ? file.path.compare(0, location.size(), location) == 0 &&
                                  GetDirectoryPart(file.path) == GetDirectoryPart(location)
                            : IsPathBelow(file.path, location);
    if (!inside) return false;
    struct stat st {};
    if (lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (onlyEmpty && (st.st_size != 0 || file.size == 0)) return false;
    return unlink(file.path.c_str()) == 0;
}

void RemoveEmptyTaskFolders(const TaskDataPlace& place, const std::vector<TaskFileInfo>& files) {
    const std::string& location = place.saveLocation;
    if (place.singleFile || location.empty() || IsRedirected(place)) return;
    // Every folder between a file and the save location, deepest first; only
    // empty ones go (rmdir refuses anything else, and never follows a link).
    std::vector<std::string> folders;
    for (const TaskFileInfo& file : files) {
        if (!IsPathBelow(file.path, location)) continue;
        for (std::string folder = GetDirectoryPart(file.path);
             folder.size() > location.size() && IsPathBelow(folder, location);
             folder = GetDirectoryPart(folder)) {
            folders.push_back(folder);
        }
    }
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) rmdir(folder.c_str());
    rmdir(StripTrailingSlash(location).c_str());
}
