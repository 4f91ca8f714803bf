/*
 * Answers questions about paths and carries out whole-file and folder operations on them. There
 * are two ways to make a path absolute: GetFullPath works on the text alone, while
 * CanonicalizeExistingPrefix asks the system about each component and follows links. The
 * containment checks use the second form for both sides, because text alone cannot tell where a
 * link leads. The volume questions first go through NearestExisting, so they also work for a path
 * that is still to be created. Folder creation climbs to the first parent that exists and makes
 * the missing folders on the way back down.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/engine_log.h"
#include "platform/atomic_file.h"
#include "platform/profile.h"

namespace {

// As many links as the system itself follows in one path before it says ELOOP.
constexpr int kMaxLinksFollowed = 40;

// Empty when getcwd fails, for instance because the folder was deleted or its path does not fit in
// PATH_MAX bytes.
std::string WorkingFolder() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return {};
    return buf;
}

// Empty components are dropped, so "/a//b/" and "a/b" both give "a" and "b". Whether the path was
// absolute is lost here; callers settle that first through AbsoluteText.
std::vector<std::string> SplitComponents(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        // The loop ends because this steps past path.size() once the last component has been
        // taken.
        start = end + 1;
    }
    return parts;
}

// Applies the components to an absolute, canonical folder: "." stays,
// ".." goes up (never above "/"), anything else goes down.
void AppendLexically(std::vector<std::string>& stack, const std::vector<std::string>& parts,
                     size_t from) {
    for (size_t i = from; i < parts.size(); ++i) {
        if (parts[i] == ".") continue;
        if (parts[i] == "..") {
            if (!stack.empty()) stack.pop_back();
        } else {
            stack.push_back(parts[i]);
        }
    }
}

// Joins the first count components with a "/" before each; with none left the result is the root,
// not an empty string.
std::string JoinComponents(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

// The result may hold "//", "." or "..", for instance when the working folder is "/". Both callers
// split it into components again, which absorbs that.
std::string AbsoluteText(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const std::string cwd = WorkingFolder();
    if (cwd.empty()) return {};
    return cwd + "/" + path;
}

// The path itself or its nearest parent that exists, made absolute; empty
// when not even "/" can be seen.
std::string NearestExisting(const std::string& path) {
    std::string p = GetFullPath(path);
    // GetFullPath hands back a relative path unchanged when the working folder cannot be read;
    // climbing from there would never reach "/".
    if (p.empty() || p[0] != '/') return {};
    struct stat st {};
    for (;;) {
        if (stat(p.c_str(), &st) == 0) return p;
        if (p == "/") return {};
        // Without the strip, the parent of "/a/b/" would be "/a/b", the same folder again, instead
        // of "/a".
        std::string parent = GetDirectoryPart(StripTrailingSlash(p));
        if (parent.empty() || parent == p) return {};
        p = parent;
    }
}

// Gives 0 for a file that is missing or does not start with a number, which GetSectorSize takes as
// a sign to try its next source.
int ReadSysfsInt(const std::string& file) {
    int value = 0;
    if (FILE* f = std::fopen(file.c_str(), "re")) {
        if (std::fscanf(f, "%d", &value) != 1) value = 0;
        std::fclose(f);
    }
    return value;
}

// Both arguments must be canonical, without a trailing "/" except for the root. The byte after the
// base must be a separator: for base "/Down" and path "/Downloads" it is "l", so the path is
// outside.
bool InsideCanonical(const std::string& path, const std::string& base, bool allowEqual) {
    if (path == base) return allowEqual;
    // The root already ends with the separator, so the general test below would look at the first
    // letter of "/a" and fail.
    if (base == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

bool CheckInside(const std::string& path, const std::string& base, bool allowEqual) {
    std::string p, b;
    // A side that cannot be resolved gives false, so false means "not known to be inside" as well
    // as "outside".
    if (!CanonicalizeExistingPrefix(path, p) || !CanonicalizeExistingPrefix(base, b)) return false;
    return InsideCanonical(p, b, allowEqual);
}

}  // namespace

void SplitPath(const std::string& path, std::string& directory, std::string& name) {
    if (path.empty()) return;
    const size_t i = path.find_last_of('/');
    if (i == std::string::npos) {
        directory.clear();
        name = path;
        return;
    }
    name = path.substr(i + 1);
    directory = i == 0 ? std::string("/") : path.substr(0, i);
}

std::string GetDirectoryPart(const std::string& path) {
    // Both start empty because SplitPath leaves its outputs alone for an empty path.
    std::string dir, name;
    SplitPath(path, dir, name);
    return dir;
}

std::string GetFileNamePart(const std::string& path) {
    std::string dir, name;
    SplitPath(path, dir, name);
    return name;
}

std::string StripTrailingSlash(const std::string& path) {
    if (path.empty() || path == "/" || path.back() != '/') return path;
    return path.substr(0, path.size() - 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (name.empty() || directory.empty() || directory.back() == '/' || name.front() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

// Since links are not followed, ".." only removes the name before it. If /a/l links to the plain
// folder /x/y, "/a/l/.." gives "/a" here but "/x" from CanonicalizeExistingPrefix.
std::string GetFullPath(const std::string& path) {
    if (path.empty()) return path;
    const std::string abs = AbsoluteText(path);
    if (abs.empty()) return path;
    std::vector<std::string> stack;
    AppendLexically(stack, SplitComponents(abs), 0);
    std::string out = JoinComponents(stack, stack.size());
    if (path.back() == '/' && out != "/") out += '/';
    return out;
}

std::string GetFileExtension(const std::string& path) {
    // The full path is taken first so that a final "." or ".." becomes a folder's real name and
    // its dots are not read as an extension. "a.tar.gz" gives "gz", ".conf" gives "conf", and a
    // path ending in "/" gives nothing.
    const std::string name = GetFileNamePart(GetFullPath(path));
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot + 1);
}

std::string GetVolumeRoot(const std::string& path) {
    std::string p;
    const std::string existing = NearestExisting(path);
    // The climb below takes parents by text, which matches the real parent folders only once the
    // links are resolved.
    if (existing.empty() || !CanonicalizeExistingPrefix(existing, p)) return {};
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return {};
    // Walk up while the device stays the same; the last such folder is the mount point.
    while (p != "/") {
        const std::string parent = GetDirectoryPart(p);
        struct stat ps {};
        if (stat(parent.c_str(), &ps) != 0 || ps.st_dev != st.st_dev) break;
        p = parent;
    }
    return p;
}

std::string GetModulePath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete and is refused.
    if (n <= 0 || size_t(n) >= sizeof buf) return {};
    return std::string(buf, size_t(n));
}

// This is the profile folder, not the folder that holds the file named by GetModulePath.
std::string GetProgramDirectory() {
    return platform::ProfileDirectory();
}

std::string MakeTempFileName() {
    std::string dir = "/tmp";
    if (const char* t = getenv("TMPDIR"); t && t[0] == '/' && DirectoryExists(t)) dir = t;
    // The name's random part comes from mkstemps, which also creates the
    // file exclusively, so nobody can slip a file or a link in ahead of us.
    std::string templ = StripTrailingSlash(dir) + "/VarXXXXXX.tmp";
    // mkstemps writes the chosen name over the six X characters, so it needs a writable,
    // terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // The 4 is the length of the suffix ".tmp", which mkstemps must leave as it is. The file stays
    // on disk after the close, and removing it is up to the caller.
    const int fd = mkstemps(buf.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return std::string(buf.data());
}

// stat follows links, so a link to a folder counts as a folder.
bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link gives false here although its name is taken, so CopyFileNoReplace can still fail
// on a name this reports as free.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Folders and empty files also give 0, so 0 alone does not prove that the file is missing.
uint64_t GetFileSize64(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return uint64_t(st.st_size);
}

time_t GetFileModifiedTime(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return st.st_mtime;
}

int64_t GetDiskFreeSpace64(const std::string& path) {
    const std::string existing = NearestExisting(path);
    struct statvfs vfs {};
    if (existing.empty() || statvfs(existing.c_str(), &vfs) != 0) return -1;
    // f_bavail counts units of f_frsize, not of f_bsize: 1000 units of 4096 bytes are 4096000
    // bytes.
    return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

bool IsNtfsVolume(const std::string&) {
    return false;
}

bool VolumeAllowsFilesOver4GB(const std::string& path) {
    constexpr long kMsdosMagic = 0x4d44;  // FAT12/16/32 and vfat
    const std::string existing = NearestExisting(path);
    struct statfs fs {};
    if (existing.empty() || statfs(existing.c_str(), &fs) != 0) return true;
    return long(fs.f_type) != kMsdosMagic;
}

int32_t GetSectorSize(const std::string& path) {
    const std::string existing = NearestExisting(path);
    struct stat st {};
    struct statvfs vfs {};
    if (existing.empty() || stat(existing.c_str(), &st) != 0 ||
        statvfs(existing.c_str(), &vfs) != 0) {
        return 0;
    }
    // The device's own sector size; a partition keeps its queue in the parent.
    const std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                            std::to_string(minor(st.st_dev));
    int size = ReadSysfsInt(dev + "/queue/logical_block_size");
    // The entry under /sys/dev/block is itself a link, and the system applies ".." after following
    // it, which leads to the parent device. Shortening this path by text would drop the device
    // number instead.
    if (size <= 0) size = ReadSysfsInt(dev + "/../queue/logical_block_size");
    // A block size above 1 MiB is not taken as a sector size; 512 is returned then.
    if (size <= 0 && vfs.f_bsize > 0 && vfs.f_bsize <= (1u << 20)) size = int(vfs.f_bsize);
    return size > 0 ? size : 512;
}

bool WriteBufferToFile(const std::string& path, const void* data, size_t length) {
    return platform::WriteFileAtomic(path,
                                     std::string_view(static_cast<const char*>(data), length));
}

bool WriteStringToFile(const std::string& path, const std::string& bytes) {
    return platform::WriteFileAtomic(path, bytes);
}

bool ReadFileToString(const std::string& path, std::string& out, size_t maxBytes,
                      platform::ReadRefusal* why) {
    platform::ReadRefusal refusal = platform::ReadRefusal::kNone;
    if (platform::ReadWholeFile(path, out, maxBytes, &refusal)) {
        if (why) *why = refusal;
        return true;
    }
    // Logging may change errno, so the reader's value is kept and put back for the caller.
    const int saved = errno;
    // A folder is no file of anyone's; its reader says so itself.
    if ((refusal == platform::ReadRefusal::kNotRegular && saved != EISDIR) ||
        refusal == platform::ReadRefusal::kTooLarge) {
        AppendEngineLog("Refused to read " + path + ": " + platform::ReadRefusalText(refusal));
    }
    errno = saved;
    if (why) *why = refusal;
    return false;
}

// For a link this removes the link itself, not what it points to.
bool DeleteFileSafe(const std::string& path) {
    return !path.empty() && unlink(path.c_str()) == 0;
}

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
    std::string bytes;
    // The source is read completely before the target is created, so a failed read leaves no
    // target behind. The default cap of ReadFileToString applies, and a larger source is not
    // copied.
    if (to.empty() || !ReadFileToString(from, bytes)) return false;
    // O_EXCL makes the existence test and the creation one step, and it refuses a link at the
    // target even when that link is dangling.
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take only part of the data, so each round continues after the bytes already
    // written; an interrupted call is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = done == bytes.size() && fsync(fd) == 0;
    close(fd);
    // Removing the partial file cannot hit an older one, because O_EXCL ensured that this call
    // created it.
    if (!ok) unlink(to.c_str());
    return ok;
}

bool CreateDirectorySafe(const std::string& path) {
    const std::string p = StripTrailingSlash(path);
    // The process's umask narrows the mode 0777.
    return !p.empty() && mkdir(p.c_str(), 0777) == 0;
}

bool RemoveDirectorySafe(const std::string& path) {
    const std::string p = StripTrailingSlash(path);
    return !p.empty() && rmdir(p.c_str()) == 0;
}

// For "a/b/c" with nothing there, the calls go down to "a" and then make "a", "a/b" and "a/b/c" in
// that order. The climb stops at a name without a folder part or at "/", which is its own parent.
bool CreateDirectoryTree(const std::string& path) {
    if (path.empty()) return true;
    const std::string stripped = StripTrailingSlash(path);
    const std::string parent = GetDirectoryPart(stripped);
    if (!parent.empty() && parent != stripped && !DirectoryExists(parent)) {
        // The result can be ignored: if the parent is still missing, creating the folder below
        // fails and reports it.
        CreateDirectoryTree(parent);
    }
    return CreateDirectorySafe(path);
}

bool CreateDirectoryTreeBelow(const std::string& base, const std::string& relativePath) {
    if (relativePath.empty()) return true;
    const std::string stripped = StripTrailingSlash(relativePath);
    const std::string parent = GetDirectoryPart(stripped);
    if (!parent.empty() && parent != stripped && !DirectoryExists(JoinPath(base, parent))) {
        CreateDirectoryTreeBelow(base, parent);
    }
    return CreateDirectorySafe(JoinPath(base, relativePath));
}

bool CreateDirectoryOfFile(const std::string& base, const std::string& relativeFilePath) {
    return CreateDirectoryTreeBelow(base, GetDirectoryPart(relativeFilePath));
}

// Example: with /d/l linking to the plain folder /e, "/d/l/new/x" resolves to "/e/new/x" when
// "new" does not exist. out is written only on success.
bool CanonicalizeExistingPrefix(const std::string& path, std::string& out) {
    if (path.empty()) return false;
    const std::string abs = AbsoluteText(path);
    if (abs.empty()) return false;
    const std::vector<std::string> parts = SplitComponents(abs);

    // One walk down the path, one readlink per component: it tells a link
    // (followed by putting its target's components in front of the rest) from
    // an existing name that is not one (EINVAL) and from the first name that
    // does not exist, after which the rest is resolved by text. Asking the
    // system to resolve every longer prefix anew costs a square of that.
    std::vector<std::string> resolved;
    // Being last first, the next component is at the back, so taking it and putting a nested
    // link's target in front are both cheap.
    std::vector<std::string> pending;  // components of followed links, last first
    size_t next = 0;
    int links = 0;
    while (!pending.empty() || next < parts.size()) {
        const bool fromLink = !pending.empty();
        std::string name;
        if (fromLink) {
            name = std::move(pending.back());
            pending.pop_back();
        } else {
            name = parts[next++];
        }
        if (name == ".") continue;
        // Links before this point are already replaced by their targets, so ".." leaves the real
        // folder, as it does in the system's own lookup.
        if (name == "..") {
            if (!resolved.empty()) resolved.pop_back();
            continue;
        }
        resolved.push_back(name);
        const std::string here = JoinComponents(resolved, resolved.size());
        char buf[PATH_MAX];
        const ssize_t n = readlink(here.c_str(), buf, sizeof buf);
        if (n < 0 && errno == EINVAL) continue;  // exists, not a link
        if (n < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            // A link whose target is not there could be made to point anywhere.
            if (fromLink) return false;
            // The missing name was pushed only to be tested. It is taken off and next moved back,
            // so that AppendLexically starts with it; pending is empty here because the name came
            // from parts.
            resolved.pop_back();
            --next;
            break;
        }
        // Other errors, such as a folder that may not be searched, mean the real location is
        // unknown, so no answer is given. The counter also ends links that form a circle: 40 are
        // followed, the next one fails.
        if (n <= 0 || size_t(n) >= sizeof buf || ++links > kMaxLinksFollowed) return false;
        resolved.pop_back();
        const std::string target(buf, size_t(n));
        // A relative target starts from the folder holding the link, which is what resolved
        // contains once the link's own name is off; an absolute one starts from the root.
        if (target[0] == '/') resolved.clear();
        std::vector<std::string> more = SplitComponents(target);
        pending.insert(pending.end(), more.rbegin(), more.rend());
    }
    AppendLexically(resolved, parts, next);
    out = JoinComponents(resolved, resolved.size());
    return true;
}

bool IsPathInside(const std::string& path, const std::string& base) {
    return CheckInside(path, base, true);
}

bool IsPathBelow(const std::string& path, const std::string& base) {
    return CheckInside(path, base, false);
}

bool IsPathBelowResolved(const std::string& path, const std::string& resolvedBase) {
    std::string p;
    // An empty base must be refused, because the prefix test would accept every absolute path for
    // it.
    return !resolvedBase.empty() && CanonicalizeExistingPrefix(path, p) &&
           InsideCanonical(p, resolvedBase, false);
}

bool IsLinkLeadingOut(const std::string& path) {
    // With a trailing "/" lstat would follow the link and describe the target instead.
    const std::string link = StripTrailingSlash(path);
    struct stat st {};
    if (link.empty() || lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    // A dangling link cannot be resolved, so IsPathBelow gives false and the link counts as
    // leading out.
    return !IsPathBelow(link, GetDirectoryPart(link));
}
