/*
 * Works out the profile and download folders from the environment, the password database and GLib.
 * Candidates are tried in order, and an empty string means that none was usable. The Resolve and
 * Choose functions only compute a path, while ProfileDirectory, and ProfilePath through it, also
 * create the folder.
 */
#include "platform/profile.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// An unset variable and an empty one look the same to the callers, which then try the next choice.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeDirectory() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Works on the text alone: "data/" under /srv becomes "/srv/data", while ".." and symbolic links
// stay as they are. A lone "/" is kept.
std::string Absolute(std::string path) {
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return {};
        path = std::string(cwd) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// mkdir -p; true when the folder exists at the end.
bool MakeFolders(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    // Parents are made first, by recursion on the part before the last slash; a slash at position
    // 0 ends it, since the root needs no making.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash)))
        return false;
    if (mkdir(path.c_str(), 0700) == 0) return true;
    // Another process may have made the folder between the stat and the mkdir, which counts as
    // success.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ResolveProfileDirectory() {
    if (std::string dir = Env("HALVERN_HOME"); !dir.empty()) return Absolute(dir);
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    if (std::string data = Env("XDG_DATA_HOME"); !data.empty() && data[0] == '/') {
        return Absolute(data + "/halvern");
    }
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    return Absolute(home + "/.local/share/halvern");
}

std::string ProfileDirectory() {
    std::string dir = ResolveProfileDirectory();
    if (dir.empty() || !MakeFolders(dir)) return {};
    return dir;
}

std::string ChooseDownloadDirectory(const char* desktopFolder, const std::string& home) {
    if (desktopFolder && desktopFolder[0] == '/') return Absolute(desktopFolder);
    if (home.empty()) return {};
    return Absolute(home + "/Downloads");
}

std::string UserDownloadDirectory() {
    return ChooseDownloadDirectory(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD),
                                   HomeDirectory());
}

std::string ProfilePath(const std::string& relative) {
    std::string dir = ProfileDirectory();
    if (dir.empty() || relative.empty()) return dir;
    return dir + "/" + relative;
}

}  // namespace platform
