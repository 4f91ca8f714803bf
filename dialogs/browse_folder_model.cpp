/*
 * Answers the folder chooser's questions from path strings and the file system, keeping no state
 * between calls. The OK check and the start folder share one classification of a path, in which a
 * path that cannot be examined counts as missing.
 */
#include "dialogs/browse_folder_model.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr size_t kStatusCharacters = 35;

// 0 missing, 1 a file or other non-folder, 2 a folder (links followed).
int Kind(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return 0;
    return fs::is_directory(st) ? 2 : 1;
}

}  // namespace

bool FolderCheckAllowsOk(const std::string& folder, const std::string& checkName,
                         bool checkIsFolder) {
    if (checkName.empty()) return true;
    if (folder.empty()) return false;
    std::string item = folder;
    if (item.back() != '/') item += '/';
    item += checkName;
    int kind = Kind(item);
    // The unfinished name is tried only when the plain one is missing, so a plain item of the
    // wrong kind refuses OK even beside a matching .vn! one.
    if (kind == 0) kind = Kind(item + ".vn!");
    return kind != 0 && (kind == 2) == checkIsFolder;
}

std::string FolderStatusText(const std::string& path) {
    size_t characters = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if ((static_cast<unsigned char>(path[i]) & 0xC0) == 0x80) continue;
        if (characters == kStatusCharacters) return path.substr(0, i) + "...";
        ++characters;
    }
    return path;
}

std::string NearestExistingFolder(const std::string& path) {
    if (path.empty()) return "";
    fs::path p(path);
    while (true) {
        if (Kind(p.string()) == 2) return p.string();
        // The root is its own parent and a relative name runs out of parents; both end the climb
        // here.
        if (!p.has_parent_path() || p.parent_path() == p) return "/";
        p = p.parent_path();
    }
}
